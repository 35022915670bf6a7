/*
 * Sends a branch or a tag to a remote, deletes one there, and works out beforehand what a branch
 * push would carry. The push paths first settle what they can locally: they resolve the tip, let
 * guard_submodules check the history not yet known to the remote, and run the LFS step. Then
 * push_callbacks builds the state for the connection, and push_one uploads a single refspec and
 * closes the connection. Tag pushes and deletions call server_heads first, so that the server's
 * own list decides whether anything is sent. An upload can fail through the library's return code
 * or through a status stored in Rejection, so callers look at both before they touch local
 * references or report success.
 */
#include "git/remote/push.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "git/core/attach.hpp"
#include "git/core/reference_list.hpp"
#include "git/core/repo.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace git {

namespace {

std::string oid_text(const git_oid& id) { return oid_hex(id); }

// The tip of a local branch; a missing branch or one that is not a direct
// reference is "no such branch".
std::expected<git_oid, std::string> local_tip(git_repository* repo, std::string_view branch) {
  auto missing = [&] { return std::unexpected(fmt::format("no such branch: {}", branch)); };
  // c_str() ends at the first NUL, so a name such as "main" followed by NUL and more text would
  // otherwise find the branch "main".
  if (util::has_nul(branch)) return missing();
  git_reference* raw = nullptr;
  if (git_branch_lookup(&raw, repo, std::string(branch).c_str(), GIT_BRANCH_LOCAL) != 0) return missing();
  Reference ref(raw);
  // The target is null for a symbolic reference, which is why such a branch ends as missing too.
  const git_oid* id = git_reference_target(ref.get());
  if (!id) return missing();
  return *id;
}

// The commit a reference points at directly; nothing when it is missing,
// symbolic or points at something else.
std::optional<git_oid> direct_commit(git_repository* repo, const std::string& name) {
  if (util::has_nul(name)) return std::nullopt;
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo, name.c_str()) != 0) return std::nullopt;
  Reference ref(raw);
  const git_oid* id = git_reference_target(ref.get());
  if (!id) return std::nullopt;
  git_commit* c = nullptr;
  // Looked up only to prove that the id names a commit; the object is freed at once because
  // callers need just the id.
  if (git_commit_lookup(&c, repo, id) != 0) return std::nullopt;
  git_commit_free(c);
  return *id;
}

// Direct targets of every reference matching `glob`. Strict: an unreadable
// reference fails the listing; otherwise it is skipped.
std::expected<std::vector<git_oid>, std::string> glob_targets(git_repository* repo, const std::string& glob,
                                                              bool strict) {
  // A pattern holding a NUL would be cut short and match other references, so it counts as
  // matching nothing.
  if (util::has_nul(glob)) return std::vector<git_oid>{};
  auto refs = list_references(repo, glob.c_str());
  if (!refs) return std::unexpected(git::git_error(refs.error()));
  std::vector<git_oid> out;
  int failures = 0;
  for (auto& step : *refs) {
    if (!step) {
      if (strict) return std::unexpected(git::git_error(step.error()));
      // Failures are counted over the whole listing, not in a row. At the 1000th the listing stops
      // and returns the targets gathered so far, still as a success.
      if (++failures == 1000) break;
      continue;
    }
    if (const git_oid* id = git_reference_target(step->get())) out.push_back(*id);
  }
  return out;
}

// Prepares a walk that starts at `tip` and leaves out each hidden commit together with all its
// ancestors. With history A-B-C-D, tip D and B hidden, the walk yields C and D. An empty `hidden`
// gives the whole history of `tip`.
std::expected<Revwalk, std::string> walk_from(git_repository* repo, const git_oid& tip,
                                              const std::vector<git_oid>& hidden) {
  git_revwalk* raw = nullptr;
  if (int rc = git_revwalk_new(&raw, repo); rc != 0) return std::unexpected(git::git_error(rc));
  Revwalk walk(raw);
  if (int rc = git_revwalk_push(walk.get(), &tip); rc != 0) return std::unexpected(git::git_error(rc));
  for (const auto& id : hidden)
    if (int rc = git_revwalk_hide(walk.get(), &id); rc != 0) return std::unexpected(git::git_error(rc));
  return walk;
}

