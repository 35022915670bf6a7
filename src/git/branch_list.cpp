#include "git/branch_list.hpp"

namespace git {

const char* Branch::name() const {
  const char* n = nullptr;
  if (git_branch_name(&n, ref.get()) != 0) return nullptr;
  return n;
}

void BranchList::advance() {
  // The reference before goes first: what libgit2 says of a failed step is
  // then still its last error when the caller reads it.
  step_ = Branch{};
  if (done_) return;
  git_reference* raw = nullptr;
  git_branch_t type = GIT_BRANCH_LOCAL;
  int rc = git_branch_next(&raw, &type, it_.get());
  if (rc == GIT_ITEROVER) {
    done_ = true;
  } else if (rc != 0) {
    step_ = std::unexpected(rc);
  } else {
    step_ = Branch{Reference(raw), type};
  }
}

std::expected<BranchList, int> list_branches(git_repository* repo, git_branch_t kind) {
  git_branch_iterator* raw = nullptr;
  if (int rc = git_branch_iterator_new(&raw, repo, kind); rc != 0) return std::unexpected(rc);
  return BranchList(BranchIterator(raw));
}

}  // namespace git
