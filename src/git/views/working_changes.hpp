#pragma once
// What is uncommitted in a working tree, and the merge under way if any.
// Everything here only reads.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/views/diff.hpp"
#include "git/core/handle.hpp"
#include "util/json/json.hpp"

namespace git {

struct MergeState {
  std::string source;
  std::string source_id;
  std::optional<std::string> target;
  std::string message;

  bool operator==(const MergeState&) const = default;
};

struct WorkingChanges {
  std::vector<FileChange> staged;
  std::vector<FileChange> unstaged;
  std::vector<std::string> conflicted;
  std::optional<MergeState> merge;
};

json::Json to_json(const MergeState& m);
json::Json to_json(const WorkingChanges& w);

[[nodiscard]] std::expected<WorkingChanges, std::string> working_changes(std::string_view repo_path);
[[nodiscard]] std::expected<WorkingChanges, std::string> working_changes(git_repository* repo);

// Absent unless a merge is in progress; never fails.
std::optional<MergeState> merge_state(git_repository* repo);
// The ids of MERGE_HEAD in file order; empty when there is none or it is unreadable.
std::vector<git_oid> merge_heads(git_repository* repo);
// Staged, unstaged and conflicted paths, untracked files only when asked for.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> uncommitted_paths(git_repository* repo,
                                                                                     bool include_untracked);

// The branch name a merge message's first line names, if it names one plainly.
std::optional<std::string> source_from_message(std::string_view message);

}  // namespace git
