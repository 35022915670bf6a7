/*
 * Merges a commit into a local branch, by fast-forward, by a merge commit or by leaving conflicts
 * in the folder to resolve, and aborts a merge in progress. merge_into owns the slot for the index
 * lock, merge_held fills it when the target is checked out and does the work, and a success under
 * the lock then goes through finished. Inside merge_held the refusals come first, then the
 * checkout, and the branch reference moves last, so a failed step leaves the branch on its old
 * tip. Results carry a sentence for the user and the matching git command lines, none when there
 * was nothing to merge.
 */
#include "git/change/merge.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "fsutil/fsutil.hpp"
#include "git/change/checkout.hpp"
#include "git/change/guards.hpp"
#include "git/change/links_in_way.hpp"
#include "git/change/merge_ends.hpp"
#include "git/core/index_lock.hpp"
#include "git/core/repo.hpp"
#include "git/core/status_list.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace git {

namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }
// The limit is clamped to the size because first() must not reach past the end: 3 items with a
// limit of 5 give all 3.
std::string joined(const std::vector<std::string>& items, size_t limit = SIZE_MAX) {
  return util::joined(std::span(items).first(std::min(limit, items.size())), ", ");
}

// What stands uncommitted in the working folder: staged, changed, untracked
// (file by file) and changed submodules; ignored files do not count.
std::expected<std::vector<std::string>, std::string> dirty_list(git_repository* repo) {
  auto list = uncommitted_list(repo);
  if (!list) return std::unexpected(list.error());
  std::vector<std::string> out;
  const size_t n = git_status_list_entrycount(list->get());
  for (size_t i = 0; i < n; ++i) {
    const git_status_entry* e = git_status_byindex(list->get(), i);
    if (!e) continue;
    // The folder side wins when both exist; a change that is only staged has no index_to_workdir
    // and is named from head_to_index.
    const git_diff_delta* d = e->index_to_workdir ? e->index_to_workdir : e->head_to_index;
    if (!d) continue;
    const char* p = d->new_file.path ? d->new_file.path : d->old_file.path;
    if (p && util::valid_utf8(p)) out.emplace_back(p);
  }
  // Sorted first, since unique drops only equal neighbours.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string commits_text(size_t n) { return n == 1 ? "1 commit" : fmt::format("{} commits", n); }

// Replaces the merge message libgit2 wrote, whole: a failed write leaves its message.
std::expected<void, std::string> write_merge_msg(git_repository* repo, const std::string& message) {
  const std::filesystem::path file = std::filesystem::path(git_repository_path(repo)) / "MERGE_MSG";
  if (auto w = fsutil::replace_file(file, message); !w)
    return fail(fmt::format("could not write MERGE_MSG: {}", util::os_error(w.error().err)));
  return {};
}

}  // namespace

