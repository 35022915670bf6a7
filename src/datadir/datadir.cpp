#include "datadir/datadir.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "util/version.hpp"
#include "util/json/text.hpp"

namespace datadir {

std::optional<std::filesystem::path> from_args(std::span<const std::string> args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--data-dir=", 0) == 0) {
      std::string v = a.substr(11);
      if (v.empty()) return std::nullopt;
      return std::filesystem::path(v);
    }
    if (a == "--data-dir") {
      if (i + 1 >= args.size()) return std::nullopt;
      const std::string& v = args[i + 1];
      if (v.empty() || v[0] == '-') return std::nullopt;
      return std::filesystem::path(v);
    }
  }
  return std::nullopt;
}

std::expected<std::filesystem::path, std::string> default_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base;
  if (xdg && *xdg) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::unexpected(std::string("no app data directory: unknown path"));
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / util::kIdentifier;
}

namespace {

// 0 on success, else the errno of the failing step.
// A file in a parent's place reads "Not a directory", as the system says it.
int make_dirs(const std::filesystem::path& dir, unsigned mode, bool parent_of_target = false) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : (parent_of_target ? ENOTDIR : EEXIST);
  auto parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (int e = make_dirs(parent, 0777, true)) return e;
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
    int e = errno;
    if (e == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return e;
  }
  return 0;
}

}  // namespace

std::expected<void, std::string> create_dir_all(const std::filesystem::path& dir, unsigned mode) {
  if (int e = make_dirs(dir, mode))
    return std::unexpected(fmt::format("could not create {}: {}", util::quoted(dir), util::os_error(e)));
  return {};
}

std::expected<std::filesystem::path, std::string> data_dir(const std::optional<std::filesystem::path>& override_dir) {
  if (override_dir) return *override_dir;
  return default_data_dir();
}

std::expected<std::filesystem::path, std::string> app_data_dir(const std::filesystem::path& dir) {
  auto made = create_dir_all(dir, 0700);
  if (!made) return std::unexpected(made.error());
  return dir;
}

}  // namespace datadir
