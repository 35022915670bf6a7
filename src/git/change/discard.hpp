#pragma once
// Throwing uncommitted work away, back to HEAD or back to the index, after
// the whole work was kept under refs/tavrin/wip/.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <git2.h>

#include "equiv/equiv.hpp"

namespace git {

enum class Discard {
  all,       // staged and unstaged changes, back to HEAD
  unstaged,  // the working folder back to the index
};

// Keeps the work, runs the discard, then drops the kept reference again when
// nothing was discarded (or nothing was touched before a failure), or names it.
// Without `paths` every changed path is covered; with them, only changed paths
// equal to one of them.
[[nodiscard]] std::expected<equiv::Done, std::string> discard_keeping(
    std::string_view path, Discard kind, const std::optional<std::vector<std::string>>& paths);
[[nodiscard]] std::expected<equiv::Done, std::string> discard_keeping(
    git_repository* repo, Discard kind, const std::optional<std::vector<std::string>>& paths);

// The full discard without the keeping.
[[nodiscard]] std::expected<equiv::Done, std::string> discard_changes(
    std::string_view path, const std::optional<std::vector<std::string>>& paths);
[[nodiscard]] std::expected<equiv::Done, std::string> discard_changes(
    git_repository* repo, const std::optional<std::vector<std::string>>& paths);

}  // namespace git
