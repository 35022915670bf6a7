#pragma once
// What a merge or a reset would do, and how much of a branch exists nowhere
// else, asked before the user commits to it. Nothing here writes anything.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <git2.h>

#include "util/json/json.hpp"

namespace git {

struct MergePreview {
  enum class Kind { up_to_date, fast_forward, merge, conflicts };
  Kind kind = Kind::up_to_date;
  uint64_t commits = 0;            // from the source and not in the target (not for up_to_date)
  std::vector<std::string> files;  // conflicts only: sorted, without duplicates
};

struct ResetPreview {
  std::optional<std::string> branch;
  uint64_t leaving = 0;  // capped at 1000
  uint64_t unique = 0;   // capped at 1000
  uint64_t changed_files = 0;
};

json::Json to_json(const MergePreview& p);
json::Json to_json(const ResetPreview& p);

[[nodiscard]] std::expected<MergePreview, std::string> merge_preview(std::string_view path,
                                                                     const std::optional<std::string>& target,
                                                                     std::string_view source);
[[nodiscard]] std::expected<ResetPreview, std::string> reset_preview(std::string_view path, std::string_view id);
[[nodiscard]] std::expected<ResetPreview, std::string> reset_preview(git_repository* repo, std::string_view id);
// Commits of the local branch that no other branch, remote-tracking branch or tag holds (at most 1000).
[[nodiscard]] std::expected<size_t, std::string> branch_unique_commits(std::string_view path, std::string_view branch);
[[nodiscard]] std::expected<size_t, std::string> branch_unique_commits(git_repository* repo, std::string_view branch);

}  // namespace git
