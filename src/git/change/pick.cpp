/*
 * Builds a new commit from an existing one by merging in memory, then lands it on HEAD.
 * cherry_pick and revert follow the same path: pick_setup checks the request and returns the
 * commit with a signature, the index lock is taken, HEAD is read, the library produces a merged
 * index, and commit_on_head turns that index into a commit. The files and the branch are touched
 * last, so conflicts and empty results are refused while the repository still stands as it was.
 * The path overloads open a repository and pass its handle on.
 */
#include "git/change/pick.hpp"

#include <fmt/format.h>

#include "git/change/checkout.hpp"
#include "git/change/guards.hpp"
#include "git/change/merge.hpp"
#include "git/core/index_lock.hpp"
#include "git/core/repo.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace git {

namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }
// The summary may be null, which becomes an empty string. Lossy conversion keeps bytes that are
// not UTF-8 from reaching the result message.
std::string summary_of(git_commit* c) {
  const char* s = git_commit_summary(c);
  return s ? util::lossy_utf8(s) : std::string();
}

}  // namespace

// The checks run in order and the first refusal wins; nothing is written here. The returned commit
// and signature are owned by the PickSetup, so pointers taken from them, such as the author or the
// commit id, stay valid while the caller keeps it.
std::expected<PickSetup, std::string> pick_setup(git_repository* repo, std::string_view id,
                                                 std::string_view author_name, std::string_view author_email,
                                                 std::string_view verb) {
  if (auto wd = require_workdir(repo); !wd) return fail(wd.error());
  if (auto idle = require_no_operation(repo); !idle) return fail(idle.error());
  auto who = require_identity(author_name, author_email);
  if (!who) return fail(who.error());
  auto commit = find_commit_by_id(repo, id);
  if (!commit) return fail(commit.error());
  // With two or more parents there are several possible differences to copy or undo. A commit with
  // one parent, or a first commit with none, passes.
  if (git_commit_parentcount(commit->get()) >= 2)
    return fail(fmt::format(
        "{} is a merge commit: {} one needs choosing which parent to compare with, which isn't supported yet",
        short7(*git_commit_id(commit->get())), verb));
  git_signature* raw = nullptr;
  if (int rc = git_signature_now(&raw, who->name.c_str(), who->email.c_str()); rc != 0)
    return fail(fmt::format("invalid commit identity: {}", git::git_error(rc)));
  return PickSetup{std::move(*commit), Signature(raw)};
}

// Works in a fixed order: refuse conflicts, write the tree, refuse an unchanged tree, create the
// commit, check out its tree, and move HEAD last. Moving HEAD before the checkout would leave it
// on the new commit if the checkout refused.
std::expected<git_oid, std::string> commit_on_head(git_repository* repo, git_index* index, const git_signature* author,
                                                   const git_signature* committer, const std::string& message,
                                                   std::string_view label) {
  // A tree can't be written from an index that has conflicts, so this has to come before
  // git_index_write_tree_to.
  if (git_index_has_conflicts(index)) {
    auto files = conflict_list(index);
    if (!files) return fail(files.error());
    std::string joined;
    for (const auto& f : *files) joined += (joined.empty() ? "" : ", ") + f;
    return fail(fmt::format(
        "{} would conflict in {}: that needs the conflict picker (merge.md), which isn't built yet. Nothing changed.",
        label, joined));
  }
  auto head = head_of(repo);
  if (!head) return fail(head.error());
  git_oid tree_id;
  // The merged index lives in memory and belongs to no repository, so the one that receives the
  // objects is named here.
  if (int rc = git_index_write_tree_to(&tree_id, index, repo); rc != 0) return git::lib_error(rc);
  // Equal tree ids mean equal content, so the commit would be empty. Picking a commit whose
  // changes HEAD already contains ends here.
  if (git_oid_equal(&tree_id, git_commit_tree_id(head->commit.get())))
    return fail("Nothing to commit: HEAD already has these changes. Nothing changed.");
  git_tree* raw_tree = nullptr;
  if (int rc = git_tree_lookup(&raw_tree, repo, &tree_id); rc != 0) return git::lib_error(rc);
  Tree tree(raw_tree);
  const git_commit* parents[] = {head->commit.get()};
  git_oid made;
  // The null reference name makes the library write the commit object without moving a branch.
  // HEAD's commit is the single parent, so history stays linear.
  if (int rc =
          git_commit_create(&made, repo, nullptr, author, committer, nullptr, message.c_str(), tree.get(), 1, parents);
      rc != 0)
    return git::lib_error(rc);

  git_object* raw_obj = nullptr;
  if (int rc = git_object_lookup(&raw_obj, repo, &made, GIT_OBJECT_COMMIT); rc != 0) return git::lib_error(rc);
  Object commit(raw_obj);
  // A refusal here leaves only the unreferenced commit behind.
  if (auto done = safe_checkout_tree(repo, commit.get(), label); !done) return fail(done.error());

  // The library needs a NUL-terminated string, which a string_view does not promise.
  const std::string reflog(label);
  // A detached HEAD has no branch to move, so HEAD itself is pointed at the new commit.
  if (git_repository_head_detached(repo) == 1) {
    if (int rc = git_repository_set_head_detached(repo, &made); rc != 0) return git::lib_error(rc);
    return made;
  }
  git_reference* raw_head = nullptr;
  // This resolves HEAD to the branch it names. Setting that reference's target moves the branch,
  // while HEAD goes on naming it.
  if (int rc = git_repository_head(&raw_head, repo); rc != 0) return git::lib_error(rc);
  Reference branch(raw_head);
  git_reference* moved = nullptr;
  if (int rc = git_reference_set_target(&moved, branch.get(), &made, reflog.c_str()); rc != 0)
    return git::lib_error(rc);
  // Takes ownership of the reference the library returned, so that it is freed on return.
  Reference keep(moved);
  return made;
}

