/*
 * Runs real sshd and ssh-agent processes for the tests. Keys come from ssh-keygen, the public
 * halves go into authorized_keys, and a server counts as up once its log file reports that it
 * listens; the same file later serves log(). The agent fixtures save SSH_AUTH_SOCK, change it for
 * the whole process and put it back, so nested ones must end in reverse order. The scripted
 * git-lfs-authenticate is steered through files beside it, which it reads on each run, and leaves
 * its arguments in another.
 */
#include "support/sshd.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace support {

namespace {

using namespace std::chrono_literals;

// Copies the value, since the pointer from getenv may go stale at the next setenv or unsetenv.
// Unset (nullopt) stays distinct from set but empty.
std::optional<std::string> getenv_opt(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// A variable that was unset is removed again rather than left empty, which programs may treat
// differently.
void restore_env(const char* name, const std::optional<std::string>& value) {
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
}

void must(const RunResult& r, const std::string& what) {
  if (r.status != 0) throw std::runtime_error(what + " failed: " + r.err + r.out);
}

// Writes the private key to `file` and the public one to `file`.pub. An empty passphrase leaves
// the private key unencrypted. The path should be new, because ssh-keygen asks before it
// overwrites a key.
void keygen(const std::filesystem::path& file, const std::string& passphrase, const std::string& type = "ed25519") {
  must(run({"ssh-keygen", "-q", "-t", type, "-N", passphrase, "-C", file.filename().string(), "-f", file.string()}),
       "ssh-keygen");
}

// A port nobody listens on right now.
int free_port(const std::string& address) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Port 0 lets the kernel choose a free port at bind, and getsockname then reads the choice back
  // into `a`.
  a.sin_port = 0;
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    throw std::runtime_error("cannot bind " + address);
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  // From here another process may take the port before sshd binds it; the retry loop in the Sshd
  // constructor covers that case.
  close(fd);
  return ntohs(a.sin_port);
}

// A server in the foreground whose standard output and error go to `log`.
Child logged_server(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  RunOptions o;
  o.stdin_from = Stream::null;
  o.stdout_to = Stream::log;
  o.stderr_to = Stream::log;
  o.log = log;
  return Child(argv, o);
}

// A .pub file is one line of type, blob and comment separated by blanks, so the second word is the
// key.
std::string pub_blob_base64(const std::filesystem::path& pub) {
  std::istringstream in(read_file(pub));
  std::string type, blob;
  in >> type >> blob;
  return blob;
}

}  // namespace

UserKeys make_user_keys(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  UserKeys k;
  k.plain = folder / "id_plain";
  k.locked = folder / "id_locked";
  k.stranger = folder / "id_stranger";
  keygen(k.plain, "");
  keygen(k.locked, UserKeys::passphrase());
  keygen(k.stranger, "");
  // copy_file takes the private files alone, so a reader of these copies has no public half to
  // load beside them. It throws when the target exists, so `folder` must not have been filled
  // before.
  std::filesystem::create_directories(folder / "alone");
  k.locked_alone = folder / "alone" / "id_locked";
  k.plain_alone = folder / "alone" / "id_plain";
  std::filesystem::copy_file(k.locked, k.locked_alone);
  std::filesystem::copy_file(k.plain, k.plain_alone);
  return k;
}

std::string Sshd::user() {
  const passwd* pw = getpwuid(getuid());
  if (!pw) throw std::runtime_error("no passwd entry for the test user");
  return pw->pw_name;
}

