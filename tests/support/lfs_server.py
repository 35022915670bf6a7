#!/usr/bin/env python3
"""A Git LFS server for the tests: plain HTTP and HTTPS on 127.0.0.1.

Arguments: CERT KEY. Prints "PORTS <https> <http>" once listening, then reads
one JSON command per line on standard input and answers one JSON line on
standard output; ends when standard input closes.

It serves, under any prefix (".../info/lfs" as clients build it):
  POST   {prefix}/objects/batch        the batch API, "basic" transfers
  GET    /objects/{oid}                 an object's bytes
  PUT    /objects/{oid}                 stores an object (the body must hash to the oid)
  POST   /verify/{oid}                  200 when the object is stored, else 404
  POST   {prefix}/locks                 takes a lock for the current owner
  GET    {prefix}/locks?limit=&cursor=  lists locks, paged
  POST   {prefix}/locks/verify          ours and theirs, paged
  POST   {prefix}/locks/{id}/unlock     releases a lock (others' only with force)

Commands ("cmd"):
  rules     {"rules": [rule, ...]}: answers tried before the built-in ones, in
            order. A rule matches "method" and "path" (a regular expression,
            searched in the path with its query) and answers "status",
            "headers" (a list of pairs), "body" (text; "{base}" becomes this
            server's scheme://host:port) or "body_b64"; "times" limits how
            often it answers (absent: always); "stall" sends the headers and
            "stall_after" bytes of the body, then waits that many seconds.
  requests  every request so far: method, path, scheme, headers (pairs in the
            order sent), body_b64
  clear     forgets the requests and the rules
  set       "owner" (whose locks are ours), "verify_status" (answer 404 or 501
            to lock verification), "verify_action" (offer verify actions),
            "page" (locks per page), "auth" (a header pair every LFS request
            must carry, else 401)
  put       "oid", "data_b64": stores an object; "get" "oid": its data_b64 or null
  lock      "path", "owner": a lock someone holds
  locks     every lock held
"""
import base64
import hashlib
import http.server
import json
import re
import ssl
import sys
import threading
import time
import urllib.parse

CERT, KEY = sys.argv[1:3]
LFS_JSON = "application/vnd.git-lfs+json"

state_lock = threading.Lock()
state = {
    "requests": [],
    "rules": [],
    "objects": {},
    "locks": [],
    "next_id": 1,
    "owner": "Tavrin Tester",
    "verify_status": 200,
    "verify_action": False,
    "page": 100,
    "auth": None,
}


def lock_json(lock):
    return {"id": lock["id"], "path": lock["path"], "locked_at": lock["locked_at"],
            "owner": {"name": lock["owner"]}}


