#pragma once
// A loopback web server started by a test: HTTPS with a throwaway certificate
// (made with the openssl CLI, valid for "localhost" only) and plain HTTP, both
// on 127.0.0.1, serving the files of one folder (tests/support/https_server.py).
#include <filesystem>
#include <string>
#include <string_view>

#include "support/process.hpp"
#include "support/support.hpp"

namespace support {

class HttpsServer {
 public:
  HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // The served folder: put files here.
  const std::filesystem::path& root() const { return root_; }
  void put(const std::string& name, const std::string& content) const;
  // The certificate to trust (PEM).
  const std::filesystem::path& certificate() const { return cert_; }
  // "https://localhost:PORT" + path, and the plain server's "http://127.0.0.1:PORT" + path.
  std::string https_url(std::string_view path) const;
  std::string http_url(std::string_view path) const;
  int https_port() const { return https_port_; }
  // Every request so far, one line each: "https GET /path user-agent".
  std::string requests() const;

 private:
  TempDir dir_;
  std::filesystem::path root_, cert_, log_;
  int https_port_ = 0, http_port_ = 0;
  Child server_;
};

// A loopback port with nothing listening on it.
int closed_port();

}  // namespace support
