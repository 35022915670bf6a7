#include "diagnostics/diagnostics.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include "datadir/datadir.hpp"
#include "util/version.hpp"

namespace diagnostics {

namespace {

constexpr std::string_view kTarget = "tavrin_lib::diagnostics";

struct Facility {
  std::mutex m;
  LogConfig config;
  bool file_on = false;
  FILE* file = nullptr;
  uint64_t size = 0;
  std::atomic<int> level{static_cast<int>(Level::Info)};
};

Facility& facility() {
  static Facility* f = new Facility();  // never destroyed: threads may log at exit
  return *f;
}

const char* level_name(Level l) {
  switch (l) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

std::string stamp(const char* fmt_text) {
  auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, fmt_text, &tm);
  return buf;
}

void open_file(Facility& f) {
  // The log folder sits in the data folder, which is private to its owner when we make it.
  if (f.config.folder.has_parent_path()) (void)datadir::create_dir_all(f.config.folder.parent_path(), 0700);
  (void)datadir::create_dir_all(f.config.folder, 0777);
  auto path = f.config.folder / f.config.file_name;
  f.file = std::fopen(path.c_str(), "ab");
  f.size = 0;
  if (f.file) {
    struct stat st {};
    if (::fstat(fileno(f.file), &st) == 0) f.size = static_cast<uint64_t>(st.st_size);
  }
}

// Moves the full file aside under its date and time, keeps the newest moved-aside
// files so that at most keep_files exist, and starts a new file.
void rotate(Facility& f) {
  if (f.file) {
    std::fclose(f.file);
    f.file = nullptr;
  }
  auto stem = std::filesystem::path(f.config.file_name).stem().string();
  auto ext = std::filesystem::path(f.config.file_name).extension().string();
  auto base = stem + "_" + stamp("%Y-%m-%d_%H-%M-%S");
  auto target = f.config.folder / (base + ext);
  for (int n = 1; std::filesystem::exists(target); ++n) target = f.config.folder / fmt::format("{}.{}{}", base, n, ext);
  std::error_code ec;
  std::filesystem::rename(f.config.folder / f.config.file_name, target, ec);

  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> aside;
  for (auto& e : std::filesystem::directory_iterator(f.config.folder, ec)) {
    auto name = e.path().filename().string();
    if (name != f.config.file_name && name.rfind(stem + "_", 0) == 0 && e.path().extension() == ext)
      aside.emplace_back(e.last_write_time(ec), e.path());
  }
  std::sort(aside.begin(), aside.end(), [](auto& a, auto& b) {
    return a.first != b.first ? a.first > b.first : a.second.filename() > b.second.filename();
  });
  size_t keep = f.config.keep_files > 1 ? static_cast<size_t>(f.config.keep_files - 1) : 0;
  for (size_t i = keep; i < aside.size(); ++i) std::filesystem::remove(aside[i].second, ec);
  open_file(f);
}

}  // namespace

LogConfig log_plugin(const std::expected<std::filesystem::path, std::string>& data_dir) {
  LogConfig c;
  if (data_dir) c.folder = *data_dir / "logs";
  return c;
}

void install(const LogConfig& config) {
  auto& f = facility();
  std::lock_guard l(f.m);
  if (f.file) std::fclose(f.file);
  f.file = nullptr;
  f.config = config;
  f.level = static_cast<int>(config.level);
  f.file_on = !config.folder.empty();
  if (f.file_on) open_file(f);
}

void uninstall() {
  auto& f = facility();
  std::lock_guard l(f.m);
  if (f.file) std::fclose(f.file);
  f.file = nullptr;
  f.file_on = false;
}

bool enabled(Level level) { return static_cast<int>(level) <= facility().level.load(); }

void log(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  auto& f = facility();
  std::string line = fmt::format("[{}][{}][{}] {}\n", stamp("%Y-%m-%d %H:%M:%S"), level_name(level), target, message);
  std::lock_guard l(f.m);
  if (f.file_on) {
    if (f.file && f.size > 0 && f.size + line.size() > f.config.max_file_size) rotate(f);
    if (f.file) {
      std::fwrite(line.data(), 1, line.size(), f.file);
      std::fflush(f.file);
      f.size += line.size();
    }
  }
  if (f.config.to_stdout) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
}

void panic(std::string_view what) {
  if (enabled(Level::Error)) log(Level::Error, kTarget, fmt::format("panic: {}", what));
  std::fprintf(stderr, "panic: %.*s\n", static_cast<int>(what.size()), what.data());
}

void announce() {
  static std::terminate_handler previous = nullptr;
  previous = std::set_terminate([] {
    std::string what = "terminate called without an active exception";
    if (auto e = std::current_exception()) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        what = ex.what();
      } catch (...) {
        what = "unknown exception";
      }
    }
    if (enabled(Level::Error)) log(Level::Error, kTarget, fmt::format("panic: {}", what));
    if (previous) previous();
    std::abort();
  });
  info(kTarget, "{} {} starting", util::kProductName, util::kVersion);
}

}  // namespace diagnostics