def handler(scheme):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def base(self):
            host = self.headers.get("Host") or ("127.0.0.1:%d" % self.server.server_address[1])
            return "%s://%s" % (scheme, host)

        def read_body(self):
            if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
                out = b""
                while True:
                    size = int(self.rfile.readline().strip().split(b";")[0], 16)
                    if size == 0:
                        while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                            pass
                        return out
                    out += self.rfile.read(size)
                    self.rfile.readline()
            n = int(self.headers.get("Content-Length") or 0)
            return self.rfile.read(n) if n else b""

        def answer(self, status, body=b"", headers=(), ctype=LFS_JSON):
            if isinstance(body, (dict, list)):
                body = json.dumps(body).encode()
            elif isinstance(body, str):
                body = body.encode()
            self.send_response(status)
            names = [k.lower() for k, _ in headers]
            if "content-type" not in names and ctype:
                self.send_header("Content-Type", ctype)
            for k, v in headers:
                self.send_header(k, v)
            if "content-length" not in names:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)

        def handle_any(self):
            body = self.read_body()
            record = {"method": self.command, "path": self.path, "scheme": scheme,
                      "headers": [[k, v] for k, v in self.headers.items()],
                      "body_b64": base64.b64encode(body).decode()}
            with state_lock:
                state["requests"].append(record)
                rule = None
                for r in state["rules"]:
                    if r.get("method", self.command) != self.command:
                        continue
                    if not re.search(r.get("path", ""), self.path):
                        continue
                    if "times" in r:
                        if r["times"] <= 0:
                            continue
                        r["times"] -= 1
                    rule = r
                    break
            try:
                if rule is not None:
                    self.scripted(rule)
                else:
                    self.builtin(body)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                self.close_connection = True

        def scripted(self, rule):
            if "body_b64" in rule:
                data = base64.b64decode(rule["body_b64"])
            else:
                data = rule.get("body", "").replace("{base}", self.base()).encode()
            headers = [tuple(h) for h in rule.get("headers", [])]
            if "stall" in rule:
                after = rule.get("stall_after", 0)
                self.send_response(rule.get("status", 200))
                for k, v in headers:
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data[:after])
                self.wfile.flush()
                time.sleep(rule["stall"])
                self.close_connection = True
                return
            self.answer(rule.get("status", 200), data, headers, ctype=None if headers else LFS_JSON)

        def authorised(self):
            need = state["auth"]
            if need is None:
                return True
            return self.headers.get(need[0]) == need[1]

        def builtin(self, body):
            url = urllib.parse.urlsplit(self.path)
            path = url.path
            query = urllib.parse.parse_qs(url.query)
            m = re.fullmatch(r"/objects/([0-9a-f]{64})", path)
            if m and self.command == "GET":
                with state_lock:
                    data = state["objects"].get(m.group(1))
                if data is None:
                    return self.answer(404, {"message": "no such object"})
                return self.answer(200, data, ctype="application/octet-stream")
            if m and self.command == "PUT":
                if hashlib.sha256(body).hexdigest() != m.group(1):
                    return self.answer(422, {"message": "the body does not hash to its oid"})
                with state_lock:
                    state["objects"][m.group(1)] = body
                return self.answer(200, b"", ctype=None)
            m = re.fullmatch(r"/verify/([0-9a-f]{64})", path)
            if m and self.command == "POST":
                with state_lock:
                    ok = m.group(1) in state["objects"]
                return self.answer(200 if ok else 404, {} if ok else {"message": "not stored"})
            if not self.authorised():
                return self.answer(401, {"message": "sign in first"})
            if path.endswith("/objects/batch") and self.command == "POST":
                return self.batch(json.loads(body))
            if path.endswith("/locks/verify") and self.command == "POST":
                return self.verify(json.loads(body or b"{}"))
            m = re.search(r"/locks/([^/]+)/unlock$", path)
            if m and self.command == "POST":
                return self.unlock(urllib.parse.unquote(m.group(1)), json.loads(body or b"{}"))
            if path.endswith("/locks") and self.command == "POST":
                return self.take(json.loads(body))
            if path.endswith("/locks") and self.command == "GET":
                return self.listing(query)
            return self.answer(404, {"message": "not found"})

        def batch(self, req):
            base = self.base()
            out = []
            for o in req.get("objects", []):
                oid, size = o["oid"], o["size"]
                with state_lock:
                    have = oid in state["objects"]
                    verify = state["verify_action"]
                entry = {"oid": oid, "size": size}
                if req.get("operation") == "download":
                    if have:
                        entry["actions"] = {"download": {"href": base + "/objects/" + oid,
                                                         "header": {"X-Object": oid}}}
                    else:
                        entry["error"] = {"code": 404, "message": "Object does not exist"}
                elif not have:
                    entry["actions"] = {"upload": {"href": base + "/objects/" + oid,
                                                   "header": {"X-Object": oid}}}
                    if verify:
                        entry["actions"]["verify"] = {"href": base + "/verify/" + oid}
                out.append(entry)
            self.answer(200, {"transfer": "basic", "objects": out, "hash_algo": "sha256"})

        def page(self, locks, cursor, limit):
            start = 0
            if cursor:
                ids = [lk["id"] for lk in locks]
                start = ids.index(cursor) if cursor in ids else len(locks)
            limit = min(limit or state["page"], state["page"])
            chunk = locks[start:start + limit]
            nxt = locks[start + limit]["id"] if start + limit < len(locks) else None
            return chunk, nxt

        def listing(self, query):
            with state_lock:
                locks = list(state["locks"])
            if "path" in query:
                locks = [lk for lk in locks if lk["path"] == query["path"][0]]
            if "id" in query:
                locks = [lk for lk in locks if lk["id"] == query["id"][0]]
            limit = int(query.get("limit", ["0"])[0] or 0)
            chunk, nxt = self.page(locks, query.get("cursor", [""])[0], limit)
            out = {"locks": [lock_json(lk) for lk in chunk]}
            if nxt:
                out["next_cursor"] = nxt
            self.answer(200, out)

        def verify(self, req):
            with state_lock:
                status = state["verify_status"]
                locks = list(state["locks"])
                me = state["owner"]
            if status != 200:
                return self.answer(status, {"message": "lock verification is not offered"})
            chunk, nxt = self.page(locks, req.get("cursor", ""), req.get("limit", 0))
            out = {"ours": [lock_json(lk) for lk in chunk if lk["owner"] == me],
                   "theirs": [lock_json(lk) for lk in chunk if lk["owner"] != me]}
            if nxt:
                out["next_cursor"] = nxt
            self.answer(200, out)

        def take(self, req):
            with state_lock:
                held = [lk for lk in state["locks"] if lk["path"] == req["path"]]
                if held:
                    return self.answer(409, {"lock": lock_json(held[0]), "message": "already created lock"})
                lock = {"id": str(state["next_id"]), "path": req["path"], "owner": state["owner"],
                        "locked_at": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())}
                state["next_id"] += 1
                state["locks"].append(lock)
            self.answer(201, {"lock": lock_json(lock)})

        def unlock(self, lock_id, req):
            with state_lock:
                held = [lk for lk in state["locks"] if lk["id"] == lock_id]
                if not held:
                    return self.answer(404, {"message": "unable to find lock"})
                lock = held[0]
                if lock["owner"] != state["owner"] and not req.get("force"):
                    return self.answer(403, {"message": "lock is owned by someone else"})
                state["locks"].remove(lock)
            self.answer(200, {"lock": lock_json(lock)})

        do_GET = handle_any
        do_POST = handle_any
        do_PUT = handle_any
        do_DELETE = handle_any
        do_HEAD = handle_any

    return Handler


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that hang up early


