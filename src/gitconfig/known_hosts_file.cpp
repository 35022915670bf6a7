#include <string_view>

#include "fsutil/fsutil.hpp"
#include "gitconfig/gitconfig.hpp"

namespace gitconfig {

namespace {

// One field of a line: printable ASCII without spaces, so that a name or a
// type can never add a line, a field or a comment of its own.
bool plain_field(std::string_view s) {
  if (s.empty()) return false;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return true;
}

// A host name that OpenSSH reads as exactly that host: no pattern list,
// wildcard, negation, marker, comment or hashed form.
bool plain_host(std::string_view h) {
  if (!plain_field(h)) return false;
  if (h.find_first_of(",*?!") != std::string_view::npos) return false;
  return h.front() != '@' && h.front() != '#' && h.front() != '|';
}

}  // namespace

std::string openssh_known_hosts(const std::vector<KnownHostKey>& keys) {
  std::string out(kKnownHostsHeader);
  for (const auto& k : keys) {
    if (!plain_host(k.host)) continue;
    if (!k.kind || !k.key || !plain_field(*k.kind) || !plain_field(*k.key)) continue;
    out += k.host;
    out += ' ';
    out += *k.kind;
    out += ' ';
    out += *k.key;
    out += '\n';
  }
  return out;
}

std::expected<void, std::string> write_known_hosts(const std::filesystem::path& data_dir,
                                                   const std::vector<KnownHostKey>& keys) {
  auto ssh = dirs(data_dir).home / ".ssh";
  std::error_code ec;
  if (!std::filesystem::is_directory(ssh, ec)) return {};
  return write_if_changed(ssh / "known_hosts", openssh_known_hosts(keys));
}

}  // namespace gitconfig
