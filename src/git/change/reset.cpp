/*
 * Moves HEAD, and the branch it is on, to another commit under the index lock. reset takes the
 * commit and mode from the caller, while undo_commit always goes to the first parent in mixed
 * mode, after making sure the commit is not on a remote-tracking branch. Both refuse while another
 * operation is in progress, and pass the lock to finished() with a message and the matching git
 * command.
 */
#include "git/change/reset.hpp"

#include <fmt/format.h>

#include <optional>

#include "git/change/guards.hpp"
#include "git/core/index_lock.hpp"
#include "git/change/links_in_way.hpp"
#include "git/core/reference_list.hpp"
#include "git/core/repo.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace git {

namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }
// The match is exact and case-sensitive: "hard" gives GIT_RESET_HARD, "Hard" gives nothing, and
// reset turns that into a refusal.
std::optional<git_reset_t> mode_kind(std::string_view mode) {
  if (mode == "soft") return GIT_RESET_SOFT;
  if (mode == "mixed") return GIT_RESET_MIXED;
  if (mode == "hard") return GIT_RESET_HARD;
  return std::nullopt;
}

}  // namespace

std::expected<equiv::Done, std::string> reset(std::string_view path, std::string_view id, std::string_view mode) {
  auto opened = open_repo(path);
  if (!opened) return fail(opened.error());
  return reset(opened->get(), id, mode);
}

// The refusals and the clearing of links come before git_reset, the call that moves HEAD.
std::expected<equiv::Done, std::string> reset(git_repository* repo, std::string_view id, std::string_view mode) {
  if (auto idle = require_no_operation(repo); !idle) return fail(idle.error());
  auto kind = mode_kind(mode);
  if (!kind) return fail(fmt::format("not a reset mode: {}", mode));
  auto lock = IndexLock::take(repo);
  if (!lock) return fail(lock.error());
  // A soft reset moves the reference and leaves index and files alone, so it can do without a
  // working folder.
  if (*kind != GIT_RESET_SOFT)
    if (auto wd = require_workdir(repo); !wd) return fail(wd.error());
  auto head = head_of(repo);
  if (!head) return fail(head.error());
  auto commit = find_commit_by_id(repo, id);
  if (!commit) return fail(commit.error());
  // Soft and mixed resets write no files, so links matter for a hard one alone.
  if (*kind == GIT_RESET_HARD)
    if (auto cleared = clear_links_in_the_way(repo, commit->get()); !cleared) return fail(cleared.error());
  // A hard reset gets the library's forced checkout whatever the strategy here.
  git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
  opts.checkout_strategy = GIT_CHECKOUT_FORCE;
  const char* wd = git_repository_workdir(repo);
  // The folder can be null here only for a soft reset, since the other modes passed
  // require_workdir above.
  SpecialsInTheWay specials(wd ? wd : "", SpecialsInTheWay::Then::remove);
  specials.watch(opts);
  // If specials stopped the checkout, its own text explains more than the library's error code, so
  // it is preferred.
  if (int rc = git_reset(repo, reinterpret_cast<const git_object*>(commit->get()), *kind, &opts); rc != 0)
    return specials.stopped() ? fail(*specials.stopped()) : git::lib_error(rc);
  const git_oid* to = git_commit_id(commit->get());
  return finished(*lock,
                  equiv::Done{fmt::format("Reset {} to {} ({}).", head->branch.value_or("HEAD"), short7(*to), mode),
                              {equiv::git({"reset", fmt::format("--{}", mode), short12(*to)})}});
}

std::expected<equiv::Done, std::string> undo_commit(std::string_view path) {
  auto opened = open_repo(path);
  if (!opened) return fail(opened.error());
  return undo_commit(opened->get());
}

// Nothing is changed until every refusal has been passed: first commit, then remote-tracking
// branches.
std::expected<equiv::Done, std::string> undo_commit(git_repository* repo) {
  if (auto wd = require_workdir(repo); !wd) return fail(wd.error());
  if (auto idle = require_no_operation(repo); !idle) return fail(idle.error());
  auto lock = IndexLock::take(repo);
  if (!lock) return fail(lock.error());
  auto head = head_of(repo);
  if (!head) return fail(head.error());
  const git_oid* undone = git_commit_id(head->commit.get());
  if (git_commit_parentcount(head->commit.get()) == 0)
    return fail(fmt::format("{} is the first commit: there's nothing to go back to", short7(*undone)));
  git_commit* raw_parent = nullptr;
  // Index 0 is the first parent. For a merge commit that is the branch's earlier tip, matching
  // HEAD~1 in the reported command.
  if (int rc = git_commit_parent(&raw_parent, head->commit.get(), 0); rc != 0) return git::lib_error(rc);
  Commit parent(raw_parent);

  // Shared history is reverted, not rewritten.
  auto refs = list_references(repo, "refs/remotes/*");
  if (!refs) return git::lib_error(refs.error());
  for (auto& step : *refs) {
    if (!step) return git::lib_error(step.error());
    const Reference& ref = *step;
    git_object* peeled = nullptr;
    // A reference that leads to no commit can't contain the undone one, so it is passed over.
    if (git_reference_peel(&peeled, ref.get(), GIT_OBJECT_COMMIT) != 0) continue;
    Object tip(peeled);
    const git_oid* at = git_object_id(tip.get());
    // The equality test covers a remote branch exactly at the commit, which the descendant test
    // does not. If C is being undone, a remote branch at C or at a later D refuses it, while one
    // still at B does not.
    if (git_oid_equal(at, undone) || git_graph_descendant_of(repo, at, undone) == 1) {
      const char* shorthand = git_reference_shorthand(ref.get());
      // The name goes into a message, so one that is not valid UTF-8 is replaced by a general
      // phrase.
      std::string where = shorthand && util::valid_utf8(shorthand) ? std::string(shorthand) : "a remote";
      return fail(fmt::format("{} is already on {}: revert it instead, so the history there stays as it is",
                              short7(*undone), where));
    }
  }

  // Mixed mode moves the branch and resets the index but leaves the files, which is how the undone
  // changes stay as unstaged edits. No checkout happens, so no options are passed.
  if (int rc = git_reset(repo, reinterpret_cast<const git_object*>(parent.get()), GIT_RESET_MIXED, nullptr); rc != 0)
    return git::lib_error(rc);
  // head was read before the reset, so its commit is still the undone one.
  const char* summary = git_commit_summary(head->commit.get());
  return finished(
      *lock,
      equiv::Done{fmt::format("Cancelled {} \"{}\": {} is back at {}, and its changes are in your files, unstaged.",
                              short7(*undone), summary ? util::lossy_utf8(summary) : std::string(),
                              head->branch.value_or("HEAD"), short7(*git_commit_id(parent.get()))),
                  {equiv::git({"reset", "--mixed", "HEAD~1"})}});
}

}  // namespace git
