#pragma once
// The compact summary of one repository that the library and the fleet show:
// HEAD's branch and upstream, uncommitted files, ahead/behind, branches with
// work no remote has, submodules off their recorded commit, last activity and
// the worktrees.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/core/handle.hpp"
#include "util/json/json.hpp"
#include "worktrees/worktrees.hpp"

namespace git {

struct RepoStatus {
  std::optional<std::string> current_branch;
  std::optional<std::string> upstream;
  uint64_t changed_files = 0;
  uint64_t ahead = 0;
  uint64_t behind = 0;
  uint64_t unpushed_branches = 0;
  uint64_t submodules_out = 0;
  std::optional<int64_t> last_activity;
  std::vector<worktrees::WorktreeInfo> worktrees;
};

json::Json to_json(const RepoStatus& s);

[[nodiscard]] std::expected<RepoStatus, std::string> repo_status(std::string_view path);

// The number of uncommitted paths of `repo` (opened at `path`): what one
// status list over index and working tree gives with untracked files listed
// one by one and ignored files left out; 0 for a bare repository.
//
// A tree that its index file shows clean (the index writes HEAD's tree,
// every file stands as recorded, nothing else is there) is 0 from that alone.
// Otherwise a large working tree is cut into literal paths that together cover every
// path exactly once. Its files are first checked against the index's stat
// data on up to `max_parts` threads; only the slices where anything differs
// go through a status list, the others contribute their staged changes. When
// much differs, the slices are read as up to `max_parts` status lists side by
// side instead.
[[nodiscard]] std::expected<uint64_t, std::string> changed_count(git_repository* repo, std::string_view path,
                                                                 size_t max_parts = 0);
// For tests, whatever the size of the tree: the status lists side by side,
// and the stat check (absent when the tree does not suit it).
[[nodiscard]] std::expected<uint64_t, std::string> changed_count_in_parts(git_repository* repo, std::string_view path,
                                                                          size_t parts);
std::optional<std::expected<uint64_t, std::string>> changed_count_by_stat(git_repository* repo, size_t parts);
// The literal paths of each part; absent when the tree is read whole.
std::optional<std::vector<std::vector<std::string>>> status_parts(git_repository* repo, size_t parts);

// Told of every successful status read from the page, with the path exactly as
// the page sent it. Set once at start-up (or by a test); none by default.
using StatusReporter = std::function<void(const std::string& path, const RepoStatus& status)>;
void set_status_reporter(StatusReporter reporter);
// Hands a status to the reporter, if any; never fails and never throws.
void report_status(const std::string& path, const RepoStatus& status);

}  // namespace git
