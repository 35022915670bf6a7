// Library changes that concern Git: settings, trusted folders and adding repositories.
#include <fmt/format.h>

#include <filesystem>

#include "fsutil/fsutil.hpp"
#include "gitsettings/settings.hpp"
#include "library/library.hpp"
#include "util/json/text.hpp"

namespace library {

std::expected<void, std::string> Library::set_git_settings(std::string_view level, const std::optional<std::string>& id,
                                                           const gitsettings::GitSettings& settings) {
  // Cleaning comes before the level and id are looked at, so bad settings are reported first even
  // when the target does not exist either. The flag tells clean whether these are the
  // application-wide settings.
  auto cleaned = gitsettings::clean(settings, level == "tavrin");
  if (!cleaned) return std::unexpected(cleaned.error());
  gitsettings::GitSettings* target = nullptr;
  if (level == "tavrin") {
    target = &git;
  } else if (level == "profile") {
    // A missing id is treated like one that matches nothing. The same holds for projects and
    // repositories below.
    Profile* p = id ? profile(*id) : nullptr;
    if (!p) return std::unexpected(std::string("no such profile"));
    target = &p->git;
  } else if (level == "project") {
    Project* p = id ? project(*id) : nullptr;
    if (!p) return std::unexpected(std::string("no such project"));
    target = &p->git;
  } else if (level == "repo") {
    RepoEntry* r = id ? repo(*id) : nullptr;
    if (!r) return std::unexpected(std::string("no such repository"));
    target = &r->git;
  } else {
    return std::unexpected(fmt::format("unknown level: {}", level));
  }
  *target = std::move(*cleaned);
  return {};
}

// Edits a copy of the application's settings and stores it through set_git_settings, so the new
// list passes the same cleaning as any other change and a refusal leaves git untouched.
std::expected<void, std::string> Library::trust_folder(std::string_view folder) {
  std::string text(util::trim(folder));
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  // Trailing separators are already gone, so "/src/app// " arrives as "/src/app", while a bare "/"
  // has become empty and is refused here.
  if (text.empty()) return std::unexpected(std::string("path must not be empty"));
  if (auto absolute = fsutil::kept_path_absolute("the trusted folder", text); !absolute) return absolute;
  gitsettings::GitSettings settings = git;
  // An existing list keeps its mode and entries; a new one in add mode is created just when there
  // is none.
  auto [it, added] =
      settings.lists.try_emplace("trusted_folders", gitsettings::ListValue{gitsettings::ListMode::add, {}});
  auto& entries = it->second.entries;
  bool present = false;
  for (const auto& e : entries)
    if (util::trim(e) == text) present = true;
  if (!present) entries.push_back(text);
  return set_git_settings("tavrin", std::nullopt, settings);
}

namespace {

// The last normal component of a path; the whole text when it has none.
std::string folder_name(const std::string& path) {
  std::filesystem::path p(path);
  std::string name;
  for (const auto& part : p) {
    auto s = part.native();
    if (s.empty() || s == "/" || s == ".") continue;
    // A parent step discards the name found so far: "/a/../b" gives "b", while "/a/b/.." ends
    // without a name and falls back to the whole text.
    if (s == "..") {
      name.clear();
      continue;
    }
    name = s;
  }
  if (name.empty()) return util::lossy_utf8(path);
  return util::lossy_utf8(name);
}

}  // namespace

std::expected<void, std::string> Library::add_repository(std::string_view profile_id,
                                                         const std::optional<std::string>& project_id,
                                                         std::string_view folder, const FolderCheck& check) {
  // Plain checks on the arguments come first, so the caller's folder check runs only for a known
  // profile, a matching project and an absolute path.
  if (!profile(profile_id)) return std::unexpected(std::string("no such profile"));
  if (project_id) {
    const Project* p = project(*project_id);
    if (!p || p->profile_id != profile_id) return std::unexpected(std::string("no such project"));
  }
  if (auto absolute = fsutil::kept_path_absolute("the repository folder", folder); !absolute) return absolute;
  std::string path(folder);
  auto main = check(path);
  if (!main) return std::unexpected(main.error());
  // For a linked worktree the owning repository is listed instead. If the profile already has that
  // owner, the refusal says so, since the plain duplicate message would name a folder the user did
  // not pick.
  if (*main && !fsutil::same_path(**main, path)) {
    for (const auto& r : repos)
      if (r.profile_id == profile_id && fsutil::same_path(r.path, **main))
        return std::unexpected(
            std::string("this folder is a worktree of a repository already in this profile: it shows under it"));
    path = **main;
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  }
  // Compares the final path, after any switch to the owner. Just this profile is searched, so the
  // same folder may be listed under several profiles.
  for (const auto& r : repos)
    if (r.profile_id == profile_id && r.path == path)
      return std::unexpected(std::string("this repository is already in this profile"));

  RepoEntry e;
  e.id = util::uuid_v4();
  e.profile_id = std::string(profile_id);
  e.project_id = project_id;
  e.name = folder_name(path);
  e.path = path;
  repos.push_back(std::move(e));
  return {};
}

}  // namespace library
