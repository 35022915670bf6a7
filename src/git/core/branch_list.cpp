#include "git/core/branch_list.hpp"

namespace git {

const char* Branch::name() const {
  const char* n = nullptr;
  if (git_branch_name(&n, ref.get()) != 0) return nullptr;
  return n;
}

int next_branch(Branch& out, git_branch_iterator* it) {
  git_reference* raw = nullptr;
  git_branch_t type = GIT_BRANCH_LOCAL;
  int rc = git_branch_next(&raw, &type, it);
  if (rc == 0) out = Branch{Reference(raw), type};
  return rc;
}

std::expected<BranchList, int> list_branches(git_repository* repo, git_branch_t kind) {
  git_branch_iterator* raw = nullptr;
  if (int rc = git_branch_iterator_new(&raw, repo, kind); rc != 0) return std::unexpected(rc);
  return BranchList(BranchIterator(raw));
}

std::optional<std::string> head_ref_name(git_repository* repo) {
  git_reference* raw = nullptr;
  if (git_repository_head(&raw, repo) != 0) return std::nullopt;
  Reference head(raw);
  return std::string(git_reference_name(head.get()));
}

bool is_head_branch(const std::optional<std::string>& head, git_reference* branch) {
  return head && git_reference_is_branch(branch) && *head == git_reference_name(branch);
}

}  // namespace git