// Every commit of the walk, in the library's order; a failing step fails.
std::expected<std::vector<git_oid>, std::string> walked(git_revwalk* walk) {
  std::vector<git_oid> ids;
  git_oid id;
  for (;;) {
    int rc = git_revwalk_next(&id, walk);
    // GIT_ITEROVER is the normal end of the walk, so it has to be told apart from the other
    // nonzero codes, which are errors.
    if (rc == GIT_ITEROVER) break;
    if (rc != 0) return std::unexpected(git::git_error(rc));
    ids.push_back(id);
  }
  return ids;
}

// The commits a push of `tip` carries: those no known remote tip reaches
// (the tracking branch's, or else every remote-tracking reference's).
std::expected<std::vector<git_oid>, std::string> to_push(git_repository* repo, const git_oid& tip,
                                                         const std::optional<git_oid>& known) {
  std::vector<git_oid> hidden;
  if (known) {
    hidden.push_back(*known);
  } else {
    // With no tracking reference the branch counts as new there, and commits already on any
    // remote-tracking reference are not counted. The listing is strict because a skipped reference
    // would silently make the count too high.
    auto all = glob_targets(repo, "refs/remotes/*", true);
    if (!all) return std::unexpected(all.error());
    hidden = std::move(*all);
  }
  auto walk = walk_from(repo, tip, hidden);
  if (!walk) return std::unexpected(walk.error());
  return walked(walk->get());
}

std::expected<Remote, std::string> find_remote(git_repository* repo, std::string_view name) {
  git_remote* raw = nullptr;
  // The NUL test comes first so that a cut-off name never reaches the lookup; both cases end in
  // the same message.
  if (util::has_nul(name) || git_remote_lookup(&raw, repo, std::string(name).c_str()) != 0)
    return std::unexpected(fmt::format("no remote named {}", name));
  return Remote(raw);
}

// The status the server gave for the pushed reference, if any.
struct Rejection {
  std::optional<std::string> status;
};

// The library calls this for each pushed reference with a null status when the server accepted it,
// so `status` stays empty on success. It returns 0 even for a refusal: the caller reads the stored
// text afterwards and words the message itself.
int on_push_update(const char* /*refname*/, const char* status, void* payload) {
  auto* cell = static_cast<Rejection*>(RemoteCallbacks::extra(payload));
  if (cell && status) cell->status = status;
  return 0;
}

// What one connection needs while it runs. The callbacks hold a pointer to `rejection`, so an
// object must stay at one address once push_callbacks has wired it, and must outlive the remote's
// use of the callbacks.
struct Pushing {
  RemoteCallbacks callbacks;
  ChangeCell cell;
  Rejection rejection;
};

std::unique_ptr<Pushing> push_callbacks(const RemoteAccess& access) {
  auto [callbacks, cell] = auth_callbacks(access);
  // Allocated on the heap before set_extra takes the address of `rejection`; returning the struct
  // by value could move it and leave that pointer dangling.
  auto p = std::unique_ptr<Pushing>(new Pushing{std::move(callbacks), std::move(cell), {}});
  p->callbacks.raw().push_update_reference = on_push_update;
  p->callbacks.set_extra(&p->rejection);
  return p;
}

// Connects for pushing, unless connected already, and lists the server's
// references; 0 or the library's code, with its message alone in `message`.
int server_heads(git_remote* remote, Pushing& p, std::span<const git_remote_head*>& heads, std::string& message) {
  // The callbacks are handed over at connect time because authentication happens there. The
  // connection is left open so that push_one can reuse it, and the caller must disconnect when it
  // sends nothing.
  int rc = git_remote_connected(remote)
               ? 0
               : git_remote_connect(remote, GIT_DIRECTION_PUSH, &p.callbacks.raw(), nullptr, nullptr);
  const git_remote_head** list = nullptr;
  size_t n = 0;
  if (rc == 0) rc = git_remote_ls(&list, &n, remote);
  if (rc != 0) {
    message = p.callbacks.message_text(rc);
    return rc;
  }
  // The span only borrows an array owned by the remote, so it must not be used after the remote is
  // freed or connected again. On failure `heads` is left as the caller passed it.
  heads = {list, n};
  return 0;
}