// Keys and authorized_keys do not depend on the port and are made once; only port, configuration
// and log are renewed per attempt. The stored Base64 key stays the ed25519 one even when an ECDSA
// key is offered too.
Sshd::Sshd(const UserKeys& keys, SshdOptions options) : options_(std::move(options)) {
  const auto host_key = dir_ / "host_ed25519";
  keygen(host_key, "");
  host_key_base64_ = pub_blob_base64(host_key.string() + ".pub");
  const auto ecdsa_key = dir_ / "host_ecdsa";
  if (options_.ecdsa_host_key) keygen(ecdsa_key, "", "ecdsa");
  // ssh-keygen ends each .pub with a newline, so joining two gives one key per line. The stranger
  // key is left out so that its logins are refused.
  write_file(dir_ / "authorized_keys",
             read_file(keys.plain.string() + ".pub") + read_file(keys.locked.string() + ".pub"));
  // sshd insists on its privilege separation folder, which Debian makes only at boot.
  if (geteuid() == 0) mkdir("/run/sshd", 0755);

  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = free_port(options_.address);
    const auto config = dir_ / "sshd_config";
    std::ostringstream c;
    // StrictModes is off because sshd would otherwise reject an authorized_keys file below a
    // folder that others can write to, as the temporary folder usually is. Root may log in by key,
    // since the tests may run as root.
    c << "Port " << port_ << "\n"
      << "ListenAddress " << options_.address << "\n"
      << "HostKey " << host_key.string() << "\n"
      << (options_.ecdsa_host_key ? "HostKey " + ecdsa_key.string() + "\n" : std::string()) << "AuthorizedKeysFile "
      << (dir_ / "authorized_keys").string() << "\n"
      << "AuthenticationMethods publickey\n"
      << "PubkeyAuthentication yes\n"
      << "PasswordAuthentication no\n"
      << "KbdInteractiveAuthentication no\n"
      << "UsePAM no\n"
      << "PermitRootLogin prohibit-password\n"
      << "StrictModes no\n"
      << "MaxAuthTries " << options_.max_auth_tries << "\n"
      << "AllowTcpForwarding no\n"
      << "X11Forwarding no\n"
      << "PrintMotd no\n"
      << "PidFile none\n"
      << "LogLevel VERBOSE\n";
    // SetEnv replaces the whole PATH, so the usual folders must follow or sessions would not find
    // git.
    if (options_.path_first) c << "SetEnv PATH=" << options_.path_first->string() << ":/usr/local/bin:/usr/bin:/bin\n";
    write_file(config, c.str());
    std::error_code ec;
    // Without this, the check below could match a listening line left by an earlier attempt. The
    // final error therefore shows the last attempt only.
    std::filesystem::remove(dir_ / "sshd.log", ec);
    // -D keeps sshd in the foreground, so the child process is the server itself and can be
    // stopped; -e sends its log to standard error, which lands in sshd.log.
    server_ = logged_server({"/usr/sbin/sshd", "-D", "-e", "-f", config.string()}, dir_ / "sshd.log");
    // sshd writes this line after listen succeeds, so clients can connect once it shows. If the
    // port was taken the line never comes, and the next attempt picks another.
    if (server_.wait_until(10s, [this] { return log().find("Server listening on") != std::string::npos; })) return;
    server_.stop();
  }
  throw std::runtime_error("sshd did not start: " + log());
}

// Runs before the members are destroyed, so the server is gone before its folder is deleted.
Sshd::~Sshd() { server_.stop(); }

std::string Sshd::url(const std::filesystem::path& repo, std::optional<std::string> login) const {
  std::string out = "ssh://";
  if (login) out += *login + "@";
  return out + options_.address + ":" + std::to_string(port_) + repo.string();
}

