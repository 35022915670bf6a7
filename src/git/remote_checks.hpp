#pragma once
// The stored result of asking each remote which branches and tags it has.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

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

  static std::expected<RemoteChecks, std::string> load(const std::filesystem::path& path);
  std::expected<void, std::string> save(const std::filesystem::path& path) const;

  void record(const std::string& repo_key, const std::string& remote, RemoteCheck check) {
    repos[repo_key].insert_or_assign(remote, std::move(check));
  }
  const std::map<std::string, RemoteCheck>* of(const std::string& repo_key) const {
    auto it = repos.find(repo_key);
    return it == repos.end() ? nullptr : &it->second;
  }
};

}  // namespace git