// Pushes one refspec over the connection (made now when there is none); 0 or
// the library's code, with its message alone in `message`. Only the upload:
// the library's own update of the tips would log "update by push", so the
// callers move the tracking references themselves.
int push_one(git_remote* remote, Pushing& p, const std::string& refspec, std::string& message) {
  git_push_options opts;
  git_push_options_init(&opts, GIT_PUSH_OPTIONS_VERSION);
  opts.callbacks = p.callbacks.raw();
  // git_strarray wants a mutable char pointer although the text is only read. `specs` borrows from
  // `refspec`, which therefore has to live until the upload returns.
  char* spec = const_cast<char*>(refspec.c_str());
  git_strarray specs{&spec, 1};
  int rc = git_remote_connected(remote)
               ? 0
               : git_remote_connect(remote, GIT_DIRECTION_PUSH, &opts.callbacks, nullptr, nullptr);
  // A 0 here means the exchange worked, not that the server took the reference: a refusal of that
  // one reference arrives through on_push_update.
  if (rc == 0) rc = git_remote_upload(remote, &specs, &opts);
  if (rc != 0) message = p.callbacks.message_text(rc);
  git_remote_disconnect(remote);
  return rc;
}

std::string short_of(const git_oid& id) { return short7(id); }

}  // namespace

// Opens the repository and compares the branch tip with the tracking reference as last fetched.
// For a tip at A-B-C and a tracking reference at A-D, `count` is 2 and `behind` is 1. Without a
// tracking reference `is_new` is true and `behind` stays 0. The returned `tip` has the form that
// push_branch compares with `approved_tip`.
std::expected<PushPlan, std::string> push_plan(std::string_view repo_path, std::string_view branch,
                                               std::string_view remote, std::string_view remote_branch) {
  auto repo = open_repo(repo_path);
  if (!repo) return std::unexpected(repo.error());
  auto tip = local_tip(repo->get(), branch);
  if (!tip) return std::unexpected(tip.error());
  auto known = direct_commit(repo->get(), fmt::format("refs/remotes/{}/{}", remote, remote_branch));
  auto ids = to_push(repo->get(), *tip, known);
  if (!ids) return std::unexpected(ids.error());

  PushPlan plan{std::string(branch), std::string(remote), std::string(remote_branch), oid_text(*tip), {}, 0, 0,
                !known.has_value()};
  plan.count = ids->size();
  // Only the first ten commits are looked up for their summaries; `count` has already been taken
  // from the full list, so 25 commits give ten lines and a count of 25.
  for (size_t i = 0; i < ids->size() && i < 10; ++i) {
    git_commit* raw = nullptr;
    if (int rc = git_commit_lookup(&raw, repo->get(), &(*ids)[i]); rc != 0) return std::unexpected(git::git_error(rc));
    Commit c(raw);
    plan.commits.push_back(fmt::format("{} {}", short_of((*ids)[i]), utf8_or_empty(git_commit_summary(c.get()))));
  }
  if (known) {
    size_t ahead = 0, behind = 0;
    if (int rc = git_graph_ahead_behind(&ahead, &behind, repo->get(), &*tip, &*known); rc != 0)
      return std::unexpected(git::git_error(rc));
    plan.behind = behind;
  }
  return plan;
}

