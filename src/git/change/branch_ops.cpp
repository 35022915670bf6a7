/*
 * Creates, renames and deletes local branches and sets or clears their upstreams through libgit2.
 * The overloads that take a path open the repository and hand over to the ones that take a handle,
 * where the work is done. Those check the names and the state first and make the changing call
 * last, so a refusal leaves the repository as it was. Rename, delete, track and untrack return a
 * message with the matching git command, and no command when there was nothing to change.
 */
#include "git/change/branch_ops.hpp"

#include <fmt/format.h>

#include <optional>

#include "git/core/repo.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"
#include "worktrees/worktrees.hpp"

namespace git {

namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Any failed lookup gives nullopt, so callers also use this to ask whether a name is free.
std::optional<Reference> local_branch(git_repository* repo, std::string_view name) {
  if (util::has_nul(name)) return std::nullopt;
  std::string n(name);
  git_reference* raw = nullptr;
  if (git_branch_lookup(&raw, repo, n.c_str(), GIT_BRANCH_LOCAL) != 0) return std::nullopt;
  return Reference(raw);
}

std::expected<Reference, std::string> existing_branch(git_repository* repo, std::string_view name) {
  auto ref = local_branch(repo, name);
  if (!ref) return fail(fmt::format("no such branch: {}", name));
  return std::move(*ref);
}

// The name of the branch's upstream (origin/feature), or none when it has
// none or it cannot be resolved.
std::optional<std::string> upstream_name(git_reference* branch) {
  git_reference* raw = nullptr;
  if (git_branch_upstream(&raw, branch) != 0) return std::nullopt;
  Reference up(raw);
  const char* name = nullptr;
  if (git_branch_name(&name, up.get()) != 0 || !name) return std::nullopt;
  return std::string(name);
}

}  // namespace

// Takes whatever libgit2 can parse as a revision, such as "HEAD~2", a tag or a short id, with
// blanks around it removed. A tag is followed to its commit; a revision that leads to a tree or
// blob is refused with the same text as an unknown one.
std::expected<Commit, std::string> commit_at(git_repository* repo, std::string_view at) {
  std::string rev(util::trim(at));
  git_object* obj = nullptr;
  if (util::has_nul(rev) || git_revparse_single(&obj, repo, rev.c_str()) != 0) return fail("no such commit");
  Object o(obj);
  git_object* peeled = nullptr;
  if (git_object_peel(&peeled, o.get(), GIT_OBJECT_COMMIT) != 0) return fail("no such commit");
  // The cast is valid because the peel asked for a commit. The returned Commit takes over
  // `peeled`, while `o` frees the object that was parsed.
  return Commit(reinterpret_cast<git_commit*>(peeled));
}

// Just builds the command's text: neither the name nor the revision is checked here.
std::string create_branch_command(std::string_view name, std::string_view at) {
  return equiv::git({"branch", std::string(name), std::string(util::trim(at))});
}

std::expected<std::string, std::string> create_branch(std::string_view path, std::string_view name,
                                                      std::string_view at) {
  auto repo = open_repo(path);
  if (!repo) return fail(repo.error());
  return create_branch(repo->get(), name, at);
}

std::expected<std::string, std::string> create_branch(git_repository* repo, std::string_view name,
                                                      std::string_view at) {
  auto checked = ref_name("branch", name);
  if (!checked) return fail(checked.error());
  if (local_branch(repo, *checked)) return fail(fmt::format("a branch named {} already exists", *checked));
  auto commit = commit_at(repo, at);
  if (!commit) return fail(commit.error());
  git_reference* raw = nullptr;
  // The 0 means no force: should the branch appear after the test above, libgit2 refuses instead
  // of overwriting it.
  if (int rc = git_branch_create(&raw, repo, checked->c_str(), commit->get(), 0); rc != 0)
    return fail(git::git_error(rc));
  Reference made(raw);
  return std::move(*checked);
}

std::expected<equiv::Done, std::string> rename_branch(std::string_view path, std::string_view branch,
                                                      std::string_view name) {
  // A bad name is refused before the repository is looked at.
  if (auto checked = ref_name("branch", name); !checked) return fail(checked.error());
  auto repo = open_repo(path);
  if (!repo) return fail(repo.error());
  return rename_branch(repo->get(), branch, name);
}

std::expected<equiv::Done, std::string> rename_branch(git_repository* repo, std::string_view branch,
                                                      std::string_view name) {
  // Checked here as well, since this overload can be called without the one that takes a path.
  auto checked = ref_name("branch", name);
  if (!checked) return fail(checked.error());
  auto ref = existing_branch(repo, branch);
  if (!ref) return fail(ref.error());
  // Must come before the test for a taken name, which would find the branch itself and report that
  // it already exists.
  if (*checked == branch) return equiv::Done{fmt::format("{} already has that name.", branch), {}};
  if (local_branch(repo, *checked)) return fail(fmt::format("a branch named {} already exists", *checked));
  auto held = worktrees::checked_out_elsewhere(repo);
  if (auto it = held.find(std::string(branch)); it != held.end())
    return fail(fmt::format("{} is checked out in another worktree, {}: rename it there", branch, it->second));
  // Read before the move: libgit2 renames the branch's configuration section along with it, and
  // `ref` still carries the old name, under which no upstream would be found afterwards.
  auto upstream = upstream_name(ref->get());
  git_reference* raw = nullptr;
  if (git_branch_move(&raw, ref->get(), checked->c_str(), 0) != 0) return fail(git::git_message());
  // The move yields a new reference; it is held so that it gets freed, while `ref` still owns the
  // old one.
  Reference moved(raw);
  equiv::Done done;
  done.message = upstream ? fmt::format("Renamed {} to {}. It still tracks {}, whose name on the server is unchanged.",
                                        branch, *checked, *upstream)
                          : fmt::format("Renamed {} to {}.", branch, *checked);
  done.commands.push_back(equiv::git({"branch", "-m", std::string(branch), *checked}));
  return done;
}

