#pragma once
// Staging and unstaging chosen paths; LFS-tracked files go into the index as
// pointers, their content into the LFS store.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "equiv/equiv.hpp"
#include "git/core/handle.hpp"

namespace git {

[[nodiscard]] std::expected<equiv::Done, std::string> stage_paths(std::string_view path,
                                                                  const std::vector<std::string>& paths);
[[nodiscard]] std::expected<equiv::Done, std::string> unstage_paths(std::string_view path,
                                                                    const std::vector<std::string>& paths);
[[nodiscard]] std::expected<equiv::Done, std::string> stage_paths(git_repository* repo,
                                                                  const std::vector<std::string>& paths);
[[nodiscard]] std::expected<equiv::Done, std::string> unstage_paths(git_repository* repo,
                                                                    const std::vector<std::string>& paths);

// Puts the index entries of `paths` back as `head`'s tree has them (a path
// the tree lacks leaves the index), in memory only. The paths are literal:
// git_reset_default would read them as patterns.
[[nodiscard]] std::expected<void, std::string> reset_index_paths(git_repository* repo, git_index* index,
                                                                 git_commit* head,
                                                                 const std::vector<std::string>& paths);

}  // namespace git
