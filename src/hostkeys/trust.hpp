#pragma once
// The trust check that every SSH connection passes: a key the store trusts
// passes, a new key type that the host's published list confirms is trusted
// without asking, everything else is put to the user.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hostkeys/known_hosts.hpp"
#include "hostkeys/published.hpp"
#include "util/json/json.hpp"

namespace hostkeys {

// 64 hex digits (either case) become "SHA256:" and the unpadded Base64 of the
// 32 bytes; any other text comes back unchanged.
std::string openssh_fingerprint(std::string_view fingerprint);

// Whole seconds since the epoch; 0 for a clock that reads earlier.
int64_t epoch_seconds(std::chrono::system_clock::time_point t);

// The presented key compared with the host's published list.
struct Confirmation {
  struct Confirmed {
    std::string source;
    bool operator==(const Confirmed&) const = default;
  };
  struct NotListed {
    std::string source;
    bool operator==(const NotListed&) const = default;
  };
  struct Unavailable {
    std::string source;
    std::string why;
    bool operator==(const Unavailable&) const = default;
  };
  struct NoList {
    bool operator==(const NoList&) const = default;
  };
  struct Off {
    bool operator==(const Off&) const = default;
  };

  std::variant<Confirmed, NotListed, Unavailable, NoList, Off> state;
  bool operator==(const Confirmation&) const = default;
};

// A trusted key as the user sees it (fingerprint in "SHA256:" form).
struct KeyView {
  std::optional<std::string> kind;
  std::string fingerprint;
  int64_t trusted_at = 0;
  How how;
  std::optional<int64_t> last_seen;

  static KeyView from(const Key& key);
  bool operator==(const KeyView&) const = default;
};

// Why the user is asked.
struct Situation {
  struct Changed {
    KeyView old;
    bool was_replaced = false;
    bool operator==(const Changed&) const = default;
  };
  struct NewHost {
    bool operator==(const NewHost&) const = default;
  };
  struct NewType {
    std::vector<KeyView> trusted;
    bool operator==(const NewType&) const = default;
  };

  std::variant<Changed, NewHost, NewType> what;
  bool operator==(const Situation&) const = default;
};

struct TrustQuestion {
  std::string host;
  std::string key_type;
  std::string fingerprint;  // "SHA256:" form
  Situation situation;
  Confirmation confirmation;
  bool operator==(const TrustQuestion&) const = default;
};

// {"state": "confirmed" | "not_listed" | "unavailable" | "no_list" | "off", ...}
void to_json(json::Json& j, const Confirmation& c);
// Every member always written; null for an absent kind or last_seen.
void to_json(json::Json& j, const KeyView& k);
// The question has no object of its own: these are the members written flat
// beside a job question's tag ("host", "key_type", "fingerprint", "situation",
// the situation's fields, "confirmation").
void to_json(json::Json& j, const TrustQuestion& q);

// Answers yes (trust the key) or no.
using AskTrust = std::function<bool(const TrustQuestion&)>;

// What the check reaches outside the store; the defaults are the system clock
// and `fetch_published`.
struct CheckEnv {
  std::function<std::chrono::system_clock::time_point()> clock;
  std::function<std::expected<PublishedKeys, std::string>(const std::string& url, const std::string& host)> fetch;
};

// Decides on `store` (a working copy) and lists what it changed in its
// `changes`. The only failure is a refusal, in the words of the situation.
[[nodiscard]] std::expected<void, std::string> check(KnownHosts& store, const std::string& host, const SeenKey& key,
                                                     const AskTrust& ask, const CheckEnv& env = {});

}  // namespace hostkeys
