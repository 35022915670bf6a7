#pragma once
// An SSH server for the tests: Debian's sshd started by its absolute path in
// the foreground on a free port of a loopback address, with its own
// configuration (authorized keys only, no PAM) and throw-away keys made with
// ssh-keygen; and an ssh-agent holding the plain user key. Both stop when
// their fixture ends. Nothing listens beyond 127.0.0.0/8.
#include <filesystem>
#include <optional>
#include <string>

#include "support/process.hpp"
#include "support/support.hpp"

namespace support {

// User keys made once per fixture: one without a passphrase, one locked by
// `passphrase()`, and one the server never authorizes.
struct UserKeys {
  std::filesystem::path plain;
  std::filesystem::path locked;
  std::filesystem::path stranger;
  static std::string passphrase() { return "correct horse battery"; }
  // The same keys without the .pub beside them.
  std::filesystem::path locked_alone;
  std::filesystem::path plain_alone;
};

UserKeys make_user_keys(const std::filesystem::path& folder);

struct SshdOptions {
  std::string address = "127.0.0.1";
  // sshd's own limit of authentication attempts per connection.
  int max_auth_tries = 6;
  // Also an ECDSA host key, which libssh2 prefers to the Ed25519 one.
  bool ecdsa_host_key = false;
  // A folder put first on the PATH of every session (see LfsAuthenticate).
  std::optional<std::filesystem::path> path_first;
};

// A test-written "git-lfs-authenticate" in a folder of its own, for
// SshdOptions::path_first. Each run records its arguments and prints the
// answer set last (an empty JSON object at first), or fails as told.
class LfsAuthenticate {
 public:
  LfsAuthenticate();
  const std::filesystem::path& folder() const { return dir_.path(); }
  // Exit 0 printing `stdout_text`.
  void answer(const std::string& stdout_text);
  // Exit `status` after writing `stderr_text` to standard error.
  void fail(int status, const std::string& stderr_text);
  // One entry per run: its arguments, each in brackets ("[a b][download]").
  std::vector<std::string> calls() const;

 private:
  TempDir dir_;
};

class Sshd {
 public:
  // Authorizes the plain and the locked key of `keys`; makes a fresh ed25519 host key.
  Sshd(const UserKeys& keys, SshdOptions options = {});
  ~Sshd();
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;

  const std::string& address() const { return options_.address; }
  int port() const { return port_; }
  // The account the server runs logins as: the user running the tests.
  static std::string user();
  // ssh://[user@]address:port/absolute/path
  std::string url(const std::filesystem::path& repo, std::optional<std::string> login = user()) const;
  // The host key as the store keeps it: type name, standard Base64 blob, hex SHA-256.
  std::string host_key_type() const { return "ssh-ed25519"; }
  const std::string& host_key_base64() const { return host_key_base64_; }
  std::string host_key_fingerprint() const;
  // What sshd logged so far (LogLevel VERBOSE).
  std::string log() const;

 private:
  SshdOptions options_;
  TempDir dir_;
  int port_ = 0;
  std::string host_key_base64_;
  Child server_;
};

// ssh-agent in the foreground on its own socket, holding the keys given; while
// it lives SSH_AUTH_SOCK of this process points at it (restored afterwards).
class SshAgent {
 public:
  explicit SshAgent(const std::vector<std::filesystem::path>& keys);
  ~SshAgent();
  SshAgent(const SshAgent&) = delete;
  SshAgent& operator=(const SshAgent&) = delete;
  const std::filesystem::path& socket() const { return socket_; }

 private:
  TempDir dir_;
  std::filesystem::path socket_;
  std::optional<std::string> saved_;
  Child agent_;
};

// While it lives, this process has no SSH agent (SSH_AUTH_SOCK unset).
class NoAgent {
 public:
  NoAgent();
  ~NoAgent();
  NoAgent(const NoAgent&) = delete;
  NoAgent& operator=(const NoAgent&) = delete;

 private:
  std::optional<std::string> saved_;
};

// A bare repository made with the git CLI holding `main` with one commit.
void make_bare_remote(const std::filesystem::path& bare, const std::filesystem::path& scratch);

}  // namespace support