def command(c):
    name = c.get("cmd")
    with state_lock:
        if name == "rules":
            state["rules"].extend(c["rules"])
            return {"ok": True}
        if name == "requests":
            return {"requests": state["requests"]}
        if name == "clear":
            state["requests"] = []
            state["rules"] = []
            return {"ok": True}
        if name == "set":
            for k in ("owner", "verify_status", "verify_action", "page", "auth"):
                if k in c:
                    state[k] = c[k]
            return {"ok": True}
        if name == "put":
            state["objects"][c["oid"]] = base64.b64decode(c["data_b64"])
            return {"ok": True}
        if name == "get":
            data = state["objects"].get(c["oid"])
            return {"data_b64": None if data is None else base64.b64encode(data).decode()}
        if name == "lock":
            lock = {"id": c.get("id") or str(state["next_id"]), "path": c["path"], "owner": c["owner"],
                    "locked_at": c.get("locked_at", "2026-01-02T03:04:05Z")}
            state["next_id"] += 1
            state["locks"].append(lock)
            return {"id": lock["id"]}
        if name == "locks":
            return {"locks": state["locks"]}
    return {"error": "unknown command %r" % name}


def main():
    tls = Server(("127.0.0.1", 0), handler("https"))
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(CERT, KEY)
    tls.socket = ctx.wrap_socket(tls.socket, server_side=True)
    plain = Server(("127.0.0.1", 0), handler("http"))
    for s in (tls, plain):
        threading.Thread(target=s.serve_forever, daemon=True).start()
    print("PORTS %d %d" % (tls.server_address[1], plain.server_address[1]), flush=True)
    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            reply = command(json.loads(line))
        except Exception as e:  # a broken command is the test's fault: say so
            reply = {"error": repr(e)}
        print(json.dumps(reply), flush=True)
    import os
    os._exit(0)


if __name__ == "__main__":
    main()