// Works in two passes: the first walks the commits not reached by `known_tips` and collects each
// submodule path and commit they record, the second asks each submodule's own repository whether a
// remote-tracking reference reaches that commit. Both passes read local data only, so the answer
// is as fresh as the submodule's last fetch.
std::expected<void, std::string> guard_submodules(git_repository* repo, const git_oid& tip,
                                                  const std::vector<git_oid>& known_tips) {
  auto walk = walk_from(repo, tip, known_tips);
  if (!walk) return std::unexpected(walk.error());

  std::vector<std::pair<std::string, git_oid>> pairs;
  git_oid id;
  // A failing step is counted and the walk tried again; the limit of 1000 ends the loop if the
  // walk keeps failing.
  for (int failures = 0; failures < 1000;) {
    int rc = git_revwalk_next(&id, walk->get());
    if (rc == GIT_ITEROVER) break;
    if (rc != 0) {
      ++failures;
      continue;
    }
    git_commit* craw = nullptr;
    if (git_commit_lookup(&craw, repo, &id) != 0) continue;
    Commit commit(craw);
    git_tree* traw = nullptr;
    if (git_commit_tree(&traw, commit.get()) != 0) continue;
    Tree tree(traw);
    // Stays null for a root commit, and the diff then runs against an empty tree, so each
    // submodule in that commit counts as added. Other commits are compared with their first parent
    // only.
    Tree parent_tree;
    if (git_commit_parentcount(commit.get()) > 0) {
      git_commit* praw = nullptr;
      if (git_commit_parent(&praw, commit.get(), 0) != 0) continue;
      Commit parent(praw);
      git_tree* ptraw = nullptr;
      if (git_commit_tree(&ptraw, parent.get()) != 0) continue;
      parent_tree.reset(ptraw);
    }
    git_diff* draw = nullptr;
    if (git_diff_tree_to_tree(&draw, repo, parent_tree.get(), tree.get(), nullptr) != 0) continue;
    Diff diff(draw);
    for (size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
      const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
      // GIT_FILEMODE_COMMIT marks an entry that is a submodule's commit id rather than a file. The
      // test is on the new side, so a change that removes a submodule adds nothing to check.
      if (!d || d->new_file.mode != GIT_FILEMODE_COMMIT || !d->new_file.path) continue;
      std::string path = util::lossy_utf8(d->new_file.path);
      std::replace(path.begin(), path.end(), '\\', '/');
      // The same path may be recorded at several commits, and each is checked; only an exact
      // repeat of path and id is dropped.
      bool seen = std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) {
        return p.first == path && git_oid_equal(&p.second, &d->new_file.id);
      });
      if (!seen) pairs.emplace_back(path, d->new_file.id);
    }
  }

  for (const auto& [path, recorded] : pairs) {
    git_submodule* sraw = nullptr;
    // A recorded path that no longer resolves to a submodule, or whose repository can't be opened,
    // is passed over and does not block the push.
    if (util::has_nul(path) || git_submodule_lookup(&sraw, repo, path.c_str()) != 0) continue;
    Submodule sm(sraw);
    git_repository* rraw = nullptr;
    if (git_submodule_open(&rraw, sm.get()) != 0) continue;
    Repo sub(rraw);
    if (!attached(sub.get())) continue;
    auto tips = glob_targets(sub.get(), "refs/remotes/*", false);
    if (!tips) return std::unexpected(tips.error());
    bool on_server = std::any_of(tips->begin(), tips->end(), [&](const git_oid& t) {
      // Equality is tested separately because the library does not count a commit as its own
      // descendant. An error from the ancestry test is negative, not 1, so it counts as not on the
      // server.
      return git_oid_equal(&t, &recorded) || git_graph_descendant_of(sub.get(), &t, &recorded) == 1;
    });
    if (!on_server)
      return std::unexpected(fmt::format(
          "{} at {} isn't on its server yet: push it first (open it from Submodules), then push this. Nothing was "
          "pushed.",
          path, short_of(recorded)));
  }
  return {};
}

std::expected<equiv::Done, std::string> push_branch(std::string_view repo_path, std::string_view branch,
                                                    std::string_view remote, std::string_view remote_branch_in,
                                                    bool set_upstream, std::optional<std::string> approved_tip,
                                                    const RemoteAccess& access) {
  auto repo = open_repo(repo_path);
  if (!repo) return std::unexpected(repo.error());
  return push_branch(repo->get(), branch, remote, remote_branch_in, set_upstream, std::move(approved_tip), access);
}

