#pragma once
// The worktrees of a repository (the main folder and every linked worktree),
// and the small folder operations the rest of the system reasons with.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/core/handle.hpp"
#include "util/json/json.hpp"

namespace worktrees {

struct WorktreeInfo {
  std::optional<std::string> name;  // administrative name; none for the main folder
  std::string path;                 // display form
  bool is_main = false;
  bool is_current = false;
  std::optional<std::string> branch;
  std::optional<std::string> head;  // 7 hexadecimal characters
  std::optional<uint64_t> changed_files;
  bool locked = false;
  bool missing = false;
  bool operator==(const WorktreeInfo&) const = default;
};

json::Json to_json(const WorktreeInfo& w);
json::Json to_json(const std::vector<WorktreeInfo>& list);

// The main folder first, then the linked worktrees by name; a bare repository
// has none. With `with_changes`, every entry that opens carries its change count.
[[nodiscard]] std::expected<std::vector<WorktreeInfo>, std::string> list(std::string_view path, bool with_changes);
// The same on a handle already open at `requested`; only the other worktrees
// (and the main folder, from a linked worktree) are opened.
[[nodiscard]] std::expected<std::vector<WorktreeInfo>, std::string> list(git_repository* repo, const std::filesystem::path& requested,
                                                           bool with_changes);

// The working folder of the repository that owns `repo`'s common Git folder,
// with libgit2's trailing slash.
[[nodiscard]] std::expected<std::filesystem::path, std::string> main_dir(git_repository* repo);

struct BranchHead {
  std::optional<std::string> branch;
  std::optional<std::string> head;
};
// Never fails: an unreadable HEAD gives neither.
BranchHead head_of(git_repository* repo);

// Files with uncommitted changes: staged or not, untracked ones one by one,
// ignored ones never.
[[nodiscard]] std::expected<uint64_t, std::string> changed_count(git_repository* repo);

// Branch → folder of every other worktree that has it checked out; empty when
// the worktrees cannot be listed.
std::map<std::string, std::string> checked_out_elsewhere(const std::filesystem::path& workdir);
// The same for the folder `repo` was opened at: its working folder, or its Git
// folder when it is bare.
std::map<std::string, std::string> checked_out_elsewhere(git_repository* repo);

// The folder of the first worktree (the current one included) on `branch`, or
// else the first one rebasing it.
std::optional<std::string> holder_of(std::string_view path, std::string_view branch);
// The same for the folder `repo` was opened at.
std::optional<std::string> holder_of(git_repository* repo, std::string_view branch);

// Lossy UTF-8 without trailing "/" or "\".
std::string display(const std::filesystem::path& p);

// The path relative to `base` when it lies below it, else whole; "/" separators.
std::string in_command(const std::filesystem::path& path, const std::filesystem::path& base);

// The Git library's message for a failed call, nothing added.
std::string err(int rc);

}  // namespace worktrees