// Works on any index, including one merged in memory that was never written to disk. Names go
// through lossy_utf8, so they are for showing and not for opening files.
std::expected<std::vector<std::string>, std::string> conflict_list(git_index* index) {
  git_index_conflict_iterator* raw = nullptr;
  if (int rc = git_index_conflict_iterator_new(&raw, index); rc != 0) return git::lib_error(rc);
  std::unique_ptr<git_index_conflict_iterator, decltype(&git_index_conflict_iterator_free)> it(
      raw, git_index_conflict_iterator_free);
  std::vector<std::string> files;
  const git_index_entry *ancestor = nullptr, *ours = nullptr, *theirs = nullptr;
  for (int rc; (rc = git_index_conflict_next(&ancestor, &ours, &theirs, it.get())) != GIT_ITEROVER;) {
    if (rc != 0) return git::lib_error(rc);
    // A side that deleted the file is null: deleted by us and changed by them leaves ours empty,
    // and the name comes from theirs.
    const git_index_entry* e = ours ? ours : theirs ? theirs : ancestor;
    if (e && e->path) files.push_back(util::lossy_utf8(e->path));
  }
  // One path can come up in more than one conflict, so the names are made unique before they are
  // counted and shown.
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

namespace {

// The merge, with the index lock taken into `lock` when the target is checked out.
std::expected<equiv::Done, std::string> merge_held(git_repository* repo, std::optional<IndexLock>& lock,
                                                   std::string_view path, const std::optional<std::string>& target,
                                                   std::string_view source_text, std::string_view author_name,
                                                   std::string_view author_email, bool start_conflicts, bool no_ff) {
  // On a full disk libgit2's object writes often fail as "object not found".
  auto lib_failed = [repo](int rc) {
    // errno is read before any other call can overwrite it, then handed over with the libgit2
    // message.
    const int err = errno;
    return fail(repo_failure(repo, git::git_error(rc), err));
  };
  // Cleared so that a value left by earlier, unrelated work is not taken for the cause of a
  // failure here.
  errno = 0;
  auto ends = merge_ends(repo, path, target, source_text);
  if (!ends) return fail(ends.error());
  // Only a checked-out target touches the index and the folder. The lock is taken before the check
  // for uncommitted changes and held through the checkout, so another Git process that respects it
  // cannot stage anything in between. It is moved into the caller's slot because it has to outlive
  // this function.
  if (ends->target_is_head) {
    auto taken = IndexLock::take(repo);
    if (!taken) return fail(taken.error());
    lock.emplace(std::move(*taken));
  }
  const std::string& name = ends->target_name;
  const std::string source(source_text);
  git_reference* raw_ref = nullptr;
  // This handle remembers the tip as read now; set_target on it later fails if someone else has
  // moved the branch meanwhile, instead of overwriting their commit.
  if (int rc = git_branch_lookup(&raw_ref, repo, name.c_str(), GIT_BRANCH_LOCAL); rc != 0) return lib_failed(rc);
  Reference branch(raw_ref);
  const git_oid* t = git_commit_id(ends->target.get());
  const git_oid* s = git_commit_id(ends->source.get());
  const bool here = ends->target_is_head;

  // Tested apart, because libgit2 does not count a commit as its own descendant and the graph
  // question below would answer no.
  if (git_oid_equal(t, s))
    return equiv::Done{fmt::format("Already up to date: {} has everything in {}.", name, source), {}};
  // Answers 1 for yes, 0 for no and a negative code for an error, so the error has to be ruled out
  // before the value is used.
  int contained = git_graph_descendant_of(repo, t, s);
  if (contained < 0) return git::lib_error(contained);
  if (contained == 1) return equiv::Done{fmt::format("Already up to date: {} has everything in {}.", name, source), {}};

  // Comes after the up-to-date answers, so uncommitted work does not block a merge that has
  // nothing to do. A target that is not checked out skips it, since the folder is not involved.
  if (here) {
    if (auto wd = require_workdir(repo); !wd) return fail(wd.error());
    auto dirty = dirty_list(repo);
    if (!dirty) return fail(dirty.error());
    if (!dirty->empty()) {
      // With 7 changed files the text names five and ends in " and 2 more"; with exactly 5 there
      // is no tail.
      std::string more = dirty->size() > 5 ? fmt::format(" and {} more", dirty->size() - 5) : std::string();
      return fail(fmt::format("{} has uncommitted changes ({}{}): commit or discard them first", name,
                              joined(*dirty, 5), more));
    }
  }

  // When the target is an ancestor of the source, moving the branch is enough and no commit is
  // made. no_ff skips this and always goes on to a real merge.
  if (!no_ff) {
    int ff = git_graph_descendant_of(repo, s, t);
    if (ff < 0) return git::lib_error(ff);
    if (ff == 1) {
      // ahead counts the commits the source has and the target lacks, 3 giving "3 commits"; behind
      // is 0 for a fast-forward and is not used.
      size_t ahead = 0, behind = 0;
      if (int rc = git_graph_ahead_behind(&ahead, &behind, repo, s, t); rc != 0) return lib_failed(rc);
      if (here) {
        // Before the reference moves: if the checkout is refused, the branch still names the
        // commit the folder was on.
        if (auto done = safe_checkout_tree(repo, reinterpret_cast<const git_object*>(ends->source.get()), "the merge");
            !done)
          return fail(done.error());
      }
      git_reference* moved = nullptr;
      if (int rc = git_reference_set_target(&moved, branch.get(), s, "merge: fast-forward"); rc != 0)
        return lib_failed(rc);
      // Holds the returned handle only so that it is freed; the move is already on disk.
      Reference keep(moved);
      // git merge acts on the checked-out branch, so for another branch the equivalent command is
      // update-ref with the full id.
      std::string line = here ? equiv::git({"merge", "--ff-only", source})
                              : equiv::git({"update-ref", "refs/heads/" + name, oid_hex(*s)});
      return equiv::Done{fmt::format("Fast-forwarded {} to {} ({}).", name, source, commits_text(ahead)), {line}};
    }
  }

  // Asked for only from here on, so a fast-forward or an up-to-date answer works without a
  // configured name and email.
  auto who = require_identity(author_name, author_email);
  if (!who) return fail(who.error());
  const std::string pair = fmt::format("Merge {} into {}", source, name);
  const std::string message = pair + "\n";

  git_merge_options merge_opts = GIT_MERGE_OPTIONS_INIT;
  git_index* raw_index = nullptr;
  // The merge happens in memory and yields an index of its own. Neither folder, branch nor index
  // file has changed yet, which is what lets the refusals below say that nothing changed.
  if (int rc = git_merge_commits(&raw_index, repo, ends->target.get(), ends->source.get(), &merge_opts); rc != 0)
    return lib_failed(rc);
  Index merged(raw_index);
  const std::string started_line = equiv::git_as(who->name, who->email, {"merge", "--no-ff", "-m", pair, source});

  if (git_index_has_conflicts(merged.get())) {
    auto files = conflict_list(merged.get());
    if (!files) return fail(files.error());
    // Conflicts are resolved in the working folder, and that folder belongs to another branch
    // here.
    if (!here)
      return fail(fmt::format(
          "merging {} into {} would conflict in {}: check out {} and merge there to resolve them. Nothing changed.",
          source, name, joined(*files), name));
    // Conflicts are put into the folder only when the caller asked for it; otherwise the first
    // call just reports which files would clash.
    if (!start_conflicts)
      return fail(fmt::format("merging {} into {} conflicts in {}: start it to resolve them. Nothing changed.", source,
                              name, joined(*files)));

    // git_merge takes its sources as annotated commits and records them as the merge heads, which
    // the later commit needs for its second parent.
    git_annotated_commit* raw_ann = nullptr;
    if (int rc = git_annotated_commit_lookup(&raw_ann, repo, s); rc != 0) return lib_failed(rc);
    AnnotatedCommit ann(raw_ann);
    const git_annotated_commit* heads[] = {ann.get()};
    git_checkout_options checkout_opts = GIT_CHECKOUT_OPTIONS_INIT;
    // Named, never 0: in libgit2 1.8 a zero strategy is a dry run.
    checkout_opts.checkout_strategy = GIT_CHECKOUT_SAFE;
    SpecialsInTheWay specials(git_repository_workdir(repo), SpecialsInTheWay::Then::refuse, "the merge");
    specials.watch(checkout_opts);
    // Runs the merge again, this time into the index and the folder, leaving the branch where it
    // is. If the callback stopped it, its own text says more than libgit2's generic error.
    if (int rc = git_merge(repo, heads, 1, &merge_opts, &checkout_opts); rc != 0)
      return specials.stopped() ? fail(*specials.stopped()) : lib_failed(rc);
    // Has to follow git_merge, which writes a MERGE_MSG of its own and would replace this one.
    if (auto written = write_merge_msg(repo, message); !written) return fail(written.error());
    const size_t n = files->size();
    return equiv::Done{fmt::format("Merging {} into {}: {} with conflicts. Resolve them, then commit.", source, name,
                                   n == 1 ? std::string("1 file") : fmt::format("{} files", n)),
                       {started_line}};
  }

  git_oid tree_id;
  // The merged index belongs to no repository, so the one to write the tree into is named. An
  // index with conflicts cannot become a tree, but those have all returned above.
  if (int rc = git_index_write_tree_to(&tree_id, merged.get(), repo); rc != 0) return lib_failed(rc);
  git_tree* raw_tree = nullptr;
  if (int rc = git_tree_lookup(&raw_tree, repo, &tree_id); rc != 0) return lib_failed(rc);
  Tree tree(raw_tree);
  git_signature* raw_sig = nullptr;
  if (int rc = git_signature_now(&raw_sig, who->name.c_str(), who->email.c_str()); rc != 0)
    return fail(fmt::format("invalid commit identity: {}", git::git_error(rc)));
  Signature sig(raw_sig);
  // The target comes first, so following first parents stays on the history of the branch merged
  // into.
  const git_commit* parents[] = {ends->target.get(), ends->source.get()};
  git_oid made;
  // The null reference name means the commit is created without moving any branch. If a later step
  // fails, it is left as an object nothing refers to.
  if (int rc = git_commit_create(&made, repo, nullptr, sig.get(), sig.get(), nullptr, message.c_str(), tree.get(), 2,
                                 parents);
      rc != 0)
    return lib_failed(rc);

  // The folder goes to the new commit while the branch is still on the old tip; a refused checkout
  // therefore leaves the branch unmoved.
  if (here) {
    git_object* raw_obj = nullptr;
    if (int rc = git_object_lookup(&raw_obj, repo, &made, GIT_OBJECT_COMMIT); rc != 0) return lib_failed(rc);
    Object commit(raw_obj);
    if (auto done = safe_checkout_tree(repo, commit.get(), "the merge"); !done) return fail(done.error());
  }
  git_reference* moved = nullptr;
  if (int rc = git_reference_set_target(&moved, branch.get(), &made, "merge"); rc != 0) return lib_failed(rc);
  Reference keep(moved);

  std::string line;
  if (here) {
    line = started_line;
  } else {
    // Without a checkout the same result takes three nested commands: merge-tree prints a tree id,
    // commit-tree turns it into a commit with both parents, and update-ref points the branch at
    // what that prints. The inner ones sit in "$(...)", so the shell runs them first.
    std::string tree_line = equiv::git({"merge-tree", "--write-tree", name, source});
    std::string commit_line =
        fmt::format("{} commit-tree \"$({})\" -p {} -p {} -m {}", equiv::git_as(who->name, who->email, {}), tree_line,
                    equiv::quote(name), equiv::quote(source), equiv::quote(pair));
    line = fmt::format("git update-ref {} \"$({})\"", equiv::quote("refs/heads/" + name), commit_line);
  }
  return equiv::Done{fmt::format("Merged {} into {} as {}.", source, name, short7(made)), {line}};
}

}  // namespace

std::expected<equiv::Done, std::string> merge_into(std::string_view path, const std::optional<std::string>& target,
                                                   std::string_view source_text, std::string_view author_name,
                                                   std::string_view author_email, bool start_conflicts, bool no_ff) {
  auto opened = open_repo(path);
  if (!opened) return fail(opened.error());
  return merge_into(opened->get(), path, target, source_text, author_name, author_email, start_conflicts, no_ff);
}

std::expected<equiv::Done, std::string> merge_into(git_repository* repo, std::string_view path,
                                                   const std::optional<std::string>& target,
                                                   std::string_view source_text, std::string_view author_name,
                                                   std::string_view author_email, bool start_conflicts, bool no_ff) {
  // Declared here so that the lock is still held when merge_held has returned and finished gets
  // it.
  std::optional<IndexLock> lock;
  auto done = merge_held(repo, lock, path, target, source_text, author_name, author_email, start_conflicts, no_ff);
  // Errors go back unchanged, and so does a result for a branch that is not checked out, where no
  // lock was taken.
  if (!done || !lock) return done;
  return finished(*lock, std::move(*done));
}

std::expected<equiv::Done, std::string> abort_merge(std::string_view path) {
  auto opened = open_repo(path);
  if (!opened) return fail(opened.error());
  return abort_merge(opened->get());
}

std::expected<equiv::Done, std::string> abort_merge(git_repository* repo) {
  if (auto wd = require_workdir(repo); !wd) return fail(wd.error());
  // Only a plain merge qualifies; a rebase, cherry-pick or revert in progress is refused. This
  // stands before the hard reset, which throws away uncommitted changes to tracked files.
  if (git_repository_state(repo) != GIT_REPOSITORY_STATE_MERGE) return fail("no merge is in progress");
  auto lock = IndexLock::take(repo);
  if (!lock) return fail(lock.error());
  // A conflicted merge does not move the branch, so until it is committed HEAD still names the
  // commit to go back to.
  auto head = head_of(repo);
  if (!head) return fail(head.error());
  // The merge may have put links where HEAD has files.
  if (auto cleared = clear_links_in_the_way(repo, head->commit.get()); !cleared) return fail(cleared.error());
  git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
  opts.checkout_strategy = GIT_CHECKOUT_FORCE;
  // No operation name is passed, as only the refusing mode puts it into a message.
  SpecialsInTheWay specials(git_repository_workdir(repo), SpecialsInTheWay::Then::remove);
  specials.watch(opts);
  if (int rc = git_reset(repo, reinterpret_cast<const git_object*>(head->commit.get()), GIT_RESET_HARD, &opts); rc != 0)
    return specials.stopped() ? fail(*specials.stopped()) : git::lib_error(rc);
  // Reached only after the reset went through; a failed reset returns before this line.
  if (int rc = git_repository_state_cleanup(repo); rc != 0) return git::lib_error(rc);
  return finished(*lock, equiv::Done{"Aborted the merge: everything is back as it was before it.",
                                     {equiv::git({"merge", "--abort"})}});
}

}  // namespace git
