/*
 * Runs a script as a child process that serves a temporary folder, and hands tests the URLs built
 * from the ports it reports. Constructor and script share files: the certificate and key are made
 * before the start, and the log the script is given is what requests() reads back.
 */
#include "support/https_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "support/script_server.hpp"

namespace support {

HttpsServer::HttpsServer() : root_(dir_ / "root"), cert_(dir_ / "cert.pem"), log_(dir_ / "requests.log") {
  std::filesystem::create_directory(root_);
  make_localhost_certificate(cert_, dir_ / "key.pem");
  // The log is created empty first, so it exists before any request arrives.
  write_file(log_, "");
  auto started = start_script_server("https_server.py",
                                     {root_.string(), cert_.string(), (dir_ / "key.pem").string(), log_.string()},
                                     "the test web server");
  server_ = std::move(started.child);
  https_port_ = started.https_port;
  http_port_ = started.http_port;
}

void HttpsServer::put(const std::string& name, const std::string& content) const { write_file(root_ / name, content); }

std::string HttpsServer::https_url(std::string_view path) const {
  return "https://localhost:" + std::to_string(https_port_) + std::string(path);
}

std::string HttpsServer::http_url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(http_port_) + std::string(path);
}

std::string HttpsServer::requests() const { return read_file(log_); }

int closed_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  // Port 0 makes the kernel pick a free port at bind, and getsockname writes that number back into
  // a. Since listen is never called, the port accepts no connection.
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

}  // namespace support
