#pragma once
// The small commands of the application shell: its identity, the folder
// picker, the developer tools and whole-file text reading and writing.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/shell/shell.hpp"
#include "util/json/json.hpp"

namespace commands {

struct AppInfo {
  std::string name;
  std::string version;
  std::string identifier;
  std::string data_dir;
  bool debug_build = false;
};
json::Json to_json(const AppInfo& info);

AppInfo app_info(const std::filesystem::path& data_dir);

// The chosen folder as text, or nullopt when the dialog was cancelled or the
// answer names no local folder. Blocks until the dialog closes: never call it
// on the thread that runs the dialogs.
std::optional<std::string> pick_repository_folder(lib::Shell& app);

// A file:// URL with no host or "localhost" as a local path; anything else nullopt.
std::optional<std::string> local_path_of_url(std::string_view url);

void toggle_devtools(lib::Shell& app);

// The whole file as text. Errors: the system's text without the path, "not a
// regular file" for a FIFO, socket or device (those would block or never end),
// "stream did not contain valid UTF-8", and a refusal naming the limit for a
// file larger than `kTextFileLimit`.
inline constexpr uint64_t kTextFileLimit = 32ull << 20;
[[nodiscard]] std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

[[nodiscard]] std::expected<void, std::string> write_text_file(const std::filesystem::path& path,
                                                               std::string_view contents);

// One entry of a host's published key list.
struct PublishedKey {
  std::string kind;
  std::string fingerprint;
  bool trusted = false;
};
json::Json to_json(const PublishedKey& key);

// The answer of the published host-key check.
struct PublishedCheck {
  std::optional<std::string> source;
  std::vector<PublishedKey> listed;
  std::optional<std::string> error;
};
json::Json to_json(const PublishedCheck& check);

}  // namespace commands