std::expected<equiv::Done, std::string> delete_branch(std::string_view path, std::string_view branch) {
  auto repo = open_repo(path);
  if (!repo) return fail(repo.error());
  return delete_branch(repo->get(), branch);
}

// Whether the commits are merged anywhere is not tested, which is why the command shown is `-D`
// and not `-d`. The branch must not be checked out, here or in another worktree.
std::expected<equiv::Done, std::string> delete_branch(git_repository* repo, std::string_view branch) {
  auto ref = existing_branch(repo, branch);
  if (!ref) return fail(ref.error());
  if (git_branch_is_head(ref->get()) == 1)
    return fail(fmt::format("{} is checked out here: switch to another branch first", branch));
  auto held = worktrees::checked_out_elsewhere(repo);
  if (auto it = held.find(std::string(branch)); it != held.end())
    return fail(fmt::format("{} is checked out in another worktree, {}: remove that worktree, or switch it, first",
                            branch, it->second));
  // The id belongs to the reference, so its short form is copied before the deletion. It goes into
  // the message, from which the branch can be created again at that commit.
  const git_oid* tip = git_reference_target(ref->get());
  std::string was = tip ? short7(*tip) : std::string();
  if (git_branch_delete(ref->get()) != 0) return fail(git::git_message());
  return equiv::Done{fmt::format("Deleted branch {} (it was at {}).", branch, was),
                     {equiv::git({"branch", "-D", std::string(branch)})}};
}

std::expected<equiv::Done, std::string> track_branch(std::string_view path, std::string_view branch,
                                                     std::string_view upstream) {
  auto repo = open_repo(path);
  if (!repo) return fail(repo.error());
  return track_branch(repo->get(), branch, upstream);
}

std::expected<equiv::Done, std::string> track_branch(git_repository* repo, std::string_view branch,
                                                     std::string_view upstream) {
  auto ref = existing_branch(repo, branch);
  if (!ref) return fail(ref.error());
  const std::string up(upstream);
  git_reference* raw = nullptr;
  // `upstream` is a short name such as "origin/feature". The lookup is limited to remote-tracking
  // branches, so the name of a local branch is refused.
  if (util::has_nul(up) || git_branch_lookup(&raw, repo, up.c_str(), GIT_BRANCH_REMOTE) != 0)
    return fail(fmt::format("no such remote branch: {}", upstream));
  Reference remote(raw);
  if (int rc = git_branch_set_upstream(ref->get(), up.c_str()); rc != 0) return fail(git::git_error(rc));
  return equiv::Done{fmt::format("{} now tracks {}.", branch, upstream),
                     {equiv::git({"branch", "--set-upstream-to=" + up, std::string(branch)})}};
}

std::expected<equiv::Done, std::string> untrack_branch(std::string_view path, std::string_view branch) {
  auto repo = open_repo(path);
  if (!repo) return fail(repo.error());
  return untrack_branch(repo->get(), branch);
}

std::expected<equiv::Done, std::string> untrack_branch(git_repository* repo, std::string_view branch) {
  auto ref = existing_branch(repo, branch);
  if (!ref) return fail(ref.error());
  git_config* raw = nullptr;
  if (int rc = git_repository_config(&raw, repo); rc != 0) return fail(git::git_error(rc));
  Config config(raw);
  // The configuration is asked, not upstream_name, because that gives none both for a branch that
  // tracks nothing and for one whose remote-tracking reference is gone. In the second case
  // "branch.feature.merge" is still set and has to be removed.
  const std::string key = fmt::format("branch.{}.merge", branch);
  Buf merge;
  if (git_config_get_string_buf(&merge, config.get(), key.c_str()) != 0)
    return equiv::Done{fmt::format("{} tracks nothing.", branch), {}};
  // Read before the upstream is cleared, as nothing would lead to its name afterwards. None here
  // means that the reference is gone, and the message then leaves the name out.
  auto upstream = upstream_name(ref->get());
  // A null name makes libgit2 remove the upstream settings from the configuration.
  if (int rc = git_branch_set_upstream(ref->get(), nullptr); rc != 0) return fail(git::git_error(rc));
  return equiv::Done{upstream ? fmt::format("{} no longer tracks {}.", branch, *upstream)
                              : fmt::format("{} no longer tracks anything.", branch),
                     {equiv::git({"branch", "--unset-upstream", std::string(branch)})}};
}

}  // namespace git
