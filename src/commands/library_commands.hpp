#pragma once
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "library/library.hpp"

namespace lib {
struct AppState;
}

namespace commands {

// The one way the library changes: under the library lock, a copy is changed,
// saved to library.json, the Git configuration is regenerated from it, the agent
// access policy is pruned against it (saved only when pruning dropped something),
// and only then does the copy replace the library in memory.
[[nodiscard]] std::expected<library::Library, std::string> with_library(
    lib::AppState& state, const std::function<std::expected<void, std::string>(library::Library&)>& change);

// The Git side of adding a folder to the library (library::Library::FolderCheck):
// it must open as a repository; a linked worktree names its main working folder.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> check_repository_folder(const std::string& path);

}  // namespace commands
