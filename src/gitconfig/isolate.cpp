#include <fmt/format.h>
#include <git2.h>

#include "gitconfig/gitconfig.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace gitconfig {

namespace {

// A path libgit2 can take as a C string and uses as the one folder meant.
std::expected<std::string, std::string> for_libgit2(const std::filesystem::path& p, bool search_path) {
  const std::string& s = p.native();
  if (!util::valid_utf8(s))
    return std::unexpected(fmt::format("{} is not valid UTF-8, which libgit2 needs", util::quoted(p)));
  if (auto nul = s.find('\0'); nul != std::string::npos)
    return std::unexpected(fmt::format("{} contains a NUL byte at position {}", util::quoted(p), nul));
  // libgit2 splits a search path at ":" and expands "$PATH" to the folders it
  // had before, which would let it find the user's own configuration again.
  if (search_path && (s.find(':') != std::string::npos || s.find("$PATH") != std::string::npos))
    return std::unexpected(
        fmt::format("{} contains \":\" or \"$PATH\", which libgit2 would read as a list of folders", util::quoted(p)));
  return s;
}

}  // namespace

Dirs dirs(const std::filesystem::path& data_dir) {
  auto git = data_dir / "git";
  return Dirs{git / "home", git / "system", git / "global", git / "xdg", git / "programdata", git / "templates"};
}

std::expected<Dirs, std::string> isolate(const std::filesystem::path& data_dir) {
  Dirs d = dirs(data_dir);
  for (const auto& folder : {d.home / ".ssh", d.system, d.global, d.xdg, d.programdata, d.templates}) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(fmt::format("could not create {}: {}", util::quoted(folder), util::os_error(ec)));
  }

  struct Level {
    git_config_level_t level;
    const char* name;
    const std::filesystem::path& path;
  };
  const Level levels[] = {{GIT_CONFIG_LEVEL_PROGRAMDATA, "ProgramData", d.programdata},
                          {GIT_CONFIG_LEVEL_SYSTEM, "System", d.system},
                          {GIT_CONFIG_LEVEL_XDG, "XDG", d.xdg},
                          {GIT_CONFIG_LEVEL_GLOBAL, "Global", d.global}};
  // The paths are checked now; libgit2 takes them when it is set up, before
  // anything reads a configuration (git::git_setting).
  for (const auto& l : levels) {
    auto p = for_libgit2(l.path, true);
    if (!p) return std::unexpected(p.error());
    auto rc = git::git_setting(
        [level = l.level, text = *p] { return git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, text.c_str()); });
    if (rc && *rc < 0)
      return std::unexpected(fmt::format("could not set libgit2's {} config path: {}", l.name, git::git_error(*rc)));
  }

  auto home = for_libgit2(d.home, true);
  if (!home) return std::unexpected(home.error());
  if (auto rc = git::git_setting([text = *home] { return git_libgit2_opts(GIT_OPT_SET_HOMEDIR, text.c_str()); });
      rc && *rc < 0)
    return std::unexpected(fmt::format("could not set libgit2's home directory: {}", git::git_error(*rc)));

  auto templates = for_libgit2(d.templates, true);
  if (!templates) return std::unexpected(templates.error());
  if (auto rc =
          git::git_setting([text = *templates] { return git_libgit2_opts(GIT_OPT_SET_TEMPLATE_PATH, text.c_str()); });
      rc && *rc < 0)
    return std::unexpected(fmt::format("could not set libgit2's template folder: {}", git::git_error(*rc)));
  return d;
}

}  // namespace gitconfig
