/*
 * Drives a scripted LFS server in a child process by writing one JSON command per line to its
 * input and reading one JSON line back. Every operation on the server's rules, requests, objects
 * and locks goes through call, which turns a dead, silent or complaining server into an exception.
 * Raw bytes cross this channel as Base64, since JSON strings must be valid UTF-8.
 */
#include "support/lfs_server.hpp"

#include <sodium.h>

#include <stdexcept>
#include <utility>

#include "support/script_server.hpp"

namespace support {

namespace {

std::string b64(std::string_view data) {
  // The macro's length includes the terminating NUL: 3 bytes of data give 5, and the resize below
  // cuts that to the 4 real characters.
  std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.find('\0'));
  return out;
}

std::string unb64(std::string_view text) {
  // Decoded data is never longer than its Base64 text, so the text's size is enough room; len then
  // gives the true length.
  std::string out(text.size(), '\0');
  size_t len = 0;
  // With no end pointer passed, libsodium also fails when characters are left over after the
  // Base64, so trailing junk throws too.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    throw std::runtime_error("the LFS test server sent bad Base64");
  out.resize(len);
  return out;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace

std::string sha256_hex(std::string_view data) {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

// Names compare without regard to ASCII case, and the first match wins when a header is repeated.
std::optional<std::string> LfsRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (same_name(k, name)) return v;
  return std::nullopt;
}

LfsServer::LfsServer() : cert_(dir_ / "cert.pem") {
  make_localhost_certificate(cert_, dir_ / "key.pem");
  auto started =
      start_script_server("lfs_server.py", {cert_.string(), (dir_ / "key.pem").string()}, "the LFS test server");
  server_ = std::move(started.child);
  https_port_ = started.https_port;
  http_port_ = started.http_port;
}

std::string LfsServer::http_base() const { return "http://127.0.0.1:" + std::to_string(http_port_); }
std::string LfsServer::https_base() const { return "https://localhost:" + std::to_string(https_port_); }

// Exchanges are strictly one command, one reply, so each reply must be read before the next
// command is sent. The wait for it is limited to 30 seconds.
nlohmann::json LfsServer::call(const nlohmann::json& command) {
  if (!server_.write_in(command.dump() + "\n")) throw std::runtime_error("the LFS test server does not listen");
  auto line = server_.read_line(30000);
  if (!line)
    throw std::runtime_error(line.error() == Child::ReadEnd::timed_out ? "the LFS test server did not answer"
                                                                       : "the LFS test server ended");
  auto reply = nlohmann::json::parse(*line);
  if (reply.contains("error")) throw std::runtime_error("LFS test server: " + reply["error"].get<std::string>());
  return reply;
}

void LfsServer::rule(const LfsRule& r) { rules({r}); }

void LfsServer::rules(const std::vector<LfsRule>& rs) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& r : rs) {
    nlohmann::json j = {{"path", r.path}, {"status", r.status}};
    if (!r.method.empty()) j["method"] = r.method;
    // body_bytes takes precedence over body when both are set, even if it holds an empty string.
    if (r.body_bytes)
      j["body_b64"] = b64(*r.body_bytes);
    else
      j["body"] = r.body;
    // Headers travel as an array of pairs, which keeps their order and repeated names; starting
    // from an explicit array sends [] rather than null when there are none.
    nlohmann::json hs = nlohmann::json::array();
    for (const auto& [k, v] : r.headers) hs.push_back({k, v});
    j["headers"] = hs;
    if (r.times) j["times"] = *r.times;
    if (r.stall) {
      j["stall"] = *r.stall;
      j["stall_after"] = r.stall_after;
    }
    list.push_back(j);
  }
  call({{"cmd", "rules"}, {"rules", list}});
}

std::vector<LfsRequest> LfsServer::requests() {
  std::vector<LfsRequest> out;
  // The reply needs a name: looping over a reference into a temporary would dangle under the rules
  // before C++23.
  const auto reply = call({{"cmd", "requests"}});
  for (const auto& r : reply["requests"]) {
    LfsRequest q;
    q.method = r["method"];
    q.path = r["path"];
    q.scheme = r["scheme"];
    for (const auto& h : r["headers"]) q.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    q.body = unb64(r["body_b64"].get<std::string>());
    out.push_back(std::move(q));
  }
  return out;
}

void LfsServer::clear() { call({{"cmd", "clear"}}); }

void LfsServer::set(const nlohmann::json& settings) {
  nlohmann::json c = settings;
  // Written after the copy, so a "cmd" key in the settings cannot change which command is sent.
  c["cmd"] = "set";
  call(c);
}

void LfsServer::put_object(const std::string& oid, const std::string& data) {
  call({{"cmd", "put"}, {"oid", oid}, {"data_b64", b64(data)}});
}

std::optional<std::string> LfsServer::object(const std::string& oid) {
  auto r = call({{"cmd", "get"}, {"oid", oid}});
  // Because r is not const, indexing a missing key yields null, so an absent and a null field both
  // mean no object, while an empty object comes back as an empty string.
  if (r["data_b64"].is_null()) return std::nullopt;
  return unb64(r["data_b64"].get<std::string>());
}

std::string LfsServer::add_lock(const std::string& path, const std::string& owner, std::optional<std::string> id) {
  nlohmann::json c = {{"cmd", "lock"}, {"path", path}, {"owner", owner}};
  if (id) c["id"] = *id;
  return call(c)["id"];
}

nlohmann::json LfsServer::locks() { return call({{"cmd", "locks"}})["locks"]; }

}  // namespace support
