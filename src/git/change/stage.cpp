/*
 * Moves chosen paths into the index and back out of it. The overloads taking a path open the
 * repository and pass on to those taking a handle, which check every path, take the index lock,
 * change the index in memory and write it once at the end. The lock is finished only after that
 * write, and success is reported only after both. Staging stores a pointer blob where the LFS
 * filter applies; unstaging takes entries from HEAD's tree, or removes them when there is no HEAD
 * commit.
 */
#include "git/change/stage.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <git2/sys/errors.h>

#include <cstring>
#include <optional>

#include "fsutil/fsutil.hpp"
#include "git/change/guards.hpp"
#include "git/core/index_lock.hpp"
#include "git/core/repo.hpp"
#include "lfs/files.hpp"
#include "lfs/store/store.hpp"
#include "git/core/git_error.hpp"

namespace git {

namespace {

// A regular file (never a link: Git filters no links) whose "filter" is "lfs".
bool lfs_tracked(git_repository* repo, const std::string& workdir, const std::string& rel) {
  // lstat does not follow links, so a link to a regular file fails the test below. A path gone
  // from disk answers false too, which sends a deleted LFS file down the plain branch of
  // stage_paths, where it leaves the index.
  struct stat st {};
  if (::lstat((workdir + rel).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const char* value = nullptr;
  if (git_attr_get(&value, repo, GIT_ATTR_CHECK_FILE_THEN_INDEX, rel.c_str(), "filter") != 0) return false;
  // The attribute can also be unset, true or false, and an unset one is a null pointer. Asking for
  // the kind first keeps strcmp to real strings.
  return git_attr_value(value) == GIT_ATTR_VALUE_STRING && std::strcmp(value, "lfs") == 0;
}

// The working folder, when every path lies inside it.
std::expected<std::string, std::string> workdir_holding(git_repository* repo, const std::vector<std::string>& paths) {
  // Callers join this folder and a relative path with no separator between them, so it has to end
  // in "/".
  auto wd = require_workdir(repo);
  if (!wd) return wd;
  if (auto inside = check_all_inside(*wd, paths); !inside) return std::unexpected(inside.error());
  return wd;
}

// As git refuses it: a trailing "/" names a folder, so on a file (or on
// nothing) it matches nothing, and must not be answered as staged (or
// unstaged: `done` says which).
std::expected<void, std::string> refuse_slash_on_non_folders(const std::string& workdir,
                                                             const std::vector<std::string>& paths,
                                                             std::string_view done) {
  // For example, "docs/" passes when docs is a folder and is refused when docs is a plain file,
  // where lstat fails on the slash. Paths without the slash are not looked at here.
  for (const auto& p : paths) {
    if (!p.ends_with('/')) continue;
    struct stat st {};
    if (::lstat((workdir + p).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return std::unexpected(
          fmt::format("{} did not match any files: a path ending in \"/\" names a folder. Nothing was {}.", p, done));
  }
  return {};
}

// This is the repository's own index object, not a copy: other library calls on the same handle
// see the changes before they are written.
std::expected<Index, std::string> load_index(git_repository* repo) {
  git_index* raw = nullptr;
  if (int rc = git_repository_index(&raw, repo); rc != 0) return git::lib_error(rc);
  return Index(raw);
}

// A conflict at the path may be absent; any other failure counts.
int drop_conflict(git_index* index, const char* path) {
  int rc = git_index_conflict_remove(index, path);
  if (rc == GIT_ENOTFOUND) {
    // The library remembers its last error text; clearing it keeps a later message from quoting
    // this harmless miss.
    git_error_clear();
    return 0;
  }
  return rc;
}

}  // namespace

// The diff is reversed, so its old side is the index and its new side is HEAD, and each delta is
// the step back. A staged edit brings HEAD's blob as new_file, a staged new file shows as deleted,
// and a staged deletion shows as added. Paths that already match HEAD give no delta.
std::expected<void, std::string> reset_index_paths(git_repository* repo, git_index* ix, git_commit* head,
                                                   const std::vector<std::string>& paths) {
  // An empty pathspec matches everything, so without this return the whole index would be reset.
  if (paths.empty()) return {};
  git_tree* raw_tree = nullptr;
  if (int rc = git_commit_tree(&raw_tree, head); rc != 0) return git::lib_error(rc);
  Tree tree(raw_tree);
  std::vector<char*> specs;
  // The library's string array wants char*, though it only reads them. The pointers borrow from
  // `paths`, which must stay unchanged until the diff is made.
  for (const auto& p : paths) specs.push_back(const_cast<char*>(p.c_str()));
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  opts.flags = GIT_DIFF_REVERSE | GIT_DIFF_DISABLE_PATHSPEC_MATCH;
  opts.pathspec = {specs.data(), specs.size()};
  git_diff* raw_diff = nullptr;
  if (int rc = git_diff_tree_to_index(&raw_diff, repo, tree.get(), ix, &opts); rc != 0) return git::lib_error(rc);
  Diff diff(raw_diff);
  for (size_t i = 0, n = git_diff_num_deltas(diff.get()); i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
    // A conflict sits at stages 1 to 3, which adding or removing stage 0 leaves alone. Without
    // this the path would still count as conflicted.
    if (int rc = drop_conflict(ix, d->old_file.path); rc != 0) return git::lib_error(rc);
    // Not in HEAD's tree (an added file, or a conflict that HEAD lacks): it leaves the index.
    if (d->status == GIT_DELTA_DELETED || d->new_file.mode == 0) {
      // Not found is fine: a path that was only in conflict has no stage 0 entry left to remove.
      if (int rc = git_index_remove(ix, d->old_file.path, 0); rc != 0 && rc != GIT_ENOTFOUND) return git::lib_error(rc);
    } else {
      // Zeroed flags mean stage 0. Zeroed times do not match the file on disk, so a later status
      // compares content instead of trusting the entry.
      git_index_entry e{};
      e.mode = d->new_file.mode;
      e.id = d->new_file.id;
      e.path = d->new_file.path;
      if (int rc = git_index_add(ix, &e); rc != 0) return git::lib_error(rc);
    }
  }
  return {};
}

std::expected<equiv::Done, std::string> stage_paths(std::string_view path, const std::vector<std::string>& paths) {
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error());
  return stage_paths(repo->get(), paths);
}

std::expected<equiv::Done, std::string> stage_paths(git_repository* repo, const std::vector<std::string>& paths) {
  auto wd = workdir_holding(repo, paths);
  if (!wd) return std::unexpected(wd.error());
  if (auto matched = refuse_slash_on_non_folders(*wd, paths, "staged"); !matched)
    return std::unexpected(matched.error());
  // Adding one would open it, and a FIFO waits there for a writer for ever.
  for (const auto& p : paths)
    if (auto kind = fsutil::special_kind(*wd + p))
      return std::unexpected(fmt::format("{} is {}, not a file Git can store. Nothing was staged.", p, *kind));
  // Taken before the index is loaded, so that what is read here is still what the write replaces.
  auto lock = IndexLock::take(repo);
  if (!lock) return std::unexpected(lock.error());
  std::vector<bool> lfs(paths.size());
  // Asked for all paths before any entry changes, because the lookup falls back to the index. If a
  // deleted .gitattributes is staged along with a file it covers, the index still holds its rules
  // at this point.
  for (size_t i = 0; i < paths.size(); ++i) lfs[i] = lfs_tracked(repo, *wd, paths[i]);
  auto index = load_index(repo);
  if (!index) return std::unexpected(index.error());
  git_index* ix = index->get();
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& p = paths[i];
    if (lfs[i]) {
      auto pointer = lfs::store::clean(repo, *wd, p);
      if (!pointer) return std::unexpected(pointer.error());
      // The blob goes into the object store before the index names it. If a later path fails, it
      // stays there unreferenced and changes nothing in the index.
      git_oid blob;
      if (int rc = git_blob_create_from_buffer(&blob, repo, pointer->data(), pointer->size()); rc != 0)
        return git::lib_error(rc);
      std::optional<uint32_t> mode;
      // Only stage 0 is asked, so the mode stays empty for a new path and for one in conflict.
      if (const git_index_entry* old = git_index_get_bypath(ix, p.c_str(), 0)) mode = old->mode;
      auto entry = lfs::index_entry(*wd, p, blob, mode);
      if (!entry) return std::unexpected(entry.error());
      // Needed because git_index_add keeps the conflict stages; the by-path calls in the plain
      // branch clear them on their own.
      if (int rc = drop_conflict(ix, p.c_str()); rc != 0) return git::lib_error(rc);
      if (int rc = git_index_add(ix, entry->get()); rc != 0) return git::lib_error(rc);
      continue;
    }
    struct stat st {};
    // lstat again, so a link whose target is missing counts as present and is staged as a link. A
    // path gone from disk is staged as a deletion, and one that was never in the index is no
    // error.
    if (::lstat((*wd + p).c_str(), &st) == 0) {
      if (int rc = git_index_add_bypath(ix, p.c_str()); rc != 0) return git::lib_error(rc);
    } else if (int rc = git_index_remove_bypath(ix, p.c_str()); rc != 0 && rc != GIT_ENOTFOUND) {
      return git::lib_error(rc);
    }
  }
  // Written only now: a failure on any path leaves the index file as it was.
  if (int rc = git_index_write(ix); rc != 0) return git::lib_error(rc);
  if (auto placed = lock->finish(); !placed) return std::unexpected(placed.error());
  return equiv::Done{fmt::format("Staged {}.", files_named(paths.empty() ? "" : paths[0], paths.size())),
                     {equiv::git_paths({"add"}, paths)}};
}

std::expected<equiv::Done, std::string> unstage_paths(std::string_view path, const std::vector<std::string>& paths) {
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error());
  return unstage_paths(repo->get(), paths);
}

std::expected<equiv::Done, std::string> unstage_paths(git_repository* repo, const std::vector<std::string>& paths) {
  auto wd = workdir_holding(repo, paths);
  if (!wd) return std::unexpected(wd.error());
  if (auto matched = refuse_slash_on_non_folders(*wd, paths, "unstaged"); !matched)
    return std::unexpected(matched.error());
  // No check for special files is needed before this, as unstaging reads no file content.
  auto lock = IndexLock::take(repo);
  if (!lock) return std::unexpected(lock.error());
  auto head = head_of(repo);
  auto index = load_index(repo);
  if (!index) return std::unexpected(index.error());
  git_index* ix = index->get();
  // Without a commit to go back to, unstaging means leaving the index; the file on disk stays.
  if (!head) {
    for (const auto& p : paths)
      if (int rc = git_index_remove_bypath(ix, p.c_str()); rc != 0 && rc != GIT_ENOTFOUND) return git::lib_error(rc);
  } else if (!paths.empty()) {
    if (auto reset = reset_index_paths(repo, ix, head->commit.get(), paths); !reset)
      return std::unexpected(reset.error());
  }
  if (int rc = git_index_write(ix); rc != 0) return git::lib_error(rc);
  if (auto placed = lock->finish(); !placed) return std::unexpected(placed.error());
  // The command shown follows the route taken above: "restore --staged" needs a HEAD commit, "rm
  // --cached" does not.
  std::vector<std::string> args =
      head ? std::vector<std::string>{"restore", "--staged"} : std::vector<std::string>{"rm", "--cached", "-q"};
  return equiv::Done{fmt::format("Unstaged {}.", files_named(paths.empty() ? "" : paths[0], paths.size())),
                     {equiv::git_paths(args, paths)}};
}

}  // namespace git