// The order matters: the tip, name, remote and submodule checks run before any upload, LFS content
// goes before the commits that refer to it, and local references move only after the server has
// accepted the branch. `*tip` is read once; the count, the guard, the LFS step and the tracking
// reference all use that value.
std::expected<equiv::Done, std::string> push_branch(git_repository* repo, std::string_view branch,
                                                    std::string_view remote, std::string_view remote_branch_in,
                                                    bool set_upstream, std::optional<std::string> approved_tip,
                                                    const RemoteAccess& access) {
  const std::string prefix = equiv::ssh_prefix(access.ssh_key_path, access.use_agent);
  auto tip = local_tip(repo, branch);
  if (!tip) return std::unexpected(tip.error());
  // Compares full hex ids, so a commit added after approval stops the push. Without an
  // `approved_tip` the test is skipped.
  if (approved_tip && *approved_tip != oid_text(*tip))
    return std::unexpected(fmt::format("{} moved since this push was approved. Nothing was pushed.", branch));
  auto remote_branch = ref_name("branch", remote_branch_in);
  if (!remote_branch) return std::unexpected(remote_branch.error());
  auto found = find_remote(repo, remote);
  if (!found) return std::unexpected(found.error());

  const std::string tracking = fmt::format("{}/{}", remote, *remote_branch);
  const std::string tracking_ref = "refs/remotes/" + tracking;
  // Read before the upload, because the tracking reference is moved later and the count and the
  // final wording need its old position.
  auto known = direct_commit(repo, tracking_ref);
  auto ids = to_push(repo, *tip, known);
  if (!ids) return std::unexpected(ids.error());
  const uint64_t count = ids->size();

  std::vector<git_oid> known_tips;
  if (known) {
    known_tips.push_back(*known);
  } else if (auto all = glob_targets(repo, "refs/remotes/*", false)) {
    known_tips = std::move(*all);
  }
  if (auto guard = guard_submodules(repo, *tip, known_tips); !guard) return std::unexpected(guard.error());

  RemoteAccess asking = remembering(access);
  auto lfs_line = lfs_first(repo, remote, fmt::format("refs/heads/{}", branch), branch, *tip, asking);
  if (!lfs_line) return std::unexpected(lfs_line.error());

  auto p = push_callbacks(asking);
  std::string message;
  int rc = push_one(found->get(), *p, fmt::format("refs/heads/{}:refs/heads/{}", branch, *remote_branch), message);
  // Runs before `rc` is examined, so what the connection gathered is handed to known_hosts even
  // when the push failed. `access.known_hosts` must be set, since it is dereferenced here.
  take_decisions(p->cell, *access.known_hosts);
  if (rc != 0) {
    const std::string lower = util::to_lower(message);
    // The cause is recognised by the library's wording, in lower case. Text that matches neither
    // phrase falls through to the general "push failed" message, so a change in that wording loses
    // the advice to pull but not the error.
    if (lower.find("non-fastforward") != std::string::npos || lower.find("not present locally") != std::string::npos)
      return std::unexpected(fmt::format("{} refused: {} has commits {} doesn't — pull first. Nothing was pushed.",
                                         remote, tracking, branch));
    return std::unexpected("push failed: " + message);
  }
  if (p->rejection.status)
    return std::unexpected(
        fmt::format("{} refused {}: {}. Nothing was pushed.", remote, *remote_branch, *p->rejection.status));

  git_reference* moved = nullptr;
  // The 1 lets an existing tracking reference be overwritten, and "push" becomes its log entry.
  // This must come before the upstream step, which needs the remote-tracking branch to exist.
  if (int mrc = git_reference_create(&moved, repo, tracking_ref.c_str(), &*tip, 1, "push"); mrc != 0)
    return std::unexpected(git::git_error(mrc));
  git_reference_free(moved);
  if (set_upstream) {
    git_reference* braw = nullptr;
    if (int lrc = git_branch_lookup(&braw, repo, std::string(branch).c_str(), GIT_BRANCH_LOCAL); lrc != 0)
      return std::unexpected(git::git_error(lrc));
    Reference bref(braw);
    if (int urc = git_branch_set_upstream(bref.get(), tracking.c_str()); urc != 0)
      return std::unexpected(git::git_error(urc));
  }

  const std::string commits = plural(count, "commit");
  equiv::Done done;
  bool nothing = false;
  // The order of the cases decides the wording: a branch without a tracking reference is
  // "Published" even when `count` is 0, which happens when its commits are already on another
  // remote-tracking branch.
  if (!known) {
    done.message = fmt::format("Published {} to {} as {}: {}.", branch, remote, *remote_branch, commits);
  } else if (count == 0) {
    nothing = true;
    done.message = fmt::format("Nothing to push: {} already has {}.", tracking, branch);
  } else if (set_upstream) {
    done.message = fmt::format("{} now tracks {}; pushed {}.", branch, tracking, commits);
  } else {
    done.message = fmt::format("Pushed {} to {}.", commits, tracking);
  }
  std::vector<std::string> args{"push"};
  if (set_upstream) args.emplace_back("-u");
  args.emplace_back(remote);
  // Equal names give the short form: main to main is "main", while main to release is
  // "main:release".
  args.push_back(branch == *remote_branch ? std::string(branch) : fmt::format("{}:{}", branch, *remote_branch));
  if (*lfs_line) done.commands.push_back(**lfs_line);
  // The push line is left out only if no commits were due, LFS uploaded nothing and no upstream
  // was set. With `set_upstream` and a count of 0 it is still listed, because the branch's
  // configuration changed.
  if (!(nothing && !*lfs_line && !set_upstream)) done.commands.push_back(prefix + equiv::git(args));
  return done;
}

