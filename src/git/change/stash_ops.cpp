/*
 * Saves, applies and drops stashes, and returns the matching git commands with each result. Saving
 * and applying touch the index and the working folder, so they begin with the guard's checks and
 * lock and hand that lock to finished() at the end. Dropping only edits the stash list, after
 * storing the commit under a kept reference. Stashes are named by position, and positions shift
 * with each save or drop, so the order of steps matters wherever several are handled.
 */
#include "git/change/stash_ops.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "fsutil/fsutil.hpp"
#include "git/change/checkout.hpp"
#include "git/change/guards.hpp"
#include "git/core/index_lock.hpp"
#include "git/change/kept.hpp"
#include "git/change/links_in_way.hpp"
#include "git/core/repo.hpp"
#include "git/views/stash.hpp"
#include "git/views/working_changes.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace git {

namespace {

// Doubled braces print as single ones, so 2 gives "stash@{2}".
std::string label(size_t index) { return fmt::format("stash@{{{}}}", index); }

// A working folder, no operation in progress, and the index's lock held.
std::expected<IndexLock, std::string> guard(git_repository* repo) {
  // The two refusals come first, so no lock is taken for a call that can't go ahead. The caller
  // must hold the returned lock until its work is done.
  if (auto wd = require_workdir(repo); !wd) return std::unexpected(wd.error());
  if (auto idle = require_no_operation(repo); !idle) return std::unexpected(idle.error());
  return IndexLock::take(repo);
}

// Takes the listing result by value, so a failed listing passes straight through and the match can
// be moved out. It compares the stored index, not the place in the vector.
std::expected<StashInfo, std::string> pick_stash(std::expected<std::vector<StashInfo>, std::string> stashes,
                                                 size_t index) {
  if (!stashes) return std::unexpected(stashes.error());
  for (auto& s : *stashes)
    if (s.index == index) return std::move(s);
  return std::unexpected(fmt::format("no {}", label(index)));
}

// Back to HEAD after an apply that did not go in: hard reset, then the files
// the apply left behind go (the folder was clean before).
std::expected<void, std::string> roll_back(git_repository* r) {
  // Call this only when the folder was clean before the apply, untracked files included:
  // everything uncommitted is lost here.
  auto head = head_of(r);
  if (!head) return std::unexpected(head.error());
  // The apply may have put links where HEAD has files.
  if (auto cleared = clear_links_in_the_way(r, head->commit.get()); !cleared) return std::unexpected(cleared.error());
  // The hard reset restores tracked files and the index and clears conflicts, but leaves untracked
  // files where they are.
  if (int rc = git_reset(r, reinterpret_cast<git_object*>(head->commit.get()), GIT_RESET_HARD, nullptr); rc != 0)
    return git::lib_error(rc);
  // Listed after the reset, so what remains is untracked files that came out of the stash.
  auto left = uncommitted_paths(r, true);
  if (!left) return std::unexpected(left.error());
  auto wd = require_workdir(r);
  if (!wd) return std::unexpected(wd.error());
  for (const auto& p : *left) ::unlink((*wd + p).c_str());
  return {};
}

}  // namespace

std::expected<equiv::Done, std::string> stash_save(std::string_view path, std::string_view message,
                                                   bool include_untracked, std::string_view author_name,
                                                   std::string_view author_email) {
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error());
  return stash_save(repo->get(), message, include_untracked, author_name, author_email);
}

