#pragma once
// What the job runners reach of the application state, for the commands that start jobs.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "jobs/runners/runners.hpp"
#include "lib/shell/dispatcher.hpp"

namespace lib {
struct AppState;
class Shell;
}  // namespace lib

namespace commands {

jobs::App job_app(lib::AppState& state, lib::Shell& shell);

// Shared by the commands that start jobs.
std::optional<std::filesystem::path> key_path(const std::optional<std::string>& text);
[[nodiscard]] std::expected<std::pair<lib::AppState*, lib::Shell*>, std::string> parts(const Context& c);
[[nodiscard]] Answer id_answer(std::expected<std::string, std::string> id);

}  // namespace commands
