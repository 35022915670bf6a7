#pragma once
// Walking a repository's references, each reference owned while it is visited.
#include <git2.h>

#include <cstddef>
#include <expected>
#include <iterator>
#include <utility>

#include "git/core/handle.hpp"

namespace git {

// One pass over a libgit2 iterator. Each step is an `Item` or the libgit2 code
// of a step that failed, and the walk goes on after a failed step, so that each
// caller fails, skips or stops as it needs:
//   for (auto& step : *list) {
//     if (!step) return std::unexpected(git::git_error(step.error()));
//     ...
//   }
// The reference of a step is freed when the walk moves on. `Next` fills an item
// and returns libgit2's code (GIT_ITEROVER at the end).
template <class Item, class Handle, auto Next>
class RefWalk {
 public:
  using Step = std::expected<Item, int>;

  class iterator {
   public:
    using value_type = Step;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(RefWalk* list) : list_(list) {}
    Step& operator*() const { return list_->step_; }
    Step* operator->() const { return &list_->step_; }
    iterator& operator++() {
      list_->advance();
      return *this;
    }
    void operator++(int) { list_->advance(); }
    bool operator==(std::default_sentinel_t) const { return list_->done_; }

   private:
    RefWalk* list_ = nullptr;
  };

  explicit RefWalk(Handle it) : it_(std::move(it)) {}

  iterator begin() {
    advance();
    return iterator(this);
  }
  std::default_sentinel_t end() const { return {}; }

 private:
  void advance() {
    // The reference before goes first: what libgit2 says of a failed step is
    // then still its last error when the caller reads it.
    step_ = Item{};
    if (done_) return;
    Item item{};
    int rc = Next(item, it_.get());
    if (rc == GIT_ITEROVER) {
      done_ = true;
    } else if (rc != 0) {
      step_ = std::unexpected(rc);
    } else {
      step_ = std::move(item);
    }
  }

  Handle it_;
  Step step_;
  bool done_ = false;
};

int next_reference(Reference& out, git_reference_iterator* it);

// Every reference of the repository (not HEAD), in libgit2's order.
using ReferenceList = RefWalk<Reference, ReferenceIterator, next_reference>;

// The references; fails with the libgit2 code when they cannot be listed
// (libgit2's last error is still that failure's).
[[nodiscard]] std::expected<ReferenceList, int> list_references(git_repository* repo);

// The references whose full name matches `glob` ("refs/remotes/*"). The glob is
// a C string: a caller holding outside text checks it for NUL bytes first.
[[nodiscard]] std::expected<ReferenceList, int> list_references(git_repository* repo, const char* glob);

}  // namespace git
