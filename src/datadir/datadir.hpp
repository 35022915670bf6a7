#pragma once
// The data folder: every file of the application lives in it.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace datadir {

// The --data-dir override in `args` (after the program name), if any.
std::optional<std::filesystem::path> from_args(std::span<const std::string> args);

// $XDG_DATA_HOME (non-empty), else $HOME/.local/share, joined with the identifier.
// Fails with the platform's reason when neither is usable.
[[nodiscard]] std::expected<std::filesystem::path, std::string> default_data_dir();

// The data folder: the override, else the default. Touches nothing.
[[nodiscard]] std::expected<std::filesystem::path, std::string> data_dir(
    const std::optional<std::filesystem::path>& override_dir);

// Creates the data folder if missing; a folder created here is readable by its owner only.
[[nodiscard]] std::expected<std::filesystem::path, std::string> app_data_dir(const std::filesystem::path& dir);

// Creates `dir` with its missing parents; the last component gets `mode`,
// the parents ordinary permissions. An existing folder is used unchanged.
[[nodiscard]] std::expected<void, std::string> create_dir_all(const std::filesystem::path& dir, unsigned mode);

}  // namespace datadir
