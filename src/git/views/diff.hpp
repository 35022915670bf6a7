#pragma once
// libgit2 diffs turned into what the page draws: changed files with their
// line counts, and the lines of one file's diff (a submodule move is told in
// words and commit lines instead).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/core/handle.hpp"
#include "util/json/json.hpp"

namespace git {

struct DiffLine {
  std::string kind;  // "hunk", "add", "del" or "context"
  std::string text;

  bool operator==(const DiffLine&) const = default;
};

struct FileChange {
  std::string path;
  std::optional<std::string> old_path;  // only for a rename
  std::string status;                   // "added", "deleted", "renamed" or "modified"
  uint64_t additions = 0;
  uint64_t deletions = 0;
  bool submodule = false;

  bool operator==(const FileChange&) const = default;
};

json::Json to_json(const DiffLine& line);
json::Json to_json(const FileChange& change);
json::Json to_json(const std::vector<DiffLine>& lines);
json::Json to_json(const std::vector<FileChange>& changes);

// Above this size the working diffs treat a file as binary.
inline constexpr int64_t working_max_size = 1048576;
// A line diff holds at most this many lines before the truncation marker.
inline constexpr size_t max_diff_lines = 2000;

enum class Side { staged, unstaged };

// Staged: HEAD's tree (empty when unborn) against the index, renames found.
// Unstaged: the index against the working folder, untracked files with content.
// `paths`, when given, limit the unstaged side to those literal paths (a
// folder stands for everything below it).
[[nodiscard]] std::expected<Diff, std::string> working_diff(git_repository* repo, Side side,
                                                            const std::vector<std::string>* paths = nullptr);
// The commit against its first parent (the empty tree for a root), renames found.
[[nodiscard]] std::expected<Diff, std::string> first_parent_diff(git_repository* repo, git_commit* commit);
// The commit with the full or abbreviated id `id`, and that diff of it.
struct CommitDiff {
  Commit commit;
  Diff diff;
};
[[nodiscard]] std::expected<CommitDiff, std::string> commit_diff(git_repository* repo, std::string_view id);

[[nodiscard]] std::expected<std::vector<FileChange>, std::string> file_changes(git_diff* diff);
[[nodiscard]] std::expected<std::vector<DiffLine>, std::string> patch_lines(git_patch* patch);
std::vector<DiffLine> submodule_diff_lines(git_repository* repo, std::string_view path, const git_oid& old_id,
                                           const git_oid& new_id);

[[nodiscard]] std::expected<std::vector<DiffLine>, std::string> working_file_diff(std::string_view repo_path,
                                                                                  std::string_view file_path,
                                                                                  bool staged);
[[nodiscard]] std::expected<std::vector<DiffLine>, std::string> file_diff(std::string_view repo_path,
                                                                          std::string_view id,
                                                                          std::string_view file_path);

// Equal as paths: component by component, so "a//b/" is "a/b".
bool same_repo_path(std::string_view a, std::string_view b);

}  // namespace git
