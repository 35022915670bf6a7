#include "support/lfs_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

extern char** environ;

namespace support {

namespace {

std::string b64(std::string_view data) {
  std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.find('\0'));
  return out;
}

std::string unb64(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t len = 0;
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
  if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::optional<std::string> LfsRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (same_name(k, name)) return v;
  return std::nullopt;
}

LfsServer::LfsServer() : cert_(dir_ / "cert.pem") {
  auto made = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                   "-keyout", (dir_ / "key.pem").string(), "-out", cert_.string(), "-days", "2", "-subj",
                   "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"});
  if (made.status != 0) throw std::runtime_error("openssl req failed: " + made.err);

  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<std::string> args = {"python3", std::string(TAVRIN_SOURCE_DIR) + "/tests/support/lfs_server.py",
                                   cert_.string(), (dir_ / "key.pem").string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  to_ = in[1];
  from_ = out[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("could not start python3");
  }
  std::string line = read_line(10000);
  if (std::sscanf(line.c_str(), "PORTS %d %d", &https_port_, &http_port_) != 2)
    throw std::runtime_error("the LFS test server did not start: " + line);
}

LfsServer::~LfsServer() {
  if (to_ >= 0) close(to_);
  if (from_ >= 0) close(from_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int st = 0;
    waitpid(pid_, &st, 0);
  }
}

std::string LfsServer::read_line(int timeout_ms) {
  while (pending_.find('\n') == std::string::npos) {
    pollfd p{from_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) throw std::runtime_error("the LFS test server did not answer");
    char buf[65536];
    ssize_t n = read(from_, buf, sizeof buf);
    if (n <= 0) throw std::runtime_error("the LFS test server ended");
    pending_.append(buf, static_cast<size_t>(n));
  }
  auto nl = pending_.find('\n');
  std::string line = pending_.substr(0, nl);
  pending_.erase(0, nl + 1);
  return line;
}

std::string LfsServer::http_base() const { return "http://127.0.0.1:" + std::to_string(http_port_); }
std::string LfsServer::https_base() const { return "https://localhost:" + std::to_string(https_port_); }

nlohmann::json LfsServer::call(const nlohmann::json& command) {
  std::string line = command.dump() + "\n";
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(to_, line.data() + done, line.size() - done);
    if (n <= 0) throw std::runtime_error("the LFS test server does not listen");
    done += static_cast<size_t>(n);
  }
  auto reply = nlohmann::json::parse(read_line(30000));
  if (reply.contains("error")) throw std::runtime_error("LFS test server: " + reply["error"].get<std::string>());
  return reply;
}

void LfsServer::rule(const LfsRule& r) { rules({r}); }

void LfsServer::rules(const std::vector<LfsRule>& rs) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& r : rs) {
    nlohmann::json j = {{"path", r.path}, {"status", r.status}};
    if (!r.method.empty()) j["method"] = r.method;
    if (r.body_bytes) j["body_b64"] = b64(*r.body_bytes);
    else j["body"] = r.body;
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
  c["cmd"] = "set";
  call(c);
}

void LfsServer::put_object(const std::string& oid, const std::string& data) {
  call({{"cmd", "put"}, {"oid", oid}, {"data_b64", b64(data)}});
}

std::optional<std::string> LfsServer::object(const std::string& oid) {
  auto r = call({{"cmd", "get"}, {"oid", oid}});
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
