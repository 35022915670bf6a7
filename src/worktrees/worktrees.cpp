/*
 * Reads a repository's worktrees from Git's records and answers which of them holds a branch. A
 * listing puts the main folder first and the linked worktrees after it by name. The branch guards
 * go through holders, which picks the right repository to read from and also covers bare ones,
 * where the plain listing comes back empty. Nothing is cached between calls: branches, heads and
 * change counts are read anew, so an answer is only as fresh as the call that gave it.
 */
#include "worktrees/worktrees.hpp"

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "fsutil/fsutil.hpp"
#include "git/core/repo.hpp"
#include "git/core/attach.hpp"
#include "git/core/status_list.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace worktrees {

namespace {

std::filesystem::path as_path(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string slashed(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

}  // namespace

json::Json to_json(const WorktreeInfo& w) {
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

json::Json to_json(const std::vector<WorktreeInfo>& list) {
  json::Json j = json::Json::array();
  for (const auto& w : list) j.push_back(to_json(w));
  return j;
}

// libgit2 ends a working folder's path with a slash, so "/repo/" becomes "/repo" and main and
// linked folders come out in one form.
std::string display(const std::filesystem::path& p) {
  std::string s = util::lossy_utf8(p);
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s;
}

// With base "/repo", "/repo/a/b" gives "a/b", while "/other/a" stays whole. The comparison is
// purely textual: no link or ".." is resolved.
std::string in_command(const std::filesystem::path& path, const std::filesystem::path& base) {
  // Component by component, so "/repo-2/x" does not lie inside "/repo" and a
  // trailing slash on the base changes nothing.
  auto parts = [](const std::filesystem::path& p) {
    // Iterating "/repo/" yields an empty last component, which would make the base one part too
    // long to match.
    std::vector<std::filesystem::path> out;
    for (const auto& c : p)
      if (!c.empty()) out.push_back(c);
    return out;
  };
  const auto pp = parts(path);
  const auto bp = parts(base);
  // Strictly shorter, so a path equal to the base is written in full instead of as an empty
  // argument.
  if (bp.size() < pp.size() && std::equal(bp.begin(), bp.end(), pp.begin())) {
    std::filesystem::path rest;
    for (size_t i = bp.size(); i < pp.size(); ++i) rest /= pp[i];
    return slashed(util::lossy_utf8(rest));
  }
  return slashed(util::lossy_utf8(path));
}

// Both fields stay empty on a branch without commits, and a detached HEAD fills in head alone.
// Callers take an empty branch to mean that HEAD names none.
BranchHead head_of(git_repository* repo) {
  BranchHead out;
  git_reference* raw = nullptr;
  if (git_repository_head(&raw, repo) != 0) return out;
  git::Reference ref(raw);
  if (git_reference_is_branch(ref.get())) {
    const char* s = git_reference_shorthand(ref.get());
    if (s && util::valid_utf8(s)) out.branch = s;
  }
  if (const git_oid* id = git_reference_target(ref.get())) out.head = git::short7(*id);
  return out;
}

std::expected<uint64_t, std::string> changed_count(git_repository* repo) { return git::count_uncommitted(repo); }

// For a linked worktree the common folder is the owner's, say "/repo/.git/", and opening that
// gives "/repo/" as the working folder. An owner without a working folder is an error here.
std::expected<std::filesystem::path, std::string> main_dir(git_repository* repo) {
  const char* common = git_repository_commondir(repo);
  if (!common) return std::unexpected(std::string("a bare repository has no working folder"));
  // Only a linked worktree has its main folder elsewhere.
  git::Repo owner;
  if (git_repository_is_worktree(repo) == 1) {
    auto opened = git::open_exact(std::filesystem::path(common));
    if (!opened) return std::unexpected(opened.error());
    // The owner has to live until the return below, because the working folder's text belongs to
    // the handle it is read from.
    owner = std::move(*opened);
  }
  const char* wd = git_repository_workdir(owner ? owner.get() : repo);
  if (!wd) return std::unexpected(std::string("a bare repository has no working folder"));
  return std::filesystem::path(wd);
}

namespace {

// The linked worktrees of the repository that owns the common Git folder, by name.
std::expected<std::vector<WorktreeInfo>, std::string> linked_entries(git_repository* owner,
                                                                     const std::filesystem::path& requested,
                                                                     bool with_changes) {
  std::vector<WorktreeInfo> out;
  git::StrArray names;
  if (int rc = git_worktree_list(&names, owner); rc != 0) return std::unexpected(git::git_error(rc));
  std::vector<std::string> sorted;
  for (size_t i = 0; i < names.arr.count; ++i)
    if (names.arr.strings[i] && util::valid_utf8(names.arr.strings[i])) sorted.emplace_back(names.arr.strings[i]);
  // Byte order, so "wt-10" comes before "wt-2".
  std::sort(sorted.begin(), sorted.end());

  for (const auto& name : sorted) {
    git_worktree* raw = nullptr;
    // A record that cannot be looked up, for instance one pruned since the names were read, is
    // left out without failing the listing.
    if (git_worktree_lookup(&raw, owner, name.c_str()) != 0) continue;
    git::Worktree wt(raw);
    const char* folder_text = git_worktree_path(wt.get());
    const std::filesystem::path folder(folder_text ? folder_text : "");
    WorktreeInfo w;
    w.name = name;
    // A negative result is an error and counts as not locked.
    w.locked = git_worktree_is_locked(nullptr, wt.get()) > 0;
    w.missing = git_worktree_validate(wt.get()) != 0;
    if (!w.missing) {
      auto opened = git::open_from_worktree(wt.get());
      if (!opened) {
        // A worktree that passes validation but cannot be opened is still listed, as missing and
        // without branch or head.
        w.missing = true;
      } else {
        auto h = head_of(opened->get());
        w.branch = std::move(h.branch);
        w.head = std::move(h.head);
        if (with_changes) {
          auto n = changed_count(opened->get());
          // Unlike a failed open, a failed count ends the whole listing, so an unset changed_files
          // means "missing" or "not asked for" and never hides an error.
          if (!n) return std::unexpected(n.error());
          w.changed_files = *n;
        }
      }
    }
    w.path = display(folder);
    w.is_current = fsutil::same_path(folder, requested);
    out.push_back(std::move(w));
  }
  return out;
}

// Every worktree that can hold a branch. The listing refuses a linked worktree
// of a bare repository, yet its siblings still have branches checked out: for
// the guards, those are read from the bare common folder directly.
std::expected<std::vector<WorktreeInfo>, std::string> holders(git_repository* repo, const std::filesystem::path& path) {
  if (git_repository_is_worktree(repo) == 1) {
    if (const char* common = git_repository_commondir(repo)) {
      auto owner = git::open_exact(std::filesystem::path(common));
      // An owner that cannot be opened, or is not bare, falls through to the ordinary listing
      // below. The guards need branches alone, so change counts are not asked for.
      if (owner && git_repository_is_bare(owner->get())) return linked_entries(owner->get(), path, false);
    }
  } else if (git_repository_is_bare(repo)) {
    return linked_entries(repo, path, false);
  }
  return list(repo, path, false);
}

std::expected<std::vector<WorktreeInfo>, std::string> holders(const std::filesystem::path& path) {
  git::git_init();
  auto repo = git::open_exact(path);
  if (!repo) return std::unexpected(repo.error());
  return holders(repo->get(), path);
}

}  // namespace

std::expected<std::vector<WorktreeInfo>, std::string> list(std::string_view path, bool with_changes) {
  git::git_init();
  const std::filesystem::path requested = as_path(path);
  auto repo = git::open_exact(requested);
  if (!repo) return std::unexpected(fmt::format("could not open {}: {}", util::quoted(path), repo.error()));
  return list(repo->get(), requested, with_changes);
}

std::expected<std::vector<WorktreeInfo>, std::string> list(git_repository* repo, const std::filesystem::path& requested,
                                                           bool with_changes) {
  std::vector<WorktreeInfo> out;
  // A bare repository gives an empty list, but a linked worktree of one gets an error from
  // main_dir.
  if (git_repository_is_bare(repo)) return out;

  auto main = main_dir(repo);
  if (!main) return std::unexpected(main.error());
  // The main folder is this handle's own unless this is a linked worktree.
  git::Repo other_main;
  if (git_repository_is_worktree(repo) == 1) {
    auto opened = git::open_exact(*main);
    if (!opened) return std::unexpected(opened.error());
    other_main = std::move(*opened);
  }
  // This pointer borrows from other_main when that is set, which is why other_main is declared at
  // function level.
  git_repository* main_repo = other_main ? other_main.get() : repo;

  WorktreeInfo m;
  auto mh = head_of(main_repo);
  m.branch = std::move(mh.branch);
  m.head = std::move(mh.head);
  m.path = display(*main);
  m.is_main = true;
  m.is_current = fsutil::same_path(*main, requested);
  if (with_changes) {
    auto n = changed_count(main_repo);
    if (!n) return std::unexpected(n.error());
    m.changed_files = *n;
  }
  out.push_back(std::move(m));

  auto linked = linked_entries(main_repo, requested, with_changes);
  if (!linked) return std::unexpected(linked.error());
  for (auto& w : *linked) out.push_back(std::move(w));
  return out;
}

// Maps each branch to the folder holding it, going by HEAD alone. The map is also empty when the
// worktrees could not be read. If two worktrees hold the same branch, emplace keeps the first, and
// the main folder is listed first.
std::map<std::string, std::string> checked_out_elsewhere(const std::filesystem::path& workdir) {
  std::map<std::string, std::string> held;
  auto all = holders(workdir);
  if (!all) return held;
  for (const auto& w : *all)
    if (!w.is_current && w.branch) held.emplace(*w.branch, w.path);
  return held;
}

std::map<std::string, std::string> checked_out_elsewhere(git_repository* repo) {
  const char* wd = git_repository_workdir(repo);
  std::map<std::string, std::string> held;
  // A bare repository has no working folder, so its Git folder stands in as the path that decides
  // which entry is current.
  auto all = holders(repo, std::filesystem::path(wd ? wd : git_repository_path(repo)));
  if (!all) return held;
  for (const auto& w : *all)
    if (!w.is_current && w.branch) held.emplace(*w.branch, w.path);
  return held;
}

namespace {

// The branch a rebase in that worktree rewrites. The rebase detaches HEAD
// while it runs, yet the branch is still that worktree's, as git counts it:
// moving it from elsewhere would be undone when the rebase ends.
std::optional<std::string> rebasing_branch(const std::string& folder) {
  auto repo = git::open_exact(std::filesystem::path(folder));
  if (!repo) return std::nullopt;
  // In a linked worktree this is its own folder under the common "worktrees", which is where Git
  // keeps that worktree's rebase state.
  const std::filesystem::path gitdir(git_repository_path(repo->get()));
  // Git uses one folder or the other depending on the rebase backend, so a missing file just moves
  // on to the next.
  for (const char* state : {"rebase-merge", "rebase-apply"}) {
    std::ifstream in(gitdir / state / "head-name");
    std::string line;
    if (!in || !std::getline(in, line)) continue;
    std::string_view name = line;
    // The prefix is 11 characters long: "refs/heads/topic" gives "topic". A rebase begun on a
    // detached HEAD records no such name and yields nothing.
    if (name.starts_with("refs/heads/")) return std::string(name.substr(11));
  }
  return std::nullopt;
}

// A worktree whose HEAD is on the branch wins over one that is rebasing it. The second pass
// reopens repositories, so it is limited to present worktrees without a branch, and an empty
// result from rebasing_branch never equals the name.
std::optional<std::string> holder_in(const std::expected<std::vector<WorktreeInfo>, std::string>& all,
                                     std::string_view branch) {
  if (!all) return std::nullopt;
  for (const auto& w : *all)
    if (w.branch && *w.branch == branch) return w.path;
  for (const auto& w : *all)
    if (!w.branch && !w.missing && rebasing_branch(w.path) == branch) return w.path;
  return std::nullopt;
}

}  // namespace

// The worktree at the given path counts too, unlike in checked_out_elsewhere, so the answer can be
// the caller's own folder. An empty result means no holder was found or the worktrees could not be
// read.
std::optional<std::string> holder_of(std::string_view path, std::string_view branch) {
  return holder_in(holders(std::filesystem::path(std::string(path))), branch);
}

std::optional<std::string> holder_of(git_repository* repo, std::string_view branch) {
  const char* wd = git_repository_workdir(repo);
  return holder_in(holders(repo, std::filesystem::path(wd ? wd : git_repository_path(repo))), branch);
}

}  // namespace worktrees
