/*
 * Obtains LFS credentials by running git-lfs-authenticate on the Git host over SSH. authenticate
 * gets a Connection from trusted_connection, which settles the host key before any user key is
 * offered, then signs in with the agent or a key file, runs the command on one channel and passes
 * its standard output to parse. Failures travel back as text in std::expected. The known-hosts
 * list in SignInSettings is shared by the steps, and the session, channel and socket are released
 * when authenticate returns.
 */
#include "lfs/ssh/sign_in.hpp"

#include <fcntl.h>
#include <libssh2.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "fsutil/fsutil.hpp"
#include "equiv/equiv.hpp"
#include "lfs/answers.hpp"
#include "util/json/text.hpp"

namespace lfs::ssh {

namespace {

// One minute. It is set on the session after the TCP connect, so it bounds libssh2's blocking
// calls and not the name lookup or the connect.
constexpr long kSessionTimeoutMs = 60000;

// The message stays the session's property (last argument 0), so it is copied here. Call this
// right after the failure, before another libssh2 call replaces the message and before the session
// is freed.
std::string library_error(LIBSSH2_SESSION* s) {
  char* msg = nullptr;
  int len = 0;
  libssh2_session_last_error(s, &msg, &len, 0);
  return msg && len > 0 ? std::string(msg, static_cast<size_t>(len)) : std::string("unknown SSH error");
}

// Names the key, not the signature method: a host reached with rsa-sha2-512 or rsa-sha2-256 still
// shows an RSA key, named "ssh-rsa".
std::string key_type_name(int type) {
  switch (type) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return "ssh-rsa";
    case LIBSSH2_HOSTKEY_TYPE_DSS: return "ssh-dss";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return "ecdsa-sha2-nistp256";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return "ecdsa-sha2-nistp384";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return "ecdsa-sha2-nistp521";
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return "ssh-ed25519";
    default: return "unknown";
  }
}

// One TCP connection with its SSH session; both end with the object.
class Connection {
 public:
  Connection() = default;
  // Not copyable, because the destructor frees session_ and two copies would free it twice.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // The body runs before the members are destroyed, so the disconnect message can still go out
  // through fd_.
  ~Connection() {
    if (session_) {
      libssh2_session_disconnect(session_, "done");
      libssh2_session_free(session_);
    }
  }
  LIBSSH2_SESSION* session() const { return session_; }
  const hostkeys::SeenKey& key() const { return key_; }

  // Call it once per object, since session_ is assigned without freeing an earlier one. After a
  // failure the destructor releases whatever was set up. Null methods keep libssh2's own order of
  // host-key methods.
  std::expected<void, std::string> open(const endpoint::SshRemote& r, const char* methods) {
    addrinfo hints{};
    // The family stays unspecified, so both IPv4 and IPv6 addresses are returned; fixing the
    // socket type avoids one entry per type for the same address.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string port = std::to_string(r.port);
    // c_str() would end at the NUL, and a different, shorter host name would be looked up.
    if (util::has_nul(r.host)) return std::unexpected("could not reach " + r.host + ": the host name holds a NUL byte");
    int rc = ::getaddrinfo(r.host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) return std::unexpected("could not reach " + r.host + ": " + ::gai_strerror(rc));
    int err = 0;
    // Addresses are tried in the order given until one connects; err keeps the latest failure for
    // the message.
    for (addrinfo* a = list; a; a = a->ai_next) {
      fsutil::Fd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
      if (!fd) {
        err = errno;
        continue;
      }
      if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0) {
        fd_ = std::move(fd);
        break;
      }
      err = errno;
    }
    ::freeaddrinfo(list);
    if (!fd_) return std::unexpected("could not reach " + r.host + ": " + util::os_error(err));
    session_ = libssh2_session_init();
    if (!session_) return std::unexpected(std::string("could not start an SSH session"));
    libssh2_session_set_blocking(session_, 1);
    libssh2_session_set_timeout(session_, kSessionTimeoutMs);
    // The preference must be set before the handshake, which is where the host-key method is
    // negotiated.
    if (methods && libssh2_session_method_pref(session_, LIBSSH2_METHOD_HOSTKEY, methods) != 0)
      return std::unexpected(library_error(session_));
    if (libssh2_session_handshake(session_, fd_.get()) != 0)
      return std::unexpected("could not reach " + r.host + ": " + library_error(session_));
    size_t len = 0;
    int type = 0;
    const char* blob = libssh2_session_hostkey(session_, &len, &type);
    if (!blob || len == 0) return std::unexpected(r.host + " sent no usable host key");
    key_ = hostkeys::SeenKey::from_raw(key_type_name(type), std::string_view(blob, len));
    return {};
  }

