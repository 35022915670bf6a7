#pragma once
// The application's own store of trusted SSH host keys (known_hosts.json).
// The user's own known-hosts files play no part.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "gitconfig/gitconfig.hpp"
#include "util/json/json.hpp"

namespace hostkeys {

// How a key came to be trusted.
struct How {
  enum class By { you, https, earlier };
  By by = By::you;
  std::string source;  // the published list's address, for `https` only

  static How you() { return {By::you, {}}; }
  static How https(std::string source) { return {By::https, std::move(source)}; }
  static How earlier() { return {By::earlier, {}}; }
  bool operator==(const How&) const = default;
};

struct Key {
  std::optional<std::string> kind;  // SSH key type name, e.g. "ssh-ed25519"
  std::optional<std::string> key;   // public key blob, standard Base64
  std::string fingerprint;          // lowercase hex SHA-256 of the blob
  int64_t trusted_at = 0;
  How how;
  std::optional<int64_t> last_seen;
  bool operator==(const Key&) const = default;
};

struct Replaced {
  std::optional<std::string> kind;
  std::string fingerprint;
  int64_t replaced_at = 0;
  std::string by;  // fingerprint of the key that replaced it
  bool operator==(const Replaced&) const = default;
};

struct Host {
  std::vector<Key> keys;  // in the order they were trusted
  std::vector<Replaced> replaced;
  std::optional<std::string> published;  // address of the host's published key list
  bool operator==(const Host&) const = default;
};

// A host key as a server presented it.
struct SeenKey {
  std::string kind;         // SSH key type name as the transport reports it
  std::string key;          // the raw blob, standard Base64
  std::string fingerprint;  // lowercase hex SHA-256 of the blob

  // From the type name and the raw blob.
  static SeenKey from_raw(std::string kind, std::string_view blob);
  bool operator==(const SeenKey&) const = default;
};

// What a presented key is for a host.
struct Verdict {
  struct Trusted {
    bool operator==(const Trusted&) const = default;
  };
  // A trusted key of the same type with another fingerprint, or a key replaced earlier.
  struct Changed {
    Key old;
    bool was_replaced = false;
    bool operator==(const Changed&) const = default;
  };
  // The host has trusted keys, none of the presented type.
  struct NewType {
    std::vector<Key> trusted;
    bool operator==(const NewType&) const = default;
  };
  struct NewHost {
    bool operator==(const NewHost&) const = default;
  };

  std::variant<Trusted, Changed, NewType, NewHost> what;
  bool operator==(const Verdict&) const = default;
};

// Every modification of a store is one of these.
struct Change {
  struct Trust {
    int64_t at = 0;
    How how;
    std::string host, kind, key, fingerprint;
    bool operator==(const Trust&) const = default;
  };
  // Trusts a key in place of the host's keys of that kind.
  struct Replace {
    int64_t at = 0;
    How how;
    std::string host, kind, key, fingerprint;
    bool operator==(const Replace&) const = default;
  };
  struct Seen {
    int64_t at = 0;
    std::string host, kind, key, fingerprint;
    bool operator==(const Seen&) const = default;
  };
  struct RemoveKey {
    std::string host, fingerprint;
    bool operator==(const RemoveKey&) const = default;
  };
  struct ForgetHost {
    std::string host;
    bool operator==(const ForgetHost&) const = default;
  };
  struct SetPublished {
    std::optional<std::string> url;
    std::string host;
    bool operator==(const SetPublished&) const = default;
  };
  struct SetConfirmOverHttps {
    bool on = true;
    bool operator==(const SetConfirmOverHttps&) const = default;
  };

  std::variant<Trust, Replace, Seen, RemoveKey, ForgetHost, SetPublished, SetConfirmOverHttps> what;
  bool operator==(const Change&) const = default;
};

struct KnownHosts {
  std::map<std::string, Host> hosts;  // by host name as the transport reports it
  bool confirm_over_https = true;
  std::vector<Change> changes;  // applied to this copy, oldest first; never saved

  // Missing file: an empty store. Unreadable: the system's text alone.
  // Unparsable: "{path} is corrupt: {reader's message}".
  [[nodiscard]] static std::expected<KnownHosts, std::string> load(const std::filesystem::path& path);
  // Writes known_hosts.json, then the OpenSSH file for the data folder holding it.
  [[nodiscard]] std::expected<void, std::string> save(const std::filesystem::path& path) const;

  // Applies one change; never fails and does not list it in `changes`.
  void change(const Change& c);
  // Applies each change in order and lists it in `changes`.
  void record(const std::vector<Change>& list);
  // Same hosts and confirmation, no changes.
  KnownHosts clone() const;
  // Every stored key, hosts in name order, for the OpenSSH file.
  std::vector<gitconfig::KnownHostKey> key_lines() const;

  // Classifies a presented key for a host; changes nothing.
  Verdict verdict(std::string_view host, const SeenKey& key) const;
};

// The how object of the stored file: {"by": ...}, with "source" for https.
void to_json(json::Json& j, const How& h);

// The stored form (pretty-printed by the caller).
json::Json to_json(const KnownHosts& store);
// Parses known_hosts.json's text, in every shape that loading accepts.
[[nodiscard]] std::expected<KnownHosts, std::string> parse(std::string_view text);

}  // namespace hostkeys
