#pragma once
// The modes of the executable and the options they run with, read once in main.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace lib {

class WindowShell;

// Mode selection on the arguments after the program name: "version", "bridge" or "window".
enum class Mode { version, bridge, window };
Mode select_mode(std::span<const std::string> args);

struct Options {
  Mode mode = Mode::window;
  // --data-dir, else the default folder; the reason when there is neither.
  std::expected<std::filesystem::path, std::string> data_dir;
  // The folder --data-dir gave, made absolute against the working folder at start.
  std::optional<std::filesystem::path> data_dir_arg;
  // --automation: window automation, honoured only by builds that compile it in.
  bool automation = false;
};
Options read_options(std::span<const std::string> args);

// Writes to a pipe or socket whose reader is gone fail with an error the
// writer handles, instead of ending the process: both modes call it first.
void ignore_broken_pipe();

// The bridge mode.
int mcp_bridge(const Options& options);

// The window shell of this executable; nullptr when it was built without one.
using MakeWindowShell = std::unique_ptr<WindowShell> (*)(const Options& options);

// The window mode; returns the process status when the event loop ends.
int run(const Options& options, MakeWindowShell make_shell);

}  // namespace lib
