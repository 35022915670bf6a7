/*
 * Opens libgit2 reference iterators, over everything or by glob, and wraps each in a walk that
 * later pulls its references through `next_reference`.
 */
#include "git/core/reference_list.hpp"

namespace git {

int next_reference(Reference& out, git_reference_iterator* it) {
  git_reference* raw = nullptr;
  int rc = git_reference_next(&raw, it);
  // On any other code, GIT_ITEROVER included, `out` keeps what it held.
  if (rc == 0) out.reset(raw);
  return rc;
}

std::expected<ReferenceList, int> list_references(git_repository* repo) {
  git_reference_iterator* raw = nullptr;
  if (int rc = git_reference_iterator_new(&raw, repo); rc != 0) return std::unexpected(rc);
  // No reference is read yet; the walk's begin() takes the first step.
  return ReferenceList(ReferenceIterator(raw));
}

std::expected<ReferenceList, int> list_references(git_repository* repo, const char* glob) {
  git_reference_iterator* raw = nullptr;
  if (int rc = git_reference_iterator_glob_new(&raw, repo, glob); rc != 0) return std::unexpected(rc);
  return ReferenceList(ReferenceIterator(raw));
}

}  // namespace git
