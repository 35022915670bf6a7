#pragma once
// The whole readable state of an opened repository, as the window draws it
// and as background jobs send it after network work.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/views/branches.hpp"
#include "util/json/json.hpp"
#include "worktrees/worktrees.hpp"

namespace git {

struct BranchInfo {
  std::string name;  // "(invalid utf-8)" when it is not
  bool is_head = false;
  std::optional<std::string> upstream;
  uint64_t ahead = 0;
  uint64_t behind = 0;
  bool operator==(const BranchInfo&) const = default;
};

struct RepoSnapshot {
  std::string path;
  std::optional<std::string> current_branch;
  std::optional<std::string> head;
  bool detached = false;
  std::vector<BranchInfo> branches;
  std::vector<std::string> remote_branches;
  std::vector<std::string> tags;
  std::vector<RemoteInfo> remotes;
  std::vector<BranchRow> rows;
  std::vector<TagRow> tag_rows;
  std::vector<worktrees::WorktreeInfo> worktrees;
};

json::Json to_json(const BranchInfo& b);
json::Json to_json(const RepoSnapshot& s);

// Reads the snapshot of a repository the caller holds open; `path` is the
// text the caller opened it by.
[[nodiscard]] std::expected<RepoSnapshot, std::string> snapshot(git_repository* repo, std::string_view path,
                                                                StoredChecks checks);

// Opens the repository, reads its snapshot and closes it again.
[[nodiscard]] std::expected<RepoSnapshot, std::string> open_and_list_branches_with(std::string_view path,
                                                                                   StoredChecks checks);

}  // namespace git
