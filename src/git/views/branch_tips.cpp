/*
 * Turns the branch listing into labelled tips: each usable reference gives a RefLabel and a commit
 * id, and the whole is sorted at the end. An error in the listing or in a single step ends the
 * call with its text, without a partial result.
 */
#include "git/views/branch_tips.hpp"

#include <algorithm>

#include "git/core/branch_list.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace git {

std::expected<std::vector<BranchTip>, std::string> branch_tips(git_repository* repo) {
  auto list = list_branches(repo, GIT_BRANCH_ALL);
  if (!list) return std::unexpected(git::git_error(list.error()));
  std::vector<BranchTip> out;
  for (auto& step : *list) {
    if (!step) return std::unexpected(git::git_error(step.error()));
    git_reference* ref = step->ref.get();
    if (git_reference_type(ref) == GIT_REFERENCE_SYMBOLIC && git_reference_symbolic_target(ref)) continue;
    const char* name = git_reference_shorthand(ref);
    const git_oid* target = git_reference_target(ref);
    if (!name || !util::valid_utf8(name) || !target) continue;
    out.push_back({RefLabel{name, step->type == GIT_BRANCH_LOCAL ? RefKind::local : RefKind::remote}, *target});
  }
  // Stable, so labels that label_before ranks as equal keep the listing's order.
  std::stable_sort(out.begin(), out.end(),
                   [](const BranchTip& a, const BranchTip& b) { return label_before(a.label, b.label); });
  return out;
}

}  // namespace git
