#pragma once
// Command-level entry points of the diff commands that other modules call.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "git/views/diff.hpp"

namespace commands {

// The diff of one file in a commit against its first parent.
[[nodiscard]] std::expected<std::vector<git::DiffLine>, std::string> file_diff(std::string_view repo_path,
                                                                               std::string_view id,
                                                                               std::string_view file_path);

}  // namespace commands
