#include "git/remote/auth.hpp"

#include <fmt/format.h>
#include <git2/sys/errors.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#include "git/core/git_error.hpp"
#include "git/core/tls.hpp"
#include "util/json/text.hpp"

namespace git {

// The public half that libssh2 is given beside a key file: it cannot read it
// from an encrypted key without the passphrase, and then fails the first
// attempt outright instead of letting the next request ask for it.
class PublicKeyFile {
 public:
  explicit PublicKeyFile(const std::string& text) {
    auto base = std::filesystem::temp_directory_path() / "tavrin-pub-XXXXXX";
    std::string tmpl = base.string();
    if (!mkdtemp(tmpl.data())) return;
    folder_ = tmpl;
    auto file = folder_ / "key.pub";
    std::ofstream out(file, std::ios::binary);
    out << text << "\n";
    if (out.flush()) path_ = file.string();
  }
  PublicKeyFile(const PublicKeyFile&) = delete;
  PublicKeyFile& operator=(const PublicKeyFile&) = delete;
  ~PublicKeyFile() {
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  const char* path() const { return path_.empty() ? nullptr : path_.c_str(); }

 private:
  std::filesystem::path folder_;
  std::string path_;
};

struct AuthState {
  std::optional<std::filesystem::path> ssh_key_path;
  bool use_agent = false;
  AskPassphrase ask_passphrase;
  bool key_file_tried = false;
  int offers = 0;
  std::optional<std::unique_ptr<PublicKeyFile>> public_key;  // made at the first key-file answer

  hostkeys::KnownHosts known_hosts;  // the certificate callback's private copy
  AskTrust ask_trust;
  ChangeCell cell;

