/*
 * Pulls by fetching and then fast-forwarding; a branch that has diverged is refused, not merged. A
 * pull has two halves: the fetching half reads from the configuration what the branches track and
 * fetches those remotes, and the forwarding half moves the local branches through fast_forward_to.
 * Only plain values, the targets and command lines, pass between them, so each half can run on its
 * own repository handle. The fetch must come first, because fast_forward_to uses no network and
 * compares against the remote-tracking reference as it stands locally.
 */
#include "git/remote/pull.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "git/core/attach.hpp"
#include "git/core/branch_list.hpp"
#include "git/change/checkout.hpp"
#include "git/core/index_lock.hpp"
#include "git/remote/fetch.hpp"
#include "git/core/repo.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"
#include "worktrees/worktrees.hpp"

namespace git {

namespace {

// Ends the refusals that come after a successful fetch. shortened matches this exact text, leading
// space included, so the messages and the stripping have to share the constant.
constexpr std::string_view kFetchedNothingElse = " Fetched; nothing else changed.";

// The folder the handle was opened at: its working folder, or its Git folder when bare.
std::string folder_of(git_repository* repo) {
  const char* wd = git_repository_workdir(repo);
  return util::lossy_utf8(wd ? wd : git_repository_path(repo));
}

std::optional<std::string> find_holder(git_repository* repo, const std::string& branch) {
  auto lookup = holder_lookup().get();
  return lookup ? lookup(folder_of(repo), branch) : worktrees::holder_of(repo, branch);
}

// Whether `holder` is the working folder of `repo` itself.
bool own_folder(git_repository* repo, const std::string& holder) {
  const char* wd = git_repository_workdir(repo);
  std::error_code ec;
  // The overload with an error_code returns false instead of throwing when a path can't be
  // examined; the holder is then opened as if it were another worktree.
  return wd && std::filesystem::equivalent(std::filesystem::path(holder), std::filesystem::path(wd), ec);
}

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Finds a local branch that points straight at an object. A symbolic one counts as missing, so
// callers can dereference the target without a check. A NUL is refused because c_str() would cut
// the name there and could find a different branch.
std::optional<Reference> local_branch(git_repository* repo, const std::string& name) {
  if (util::has_nul(name)) return std::nullopt;
  git_reference* raw = nullptr;
  if (git_branch_lookup(&raw, repo, name.c_str(), GIT_BRANCH_LOCAL) != 0) return std::nullopt;
  Reference ref(raw);
  if (!git_reference_target(ref.get())) return std::nullopt;
  return ref;
}

// One configuration value; nothing when it is not set.
std::expected<std::optional<std::string>, std::string> config_value(git_config* cfg, const std::string& key) {
  // Only a key that isn't set becomes an empty optional. Other errors are passed on, so an
  // unreadable configuration isn't taken for a branch that tracks nothing.
  Buf buf;
  int rc = git_config_get_string_buf(&buf, cfg, key.c_str());
  if (rc == GIT_ENOTFOUND) return std::nullopt;
  if (rc != 0) return fail(git::git_error(rc));
  return std::string(buf.buf.ptr ? buf.buf.ptr : "");
}

// A branch tracks a remote branch when both its remote (other than ".", which
// names this repository) and its merge value are set.
std::expected<std::optional<PullTarget>, std::string> tracking_of(git_config* cfg, const std::string& branch) {
  auto remote = config_value(cfg, "branch." + branch + ".remote");
  if (!remote) return fail(remote.error());
  auto merge = config_value(cfg, "branch." + branch + ".merge");
  if (!merge) return fail(merge.error());
  if (!*remote || **remote == "." || !*merge) return std::nullopt;
  // With remote origin, refs/heads/topic becomes the tracking name origin/topic. The view points
  // into `merge`, which lives until the return.
  std::string_view remote_branch = **merge;
  if (remote_branch.starts_with("refs/heads/")) remote_branch.remove_prefix(11);
  return PullTarget{branch, **remote, fmt::format("{}/{}", **remote, remote_branch)};
}

std::expected<Config, std::string> config_of(git_repository* repo) {
  git_config* raw = nullptr;
  if (int rc = git_repository_config(&raw, repo); rc != 0) return fail(git::git_error(rc));
  return Config(raw);
}

std::expected<Commit, std::string> commit_at(git_repository* repo, const git_oid& id) {
  git_commit* raw = nullptr;
  if (int rc = git_commit_lookup(&raw, repo, &id); rc != 0) return fail(git::git_error(rc));
  return Commit(raw);
}

// Puts `from`'s tree back after a checkout of `to` whose branch did not move:
// a safe checkout measured against `to`, so the files the pull wrote count as
// clean and whatever else the user had is kept.
void check_out_again(git_repository* repo, git_commit* from, git_commit* to) {
  Tree baseline;
  git_tree* raw = nullptr;
  if (git_commit_tree(&raw, to) == 0) baseline.reset(raw);
  git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
  opts.checkout_strategy = GIT_CHECKOUT_SAFE;
  opts.baseline = baseline.get();
  // Best effort: the result is dropped, and the caller reports the error that made the undo
  // necessary.
  git_checkout_tree(repo, reinterpret_cast<const git_object*>(from), &opts);
}

// Makes a failure fit inside a list: "origin/x isn't on the server any more. Fetched; nothing else
// changed." becomes "origin/x isn't on the server any more". forward_all adds the separators and
// the final full stop.
std::string shortened(std::string message) {
  while (message.ends_with(kFetchedNothingElse)) message.resize(message.size() - kFetchedNothingElse.size());
  while (message.ends_with('.')) message.pop_back();
  return message;
}

}  // namespace

util::Seam<HolderLookup>& holder_lookup() {
  static util::Seam<HolderLookup> seam;
  return seam;
}

std::expected<FastForward, std::string> fast_forward_to(const std::string& repo_path, const std::string& branch,
                                                        const std::string& tracking) {
  auto opened = open_repo(repo_path);
  if (!opened) return fail(opened.error());
  return fast_forward_to(opened->get(), branch, tracking);
}

std::expected<FastForward, std::string> fast_forward_to(git_repository* repo, const std::string& branch,
                                                        const std::string& tracking) {
  auto ref = local_branch(repo, branch);
  if (!ref) return fail(fmt::format("no such branch: {}", branch));
  const git_oid local = *git_reference_target(ref->get());

  const std::string gone = fmt::format("{} isn't on the server any more.{}", tracking, kFetchedNothingElse);
  const std::string remote_ref = "refs/remotes/" + tracking;
  git_reference* raw = nullptr;
  if (util::has_nul(remote_ref) || git_reference_lookup(&raw, repo, remote_ref.c_str()) != 0) return fail(gone);
  Reference remote_tracking(raw);
  const git_oid* remote_target = git_reference_target(remote_tracking.get());
  if (!remote_target) return fail(gone);
  const git_oid remote = *remote_target;

  // Equal tips, or a local branch that already contains the remote tip, leave nothing to pull.
  // libgit2 doesn't count a commit as its own descendant, hence the separate test for equality.
  if (git_oid_equal(&local, &remote) || git_graph_descendant_of(repo, &local, &remote) == 1) return FastForward{};

  size_t gain = 0, lacking = 0;
  // The remote tip is passed as the ahead side, so `gain` is what the branch will receive. With
  // three new commits on the server and none here, gain is 3 and lacking 0; one commit of its own
  // on the local branch makes lacking 1, and the pull is refused below.
  if (int rc = git_graph_ahead_behind(&gain, &lacking, repo, &remote, &local); rc != 0) return fail(git::git_error(rc));
  if (git_graph_descendant_of(repo, &remote, &local) != 1) {
    // `lacking` counts the commits here that the server lacks.
    return fail(
        fmt::format("{} and {} have diverged ({} here, {} there): that needs a merge, which isn't built "
                    "yet.{}",
                    branch, tracking, lacking, gain, kFetchedNothingElse));
  }

  const bool is_head = git_branch_is_head(ref->get()) == 1;
  std::optional<std::string> holder = find_holder(repo, branch);
  // Without the worktree list the HEAD branch is still held by this working
  // tree: moving only its reference would leave index and files behind, and
  // the next commit would quietly undo the pull.
  if (!holder && is_head) {
    if (const char* wd = git_repository_workdir(repo)) holder = worktrees::display(wd);
  }

  // The git command line equal to what follows, for the caller to report; the work itself goes
  // through libgit2. A branch held by a working tree needs a merge there so that index and files
  // follow, while one held by none needs only its reference moved.
  std::string command;
  if (is_head) {
    command = equiv::git({"merge", "--ff-only", tracking});
  } else if (holder) {
    std::string folder = *holder;
    std::replace(folder.begin(), folder.end(), '\\', '/');
    command = equiv::git({"-C", folder, "merge", "--ff-only", tracking});
  } else {
    command = equiv::git({"update-ref", "refs/heads/" + branch, remote_ref});
  }

  // The worktree holding the branch: this handle's own folder, or another
  // worktree opened for the checkout.
  Repo other;
  git_repository* held = nullptr;
  std::optional<IndexLock> lock;  // after `other`: released before it closes
  Commit target, before;
  if (holder) {
    if (own_folder(repo, *holder)) {
      held = repo;
    } else {
      auto wt = open_exact(std::filesystem::path(*holder));
      if (!wt) return fail(fmt::format("could not open {}: {}", util::quoted(*holder), wt.error()));
      other = std::move(*wt);
      held = other.get();
    }
    if (auto w = require_workdir(held); !w) return fail(w.error());
    // An unfinished merge or rebase belongs to one worktree, so the holder is asked, not the
    // handle the pull came in on.
    if (git_repository_state(held) != GIT_REPOSITORY_STATE_NONE)
      return fail("another operation (merge, rebase, …) is in progress");
    // Taken before any file changes and kept until after the reference has moved, so the lock
    // spans both steps.
    auto taken = IndexLock::take(held);
    if (!taken) return fail(taken.error());
    lock.emplace(std::move(*taken));
    // Both commits are loaded before the checkout, so a failed lookup can't strike halfway. They
    // come through `held` because libgit2 objects belong to the repository that loaded them, and
    // the checkout runs there.
    auto c = commit_at(held, remote);
    if (!c) return fail(c.error());
    target = std::move(*c);
    auto old = commit_at(held, local);
    if (!old) return fail(old.error());
    before = std::move(*old);
    // Files change before the branch does: if the checkout is refused, the branch still points at
    // its old commit.
    if (auto done = safe_checkout_tree(held, reinterpret_cast<const git_object*>(target.get()), "the pull"); !done)
      return fail(done.error());
  }

  git_reference* moved_raw = nullptr;
  // libgit2 writes only if the branch still has the target read at the top, so a commit made there
  // meanwhile makes this fail instead of being dropped from the branch.
  if (int rc = git_reference_set_target(&moved_raw, ref->get(), &remote, "pull: fast-forward"); rc != 0) {
    // The text is saved first, as the undo's own libgit2 calls could replace the error.
    std::string error = git::git_error(rc);
    if (held) check_out_again(held, before.get(), target.get());
    return fail(std::move(error));
  }
  Reference moved(moved_raw);
  if (lock) return finished(*lock, FastForward{gain, std::move(command)});
  return FastForward{gain, std::move(command)};
}

// Settles what the branch tracks before any network access, so a missing or untracked branch fails
// without a fetch. local_branch also refuses a NUL before the name goes into configuration keys.
std::expected<PullTarget, std::string> fetch_for_pull(git_repository* repo, const std::string& branch,
                                                      const RemoteAccess& access) {
  PullTarget target;
  {
    if (!local_branch(repo, branch)) return fail(fmt::format("no such branch: {}", branch));
    auto cfg = config_of(repo);
    if (!cfg) return fail(cfg.error());
    auto found = tracking_of(cfg->get(), branch);
    if (!found) return fail(found.error());
    if (!*found)
      return fail(fmt::format("{} doesn't track anything: publish it, or track a remote branch, first", branch));
    target = std::move(**found);
  }
  auto fetched = fetch_remote(repo, target.remote, access);
  if (!fetched) return fail(fetched.error());
  return target;
}

std::expected<equiv::Done, std::string> forward_pulled(git_repository* repo, const PullTarget& target,
                                                       const RemoteAccess& access) {
  const std::string prefix = equiv::ssh_prefix(access.ssh_key_path, access.use_agent);
  const std::string& branch = target.branch;
  // Read only to choose the command lines: for the HEAD branch one `git pull` covers fetch and
  // merge, while another branch needs the fetch plus the command fast_forward_to chose.
  bool is_head = false;
  {
    auto ref = local_branch(repo, branch);
    if (!ref) return fail(fmt::format("no such branch: {}", branch));
    is_head = git_branch_is_head(ref->get()) == 1;
  }
  const std::string fetch_line = prefix + equiv::git({"fetch", target.remote});
  const std::string pull_line = prefix + equiv::git({"pull", "--ff-only"});

  auto ff = fast_forward_to(repo, branch, target.tracking);
  if (!ff) return fail(ff.error());
  if (ff->up_to_date())
    return equiv::Done{fmt::format("Already up to date: {} has everything on {}.", branch, target.tracking),
                       {is_head ? pull_line : fetch_line}};
  equiv::Done done{
      fmt::format("Pulled {} into {} (fast-forward to {}).", plural(ff->gain, "commit"), branch, target.tracking), {}};
  if (is_head) {
    done.commands = {pull_line};
  } else {
    done.commands = {fetch_line, *ff->command};
  }
  return done;
}

std::expected<equiv::Done, std::string> pull_branch(const std::string& repo_path, const std::string& branch,
                                                    const RemoteAccess& access, const FirstLook& first) {
  auto fetching = open_repo(repo_path);
  if (!fetching) return fail(fetching.error());
  // `first` may be empty; when set, it sees the repository before the fetch changes anything.
  if (first) first(fetching->get());
  auto target = fetch_for_pull(fetching->get(), branch, access);
  // Closed before the result is checked, so the handle is gone on failure too. The target holds
  // its own strings and outlives it.
  fetching->reset();
  if (!target) return fail(target.error());
  auto forwarding = open_repo(repo_path);
  if (!forwarding) return fail(forwarding.error());
  return forward_pulled(forwarding->get(), *target, access);
}

// One unreadable branch or configuration value, or one failed fetch, fails the whole pull before
// any local branch moves; remotes already fetched stay fetched. Branches that track nothing are
// passed over.
std::expected<PullAll, std::string> fetch_for_pull_all(git_repository* repo, const RemoteAccess& access) {
  const std::string prefix = equiv::ssh_prefix(access.ssh_key_path, access.use_agent);
  PullAll all;
  {
    auto cfg = config_of(repo);
    if (!cfg) return fail(cfg.error());
    auto list = list_branches(repo, GIT_BRANCH_LOCAL);
    if (!list) return fail(git::git_error(list.error()));
    for (auto& step : *list) {
      if (!step) return fail(git::git_error(step.error()));
      const char* name = step->name();
      if (!name || !util::valid_utf8(name)) continue;
      auto found = tracking_of(cfg->get(), name);
      if (!found) return fail(found.error());
      if (!*found) continue;
      all.targets.push_back(std::move(**found));
    }
  }
  if (all.targets.empty()) return fail("no branch here tracks anything: publish one, or track a remote branch, first");
  auto order = [](const PullTarget& t) { return std::tie(t.branch, t.remote, t.tracking); };
  std::sort(all.targets.begin(), all.targets.end(),
            [&](const PullTarget& a, const PullTarget& b) { return order(a) < order(b); });
  std::vector<std::string> remotes;
  for (const auto& t : all.targets) remotes.push_back(t.remote);
  std::sort(remotes.begin(), remotes.end());
  // unique drops only neighbouring duplicates, hence the sort: main and dev both on origin give
  // one fetch.
  remotes.erase(std::unique(remotes.begin(), remotes.end()), remotes.end());

  for (const auto& remote : remotes) {
    auto fetched = fetch_remote(repo, remote, access);
    if (!fetched) return fail(fetched.error());
    all.commands.push_back(prefix + equiv::git({"fetch", remote}));
  }
  return all;
}

// Forwards the targets in turn; one that fails is noted and doesn't stop the rest. With dev
// gaining 1 commit and main 3, the message is "Pulled 2 branches: dev (1), main (3)."
equiv::Done forward_all(git_repository* repo, const PullAll& all) {
  equiv::Done done;
  done.commands = all.commands;
  std::vector<std::string> pulled, skipped;
  for (const auto& t : all.targets) {
    auto ff = fast_forward_to(repo, t.branch, t.tracking);
    if (!ff) {
      skipped.push_back(fmt::format("{}: {}", t.branch, shortened(ff.error())));
    } else if (!ff->up_to_date()) {
      pulled.push_back(fmt::format("{} ({})", t.branch, ff->gain));
      // The fetch lines were copied in first, so the commands stay in the order the work was done.
      done.commands.push_back(*ff->command);
    }
  }

  auto joined = [](const std::vector<std::string>& items, std::string_view by) {
    std::string out;
    for (const auto& s : items) out += (out.empty() ? "" : std::string(by)) + s;
    return out;
  };
  if (!pulled.empty())
    done.message =
        fmt::format("Pulled {} branch{}: {}.", pulled.size(), pulled.size() == 1 ? "" : "es", joined(pulled, ", "));
  else
    done.message = "Already up to date: no branch is behind what it tracks.";
  if (!skipped.empty()) done.message += fmt::format(" Skipped {}: {}.", skipped.size(), joined(skipped, "; "));
  return done;
}

std::expected<equiv::Done, std::string> pull_all_branches(const std::string& repo_path, const RemoteAccess& access,
                                                          const FirstLook& first) {
  auto fetching = open_repo(repo_path);
  if (!fetching) return fail(fetching.error());
  if (first) first(fetching->get());
  auto all = fetch_for_pull_all(fetching->get(), access);
  fetching->reset();
  if (!all) return fail(all.error());
  auto forwarding = open_repo(repo_path);
  if (!forwarding) return fail(forwarding.error());
  return forward_all(forwarding->get(), *all);
}

}  // namespace git
