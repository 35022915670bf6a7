#pragma once
// The stored result of asking each remote which branches and tags it has.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "util/json/json.hpp"

namespace git {

struct RemoteCheck {
  int64_t checked_at = 0;
  // Branch name (without "refs/remotes/{remote}/") → commit id the tracking ref had.
  std::map<std::string, std::string> missing;
  // Tag name → commit id the server listed; absent when the check read no tags.
  std::optional<std::map<std::string, std::string>> tags;
  bool operator==(const RemoteCheck&) const = default;
};

struct RemoteChecks {
  // Repository key (the path as the window sent it) → remote name → check.
  std::map<std::string, std::map<std::string, RemoteCheck>> repos;
  bool operator==(const RemoteChecks&) const = default;

  // Missing file: no checks. Unreadable: the system's text alone.
  // Unparsable: "{path} is corrupt: {reader's message}".
  [[nodiscard]] static std::expected<RemoteChecks, std::string> load(const std::filesystem::path& path);
  // Pretty JSON through the atomic writer; its texts come back unchanged.
  [[nodiscard]] std::expected<void, std::string> save(const std::filesystem::path& path) const;

  void record(const std::string& repo_key, const std::string& remote, RemoteCheck check) {
    repos[repo_key].insert_or_assign(remote, std::move(check));
  }
  const std::map<std::string, RemoteCheck>* of(const std::string& repo_key) const {
    auto it = repos.find(repo_key);
    return it == repos.end() ? nullptr : &it->second;
  }
};

json::Json to_json(const RemoteCheck& c);
json::Json to_json(const RemoteChecks& c);
[[nodiscard]] json::Result<RemoteCheck> remote_check_from(const json::Node& n);
[[nodiscard]] json::Result<RemoteChecks> remote_checks_from(const json::Node& n);

}  // namespace git
