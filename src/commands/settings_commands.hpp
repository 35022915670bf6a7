#pragma once
// The Git settings commands behind "set_git_settings" and "repository_own_config".
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "gitconfig/views.hpp"
#include "gitsettings/settings.hpp"
#include "library/library.hpp"

namespace lib {
struct AppState;
}

namespace commands {

// Replaces the whole settings of one level (cleaned first) in one library update.
[[nodiscard]] std::expected<library::Library, std::string> set_git_settings(lib::AppState& state,
                                                                            const std::string& kind,
                                                                            const std::optional<std::string>& id,
                                                                            const gitsettings::GitSettings& settings);

[[nodiscard]] std::expected<std::vector<gitconfig::OwnEntry>, std::string> repository_own_config(
    const std::string& path);

}  // namespace commands
