#pragma once
// Walking a repository's branches, each reference owned while it is visited.
#include <git2.h>

#include <cstddef>
#include <expected>
#include <iterator>

#include "git/handle.hpp"

namespace git {

// One branch of a walk.
struct Branch {
  Reference ref;
  git_branch_t type = GIT_BRANCH_LOCAL;
  // The short name ("main", "origin/main"); null when libgit2 gives none.
  const char* name() const;
};

// The branches of one kind, in libgit2's order, walked once. Each step is a
// branch or the libgit2 code of a step that failed, and the walk goes on after
// a failed step, so that each caller fails, skips or stops as it needs:
//   for (auto& step : *list) {
//     if (!step) return std::unexpected(util::git_error(step.error()));
//     ...
//   }
// The reference of a step is freed when the walk moves on.
class BranchList {
 public:
  using Step = std::expected<Branch, int>;

  class iterator {
   public:
    using value_type = Step;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(BranchList* list) : list_(list) {}
    Step& operator*() const { return list_->step_; }
    Step* operator->() const { return &list_->step_; }
    iterator& operator++() {
      list_->advance();
      return *this;
    }
    void operator++(int) { list_->advance(); }
    bool operator==(std::default_sentinel_t) const { return list_->done_; }

   private:
    BranchList* list_ = nullptr;
  };

  explicit BranchList(BranchIterator it) : it_(std::move(it)) {}

  iterator begin() {
    advance();
    return iterator(this);
  }
  std::default_sentinel_t end() const { return {}; }

 private:
  void advance();

  BranchIterator it_;
  Step step_;
  bool done_ = false;
};

// The branches of `kind`; fails with the libgit2 code when they cannot be listed
// (libgit2's last error is still that failure's).
std::expected<BranchList, int> list_branches(git_repository* repo, git_branch_t kind);

}  // namespace git
