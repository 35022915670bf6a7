#pragma once
// Adding one line to .gitignore or to the shared info/exclude.
#include <expected>
#include <string>
#include <string_view>

#include <git2.h>

#include "equiv/equiv.hpp"

namespace git {

[[nodiscard]] std::expected<equiv::Done, std::string> ignore(std::string_view path, std::string_view pattern,
                                                             bool local);
[[nodiscard]] std::expected<equiv::Done, std::string> ignore(git_repository* repo, std::string_view pattern,
                                                             bool local);

}  // namespace git