std::expected<equiv::Done, std::string> stash_save(git_repository* r, std::string_view message, bool include_untracked,
                                                   std::string_view author_name, std::string_view author_email) {
  // The lock is held from before the listing until finished(), so the count in the message fits
  // what was stashed.
  auto lock = guard(r);
  if (!lock) return std::unexpected(lock.error());
  auto paths = uncommitted_paths(r, include_untracked);
  if (!paths) return std::unexpected(paths.error());
  // Having nothing to stash is a success with no commands, not an error.
  if (paths->empty())
    return equiv::Done{
        include_untracked ? "Nothing to stash." : "Nothing to stash: only untracked files, and they weren't included.",
        {}};
  // The library's reset after saving would write through it and, on a FIFO,
  // wait for ever; what it holds is nothing a stash could keep.
  if (const char* wd = git_repository_workdir(r))
    for (const auto& p : *paths)
      if (auto kind = fsutil::special_kind(std::string(wd) + p))
        return std::unexpected(fmt::format(
            "{} is {}, not a file Git can store: move it out of the working folder, then stash. Nothing was changed.",
            p, *kind));
  std::string name(util::trim(author_name)), email(util::trim(author_email));
  // Both fall back together: a name given without an email is not paired with the default email.
  if (name.empty() || email.empty()) {
    name = kTavrinName;
    email = kTavrinEmail;
  }
  git_signature* raw_sig = nullptr;
  if (int rc = git_signature_now(&raw_sig, name.c_str(), email.c_str()); rc != 0) return git::lib_error(rc);
  Signature sig(raw_sig);
  std::string msg(util::trim(message));
  git_oid id;
  uint32_t flags = include_untracked ? GIT_STASH_INCLUDE_UNTRACKED : GIT_STASH_DEFAULT;
  // Cleared so that a value found after a failed save comes from that save and not from an earlier
  // call.
  errno = 0;
  if (int rc = git_stash_save(&id, r, sig.get(), msg.empty() ? nullptr : msg.c_str(), flags); rc != 0) {
    // Copied at once, before building the error text can change it.
    const int err = errno;
    return std::unexpected(repo_failure(r, git::git_error(rc), err));
  }
  // Mirrors the options used above: "-u" for untracked files, and "-m" only for a message that
  // isn't blank after trimming.
  std::vector<std::string> args{"stash", "push"};
  if (include_untracked) args.emplace_back("-u");
  if (!msg.empty()) {
    args.emplace_back("-m");
    args.push_back(msg);
  }
  // A new stash goes in at position 0 and moves the older ones up by one, so the name in the
  // message is fixed.
  return finished(*lock, equiv::Done{fmt::format("Stashed {} as stash@{{0}}{}.", plural(paths->size(), "file"),
                                                 msg.empty() ? std::string() : ": " + msg),
                                     {equiv::git_as(name, email, args)}});
}

std::expected<equiv::Done, std::string> stash_apply(std::string_view path, size_t index, bool pop) {
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error());
  return stash_apply(repo->get(), index, pop);
}

std::expected<equiv::Done, std::string> stash_apply(git_repository* r, size_t index, bool pop) {
  auto lock = guard(r);
  if (!lock) return std::unexpected(lock.error());
  const std::string name = label(index);
  // Looked up before anything changes, so a wrong index is refused early, and the stash's message
  // is still at hand after a pop has removed it.
  auto stash = pick_stash(list_stashes(r), index);
  if (!stash) return std::unexpected(stash.error());
  // Untracked files count here as well. This is what makes roll_back possible: with a clean start,
  // everything uncommitted after a failed apply came from the stash.
  auto dirty = uncommitted_paths(r, true);
  if (!dirty) return std::unexpected(dirty.error());
  if (!dirty->empty())
    return std::unexpected(fmt::format(
        "{} uncommitted changes: commit, stash or discard them first, so {} doesn't mix with them. Nothing was "
        "changed.",
        dirty->size() == 1 ? std::string("1 file has") : fmt::format("{} files have", dirty->size()), name));
  // With default options the changes come back without their staged state, as "git stash apply"
  // does without "--index".
  int rc = git_stash_apply(r, index, nullptr);
  // Read now, because the library calls in roll_back may replace the message.
  std::string why = rc != 0 ? git::git_message() : std::string();
  bool conflicts = false;
  // A return of 0 does not prove a clean merge: conflicts can be left in the index, so it is asked
  // as well.
  if (rc == 0) {
    git_index* raw_index = nullptr;
    if (git_repository_index(&raw_index, r) == 0) {
      Index ix(raw_index);
      conflicts = git_index_has_conflicts(ix.get()) == 1;
    }
  }
  if (rc != 0 || conflicts) {
    // If going back fails, that error is returned instead, since "Nothing was changed" would no
    // longer be true.
    if (auto back = roll_back(r); !back) return std::unexpected(back.error());
    return std::unexpected(fmt::format("{} can't be applied here: {}. Nothing was changed; it is still there.", name,
                                       rc != 0 ? why : "its changes conflict with what is checked out"));
  }
  if (!pop)
    return finished(*lock, equiv::Done{fmt::format("Applied {} ({}): its changes are back; it stays in the list.", name,
                                                   stash->message),
                                       {equiv::git({"stash", "apply", name})}});
  // Applying does not alter the list, so the index still names the same stash. No kept reference
  // is made here, as the changes are already in the working folder.
  if (int drop = git_stash_drop(r, index); drop != 0) return git::lib_error(drop);
  return finished(
      *lock, equiv::Done{fmt::format("Popped {} ({}): its changes are back, and it is gone.", name, stash->message),
                         {equiv::git({"stash", "pop", name})}});
}