std::expected<equiv::Done, std::string> cherry_pick(std::string_view path, std::string_view id,
                                                    std::string_view author_name, std::string_view author_email) {
  auto opened = open_repo(path);
  if (!opened) return fail(opened.error());
  return cherry_pick(opened->get(), id, author_name, author_email);
}

// The new commit keeps the author and message of the picked one, with the given identity as
// committer. The merge takes the picked commit's parent as base, so what lands on HEAD is the
// difference between that parent and the commit.
std::expected<equiv::Done, std::string> cherry_pick(git_repository* repo, std::string_view id,
                                                    std::string_view author_name, std::string_view author_email) {
  auto setup = pick_setup(repo, id, author_name, author_email, "picking");
  if (!setup) return fail(setup.error());
  // Taken before HEAD is read and held until finished() receives it, so the merge, the checkout
  // and the branch move all happen under one lock.
  auto lock = IndexLock::take(repo);
  if (!lock) return fail(lock.error());
  auto head = head_of(repo);
  if (!head) return fail(head.error());

  git_merge_options opts = GIT_MERGE_OPTIONS_INIT;
  git_index* raw = nullptr;
  // The 0 means no mainline parent is chosen, which the library accepts because pick_setup has
  // refused merge commits.
  if (int rc = git_cherrypick_commit(&raw, repo, setup->commit.get(), head->commit.get(), 0, &opts); rc != 0)
    return git::lib_error(rc);
  Index merged(raw);
  const std::string message = utf8_or_empty(git_commit_message(setup->commit.get()));
  auto made = commit_on_head(repo, merged.get(), git_commit_author(setup->commit.get()), setup->signature.get(),
                             message, "the cherry-pick");
  if (!made) return fail(made.error());

  const git_oid* picked = git_commit_id(setup->commit.get());
  // PickSetup carries the signature but not the name and email, which the equivalent command
  // needs. The same input already passed this check in pick_setup.
  auto who = require_identity(author_name, author_email);
  return finished(
      *lock, equiv::Done{fmt::format("Cherry-picked {} \"{}\" onto {} as {}.", short7(*picked),
                                     summary_of(setup->commit.get()), head->branch.value_or("HEAD"), short7(*made)),
                         {equiv::git_as(who->name, who->email, {"cherry-pick", short12(*picked)})}});
}

std::expected<equiv::Done, std::string> revert(std::string_view path, std::string_view id, std::string_view author_name,
                                               std::string_view author_email) {
  auto opened = open_repo(path);
  if (!opened) return fail(opened.error());
  return revert(opened->get(), id, author_name, author_email);
}

// Runs the merge the other way round from cherry_pick: the reverted commit is the base and its
// parent is the side brought in, so its changes are taken out of HEAD while later ones stay.
std::expected<equiv::Done, std::string> revert(git_repository* repo, std::string_view id, std::string_view author_name,
                                               std::string_view author_email) {
  auto setup = pick_setup(repo, id, author_name, author_email, "reverting");
  if (!setup) return fail(setup.error());
  auto lock = IndexLock::take(repo);
  if (!lock) return fail(lock.error());
  auto head = head_of(repo);
  if (!head) return fail(head.error());

  git_merge_options opts = GIT_MERGE_OPTIONS_INIT;
  git_index* raw = nullptr;
  if (int rc = git_revert_commit(&raw, repo, setup->commit.get(), head->commit.get(), 0, &opts); rc != 0)
    return git::lib_error(rc);
  Index merged(raw);
  const git_oid* reverted = git_commit_id(setup->commit.get());
  const std::string summary = summary_of(setup->commit.get());
  // Same wording as git's own revert message, with the full id in the body. Reverting "Add cache"
  // gives the summary Revert "Add cache".
  const std::string message = fmt::format("Revert \"{}\"\n\nThis reverts commit {}.\n", summary, oid_hex(*reverted));
  // The revert is new work, so the given identity is both author and committer, unlike in
  // cherry_pick.
  auto made = commit_on_head(repo, merged.get(), setup->signature.get(), setup->signature.get(), message, "the revert");
  if (!made) return fail(made.error());

  auto who = require_identity(author_name, author_email);
  return finished(*lock,
                  equiv::Done{fmt::format("Reverted {} \"{}\" on {} as {}.", short7(*reverted), summary,
                                          head->branch.value_or("HEAD"), short7(*made)),
                              {equiv::git_as(who->name, who->email, {"revert", "--no-edit", short12(*reverted)})}});
}

}  // namespace git