  // The text our own callback last failed with, which libgit2 may word over.
  std::optional<std::string> failure;
  void* extra = nullptr;
};

namespace {

int fail(AuthState& s, std::string text) {
  git_error_set_str(GIT_ERROR_CALLBACK, text.c_str());
  s.failure = std::move(text);
  return GIT_ERROR;
}

const char* public_key_for(AuthState& s) {
  if (!s.public_key) {
    auto text = public_key_of(*s.ssh_key_path);
    s.public_key = text ? std::make_unique<PublicKeyFile>(*text) : nullptr;
  }
  return *s.public_key ? (*s.public_key)->path() : nullptr;
}

int credential_cb(git_credential** out, const char* /*url*/, const char* username_from_url, unsigned int allowed,
                  void* payload) {
  auto& s = *static_cast<AuthState*>(payload);
  const std::string user = username_from_url && *username_from_url ? username_from_url : "git";
  // Without a user in the URL libgit2 first asks for the user name alone; a key
  // offered then would be dropped and count as the attempt without passphrase.
  if (allowed == GIT_CREDENTIAL_USERNAME) return git_credential_username_new(out, user.c_str());

  if (s.use_agent) {
    if (s.offers >= kAgentOffers)
      return fail(s, fmt::format("the server refused the SSH agent's keys {} times; giving up", kAgentOffers));
    ++s.offers;
    return git_credential_ssh_key_from_agent(out, user.c_str());
  }
  if (!s.ssh_key_path) return fail(s, "no SSH key configured for this fetch");
  if (s.offers >= kKeyFileOffers)
    return fail(s, fmt::format("the server refused the key {} {} times (a wrong passphrase or a key it does not "
                               "accept); giving up",
                               util::lossy_utf8(*s.ssh_key_path), kKeyFileOffers));
  const std::string key = s.ssh_key_path->string();
  if (util::has_nul(key)) return fail(s, "the SSH key path contains a NUL byte");
  const char* pub = public_key_for(s);
  if (!s.key_file_tried) {
    s.key_file_tried = true;
    ++s.offers;
    return git_credential_ssh_key_new(out, user.c_str(), pub, key.c_str(), nullptr);
  }
  std::optional<secret::Secret> passphrase = s.ask_passphrase ? s.ask_passphrase(*s.ssh_key_path) : std::nullopt;
  if (!passphrase) return fail(s, "cancelled: no passphrase given");
  ++s.offers;
  return git_credential_ssh_key_new(out, user.c_str(), pub, key.c_str(), passphrase->c_str());
}

int certificate_cb(git_cert* cert, int /*valid*/, const char* host, void* payload);

// Big-endian length-prefixed fields of the OpenSSH key format.
struct Reader {
  const unsigned char* p;
  size_t left;
  std::optional<uint32_t> u32() {
    if (left < 4) return std::nullopt;
    uint32_t v = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
    p += 4;
    left -= 4;
    return v;
  }
  std::optional<std::string_view> bytes() {
    auto n = u32();
    if (!n || *n > left) return std::nullopt;
    std::string_view v(reinterpret_cast<const char*>(p), *n);
    p += *n;
    left -= *n;
    return v;
  }
};

}  // namespace

std::optional<std::string> public_key_of(const std::filesystem::path& private_key) {
  std::ifstream in(private_key, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  constexpr std::string_view begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
  constexpr std::string_view end = "-----END OPENSSH PRIVATE KEY-----";
  auto b = text.find(begin);
  auto e = text.find(end);
  if (b == std::string::npos || e == std::string::npos || e < b) return std::nullopt;
  std::string body;
  for (char c : text.substr(b + begin.size(), e - b - begin.size()))
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') body += c;
  std::vector<unsigned char> raw(body.size());
  size_t len = 0;
  if (sodium_base642bin(raw.data(), raw.size(), body.data(), body.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  constexpr std::string_view magic("openssh-key-v1\0", 15);
  if (len < magic.size() || std::string_view(reinterpret_cast<const char*>(raw.data()), magic.size()) != magic)
    return std::nullopt;
  Reader r{raw.data() + magic.size(), len - magic.size()};
  // cipher, kdf, kdf options, number of keys, then the first public key blob.
  if (!r.bytes() || !r.bytes() || !r.bytes()) return std::nullopt;
  auto count = r.u32();
  if (!count || *count < 1) return std::nullopt;
  auto blob = r.bytes();
  if (!blob) return std::nullopt;
  Reader inner{reinterpret_cast<const unsigned char*>(blob->data()), blob->size()};
  auto type = inner.bytes();
  if (!type || type->empty()) return std::nullopt;
  std::string encoded(sodium_base64_ENCODED_LEN(blob->size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(blob->data()), blob->size(),
                    sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(std::strlen(encoded.c_str()));
  return std::string(*type) + " " + encoded;
}

RemoteCallbacks::RemoteCallbacks(std::unique_ptr<AuthState> state) : state_(std::move(state)) {
  // Every clone, fetch, push and listing is given these callbacks before it
  // connects: the library's TLS certificates are loaded by then.
  tls_ready();
  git_remote_init_callbacks(&callbacks_, GIT_REMOTE_CALLBACKS_VERSION);
  callbacks_.credentials = credential_cb;
  callbacks_.certificate_check = certificate_cb;
  callbacks_.payload = state_.get();
}
RemoteCallbacks::RemoteCallbacks(RemoteCallbacks&&) noexcept = default;
RemoteCallbacks& RemoteCallbacks::operator=(RemoteCallbacks&&) noexcept = default;
RemoteCallbacks::~RemoteCallbacks() = default;

void RemoteCallbacks::set_extra(void* extra) { state_->extra = extra; }
void* RemoteCallbacks::extra(void* payload) { return payload ? static_cast<AuthState*>(payload)->extra : nullptr; }

std::string finish_call(int rc, const RemoteCallbacks& callbacks, const ChangeCell& cell,
                        hostkeys::KnownHosts& known_hosts) {
  std::string message = rc != 0 ? callbacks.message_text(rc) : std::string();
  take_decisions(cell, known_hosts);
  while (message.ends_with('.')) message.pop_back();
  return message;
}

std::string RemoteCallbacks::message_text(int rc) const {
  error_text(rc);
  return git::git_message();
}

std::string RemoteCallbacks::error_text(int rc) const {
  if (state_->failure) {
    const ::git_error* e = git_error_last();
    if (!e || !e->message || std::string_view(e->message) != *state_->failure)
      git_error_set_str(GIT_ERROR_CALLBACK, state_->failure->c_str());
  }
  return git::git_error(rc);
}

std::pair<RemoteCallbacks, ChangeCell> auth_callbacks(const RemoteAccess& access) {
  auto state = std::make_unique<AuthState>();
  state->ssh_key_path = access.ssh_key_path;
  state->use_agent = access.use_agent;
  state->ask_passphrase = access.ask_passphrase;
  state->known_hosts = access.known_hosts->clone();
  state->ask_trust = access.ask_trust;
  state->cell = std::make_shared<std::optional<std::vector<hostkeys::Change>>>();
  ChangeCell cell = state->cell;
  return {RemoteCallbacks(std::move(state)), std::move(cell)};
}

AskPassphrase remembering(std::shared_ptr<PassphraseMemory> memory, AskPassphrase question) {
  return [memory = std::move(memory),
          question = std::move(question)](const std::filesystem::path& key) -> std::optional<secret::Secret> {
    if (*memory) return **memory;
    std::optional<secret::Secret> answer = question ? question(key) : std::nullopt;
    if (answer) *memory = *answer;
    return answer;
  };
}

RemoteAccess remembering(RemoteAccess access) {
  access.ask_passphrase = remembering(std::make_shared<PassphraseMemory>(), std::move(access.ask_passphrase));
  return access;
}

void take_decisions(const ChangeCell& cell, hostkeys::KnownHosts& known_hosts) {
  if (!cell) return;
  std::optional<std::vector<hostkeys::Change>> taken;
  taken.swap(*cell);
  if (taken) known_hosts.record(*taken);
}

namespace {

int certificate_cb(git_cert* cert, int /*valid*/, const char* host, void* payload) {
  auto& s = *static_cast<AuthState*>(payload);
  auto seen = seen_key(cert);
  if (!seen) return fail(s, seen.error());
  if (!*seen) return GIT_PASSTHROUGH;
  const std::string name = host ? host : "";
  auto checked = hostkeys::check(
      s.known_hosts, name, **seen, s.ask_trust ? s.ask_trust : [](const auto&) { return false; });
  // The private copy's list only grows, so the cell always holds every decision so far.
  if (!s.known_hosts.changes.empty()) *s.cell = s.known_hosts.changes;
  if (!checked) return fail(s, checked.error());
  return 0;
}

}  // namespace

std::expected<std::optional<hostkeys::SeenKey>, std::string> seen_key(const git_cert* cert) {
  if (!cert || cert->cert_type != GIT_CERT_HOSTKEY_LIBSSH2) return std::optional<hostkeys::SeenKey>();
  const auto* key = reinterpret_cast<const git_cert_hostkey*>(cert);
  if (!(key->type & GIT_CERT_SSH_RAW) || !key->hostkey)
    return std::unexpected(std::string("host key has no usable fingerprint"));
  const char* kind = "unknown";
  switch (key->raw_type) {
    case GIT_CERT_SSH_RAW_TYPE_RSA: kind = "ssh-rsa"; break;
    case GIT_CERT_SSH_RAW_TYPE_DSS: kind = "ssh-dss"; break;
    case GIT_CERT_SSH_RAW_TYPE_KEY_ECDSA_256: kind = "ecdsa-sha2-nistp256"; break;
    case GIT_CERT_SSH_RAW_TYPE_KEY_ECDSA_384: kind = "ecdsa-sha2-nistp384"; break;
    case GIT_CERT_SSH_RAW_TYPE_KEY_ECDSA_521: kind = "ecdsa-sha2-nistp521"; break;
    case GIT_CERT_SSH_RAW_TYPE_KEY_ED25519: kind = "ssh-ed25519"; break;
    default: break;
  }
  return std::optional<hostkeys::SeenKey>(
      hostkeys::SeenKey::from_raw(kind, std::string_view(key->hostkey, key->hostkey_len)));
}

}  // namespace git
