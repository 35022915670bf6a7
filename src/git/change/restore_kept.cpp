/*
 * Brings back work, stashes and branches that were saved as references, and deletes such
 * references. restore_kept finds the row in list_kept, loads its commit and chooses by kind and
 * parent count between restore_work, restore_stash and restore_branch. The first and last of these
 * run under the index lock, because they may rewrite files. Restoring leaves the kept reference in
 * place; removing it is the job of the drop functions, which accept names under one prefix alone.
 */
#include "git/change/restore_kept.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "fsutil/fsutil.hpp"
#include "git/core/index_lock.hpp"
#include "git/change/kept.hpp"
#include "git/core/repo.hpp"
#include "git/views/working_changes.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"
#include "worktrees/worktrees.hpp"

namespace git {

namespace {

// Both drop paths demand this prefix before deleting, which keeps ordinary branches and tags out
// of their reach.
constexpr std::string_view kNamespace = "refs/tavrin/";

std::string not_ours(std::string_view refname) { return fmt::format("{} isn't something Tavrin kept", refname); }

std::string not_kept(std::string_view name) { return fmt::format("nothing kept as {}", name); }

// The kept work is the difference between the kept commit and its first parent, applied to the
// files as a patch. It can therefore land on a newer commit than the one it was made on, as long
// as the patch still fits.
std::expected<equiv::Done, std::string> restore_work(git_repository* r, const KeptRef& row, git_commit* kept) {
  auto wd = require_workdir(r);
  if (!wd) return std::unexpected(wd.error());
  auto dirty = uncommitted_paths(r, true);
  if (!dirty) return std::unexpected(dirty.error());
  if (!dirty->empty())
    return std::unexpected(fmt::format(
        "{} uncommitted: commit, stash or discard first, so the kept work doesn't mix with it. Nothing was changed.",
        dirty->size() == 1 ? std::string("1 file is") : fmt::format("{} files are", dirty->size())));
  git_commit* raw_parent = nullptr;
  if (int rc = git_commit_parent(&raw_parent, kept, 0); rc != 0) return git::lib_error(rc);
  Commit parent(raw_parent);
  git_tree *raw_old = nullptr, *raw_new = nullptr;
  if (int rc = git_commit_tree(&raw_old, parent.get()); rc != 0) return git::lib_error(rc);
  Tree old_tree(raw_old);
  if (int rc = git_commit_tree(&raw_new, kept); rc != 0) return git::lib_error(rc);
  Tree new_tree(raw_new);
  git_diff_options dopts = GIT_DIFF_OPTIONS_INIT;
  // Without this flag the diff merely notes that binary files differ, and applying it could not
  // rebuild them.
  dopts.flags = GIT_DIFF_SHOW_BINARY;
  git_diff* raw_diff = nullptr;
  if (int rc = git_diff_tree_to_tree(&raw_diff, r, old_tree.get(), new_tree.get(), &dopts); rc != 0)
    return git::lib_error(rc);
  Diff diff(raw_diff);
  size_t files = git_diff_num_deltas(diff.get());
  // The library's apply writes through a link in a parent folder (a link
  // committed since the work was kept): such a path does not fit.
  for (size_t i = 0; i < files; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
    // Both sides are looked at, since a delta can name a different path on each. The loop covers
    // the whole diff before git_apply runs, so one bad path refuses the restore before any file is
    // written.
    for (const char* p : {d->old_file.path, d->new_file.path})
      if (p && !fsutil::plain_inside(*wd, p))
        return std::unexpected(fmt::format(
            "the kept work doesn't fit what is checked out now (not a path inside the repository: {}). Nothing was "
            "changed; it is still kept.",
            p));
  }
  // This location writes the files and leaves the index alone, which is why the message says
  // unstaged.
  if (git_apply(r, diff.get(), GIT_APPLY_LOCATION_WORKDIR, nullptr) != 0)
    return std::unexpected(
        fmt::format("the kept work doesn't fit what is checked out now ({}). Nothing was changed; it is still kept.",
                    git::git_message()));
  return equiv::Done{
      fmt::format("Restored the uncommitted work kept as {}: {} back, unstaged.", row.refname, plural(files, "file")),
      {fmt::format("{} | {}", equiv::git({"diff", "--binary", row.refname + "^", row.refname}),
                   equiv::git({"apply"}))}};
}

// The stash list is the reflog of refs/stash, so restoring means pointing that reference at the
// kept commit and logging the move. Files and index are not touched.
std::expected<equiv::Done, std::string> restore_stash(git_repository* r, const KeptRef& row, git_commit* kept) {
  // Has to come before the reference is written: the library does not start a log for refs/stash
  // by itself, and without an entry the stash would be missing from the list.
  if (int rc = git_reference_ensure_log(r, "refs/stash"); rc != 0) return git::lib_error(rc);
  std::string message(util::trim(utf8_or_empty(git_commit_message(kept))));
  git_reference* raw = nullptr;
  // The 1 allows an existing refs/stash to be replaced. Older stashes survive in the log and shift
  // by one, so the former stash@{0} becomes stash@{1}.
  if (int rc = git_reference_create(&raw, r, "refs/stash", git_commit_id(kept), 1, message.c_str()); rc != 0)
    return git::lib_error(rc);
  git_reference_free(raw);
  return equiv::Done{fmt::format("Put the stash back as stash@{{0}} ({}).", row.summary),
                     {equiv::git({"stash", "store", "-m", message, row.id})}};
}

// Covers three cases: the branch is gone and is made again, it is already at the kept commit, or
// it stands elsewhere and is moved after a backup of its present tip.
std::expected<equiv::Done, std::string> restore_branch(git_repository* r, const std::string& name, const KeptRef& row,
                                                       git_commit* kept) {
  const std::string short_id = row.id.substr(0, 7);
  git_reference* raw = nullptr;
  if (util::has_nul(name) || git_branch_lookup(&raw, r, name.c_str(), GIT_BRANCH_LOCAL) != 0) {
    git_reference* made = nullptr;
    // The 0 forbids overwriting, so a branch that exists after all gives an error instead of
    // losing its tip.
    if (int rc = git_branch_create(&made, r, name.c_str(), kept, 0); rc != 0) return git::lib_error(rc);
    git_reference_free(made);
    return equiv::Done{fmt::format("Made {} again, at {} ({}).", name, short_id, row.summary),
                       {equiv::git({"branch", name, short_id})}};
  }
  Reference branch(raw);
  const git_oid* tip = git_reference_target(branch.get());
  // Nothing moves in this case, so no backup is made and the list of commands is empty.
  if (tip && git_oid_equal(tip, git_commit_id(kept)))
    return equiv::Done{fmt::format("{} is at {} already.", name, short_id), {}};
  // A bare repository has no folder of its own, but its linked worktrees hold branches too.
  auto held = worktrees::checked_out_elsewhere(r);
  if (auto it = held.find(name); it != held.end())
    return std::unexpected(fmt::format(
        "{} is checked out in another worktree, {}: put it back there. Nothing was changed.", name, it->second));
  bool here = git_branch_is_head(branch.get()) == 1;
  if (here) {
    // The hard reset below overwrites files, so uncommitted changes have to be ruled out first. A
    // branch that is not checked out here has no files at stake.
    auto dirty = uncommitted_paths(r, true);
    if (!dirty) return std::unexpected(dirty.error());
    if (!dirty->empty())
      return std::unexpected(fmt::format(
          "{} is checked out with uncommitted changes: commit, stash or discard them first. Nothing was changed.",
          name));
  }
  // Must come before the branch moves, because it records the tip about to be replaced. If there
  // is no backup, the branch stays where it is.
  auto backup = backup_branch(r, name);
  if (!backup) return std::unexpected(backup.error());
  if (!*backup) return std::unexpected(fmt::format("{} has no commit to keep first. Nothing was changed.", name));
  std::vector<std::string> commands{(*backup)->command};
  std::string words;
  if (here) {
    // Branch, index and files move together. Moving the reference alone would make the checked-out
    // files show up as changes against the new tip.
    if (int rc = git_reset(r, reinterpret_cast<git_object*>(kept), GIT_RESET_HARD, nullptr); rc != 0)
      return git::lib_error(rc);
    commands.push_back(equiv::git({"reset", "--hard", short_id}));
    words = "and the working tree with it";
  } else {
    git_reference* moved = nullptr;
    // The 1 lets the existing branch be overwritten; its old tip is held by the backup made above.
    if (int rc = git_reference_create(&moved, r, ("refs/heads/" + name).c_str(), git_commit_id(kept), 1,
                                      "tavrin: put back from a backup");
        rc != 0)
      return git::lib_error(rc);
    git_reference_free(moved);
    commands.push_back(equiv::git({"branch", "-f", name, short_id}));
    words = "without checking it out";
  }
  return equiv::Done{fmt::format("Put {} back at {} ({}), {}. Where it was is kept as {}.", name, short_id, row.summary,
                                 words, (*backup)->refname),
                     std::move(commands)};
}

}  // namespace

std::expected<equiv::Done, std::string> restore_kept(std::string_view path, std::string_view refname) {
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error());
  return restore_kept(repo->get(), refname);
}