std::expected<equiv::Done, std::string> stash_drop(std::string_view path, size_t index) {
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error());
  return stash_drop(repo->get(), index);
}

// The order is the rule here: keep the commit, then drop. If keeping fails, the stash stays in the
// list; if the drop fails, both the stash and the kept reference remain.
std::expected<equiv::Done, std::string> stash_drop(git_repository* repo, size_t index) {
  const std::string name = label(index);
  auto stash = pick_stash(list_stashes(repo), index);
  if (!stash) return std::unexpected(stash.error());
  git_oid id;
  if (int rc = git_oid_fromstr(&id, stash->id.c_str()); rc != 0) return git::lib_error(rc);
  auto kept = keep_commit(repo, kStashBackupPrefix, id, "tavrin: a stash, before dropping it");
  if (!kept) return std::unexpected(kept.error());
  if (int rc = git_stash_drop(repo, index); rc != 0) return git::lib_error(rc);
  // The commands are in the order the steps ran, so replaying them also keeps the commit before it
  // is dropped.
  return equiv::Done{fmt::format("Dropped {} ({}). It is kept 30 days as {}.", name, stash->message, kept->refname),
                     {kept->command, equiv::git({"stash", "drop", name})}};
}

std::expected<equiv::Done, std::string> stash_drop_many(std::string_view path, std::vector<size_t> indices) {
  // Sorting brings duplicates together for the next line: {3, 1, 3} becomes {1, 3}. A repeated 3
  // would otherwise drop the stash that moved down from 4.
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  // The listing and every drop on one handle.
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error());
  auto stashes = list_stashes(repo->get());
  if (!stashes) return std::unexpected(stashes.error());
  if (indices.empty()) return std::unexpected(std::string("no stash chosen"));
  // Every index is checked before the first drop, so {1, 9} with four stashes drops nothing.
  for (size_t i : indices)
    if (std::none_of(stashes->begin(), stashes->end(), [&](const StashInfo& s) { return s.index == i; }))
      return std::unexpected(fmt::format("no {}", label(i)));
  // A single drop answers with its own message, which names the stash and its kept reference.
  if (indices.size() == 1) return stash_drop(repo->get(), indices[0]);
  std::vector<std::string> commands;
  // Highest first, because a drop moves only the later stashes down. For {1, 3}, dropping 1 first
  // would turn 3 into 2; dropping 3 first leaves 1 in place. A failure stops the loop, and the
  // stashes already dropped remain under their kept references.
  for (auto it = indices.rbegin(); it != indices.rend(); ++it) {
    auto done = stash_drop(repo->get(), *it);
    if (!done) return std::unexpected(done.error());
    commands.insert(commands.end(), done->commands.begin(), done->commands.end());
  }
  return equiv::Done{fmt::format("Dropped {} stashes. Each is kept 30 days under Kept.", indices.size()),
                     std::move(commands)};
}

}  // namespace git
