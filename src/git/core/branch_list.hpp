#pragma once
// Walking a repository's branches, each reference owned while it is visited.
#include <git2.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "git/core/handle.hpp"
#include "git/core/reference_list.hpp"

namespace git {

// One branch of a walk.
struct Branch {
  Reference ref;
  git_branch_t type = GIT_BRANCH_LOCAL;
  // The short name ("main", "origin/main"); null when libgit2 gives none.
  const char* name() const;
};

int next_branch(Branch& out, git_branch_iterator* it);

// The branches of one kind, in libgit2's order, walked once: each step is a
// branch or the libgit2 code of a step that failed (see RefWalk).
using BranchList = RefWalk<Branch, BranchIterator, next_branch>;

// The branches of `kind`; fails with the libgit2 code when they cannot be listed
// (libgit2's last error is still that failure's).
[[nodiscard]] std::expected<BranchList, int> list_branches(git_repository* repo, git_branch_t kind);

// The local and the remote-tracking branches from one pass over the
// references, for readers that go through them more than once (each of
// libgit2's branch walks reads every reference). Each list keeps libgit2's
// order; a step that failed stands in both lists at its place, with the text
// libgit2 gave for it then.
struct BranchSteps {
  struct Step {
    Reference ref;  // null for a failed step
    int code = 0;
    std::string error;
    const char* name() const;
  };
  std::vector<Step> local, remote;
};

// Fails with the libgit2 code and its text when the branches cannot be listed.
[[nodiscard]] std::expected<BranchSteps, std::pair<int, std::string>> read_branch_steps(git_repository* repo);

// The full name of the branch HEAD resolves to, read once for many branches;
// none when HEAD does not resolve. A branch whose reference has this name is
// the one git_branch_is_head reports.
std::optional<std::string> head_ref_name(git_repository* repo);
bool is_head_branch(const std::optional<std::string>& head, git_reference* branch);

}  // namespace git