std::string Sshd::host_key_fingerprint() const {
  // Decoded data is shorter than its Base64 text, so the text's size is enough room: an ed25519
  // blob of 68 characters decodes to 51 bytes. The digest covers those `len` bytes, not the text.
  std::vector<unsigned char> blob(host_key_base64_.size());
  size_t len = 0;
  if (sodium_base642bin(blob.data(), blob.size(), host_key_base64_.data(), host_key_base64_.size(), nullptr, &len,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    throw std::runtime_error("host key is not Base64");
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, blob.data(), len);
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::string Sshd::log() const {
  std::error_code ec;
  return std::filesystem::exists(dir_ / "sshd.log", ec) ? read_file(dir_ / "sshd.log") : std::string();
}

SshAgent::SshAgent(const std::vector<std::filesystem::path>& keys)
    : socket_(dir_ / "agent.sock"), saved_(getenv_opt("SSH_AUTH_SOCK")) {
  agent_ = logged_server({"/usr/bin/ssh-agent", "-D", "-a", socket_.string()}, dir_ / "agent.log");
  // The socket file appears at bind, before the agent listens: wait until a connection is taken.
  auto listening = [this] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_.c_str());
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  };
  auto ready = [&] {
    std::error_code ec;
    // Both checks are repeated until a connection succeeds; the probe closes its connection at
    // once and sends nothing.
    return std::filesystem::exists(socket_, ec) && listening();
  };
  if (!agent_.wait_until(10s, ready))
    throw std::runtime_error("ssh-agent did not start: " + read_file(dir_ / "agent.log"));
  for (const auto& k : keys) {
    RunOptions o;
    // This process's own SSH_AUTH_SOCK still has its old value here, so ssh-add is told the new
    // socket explicitly.
    o.extra_env = {{"SSH_AUTH_SOCK", socket_.string()}};
    must(run({"ssh-add", "-q", k.string()}, o), "ssh-add");
  }
  // Set last: if a step above throws, the destructor does not run, and the environment must not
  // have been changed yet.
  setenv("SSH_AUTH_SOCK", socket_.c_str(), 1);
}

SshAgent::~SshAgent() {
  // Restored before the stop, so the variable never names the socket of a stopped agent.
  restore_env("SSH_AUTH_SOCK", saved_);
  agent_.stop();
}

NoAgent::NoAgent() : saved_(getenv_opt("SSH_AUTH_SOCK")) { unsetenv("SSH_AUTH_SOCK"); }
NoAgent::~NoAgent() { restore_env("SSH_AUTH_SOCK", saved_); }

LfsAuthenticate::LfsAuthenticate() {
  const auto script = dir_ / "git-lfs-authenticate";
  // The script looks up its folder from $0 and reads stderr, stdout and status anew on each run,
  // so answer() and fail() take effect without rewriting it. A missing stdout or stderr file
  // prints nothing.
  write_file(script,
             "#!/bin/sh\n"
             "d=$(dirname \"$0\")\n"
             "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$d/calls\"\n"
             "echo >> \"$d/calls\"\n"
             "[ -f \"$d/stderr\" ] && cat \"$d/stderr\" >&2\n"
             "[ -f \"$d/stdout\" ] && cat \"$d/stdout\"\n"
             "exit $(cat \"$d/status\")\n");
  std::filesystem::permissions(script, std::filesystem::perms(0755));
  // The script needs a status file to exit with, so one must exist before the first run.
  answer("{}");
}

void LfsAuthenticate::answer(const std::string& stdout_text) {
  std::error_code ec;
  // Drops the text of an earlier fail(), which would otherwise still be printed beside the new
  // answer.
  std::filesystem::remove(dir_ / "stderr", ec);
  write_file(dir_ / "stdout", stdout_text);
  write_file(dir_ / "status", "0\n");
}

void LfsAuthenticate::fail(int status, const std::string& stderr_text) {
  std::error_code ec;
  std::filesystem::remove(dir_ / "stdout", ec);
  write_file(dir_ / "stderr", stderr_text);
  write_file(dir_ / "status", std::to_string(status) + "\n");
}

std::vector<std::string> LfsAuthenticate::calls() const {
  std::error_code ec;
  std::vector<std::string> out;
  // The file appears with the first run, so none means no calls. A run without arguments still
  // counts, as an empty string, because the script ends each run with a newline.
  if (!std::filesystem::exists(dir_ / "calls", ec)) return out;
  std::istringstream in(read_file(dir_ / "calls"));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// `scratch` becomes an ordinary repository and stays. Give absolute paths, since the clone runs in
// the parent of `scratch` and would resolve relative ones from there.
void make_bare_remote(const std::filesystem::path& bare, const std::filesystem::path& scratch) {
  init_repo(scratch, {{"README", "hello\n"}});
  git_ok(scratch.parent_path(), {"clone", "-q", "--bare", scratch.string(), bare.string()});
}

}  // namespace support
