#pragma once
// Saving, applying, popping and dropping stashes; a dropped stash is kept
// under refs/tavrin/backup/stash/ first.
#include <git2.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "equiv/equiv.hpp"

namespace git {

[[nodiscard]] std::expected<equiv::Done, std::string> stash_save(std::string_view path, std::string_view message,
                                                                 bool include_untracked, std::string_view author_name,
                                                                 std::string_view author_email);
[[nodiscard]] std::expected<equiv::Done, std::string> stash_save(git_repository* repo, std::string_view message,
                                                                 bool include_untracked, std::string_view author_name,
                                                                 std::string_view author_email);
// All or nothing: a stash that fails or conflicts leaves the folder as it was.
[[nodiscard]] std::expected<equiv::Done, std::string> stash_apply(std::string_view path, size_t index, bool pop);
// The same on a handle the caller opened.
[[nodiscard]] std::expected<equiv::Done, std::string> stash_apply(git_repository* repo, size_t index, bool pop);
[[nodiscard]] std::expected<equiv::Done, std::string> stash_drop(std::string_view path, size_t index);
[[nodiscard]] std::expected<equiv::Done, std::string> stash_drop(git_repository* repo, size_t index);
[[nodiscard]] std::expected<equiv::Done, std::string> stash_drop_many(std::string_view path,
                                                                      std::vector<size_t> indices);

}  // namespace git
