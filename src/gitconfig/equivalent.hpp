#pragma once
// The generated settings that a Git command line depends on, written into the
// line as "-c key=value" options so that Git typed by the user behaves alike.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace library {
struct Library;
}

namespace gitconfig {

// The line's words (quotes removed) with the byte offset each starts at.
// Single quotes group; there is no escape character.
std::vector<std::pair<size_t, std::string>> words(std::string_view line);

// Each line with the options its Git subcommand needs, in order; lines of a
// repository that is not in the library come back unchanged. User names and
// passwords inside URLs of the options are written as "[redacted]": the lines
// are kept in the activity log and shown.
std::vector<std::string> with_settings(const std::filesystem::path& data_dir, const library::Library& lib,
                                       std::string_view repo_id, const std::vector<std::string>& lines);

}  // namespace gitconfig