 private:
  fsutil::Fd fd_;
  LIBSSH2_SESSION* session_ = nullptr;
  hostkeys::SeenKey key_;
};

// Tells whether offering this row could bring up a key already listed for the host. An entry
// without a kind matches any row. Otherwise the comma-separated names are compared whole: for
// "rsa-sha2-512,rsa-sha2-256,ssh-rsa" and the kind "ssh-rsa", the third piece matches.
bool row_applies(std::string_view row, const hostkeys::Host& host) {
  for (const auto& k : host.keys) {
    if (!k.kind) return true;
    std::string_view rest = row;
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      // At the last piece comma is npos, and substr then takes all that is left.
      if (rest.substr(0, comma) == *k.kind) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

std::expected<void, std::string> check(SignInSettings& s, const std::string& host, const hostkeys::SeenKey& key) {
  // With no ask_trust callback, a trust question is answered with no.
  hostkeys::AskTrust ask = s.ask_trust ? s.ask_trust : [](const hostkeys::TrustQuestion&) { return false; };
  return hostkeys::check(*s.known_hosts, host, key, ask);
}

// A session showing a key the user trusts, or asked about.
std::expected<std::unique_ptr<Connection>, std::string> trusted_connection(const endpoint::SshRemote& r,
                                                                           SignInSettings& s) {
  // Works in up to three stages: connect with libssh2's default methods, then reconnect once per
  // row that fits the host's listed keys, then connect with the defaults again and let check
  // decide. If just an ssh-ed25519 key is listed and the server first shows an ECDSA one, the
  // second stage can still find the listed key without a question.
  auto first = std::make_unique<Connection>();
  if (auto opened = first->open(r, nullptr); !opened) return std::unexpected(opened.error());
  // Looks up the verdict without passing on the ask callback.
  auto is_trusted = [&](const Connection& c) {
    return std::holds_alternative<hostkeys::Verdict::Trusted>(s.known_hosts->verdict(r.host, c.key()).what);
  };
  if (is_trusted(*first)) {
    if (auto ok = check(s, r.host, first->key()); !ok) return std::unexpected(ok.error());
    return first;
  }
  // Closed before the retries, so at most one connection to the host is open at a time.
  first.reset();
  if (auto h = s.known_hosts->hosts.find(r.host); h != s.known_hosts->hosts.end()) {
    const hostkeys::Host host = h->second;
    for (std::string_view row : kHostKeyRows) {
      if (!row_applies(row, host)) continue;
      auto c = std::make_unique<Connection>();
      const std::string methods(row);
      // A row the server does not support fails here; its error is dropped and the next row is
      // tried.
      if (!c->open(r, methods.c_str())) continue;
      if (is_trusted(*c)) {
        if (auto ok = check(s, r.host, c->key()); !ok) return std::unexpected(ok.error());
        return c;
      }
    }
  }
  // No listed key came up, so check now judges the key shown under the default methods, with
  // ask_trust at hand for the question.
  auto last = std::make_unique<Connection>();
  if (auto opened = last->open(r, nullptr); !opened) return std::unexpected(opened.error());
  if (auto ok = check(s, r.host, last->key()); !ok) return std::unexpected(ok.error());
  return last;
}

std::expected<void, std::string> sign_in_user(LIBSSH2_SESSION* session, const endpoint::SshRemote& r,
                                              SignInSettings& s) {
  const std::string& user = r.user;
  const auto user_len = static_cast<unsigned int>(user.size());
  // The agent and the key file exclude each other: when the agent's keys fail, the key file is not
  // tried.
  if (s.use_agent) {
    LIBSSH2_AGENT* agent = libssh2_agent_init(session);
    if (!agent) return std::unexpected(r.host + " refused the SSH agent's keys: " + library_error(session));
    bool done = false;
    if (libssh2_agent_connect(agent) == 0 && libssh2_agent_list_identities(agent) == 0) {
      libssh2_agent_publickey* id = nullptr;
      libssh2_agent_publickey* prev = nullptr;
      // A null prev asks for the first identity, and each later call continues after prev. A
      // nonzero result, at the end of the list or on error, stops the loop.
      while (!done && libssh2_agent_get_identity(agent, &id, prev) == 0) {
        if (libssh2_agent_userauth(agent, user.c_str(), id) == 0) done = true;
        prev = id;
      }
    }
    // Copied before the agent is disconnected and freed, as those calls could change the session's
    // last error.
    std::string why = done ? std::string() : library_error(session);
    libssh2_agent_disconnect(agent);
    libssh2_agent_free(agent);
    if (!done) return std::unexpected(r.host + " refused the SSH agent's keys: " + why);
    return {};
  }
  if (!s.ssh_key_path) return std::unexpected(std::string("no SSH key configured for this repository"));
  const std::string key = s.ssh_key_path->string();
  const std::string shown = util::lossy_utf8(*s.ssh_key_path);
  if (util::has_nul(key)) return std::unexpected(r.host + " refused the key " + shown + ": the path holds a NUL byte");
  // The empty passphrase comes first, so a key without encryption signs in with no question asked.
  // The null public key path makes libssh2 derive the public key from the private one.
  if (libssh2_userauth_publickey_fromfile_ex(session, user.c_str(), user_len, nullptr, key.c_str(), "") == 0 &&
      libssh2_userauth_authenticated(session))
    return {};
  // A missing callback counts the same as a user who declined.
  std::optional<secret::Secret> passphrase = s.ask_passphrase ? s.ask_passphrase(*s.ssh_key_path) : std::nullopt;
  if (!passphrase) return std::unexpected(std::string("cancelled: no passphrase given"));
  int rc = libssh2_userauth_publickey_fromfile_ex(session, user.c_str(), user_len, nullptr, key.c_str(),
                                                  passphrase->c_str());
  // Wiped before rc is looked at, so the success and the failure path both pass through it.
  passphrase->wipe();
  if (rc != 0) return std::unexpected(r.host + " refused the key " + shown + ": " + library_error(session));
  return {};
}

// The session is blocking, so 0 means the end of the stream. UTF-8 is checked on the whole text,
// because a character may be split between two reads.
std::expected<std::string, std::string> read_stream(LIBSSH2_SESSION* session, LIBSSH2_CHANNEL* ch, int stream) {
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = libssh2_channel_read_ex(ch, stream, buf, sizeof buf);
    if (n < 0) return std::unexpected(library_error(session));
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  if (!util::valid_utf8(out)) return std::unexpected(std::string("git-lfs-authenticate wrote text that is not UTF-8"));
  return out;
}

// libssh2_init is not thread-safe, so concurrent sign-ins go through call_once.
std::once_flag ssh_init;

}  // namespace

std::expected<Auth, std::string> parse(std::string_view output) {
  auto unreadable = [](const json::Error& e) {
    return std::unexpected("git-lfs-authenticate answered something unreadable (" + e.text() + ")");
  };
  auto node = read_answer(util::trim(output));
  if (!node) return unreadable(node.error());
  Auth a;
  std::optional<std::string> href;
  std::optional<int64_t> expires_in;
  auto read = json::read_record(*node, "struct Answer",
                                {json::Field{"href", false, json::into(href)},
                                 json::Field{"header", false,
                                             [&](const json::Node& n) -> json::Result<void> {
                                               auto m = json::as_map<std::string>(n, json::as_string);
                                               if (!m) return std::unexpected(m.error());
                                               a.header.assign(m->begin(), m->end());
                                               return {};
                                             }},
                                 json::Field{"expires_in", false, [&](const json::Node& n) -> json::Result<void> {
                                               auto v = json::as_optional<int64_t>(n, json::as_i64);
                                               if (!v) return std::unexpected(v.error());
                                               expires_in = *v;
                                               return {};
                                             }}});
  if (!read) return unreadable(read.error());
  // Gives an order that does not depend on how the map iterates.
  std::sort(a.header.begin(), a.header.end());
  if (href && !href->empty()) a.href = std::move(href);
  if (expires_in) {
    const auto now = std::chrono::steady_clock::now();
    // Ten years at most keeps the sum inside the clock's range.
    const int64_t secs = std::clamp<int64_t>(*expires_in, INT64_C(-1), INT64_C(315360000)) - 30;
    a.expires = secs > 0 ? now + std::chrono::seconds(secs) : now;
  }
  return a;
}

std::expected<Auth, std::string> authenticate(const endpoint::SshRemote& remote, std::string_view operation,
                                              SignInSettings& settings) {
  std::call_once(ssh_init, [] { libssh2_init(0); });
  // Stands in for a missing known-hosts list during this call, so the steps below can dereference
  // the pointer.
  hostkeys::KnownHosts scratch;
  if (!settings.known_hosts) settings.known_hosts = &scratch;
  struct Restore {
    SignInSettings& s;
    hostkeys::KnownHosts* scratch;
    // Takes the pointer to scratch out of the caller's settings on every return, before scratch
    // itself is destroyed. A list the caller supplied stays in place.
    ~Restore() {
      if (s.known_hosts == scratch) s.known_hosts = nullptr;
    }
  } restore{settings, &scratch};

  auto conn = trusted_connection(remote, settings);
  if (!conn) return std::unexpected(conn.error());
  LIBSSH2_SESSION* session = (*conn)->session();
  if (auto in = sign_in_user(session, remote, settings); !in) return std::unexpected(in.error());

  LIBSSH2_CHANNEL* ch = libssh2_channel_open_session(session);
  if (!ch) return std::unexpected(library_error(session));
  // Declared after conn and so destroyed before it: the channel must be freed while its session
  // still exists.
  struct Channel {
    LIBSSH2_CHANNEL* c;
    ~Channel() { libssh2_channel_free(c); }
  } owned{ch};
  // The path goes through equiv::quote, but the operation is inserted as it stands and must be a
  // plain word.
  const std::string command = "git-lfs-authenticate " + equiv::quote(remote.path) + " " + std::string(operation);
  if (libssh2_channel_exec(ch, command.c_str()) != 0)
    return std::unexpected(remote.host + " wouldn't run git-lfs-authenticate: " + library_error(session));
  auto out = read_stream(session, ch, 0);
  if (!out) return std::unexpected(out.error());
  auto err = read_stream(session, ch, SSH_EXTENDED_DATA_STDERR);
  if (!err) return std::unexpected(err.error());
  // The exit status can arrive after the output, and libssh2 reports 0 when it has none. Waiting
  // for the close keeps an early read from passing for success.
  libssh2_channel_close(ch);
  libssh2_channel_wait_closed(ch);
  const int status = libssh2_channel_get_exit_status(ch);
  // Standard output counts only after exit status 0; otherwise the trimmed standard error becomes
  // the reason.
  if (status == 0) return parse(*out);
  const std::string_view why = util::trim(*err);
  if (why.empty()) return std::unexpected(remote.host + " refused git-lfs-authenticate");
  return std::unexpected(remote.host + " refused git-lfs-authenticate: " + std::string(why));
}

}  // namespace lfs::ssh
