#!/usr/bin/env python3
"""Loopback web server for the tests: HTTPS and plain HTTP on 127.0.0.1.

Arguments: ROOT CERT KEY LOG. Serves the files of ROOT on both ports, plus:
  /redirect?to=URL   302 to URL
  /big               a body one byte over 4 MiB, with Content-Length
  /big-chunked       the same body, chunked (no length announced)
Every request is appended to LOG as "SCHEME METHOD PATH USER-AGENT".
Prints "PORTS <https> <http>" once listening; ends when standard input closes.
"""
import http.server
import os
import ssl
import sys
import threading
import urllib.parse

ROOT, CERT, KEY, LOG = sys.argv[1:5]
BIG = 4 * 1024 * 1024 + 1
log_lock = threading.Lock()


def handler(scheme):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def send_body(self, status, body, ctype="text/plain"):
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            with log_lock, open(LOG, "a") as f:
                f.write("%s GET %s %s\n" % (scheme, self.path, self.headers.get("User-Agent", "")))
            url = urllib.parse.urlsplit(self.path)
            if url.path == "/redirect":
                to = urllib.parse.parse_qs(url.query).get("to", [""])[0]
                self.send_response(302)
                self.send_header("Location", to)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if url.path == "/big":
                self.send_body(200, b"#" * BIG)
                return
            if url.path == "/big-chunked":
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                chunk = b"#" * 65536
                sent = 0
                try:
                    while sent < BIG:
                        part = chunk[: min(len(chunk), BIG - sent)]
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                        sent += len(part)
                    self.wfile.write(b"0\r\n\r\n")
                except OSError:
                    pass
                return
            name = os.path.normpath(url.path).lstrip("/")
            path = os.path.join(ROOT, name)
            if name and not name.startswith("..") and os.path.isfile(path):
                with open(path, "rb") as f:
                    self.send_body(200, f.read())
            else:
                self.send_body(404, b"not found\n")

    return Handler


class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # clients that hang up early (refused bodies, failed handshakes)


def main():
    tls = Server(("127.0.0.1", 0), handler("https"))
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(CERT, KEY)
    tls.socket = ctx.wrap_socket(tls.socket, server_side=True)
    plain = Server(("127.0.0.1", 0), handler("http"))
    for s in (tls, plain):
        s.daemon_threads = True
        threading.Thread(target=s.serve_forever, daemon=True).start()
    print("PORTS %d %d" % (tls.server_address[1], plain.server_address[1]), flush=True)
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()
