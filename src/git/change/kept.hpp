#pragma once
// Work kept before it is thrown away: commits under refs/tavrin/ named by the
// millisecond of the keeping, pruned after thirty days, listed as "Kept".
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/core/handle.hpp"
#include "util/json/json.hpp"

namespace git {

// The identity of what Tavrin writes itself (kept work, stashes saved without one).
inline constexpr std::string_view kTavrinName = "Tavrin";
inline constexpr std::string_view kTavrinEmail = "tavrin@localhost";

inline constexpr std::string_view kWipPrefix = "refs/tavrin/wip/";
inline constexpr std::string_view kStashBackupPrefix = "refs/tavrin/backup/stash/";
inline constexpr std::string_view kBackupPrefix = "refs/tavrin/backup/";

// The new reference and its "git update-ref NAME ID" line.
struct KeepPair {
  std::string refname;
  std::string command;
  bool operator==(const KeepPair&) const = default;
};

struct KeptRef {
  std::string refname;
  std::string kind;  // "work", "stash" or "branch"
  std::optional<std::string> branch;
  int64_t time = 0;  // seconds
  std::string id;
  std::string summary;
  bool operator==(const KeptRef&) const = default;
};

json::Json to_json(const KeptRef& k);
json::Json to_json(const std::vector<KeptRef>& list);

// Prunes kept names under `prefix` older than thirty days, then points the
// first free name of this millisecond at `id`.
[[nodiscard]] std::expected<KeepPair, std::string> keep_commit(git_repository* repo, std::string_view prefix,
                                                               const git_oid& id, std::string_view log_message);

// The uncommitted work as a commit on HEAD under refs/tavrin/wip/; nothing when
// there is no commit or nothing differs. The index file is never written.
[[nodiscard]] std::expected<std::optional<KeepPair>, std::string> snapshot_work(std::string_view path);
[[nodiscard]] std::expected<std::optional<KeepPair>, std::string> snapshot_work(git_repository* repo);

// The tip of `branch` (or of HEAD) under refs/tavrin/backup/<branch>/.
[[nodiscard]] std::expected<std::optional<KeepPair>, std::string> backup_branch(
    std::string_view path, const std::optional<std::string>& branch);

// Newest first.
[[nodiscard]] std::expected<std::vector<KeptRef>, std::string> list_kept(std::string_view path);

// The same two on a handle the caller opened.
[[nodiscard]] std::expected<std::optional<KeepPair>, std::string> backup_branch(
    git_repository* repo, const std::optional<std::string>& branch);
[[nodiscard]] std::expected<std::vector<KeptRef>, std::string> list_kept(git_repository* repo);

// Deletes any reference by name when it can; never reports anything.
void drop_backup(std::string_view path, std::string_view refname);
void drop_backup(git_repository* repo, std::string_view refname);

}  // namespace git
