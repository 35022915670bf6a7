/*
 * Collects the local and remote-tracking branches that point straight at an object, each with its
 * label and id, and returns them in label_before order; a failed libgit2 step drops the list and
 * returns the error text.
 */
#include "git/branch_tips.hpp"

#include <algorithm>

#include "util/git_error.hpp"
#include "util/text.hpp"

namespace git {

std::expected<std::vector<BranchTip>, std::string> branch_tips(git_repository* repo) {
  git_branch_iterator* raw = nullptr;
  int rc = git_branch_iterator_new(&raw, repo, GIT_BRANCH_ALL);
  if (rc != 0) return std::unexpected(util::git_error(rc));
  BranchIterator it(raw);
  std::vector<BranchTip> out;
  for (;;) {
    git_reference* ref_raw = nullptr;
    git_branch_t type;
    rc = git_branch_next(&ref_raw, &type, it.get());
    if (rc == GIT_ITEROVER) break;
    if (rc != 0) return std::unexpected(util::git_error(rc));
    Reference ref(ref_raw);
    // "origin/HEAD" is normally symbolic: it repeats another branch's tip, so listing it would
    // label that commit twice.
    if (git_reference_type(ref.get()) == GIT_REFERENCE_SYMBOLIC && git_reference_symbolic_target(ref.get())) continue;
    const char* name = git_reference_shorthand(ref.get());
    const git_oid* target = git_reference_target(ref.get());
    if (!name || !util::valid_utf8(name) || !target) continue;
    out.push_back({RefLabel{name, type == GIT_BRANCH_LOCAL ? RefKind::local : RefKind::remote}, *target});
  }
  // Labels that compare equal keep the order in which libgit2 gave them.
  std::stable_sort(out.begin(), out.end(),
                   [](const BranchTip& a, const BranchTip& b) { return label_before(a.label, b.label); });
  return out;
}

}  // namespace git
