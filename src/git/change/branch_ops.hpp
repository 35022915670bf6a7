#pragma once
// Local branch changes that leave the working folder alone: create, rename,
// delete, and setting or removing a branch's upstream. No backups are made.
#include <expected>
#include <string>
#include <string_view>

#include "equiv/equiv.hpp"
#include "git/core/handle.hpp"

namespace git {

// Any revision text, trimmed, peeled to a commit; every failure is "no such commit".
[[nodiscard]] std::expected<Commit, std::string> commit_at(git_repository* repo, std::string_view at);

// The checked (trimmed) name of the new branch; HEAD does not move.
[[nodiscard]] std::expected<std::string, std::string> create_branch(std::string_view path, std::string_view name,
                                                                    std::string_view at);
[[nodiscard]] std::expected<std::string, std::string> create_branch(git_repository* repo, std::string_view name,
                                                                    std::string_view at);
// The line a created branch reports: git branch NAME AT.
std::string create_branch_command(std::string_view name, std::string_view at);

[[nodiscard]] std::expected<equiv::Done, std::string> rename_branch(std::string_view path, std::string_view branch,
                                                                    std::string_view name);
[[nodiscard]] std::expected<equiv::Done, std::string> rename_branch(git_repository* repo, std::string_view branch,
                                                                    std::string_view name);
[[nodiscard]] std::expected<equiv::Done, std::string> delete_branch(std::string_view path, std::string_view branch);
[[nodiscard]] std::expected<equiv::Done, std::string> delete_branch(git_repository* repo, std::string_view branch);
[[nodiscard]] std::expected<equiv::Done, std::string> track_branch(std::string_view path, std::string_view branch,
                                                                   std::string_view upstream);
[[nodiscard]] std::expected<equiv::Done, std::string> track_branch(git_repository* repo, std::string_view branch,
                                                                   std::string_view upstream);
[[nodiscard]] std::expected<equiv::Done, std::string> untrack_branch(std::string_view path, std::string_view branch);
[[nodiscard]] std::expected<equiv::Done, std::string> untrack_branch(git_repository* repo, std::string_view branch);

}  // namespace git
