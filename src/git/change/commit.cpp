/*
 * Turns the index into one commit on HEAD while holding the index lock, so that the tree which is
 * read and the reference which moves belong together. The path overload refuses a bad message or
 * identity, opens the repository and hands over to the handle overload, which repeats those checks
 * because it can be called directly. HEAD's commit becomes the first parent and any merge heads
 * follow. Up to the creation of the commit every failure is returned; after it, trouble is only
 * logged, because the commit already exists.
 */
#include "git/change/commit.hpp"

#include <fmt/format.h>

#include <vector>

#include "diagnostics/diagnostics.hpp"
#include "equiv/equiv.hpp"
#include "git/change/guards.hpp"
#include "git/core/index_lock.hpp"
#include "git/core/repo.hpp"
#include "git/views/working_changes.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace git {

std::string commit_message(std::string_view summary, std::string_view description) {
  auto s = util::trim(summary), d = util::trim(description);
  // A blank description adds no empty paragraph: " Fix " with "  " gives "Fix\n".
  if (d.empty()) return fmt::format("{}\n", s);
  return fmt::format("{}\n\n{}\n", s, d);
}

std::string commit_command(std::string_view summary, std::string_view description, std::string_view author_name,
                           std::string_view author_email) {
  std::vector<std::string> args{"commit", "-m", std::string(util::trim(summary))};
  // git joins repeated -m values as separate paragraphs, which matches the blank line that
  // commit_message puts in.
  if (auto d = util::trim(description); !d.empty()) {
    args.emplace_back("-m");
    args.emplace_back(d);
  }
  return equiv::git_as(util::trim(author_name), util::trim(author_email), args);
}

namespace {

// The author of a commit whose summary is not empty.
std::expected<Identity, std::string> commit_ready(std::string_view summary, std::string_view author_name,
                                                  std::string_view author_email) {
  if (util::trim(summary).empty()) return std::unexpected(std::string("the commit summary must not be empty"));
  return require_identity(author_name, author_email);
}

}  // namespace

std::expected<std::string, std::string> create_commit(std::string_view path, std::string_view summary,
                                                      std::string_view description, std::string_view author_name,
                                                      std::string_view author_email) {
  // The message and identity are refused before the repository is looked at.
  if (auto ready = commit_ready(summary, author_name, author_email); !ready) return std::unexpected(ready.error());
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error());
  return create_commit(repo->get(), summary, description, author_name, author_email);
}

std::expected<std::string, std::string> create_commit(git_repository* r, std::string_view summary,
                                                      std::string_view description, std::string_view author_name,
                                                      std::string_view author_email) {
  auto who = commit_ready(summary, author_name, author_email);
  if (!who) return std::unexpected(who.error());
  if (auto wd = require_workdir(r); !wd) return std::unexpected(wd.error());
  // A merge is let through because this commit concludes it; a rebase, revert or other running
  // operation is refused.
  int state = git_repository_state(r);
  bool merging = state == GIT_REPOSITORY_STATE_MERGE;
  if (!merging && state != GIT_REPOSITORY_STATE_NONE) return std::unexpected(std::string(kOperationInProgress));
  // Held while the tree is read from the index and HEAD moves, as git commit does.
  auto lock = IndexLock::take(r);
  if (!lock) return std::unexpected(lock.error());

  git_index* raw_index = nullptr;
  if (int rc = git_repository_index(&raw_index, r); rc != 0) return git::lib_error(rc);
  Index index(raw_index);
  // Conflict entries cannot be written as a tree, so they are refused here with a text the user
  // can act on.
  if (git_index_has_conflicts(index.get())) return std::unexpected(std::string("resolve the conflicts first"));
  git_oid tree_id;
  if (int rc = git_index_write_tree(&tree_id, index.get()); rc != 0) return git::lib_error(rc);

  // Without a HEAD commit there is no tree to compare with, so a single index entry counts as a
  // change.
  auto head = head_of(r);
  bool changed =
      head ? !git_oid_equal(&tree_id, git_commit_tree_id(head->commit.get())) : git_index_entrycount(index.get()) > 0;
  // A merge may end with exactly HEAD's tree and still needs its commit, which records the merged
  // parents.
  if (!changed && !merging) return std::unexpected(std::string("nothing staged to commit"));

  // Owns the parents until the commit is written. HEAD goes in first, since libgit2 requires the
  // first parent to be the current tip of the reference it updates. The move empties head->commit,
  // so it must not be used below.
  std::vector<Commit> owned;
  if (head) owned.push_back(std::move(head->commit));
  if (merging) {
    for (const auto& id : merge_heads(r)) {
      git_commit* c = nullptr;
      if (int rc = git_commit_lookup(&c, r, &id); rc != 0) return git::lib_error(rc);
      owned.emplace_back(c);
    }
  }
  git_tree* raw_tree = nullptr;
  if (int rc = git_tree_lookup(&raw_tree, r, &tree_id); rc != 0) return git::lib_error(rc);
  Tree tree(raw_tree);
  std::string message = commit_message(summary, description);
  // A name or email that is not empty can still be refused by libgit2, hence the separate error
  // text.
  git_signature* raw_sig = nullptr;
  if (int rc = git_signature_now(&raw_sig, who->name.c_str(), who->email.c_str()); rc != 0)
    return std::unexpected(fmt::format("invalid commit identity: {}", git::git_error(rc)));
  Signature sig(raw_sig);

  // These pointers are borrowed from owned, which must stay unchanged until the call returns. An
  // empty list makes a root commit.
  std::vector<const git_commit*> parents;
  for (const auto& c : owned) parents.push_back(c.get());
  git_oid id;
  if (int rc = git_commit_create(&id, r, "HEAD", sig.get(), sig.get(), nullptr, message.c_str(), tree.get(),
                                 parents.size(), parents.data());
      rc != 0)
    return git::lib_error(rc);
  if (merging) {
    // The commit is written: a merge state that will not clear is logged, never
    // answered as a failure of the commit.
    if (int rc = git_repository_state_cleanup(r); rc != 0)
      diagnostics::warn("tavrin_lib", "commit {} made, but the merge state stays: {}", oid_hex(id), git::git_error(rc));
  }
  if (auto released = lock->finish(); !released)
    diagnostics::warn("tavrin_lib", "commit {} made: {}", oid_hex(id), released.error());
  return oid_hex(id);
}

}  // namespace git