// The name must match a row of list_kept exactly, so a reference outside that list can't be
// restored even if it exists.
std::expected<equiv::Done, std::string> restore_kept(git_repository* r, std::string_view refname) {
  auto rows = list_kept(r);
  if (!rows) return std::unexpected(rows.error());
  auto row = std::find_if(rows->begin(), rows->end(), [&](const KeptRef& k) { return k.refname == refname; });
  if (row == rows->end()) return std::unexpected(not_kept(refname));
  git_oid id;
  if (int rc = git_oid_fromstr(&id, row->id.c_str()); rc != 0) return git::lib_error(rc);
  git_commit* raw = nullptr;
  if (int rc = git_commit_lookup(&raw, r, &id); rc != 0) return git::lib_error(rc);
  Commit kept(raw);
  // Only a commit shaped like a stash goes onto refs/stash; a backup of a
  // branch named "stash" shares the prefix and goes back as that branch.
  auto parents = git_commit_parentcount(kept.get());
  // A stash commit has the commit it was made on and the saved index as parents, plus a third when
  // untracked files were included. This returns before the lock is taken, because restore_stash
  // writes nothing but a reference and its log.
  if (row->kind == "stash" && (parents == 2 || parents == 3)) return restore_stash(r, *row, kept.get());
  // Work and branches may change the files and the index.
  auto lock = IndexLock::take(r);
  if (!lock) return std::unexpected(lock.error());
  // A "stash" row that gets this far has another number of parents, so it is treated as a branch
  // of that name. Kinds other than "work" and "stash" use the branch recorded in the row.
  auto done = row->kind == "work"    ? restore_work(r, *row, kept.get())
              : row->kind == "stash" ? restore_branch(r, "stash", *row, kept.get())
                                     : restore_branch(r, row->branch.value_or(""), *row, kept.get());
  // A refusal skips finished(), which is given the lock after a success.
  if (!done) return done;
  return finished(*lock, std::move(*done));
}

