#pragma once
// Merging a source into a local branch: up to date, fast-forward, a merge
// commit (in memory when the branch is not checked out here), or a merge
// started in the working folder with its conflicts; and aborting one.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "equiv/equiv.hpp"
#include "git/core/handle.hpp"

namespace git {

[[nodiscard]] std::expected<equiv::Done, std::string> merge_into(std::string_view path,
                                                                 const std::optional<std::string>& target,
                                                                 std::string_view source, std::string_view author_name,
                                                                 std::string_view author_email, bool start_conflicts,
                                                                 bool no_ff);

[[nodiscard]] std::expected<equiv::Done, std::string> abort_merge(std::string_view path);

// The same on a handle the caller opened for `path`.
[[nodiscard]] std::expected<equiv::Done, std::string> merge_into(git_repository* repo, std::string_view path,
                                                                 const std::optional<std::string>& target,
                                                                 std::string_view source, std::string_view author_name,
                                                                 std::string_view author_email, bool start_conflicts,
                                                                 bool no_ff);
[[nodiscard]] std::expected<equiv::Done, std::string> abort_merge(git_repository* repo);

// The conflicted paths of an index (ours, else theirs, else the base), each
// once, in byte order.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> conflict_list(git_index* index);

}  // namespace git
