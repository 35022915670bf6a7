/*
 * Resolves both ends of a merge into owned commit handles, or returns the reason as text for the
 * first check that fails. The repository state is looked at first, then the target branch, then
 * the source. merge_preview calls this before it compares the two commits. The checks on the
 * target come before the source is parsed, so a bad target is what gets reported when both are
 * wrong.
 */
#include "git/change/merge_ends.hpp"

#include <fmt/format.h>

#include "git/core/repo.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"
#include "worktrees/worktrees.hpp"

namespace git {

std::expected<MergeEnds, std::string> merge_ends(git_repository* repo, std::string_view path,
                                                 const std::optional<std::string>& target, std::string_view source) {
  if (git_repository_state(repo) != GIT_REPOSITORY_STATE_NONE)
    return std::unexpected(std::string("another operation (merge, rebase, …) is in progress"));

  auto head = head_of(repo);
  if (!head) return std::unexpected(head.error());
  if (!target && !head->branch)
    return std::unexpected(std::string("HEAD is detached: check out the branch to merge into first"));
  std::string name = target ? *target : *head->branch;

  git_reference* raw = nullptr;
  if (util::has_nul(name) || git_branch_lookup(&raw, repo, name.c_str(), GIT_BRANCH_LOCAL) != 0)
    return std::unexpected(fmt::format("no such branch: {}", name));
  Reference branch(raw);
  bool is_head = git_branch_is_head(branch.get()) == 1;

  // HEAD's own branch skips this lookup, since the merge then happens in this very worktree.
  if (!is_head) {
    auto elsewhere = worktrees::checked_out_elsewhere(std::filesystem::path(std::string(path)));
    if (auto it = elsewhere.find(name); it != elsewhere.end())
      return std::unexpected(fmt::format("{} is checked out in another worktree, {}: merge there", name, it->second));
  }

  git_object* peeled = nullptr;
  if (int rc = git_reference_peel(&peeled, branch.get(), GIT_OBJECT_COMMIT); rc != 0)
    return std::unexpected(git::git_error(rc));
  Commit target_commit(reinterpret_cast<git_commit*>(peeled));

  auto no_source = [&] { return std::unexpected(fmt::format("no such branch or commit: {}", source)); };
  // The library takes C strings, so an embedded NUL would cut the name short and resolve a
  // different revision.
  if (util::has_nul(source)) return no_source();
  std::string revision(source);
  git_object* obj = nullptr;
  if (git_revparse_single(&obj, repo, revision.c_str()) != 0) return no_source();
  Object o(obj);
  git_object* source_obj = nullptr;
  // Peeling turns an annotated tag into its commit; a revision that names a blob or tree ends in
  // the same refusal.
  if (git_object_peel(&source_obj, o.get(), GIT_OBJECT_COMMIT) != 0) return no_source();
  Commit source_commit(reinterpret_cast<git_commit*>(source_obj));

  return MergeEnds{std::move(name), std::move(target_commit), std::move(source_commit), is_head};
}

}  // namespace git
