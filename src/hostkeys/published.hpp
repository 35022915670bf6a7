#pragma once
// Published SSH host key lists: which address applies to a host, and fetching
// and reading a list over HTTPS. A listed key can be trusted without asking,
// so the fetch stays on https (redirects included), verifies the peer and the
// host name, and refuses bodies over 4 MiB.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostkeys/known_hosts.hpp"
#include "util/seam.hpp"

namespace hostkeys {

// The code host whose metadata endpoint lists its SSH host keys: its two SSH
// host names and that endpoint's address.
inline constexpr std::string_view kGithubHosts[] = {"github.com", "ssh.github.com"};
inline constexpr std::string_view kGithubMetaUrl = "https://api.github.com/meta";

inline constexpr std::string_view kUserAgent = "tavrin/0.2.0 (host keys)";
inline constexpr long kFetchTimeoutMs = 10'000;
inline constexpr size_t kMaxListBytes = size_t{4} << 20;

// One listed key: its type name and its blob in Base64, as the list gives them.
struct ListedKey {
  std::string kind;
  std::string key;
  bool operator==(const ListedKey&) const = default;
};
using PublishedKeys = std::vector<ListedKey>;

// "ssh-…", "ecdsa-sha2-…" or "sk-…".
bool is_key_type(std::string_view word);

// The host's own address when set, else the metadata endpoint for the code
// host's SSH names, else none.
std::optional<std::string> published_list(const KnownHosts& store, std::string_view host);

// One GET of the list; the metadata endpoint's JSON or OpenSSH lines for `host`.
// Blocks for the request (at most 10 seconds).
[[nodiscard]] std::expected<PublishedKeys, std::string> fetch_published(std::string_view url, std::string_view host);

// The metadata endpoint's JSON object; only "ssh_keys" is read. The error is
// the reader's message.
[[nodiscard]] std::expected<PublishedKeys, std::string> parse_github_meta(std::string_view body);
// OpenSSH known-hosts lines that apply to `host`; lines that do not fit are skipped.
PublishedKeys parse_openssh_lines(std::string_view body, std::string_view host);

// For tests only: an address read as the metadata endpoint (the certificates
// are util::test_ca_file()'s).
namespace test_seam {
util::Seam<std::optional<std::string>>& github_meta_url();
}  // namespace test_seam

}  // namespace hostkeys