std::expected<std::pair<equiv::Done, std::string>, std::string> push_tag(std::string_view repo_path,
                                                                         std::string_view tag, std::string_view remote,
                                                                         const RemoteAccess& access) {
  auto repo = open_repo(repo_path);
  if (!repo) return std::unexpected(repo.error());
  return push_tag(repo->get(), tag, remote, access);
}

// Works with two ids: `tag_target`, compared with what the server holds under the same name, and
// `commit_id`, used for the submodule guard, the LFS step and the returned text. For a lightweight
// tag they are equal; for an annotated one they differ.
std::expected<std::pair<equiv::Done, std::string>, std::string> push_tag(git_repository* repo, std::string_view tag,
                                                                         std::string_view remote,
                                                                         const RemoteAccess& access) {
  const std::string prefix = equiv::ssh_prefix(access.ssh_key_path, access.use_agent);

  const std::string tag_ref = fmt::format("refs/tags/{}", tag);
  auto no_tag = [&] { return std::unexpected(fmt::format("no such tag: {}", tag)); };
  git_oid commit_id;
  git_oid tag_target;  // what the reference itself names: the tag object of an annotated tag
  {
    git_reference* raw = nullptr;
    if (util::has_nul(tag) || git_reference_lookup(&raw, repo, tag_ref.c_str()) != 0) return no_tag();
    Reference ref(raw);
    git_reference* rraw = nullptr;
    // Resolving follows a symbolic reference to a direct one, which is what makes the unchecked
    // dereference of its target valid on the next line.
    if (git_reference_resolve(&rraw, ref.get()) != 0) return no_tag();
    Reference resolved(rraw);
    tag_target = *git_reference_target(resolved.get());
    git_object* oraw = nullptr;
    // Peeling goes through tag objects to the commit. A tag on a tree or a blob has none and is
    // answered as "no such tag".
    if (git_reference_peel(&oraw, resolved.get(), GIT_OBJECT_COMMIT) != 0) return no_tag();
    Object obj(oraw);
    commit_id = *git_object_id(obj.get());
  }
  const std::string commit_text = oid_text(commit_id);

  RemoteAccess asking = remembering(access);
  // Only this remote's tracking references count as known here. If there are none, the guard goes
  // through the tag's whole history.
  auto mine = glob_targets(repo, fmt::format("refs/remotes/{}/*", remote), false);
  if (!mine) return std::unexpected(mine.error());
  if (auto guard = guard_submodules(repo, commit_id, *mine); !guard) return std::unexpected(guard.error());
  auto lfs_line = lfs_first(repo, remote, tag_ref, tag, commit_id, asking);
  if (!lfs_line) return std::unexpected(lfs_line.error());
  auto found = find_remote(repo, remote);
  if (!found) return std::unexpected(found.error());

  const std::string moved_tag =
      fmt::format("{} refused tag {}: it has a tag of that name on another commit. Nothing was pushed.", remote, tag);
  auto p = push_callbacks(asking);
  // The library checks only that an update fast-forwards, so it would move a
  // remote tag to a descendant: look at what the server has before sending.
  std::string message;
  std::span<const git_remote_head*> heads;
  int rc = server_heads(found->get(), *p, heads, message);
  bool elsewhere = false;
  for (const git_remote_head* h : heads)
    if (h->name && tag_ref == h->name && !git_oid_equal(&h->oid, &tag_target)) elsewhere = true;
  if (rc == 0 && !elsewhere) rc = push_one(found->get(), *p, fmt::format("{}:{}", tag_ref, tag_ref), message);
  // Needed when nothing was sent, as push_one closes the connection itself.
  git_remote_disconnect(found->get());
  take_decisions(p->cell, *access.known_hosts);
  if (elsewhere) return std::unexpected(moved_tag);
  if (rc != 0) {
    const std::string lower = util::to_lower(message);
    if (lower.find("non-fastforward") != std::string::npos || lower.find("already exists") != std::string::npos ||
        lower.find("not present locally") != std::string::npos)
      return std::unexpected(moved_tag);
    return std::unexpected("push failed: " + message);
  }
  if (p->rejection.status)
    return std::unexpected(
        fmt::format("{} refused tag {}: {}. Nothing was pushed.", remote, tag, *p->rejection.status));

  equiv::Done done{fmt::format("Pushed tag {} to {}.", tag, remote), {}};
  if (*lfs_line) done.commands.push_back(**lfs_line);
  done.commands.push_back(prefix + equiv::git({"push", std::string(remote), "tag", std::string(tag)}));
  return std::pair{std::move(done), commit_text};
}

