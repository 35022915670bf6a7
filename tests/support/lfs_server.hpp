#pragma once
// A Git LFS server started by a test (tests/support/lfs_server.py): plain HTTP
// and HTTPS with a throwaway certificate for "localhost", both on 127.0.0.1.
// It serves the batch API, object transfers and the locks API, records every
// request, and answers from rules a test gives before its built-in answers.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.hpp"
#include "support/support.hpp"

namespace support {

struct LfsRequest {
  std::string method;
  std::string path;  // with its query
  std::string scheme;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;
  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

// One scripted answer; see lfs_server.py for every key.
struct LfsRule {
  std::string method;
  std::string path;  // a regular expression searched in the path
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<int> times;
  std::optional<double> stall;
  size_t stall_after = 0;
  std::optional<std::string> body_bytes;  // sent as is, for binary bodies
};

class LfsServer {
 public:
  LfsServer();
  LfsServer(const LfsServer&) = delete;
  LfsServer& operator=(const LfsServer&) = delete;

  // "http://127.0.0.1:PORT" and "https://localhost:PORT".
  std::string http_base() const;
  std::string https_base() const;
  // The certificate an HTTPS client trusts (PEM).
  const std::filesystem::path& certificate() const { return cert_; }

  // One command of lfs_server.py; throws when the server reports an error.
  nlohmann::json call(const nlohmann::json& command);

  void rule(const LfsRule& r);
  void rules(const std::vector<LfsRule>& rs);
  std::vector<LfsRequest> requests();
  void clear();
  // Settings of the built-in answers: "owner", "verify_status", "verify_action", "page", "auth".
  void set(const nlohmann::json& settings);
  void put_object(const std::string& oid, const std::string& data);
  std::optional<std::string> object(const std::string& oid);
  // A lock held by `owner`; its id.
  std::string add_lock(const std::string& path, const std::string& owner, std::optional<std::string> id = {});
  nlohmann::json locks();

 private:
  TempDir dir_;
  std::filesystem::path cert_;
  int https_port_ = 0, http_port_ = 0;
  Child server_;
};

// The lowercase hex SHA-256 of `data`.
std::string sha256_hex(std::string_view data);

}  // namespace support
