#pragma once
// The shell's own facilities that the page reaches through the command bridge
// but that are not commands: the clipboard, opening a path with the system's
// default program and showing paths in the file manager. The page sends
// {"shell": NAME, "args": {...}} on the same channel as its commands.
//
// Only what belongs to the library is opened or shown: an absolute path
// without NUL that, with every link resolved, lies inside a library
// repository's folder or one of its worktrees. Addresses (a URL, "fleet://")
// are never opened here.
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/shell/dispatcher.hpp"

namespace lib {

struct AppState;

// The resolved form of `path` when it may be opened or shown: it is absolute,
// holds no NUL, exists, and with links resolved lies in one of `folders` (or is
// one). Else the reason, for the page.
[[nodiscard]] std::expected<std::filesystem::path, std::string> openable_path(
    std::string_view path, std::span<const std::filesystem::path> folders);

// The folders of the library's repositories, then those of their linked
// worktrees (a repository that cannot be read adds only its own folder).
std::vector<std::filesystem::path> library_folders(AppState& state);

// Runs the facility `name` ("write_clipboard" {text}, "open_path" {path},
// "show_in_folder" {paths}) and answers null or the error text, once, before
// returning. False, answering nothing, for a name that is no facility.
bool run_facility(const commands::Context& ctx, std::string_view name, const json::Node& args,
                  const commands::Reply& reply);

}  // namespace lib
