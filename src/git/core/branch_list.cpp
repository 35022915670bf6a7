/*
 * Walks a repository's branches through libgit2's iterator and tells which one HEAD names.
 * next_branch is the step that BranchList is built on; read_branch_steps runs that walk once and
 * moves each reference into a local or a remote list that can be read repeatedly.
 */
#include "git/core/branch_list.hpp"

#include "git/core/git_error.hpp"

namespace git {

// The text belongs to the reference, so it must not be used after ref is freed.
const char* Branch::name() const {
  const char* n = nullptr;
  if (git_branch_name(&n, ref.get()) != 0) return nullptr;
  return n;
}

int next_branch(Branch& out, git_branch_iterator* it) {
  git_reference* raw = nullptr;
  git_branch_t type = GIT_BRANCH_LOCAL;
  int rc = git_branch_next(&raw, &type, it);
  // On the end of the walk or an error, out keeps what it held before.
  if (rc == 0) out = Branch{Reference(raw), type};
  return rc;
}

std::expected<BranchList, int> list_branches(git_repository* repo, git_branch_t kind) {
  git_branch_iterator* raw = nullptr;
  if (int rc = git_branch_iterator_new(&raw, repo, kind); rc != 0) return std::unexpected(rc);
  return BranchList(BranchIterator(raw));
}

const char* BranchSteps::Step::name() const {
  const char* n = nullptr;
  if (!ref || git_branch_name(&n, ref.get()) != 0) return nullptr;
  return n;
}

std::expected<BranchSteps, std::pair<int, std::string>> read_branch_steps(git_repository* repo) {
  auto list = list_branches(repo, GIT_BRANCH_ALL);
  if (!list) return std::unexpected(std::pair{list.error(), git_error(list.error())});
  BranchSteps out;
  for (auto& step : *list) {
    if (!step) {
      // Taken at once, since a later libgit2 call may replace the last error.
      const std::string text = git_error(step.error());
      out.local.push_back({Reference(), step.error(), text});
      out.remote.push_back({Reference(), step.error(), text});
      continue;
    }
    auto& to = step->type == GIT_BRANCH_LOCAL ? out.local : out.remote;
    to.push_back({std::move(step->ref), 0, {}});
  }
  return out;
}

std::optional<std::string> head_ref_name(git_repository* repo) {
  git_reference* raw = nullptr;
  if (git_repository_head(&raw, repo) != 0) return std::nullopt;
  Reference head(raw);
  return std::string(git_reference_name(head.get()));
}

// Full names are compared, so "refs/heads/x" never matches "refs/remotes/x". A detached HEAD
// yields the name "HEAD", which equals no branch, and an absent head matches none.
bool is_head_branch(const std::optional<std::string>& head, git_reference* branch) {
  return head && git_reference_is_branch(branch) && *head == git_reference_name(branch);
}

}  // namespace git
