#pragma once
// The machine's membership of a fleet, kept in fleet.json. The file holds the
// machine's private key, so it has its own writer that leaves it readable and
// writable by its owner alone.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "fleet_proto/crypto.hpp"
#include "util/json/json.hpp"

namespace fleet::identity {

struct Identity {
  std::string join_string;
  std::string url;
  std::string fingerprint;
  std::string server_box;
  std::string server_sign;
  std::string machine;
  std::string box_secret;
  bool operator==(const Identity&) const = default;

  static Identity create(std::string join_string, std::string url, std::string fingerprint, std::string server_box,
                         std::string server_sign, std::string machine, const fleet_proto::crypto::BoxKeys& keys);

  // The machine's key pair from `box_secret`; fails only for a secret that is no key.
  [[nodiscard]] std::expected<fleet_proto::crypto::BoxKeys, std::string> keys() const;

  // None when the file cannot be read (silently) or does not decode (logged as a warning).
  static std::optional<Identity> load(const std::filesystem::path& path);
  // Writes "{name}.json.tmp" beside the target, created fresh with mode 0600,
  // flushes it and renames it over the target.
  [[nodiscard]] std::expected<void, std::string> save(const std::filesystem::path& path) const;
};

json::Json to_json(const Identity& id);
[[nodiscard]] json::Result<Identity> identity_from(const json::Node& n);

}  // namespace fleet::identity