std::expected<equiv::Done, std::string> delete_on_remote(std::string_view repo_path, std::string_view remote,
                                                         std::string_view kind, std::string_view name_in,
                                                         const RemoteAccess& access) {
  auto repo = open_repo(repo_path);
  if (!repo) return std::unexpected(repo.error());
  return delete_on_remote(repo->get(), remote, kind, name_in, access);
}

// Asks the server for its references first, so a name it doesn't have gets a clear answer and no
// push is sent. It uses `access` directly and needs neither the submodule guard nor the LFS step,
// as no commits are sent.
std::expected<equiv::Done, std::string> delete_on_remote(git_repository* repo, std::string_view remote,
                                                         std::string_view kind, std::string_view name_in,
                                                         const RemoteAccess& access) {
  const std::string prefix = equiv::ssh_prefix(access.ssh_key_path, access.use_agent);
  if (kind != "branch" && kind != "tag") return std::unexpected(fmt::format("can't delete a {} on a remote", kind));
  // The name comes from outside: one valid reference name, so that no pattern
  // or second refspec reaches the push.
  auto name = ref_name(kind, name_in);
  if (!name) return std::unexpected(name.error());
  const std::string target = fmt::format("{}{}", kind == "branch" ? "refs/heads/" : "refs/tags/", *name);
  auto found = find_remote(repo, remote);
  if (!found) return std::unexpected(found.error());

  auto p = push_callbacks(access);
  std::string message;
  std::span<const git_remote_head*> heads;
  int rc = server_heads(found->get(), *p, heads, message);
  const bool present =
      std::any_of(heads.begin(), heads.end(), [&](const git_remote_head* h) { return h->name && target == h->name; });
  // An empty source side asks the server to delete the target, as in ":refs/heads/old".
  if (rc == 0 && present) rc = push_one(found->get(), *p, ":" + target, message);
  git_remote_disconnect(found->get());
  take_decisions(p->cell, *access.known_hosts);
  // Checked before `present`: after a failed connection the list is empty, and the user would
  // otherwise be told that the name does not exist.
  if (rc != 0) return std::unexpected("delete failed: " + message);
  if (!present)
    return std::unexpected(
        fmt::format("{} has no {} {}: remote ref does not exist. Nothing was deleted.", remote, kind, *name));
  if (p->rejection.status)
    return std::unexpected(fmt::format("{} refused to delete {} {}: {}.", remote, kind, *name, *p->rejection.status));

  // Only branches have a remote-tracking reference to clear. A missing one is fine, while a failed
  // removal is returned as an error even though the server has already deleted the branch.
  if (kind == "branch") {
    git_reference* raw = nullptr;
    const std::string tracking = fmt::format("refs/remotes/{}/{}", remote, *name);
    if (git_reference_lookup(&raw, repo, tracking.c_str()) == 0) {
      Reference ref(raw);
      if (int drc = git_reference_delete(ref.get()); drc != 0) {
        (void)drc;
        return std::unexpected(git::git_message());
      }
    }
  }
  // The command spells a tag as refs/tags/name, so it can't be taken for a branch of the same
  // name.
  return equiv::Done{fmt::format("Deleted {} {} on {}.", kind, *name, remote),
                     {prefix + equiv::git({"push", std::string(remote), "--delete",
                                           kind == "branch" ? *name : fmt::format("refs/tags/{}", *name)})}};
}

}  // namespace git
