#pragma once
// Moving HEAD back (or anywhere) in one of three modes, and taking back the
// last commit while keeping its changes in the files.
#include <expected>
#include <string>
#include <string_view>

#include <git2.h>

#include "equiv/equiv.hpp"

namespace git {

// `mode` is exactly "soft", "mixed" or "hard". Keeps nothing itself: a hard
// reset's caller keeps the uncommitted work first.
[[nodiscard]] std::expected<equiv::Done, std::string> reset(std::string_view path, std::string_view id,
                                                            std::string_view mode);
[[nodiscard]] std::expected<equiv::Done, std::string> reset(git_repository* repo, std::string_view id,
                                                            std::string_view mode);

// Refuses the first commit and any commit a remote-tracking branch already has.
[[nodiscard]] std::expected<equiv::Done, std::string> undo_commit(std::string_view path);
[[nodiscard]] std::expected<equiv::Done, std::string> undo_commit(git_repository* repo);

}  // namespace git
