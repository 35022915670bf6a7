/*
 * Finds the branches that other worktrees of a repository have checked out, and describes a
 * repository's working folder as a record with a JSON form. Both lookups open the repository at
 * the given path afresh and keep nothing between calls. They differ on failure: the branch lookup
 * returns what it has gathered so far, possibly nothing, while the worktree list returns the
 * error.
 */
#pragma once
// TEMPORARY stand-ins for helpers that land from other branches; removed once
// they are merged. Nothing outside the status, preview and merge-end modules
// may include this file.
#include <cstddef>
#include <expected>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include "git/handle.hpp"
#include "git/repo.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace git::pending {

// Branch short name -> folder of every other worktree that has it checked out.
inline std::map<std::string, std::string> checked_out_elsewhere(std::string_view path) {
  std::map<std::string, std::string> out;
  auto repo = open_repo(path);
  if (!repo) return out;
  // Folders are compared as text, so trailing slashes go first: "/srv/app/" and "/srv/app" have to
  // match.
  auto trimmed = [](std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
  };
  std::string here = trimmed(std::string(path));
  auto add = [&](git_repository* r, std::string folder) {
    folder = trimmed(util::lossy_utf8(folder));
    if (folder == here) return;
    git_reference* head = nullptr;
    if (git_repository_head(&head, r) != 0) return;
    Reference h(head);
    // A detached HEAD holds no branch, so such a worktree adds nothing.
    if (!git_reference_is_branch(h.get())) return;
    // `emplace` keeps the first folder seen for a branch, and the main folder is added before the
    // linked ones.
    out.emplace(git_reference_shorthand(h.get()), folder);
  };
  std::string common = git_repository_commondir(repo->get());
  // A common folder "/srv/app/.git/" becomes "/srv/app": the slash is trimmed, then the five
  // characters of "/.git" are cut. A path with another ending stays whole.
  std::string main_folder = trimmed(common);
  if (main_folder.ends_with("/.git")) main_folder.resize(main_folder.size() - 5);
  if (auto main = open_repo(main_folder)) add(main->get(), main_folder);
  StrArray names;
  if (git_worktree_list(&names, repo->get()) != 0) return out;
  for (size_t i = 0; i < names.arr.count; ++i) {
    git_worktree* raw = nullptr;
    if (git_worktree_lookup(&raw, repo->get(), names.arr.strings[i]) != 0) continue;
    Worktree wt(raw);
    git_repository* r = nullptr;
    if (git_repository_open_from_worktree(&r, wt.get()) != 0) continue;
    Repo linked(r);
    add(linked.get(), git_worktree_path(wt.get()));
  }
  return out;
}

struct WorktreeInfo {
  std::optional<std::string> name;
  std::string path;
  bool is_main = false;
  bool is_current = false;
  std::optional<std::string> branch;
  std::optional<std::string> head;
  std::optional<uint64_t> changed_files;
  bool locked = false;
  bool missing = false;
};

inline json::Json to_json(const WorktreeInfo& w) {
  json::Json j = json::Json::object();
  j["name"] = json::opt(w.name);
  j["path"] = w.path;
  j["is_main"] = w.is_main;
  j["is_current"] = w.is_current;
  j["branch"] = json::opt(w.branch);
  j["head"] = json::opt(w.head);
  j["changed_files"] = json::opt(w.changed_files);
  j["locked"] = w.locked;
  j["missing"] = w.missing;
  return j;
}

// The main folder only, without counts.
inline std::expected<std::vector<WorktreeInfo>, std::string> list_worktrees(std::string_view path) {
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error());
  // A bare repository has no working folder: git_repository_workdir returns null for it, which
  // must not reach the string below.
  if (git_repository_is_bare(repo->get())) return std::vector<WorktreeInfo>{};
  WorktreeInfo main;
  main.path = util::lossy_utf8(git_repository_workdir(repo->get()));
  while (!main.path.empty() && main.path.back() == '/') main.path.pop_back();
  main.is_main = true;
  main.is_current = true;
  return std::vector<WorktreeInfo>{main};
}

}  // namespace git::pending
