#pragma once
// Bringing kept work back where it came from, and dropping kept references.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "equiv/equiv.hpp"
#include "git/core/handle.hpp"

namespace git {

[[nodiscard]] std::expected<equiv::Done, std::string> restore_kept(std::string_view path, std::string_view refname);
// The same on a handle the caller opened.
[[nodiscard]] std::expected<equiv::Done, std::string> restore_kept(git_repository* repo, std::string_view refname);
[[nodiscard]] std::expected<equiv::Done, std::string> drop_kept(std::string_view path, std::string_view refname);
[[nodiscard]] std::expected<equiv::Done, std::string> drop_kept(git_repository* repo, std::string_view refname);
[[nodiscard]] std::expected<equiv::Done, std::string> drop_kept_many(std::string_view path,
                                                                     const std::vector<std::string>& refnames);

}  // namespace git