std::expected<equiv::Done, std::string> drop_kept(std::string_view path, std::string_view refname) {
  if (!refname.starts_with(kNamespace)) return std::unexpected(not_ours(refname));
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error());
  return drop_kept(repo->get(), refname);
}

// Checks the prefix again, since callers with an open handle arrive here without passing the path
// overload.
std::expected<equiv::Done, std::string> drop_kept(git_repository* repo, std::string_view refname) {
  if (!refname.starts_with(kNamespace)) return std::unexpected(not_ours(refname));
  git_reference* raw = nullptr;
  std::string name(refname);
  // A NUL would shorten the name the library sees, so it could look up, and then delete, a
  // different reference.
  if (util::has_nul(name) || git_reference_lookup(&raw, repo, name.c_str()) != 0)
    return std::unexpected(not_kept(refname));
  Reference ref(raw);
  if (int rc = git_reference_delete(ref.get()); rc != 0) return git::lib_error(rc);
  return equiv::Done{fmt::format("Deleted {}.", refname), {equiv::git({"update-ref", "-d", name})}};
}

// Works in two passes: the first checks every name and the second deletes. With five names and a
// wrong third one, the call ends with all five references still there.
std::expected<equiv::Done, std::string> drop_kept_many(std::string_view path,
                                                       const std::vector<std::string>& refnames) {
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error());
  if (refnames.empty()) return std::unexpected(std::string("nothing chosen"));
  for (const auto& name : refnames) {
    if (!std::string_view(name).starts_with(kNamespace)) return std::unexpected(not_ours(name));
    git_reference* raw = nullptr;
    if (util::has_nul(name) || git_reference_lookup(&raw, repo->get(), name.c_str()) != 0)
      return std::unexpected(not_kept(name));
    // The lookup was just a test of existence; drop_kept looks the reference up again when
    // deleting.
    git_reference_free(raw);
  }
  // A single name gets drop_kept's message, which names the reference instead of giving a count.
  if (refnames.size() == 1) return drop_kept(repo->get(), refnames[0]);
  std::vector<std::string> commands;
  for (const auto& name : refnames) {
    auto done = drop_kept(repo->get(), name);
    if (!done) return std::unexpected(done.error());
    // Collects one command per deleted reference, in the order given.
    commands.insert(commands.end(), done->commands.begin(), done->commands.end());
  }
  return equiv::Done{fmt::format("Deleted {} kept refs.", refnames.size()), std::move(commands)};
}

}  // namespace git
