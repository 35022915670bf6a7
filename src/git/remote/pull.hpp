#pragma once
// Pulling by fetching and fast-forwarding only: a branch that has diverged
// from what it tracks is reported and left alone, and a checked-out branch
// moves only through a checkout that never overwrites local work.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "equiv/equiv.hpp"
#include "git/core/handle.hpp"
#include "git/remote/auth.hpp"
#include "hostkeys/known_hosts.hpp"
#include "util/seam.hpp"

namespace git {

// Up to date (no command: nothing moved) or moved by `gain` commits.
struct FastForward {
  uint64_t gain = 0;
  std::optional<std::string> command;
  bool up_to_date() const { return !command; }
  bool operator==(const FastForward&) const = default;
};

// Moves `branch` to refs/remotes/`tracking` when that is a fast-forward; no
// network. The worktree holding the branch is checked out first; the HEAD
// branch of a repository with a working tree always is.
[[nodiscard]] std::expected<FastForward, std::string> fast_forward_to(const std::string& repo_path,
                                                                      const std::string& branch,
                                                                      const std::string& tracking);
// The same on a handle open at the repository; when the branch is checked
// out in that handle's own folder, the checkout goes through it too.
[[nodiscard]] std::expected<FastForward, std::string> fast_forward_to(git_repository* repo, const std::string& branch,
                                                                      const std::string& tracking);

// A local branch and the remote-tracking branch it follows.
struct PullTarget {
  std::string branch;
  std::string remote;
  std::string tracking;  // "origin/main"
};

// A pull runs in two stages, each on a handle of its own: the fetch, then the
// fast-forward, which reads the references the fetch wrote.
// The fetch: the branch's remote, fetched as fetch_remote does.
[[nodiscard]] std::expected<PullTarget, std::string> fetch_for_pull(git_repository* repo, const std::string& branch,
                                                                    const RemoteAccess& access);
// The fast-forward of what was fetched, and its command lines.
[[nodiscard]] std::expected<equiv::Done, std::string> forward_pulled(git_repository* repo, const PullTarget& target,
                                                                     const RemoteAccess& access);
// Sees the fetch stage's handle before anything moves.
using FirstLook = std::function<void(git_repository* repo)>;

// Both stages, each on a handle opened at `repo_path`.
[[nodiscard]] std::expected<equiv::Done, std::string> pull_branch(const std::string& repo_path, const std::string& branch,
                                                    const RemoteAccess& access, const FirstLook& first = {});

// Every local branch that tracks a remote branch, in name order, with the
// fetch command line of each remote fetched.
struct PullAll {
  std::vector<PullTarget> targets;
  std::vector<std::string> commands;
};
// The fetch: every remote that a local branch tracks, once each in name order.
[[nodiscard]] std::expected<PullAll, std::string> fetch_for_pull_all(git_repository* repo, const RemoteAccess& access);
// The fast-forward of every tracking branch it can; the others are skipped.
equiv::Done forward_all(git_repository* repo, const PullAll& all);
// Both stages, each on a handle opened at `repo_path`.
[[nodiscard]] std::expected<equiv::Done, std::string> pull_all_branches(const std::string& repo_path,
                                                                        const RemoteAccess& access,
                                                                        const FirstLook& first = {});

// How the worktree holding a branch is found (the folder the repository was
// opened at, branch):
// worktrees::holder_of unless a test put its own in force (util::Override).
using HolderLookup = std::function<std::optional<std::string>(std::string_view path, std::string_view branch)>;
util::Seam<HolderLookup>& holder_lookup();

}  // namespace git
