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

#include "equiv/equiv.hpp"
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

// Fetches the branch's remote as fetch_remote does, then fast-forwards it.
[[nodiscard]] std::expected<equiv::Done, std::string> pull_branch(const std::string& repo_path, const std::string& branch,
                                                    const RemoteAccess& access);

// Fetches every remote that a local branch tracks, once each in name order,
// then fast-forwards every tracking branch it can; the others are skipped.
[[nodiscard]] std::expected<equiv::Done, std::string> pull_all_branches(const std::string& repo_path, const RemoteAccess& access);

// How the worktree holding a branch is found (repository path, branch):
// worktrees::holder_of unless a test put its own in force (util::Override).
using HolderLookup = std::function<std::optional<std::string>(std::string_view path, std::string_view branch)>;
util::Seam<HolderLookup>& holder_lookup();

}  // namespace git
