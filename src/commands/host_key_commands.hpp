#pragma once
// The settings screen's view of the host-key store and its changes: forget a
// host, stop trusting a key, set a host's published list, switch the
// confirmation over HTTPS, and check a host's published list.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "hostkeys/known_hosts.hpp"
#include "hostkeys/trust.hpp"
#include "util/json/json.hpp"

namespace lib {
struct AppState;
}

namespace commands {

struct ReplacedKeyView {
  std::optional<std::string> kind;
  std::string fingerprint;  // "SHA256:" form
  int64_t replaced_at = 0;
  std::string by;  // "SHA256:" form
  bool operator==(const ReplacedKeyView&) const = default;
};

struct KnownHostView {
  std::string host;
  std::vector<hostkeys::KeyView> keys;
  std::vector<ReplacedKeyView> replaced;
  std::optional<std::string> published;
  std::vector<std::string> used_by;  // library repositories reaching the host over SSH
};

struct KnownHostsView {
  bool confirm_over_https = true;
  std::vector<KnownHostView> hosts;
};

struct PublishedKey {
  std::string kind;
  std::string fingerprint;
  bool trusted = false;
};

struct PublishedCheck {
  std::optional<std::string> source;
  std::vector<PublishedKey> listed;
  std::optional<std::string> error;
};

void to_json(json::Json& j, const ReplacedKeyView& v);
void to_json(json::Json& j, const KnownHostView& v);
void to_json(json::Json& j, const KnownHostsView& v);
void to_json(json::Json& j, const PublishedKey& k);
void to_json(json::Json& j, const PublishedCheck& c);

[[nodiscard]] std::expected<KnownHostsView, std::string> known_hosts_view(lib::AppState& state);
// Applies one change to the application's store and saves it, under its lock.
[[nodiscard]] std::expected<void, std::string> change_known_hosts(lib::AppState& state, const hostkeys::Change& change);
// With a fingerprint ("SHA256:" form): that key; without: the whole host.
[[nodiscard]] std::expected<KnownHostsView, std::string> remove_known_host(
    lib::AppState& state, const std::string& host, const std::optional<std::string>& fingerprint);
[[nodiscard]] std::expected<KnownHostsView, std::string> set_host_published_keys(lib::AppState& state,
                                                                                 const std::string& host,
                                                                                 const std::optional<std::string>& url);
// Fetches the host's list on the blocking pool; a failed fetch is the answer's `error`.
[[nodiscard]] std::expected<PublishedCheck, std::string> check_host_published_keys(lib::AppState& state,
                                                                                   const std::string& host);

}  // namespace commands
