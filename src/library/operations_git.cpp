// Library changes that reach Git: settings, trusted folders and adding repositories.
#include <fmt/format.h>

#include <filesystem>

#include "git/repo.hpp"
#include "git/snapshot.hpp"
#include "gitconfig/gitconfig.hpp"
#include "gitsettings/settings.hpp"
#include "library/library.hpp"
#include "util/git_error.hpp"
#include "util/text.hpp"
#include "worktrees/worktrees.hpp"

namespace library {

std::expected<void, std::string> Library::set_git_settings(std::string_view level, const std::optional<std::string>& id,
                                                           const gitsettings::GitSettings& settings) {
  auto cleaned = gitsettings::clean(settings, level == "tavrin");
  if (!cleaned) return std::unexpected(cleaned.error());
  gitsettings::GitSettings* target = nullptr;
  if (level == "tavrin") {
    target = &git;
  } else if (level == "profile") {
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

std::expected<void, std::string> Library::trust_folder(std::string_view folder) {
  std::string text(util::trim(folder));
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  if (text.empty()) return std::unexpected(std::string("path must not be empty"));
  gitsettings::GitSettings settings = git;
  auto [it, added] = settings.lists.try_emplace("trusted_folders", gitsettings::ListValue{gitsettings::ListMode::add, {}});
  auto& entries = it->second.entries;
  bool present = false;
  for (const auto& e : entries)
    if (util::trim(e) == text) present = true;
  if (!present) entries.push_back(text);
  return set_git_settings("tavrin", std::nullopt, settings);
}

namespace {

// For a linked worktree, the working folder of the repository owning its Git
// directory. An ordinary folder gives none: libgit2 reports working folders with
// links resolved, so comparing texts alone would take a repository reached
// through a link for a worktree of itself.
std::optional<std::string> main_folder(const std::string& path) {
  util::git_init();
  git_repository* raw = nullptr;
  if (util::has_nul(path) || git_repository_open_ext(&raw, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0)
    return std::nullopt;
  git::Repo repo(raw);
  if (!gitconfig::attached(repo.get())) return std::nullopt;
  if (git_repository_is_worktree(repo.get()) != 1) return std::nullopt;
  auto main = worktrees::main_dir(repo.get());
  if (!main) return std::nullopt;
  return util::lossy_utf8(main->native());
}

// The last normal component of a path; the whole text when it has none.
std::string folder_name(const std::string& path) {
  std::filesystem::path p(path);
  std::string name;
  for (const auto& part : p) {
    auto s = part.native();
    if (s.empty() || s == "/" || s == ".") continue;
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
                                                         std::string_view folder) {
  if (!profile(profile_id)) return std::unexpected(std::string("no such profile"));
  if (project_id) {
    const Project* p = project(*project_id);
    if (!p || p->profile_id != profile_id) return std::unexpected(std::string("no such project"));
  }
  std::string path(folder);
  if (auto snap = git::open_and_list_branches_with(path, nullptr); !snap) return std::unexpected(snap.error());

  if (auto main = main_folder(path); main && !worktrees::same_path(*main, path)) {
    for (const auto& r : repos)
      if (r.profile_id == profile_id && worktrees::same_path(r.path, *main))
        return std::unexpected(
            std::string("this folder is a worktree of a repository already in this profile: it shows under it"));
    path = *main;
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  }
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
