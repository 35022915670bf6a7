#pragma once
// Logging to Tavrin.log in the log folder and to standard output, with
// size-based rotation, and the panic hook that logs failures of any thread.
#include <fmt/format.h>

#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace diagnostics {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

struct LogConfig {
  std::filesystem::path folder;  // created when logging starts
  std::string file_name = "Tavrin.log";
  bool to_stdout = true;
  Level level = Level::Info;
  uint64_t max_file_size = 1'000'000;
  int keep_files = 3;  // the live file and the two newest moved-aside ones
};

// The configuration the application logs with: `logs` in the data folder
// (standard output only when there is none).
LogConfig log_plugin(const std::expected<std::filesystem::path, std::string>& data_dir);

// Starts (or restarts) the facility with `config`.
void install(const LogConfig& config);
// Stops file logging (tests).
void uninstall();

bool enabled(Level level);
void log(Level level, std::string_view target, std::string_view message);

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Error)) log(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Warn)) log(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Info)) log(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Debug)) log(Level::Debug, target, fmt::format(f, std::forward<A>(a)...));
}

// Installs the fatal-error hook and logs "Tavrin 0.2.0 starting".
void announce();

// Logs "panic: {what}" at error level and writes it to standard error.
void panic(std::string_view what);

// Runs `f`, turning an escaping exception into a logged panic; the process goes on.
template <class F>
bool run_guarded(F&& f) noexcept {
  try {
    f();
    return true;
  } catch (const std::exception& e) {
    panic(e.what());
  } catch (...) {
    panic("unknown exception");
  }
  return false;
}

// A thread whose body's failure is logged as a panic instead of ending the process;
// it is joined when it goes.
template <class F>
std::jthread spawn(F&& f) {
  return std::jthread([fn = std::forward<F>(f)]() mutable { run_guarded(fn); });
}

}  // namespace diagnostics
