#pragma once
// Every commit the starting points reach, read on several threads at once:
// parents, tree and committer time only. Commits stored whole in a pack are
// inflated straight from the mapped pack (and their ids checked); the rest are
// read through the object database. The history walk then needs no object reads
// of its own, and the graph Tavrin keeps can be written from the same table.
#include <git2.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git/core/repo.hpp"

namespace git {

struct ReadCommit {
  git_oid id;
  git_oid tree;
  int64_t time = 0;           // the committer's, as libgit2's walk orders by it
  uint32_t first_parent = 0;  // into the table's parent list
  uint32_t parent_count = 0;
  bool read = false;  // false: reached, but left to the Git library to read
};

// Ids to numbers by open addressing, seeded per process so that ids made to
// share their first bytes cannot pile up in one run of slots.
class IdNumbers {
 public:
  IdNumbers();
  void reserve(size_t n);
  // The id's number, and whether it was added with `value`.
  std::pair<uint32_t, bool> insert(const git_oid& id, uint32_t value);
  std::optional<uint32_t> find(const git_oid& id) const {
    if (slots_.empty()) return std::nullopt;
    for (size_t at = slot_of(id);; at = (at + 1) & mask_) {
      const Slot& s = slots_[at];
      if (s.value == kEmpty) return std::nullopt;
      if (std::memcmp(s.id.id, id.id, GIT_OID_SHA1_SIZE) == 0)
        return s.value == kGone ? std::nullopt : std::optional(s.value);
    }
  }
  // Every number n becomes to[n]; those that become kGone are no longer found.
  void renumber(const std::vector<uint32_t>& to);
  size_t size() const { return used_; }
  static constexpr uint32_t kGone = ~uint32_t(0) - 1;

 private:
  static constexpr uint32_t kEmpty = ~uint32_t(0);
  struct Slot {
    git_oid id;
    uint32_t value = kEmpty;
  };
  size_t slot_of(const git_oid& id) const {
    uint64_t h = 0;
    std::memcpy(&h, id.id, sizeof h);
    return size_t(((h ^ seed_) * 0x9E3779B97F4A7C15ull) >> shift_) & mask_;
  }
  void grow(size_t capacity);
  std::vector<Slot> slots_;
  size_t used_ = 0;    // ids found
  size_t filled_ = 0;  // slots taken, with those of ids no longer found
  size_t mask_ = 0;
  unsigned shift_ = 0;
  uint64_t seed_ = 0;
};

class CommitTable {
 public:
  // The commit's number: numbers run from 0 to size() - 1.
  std::optional<uint32_t> find(const git_oid& id) const { return index_.find(id); }
  size_t size() const { return commits_.size(); }
  const ReadCommit& at(uint32_t n) const { return commits_[n]; }
  // The number of the commit's i-th parent.
  uint32_t parent(const ReadCommit& c, uint32_t i) const { return parents_[c.first_parent + i]; }

 private:
  friend class CommitReader;
  friend class SweptReader;
  // The commit's number; a new one is added unread and its number queued.
  uint32_t number(const git_oid& id, std::vector<uint32_t>& queue);
  // What commit n holds, its parents numbered as above.
  void record(uint32_t n, const git_oid& tree, int64_t time, const std::vector<git_oid>& parents,
              std::vector<uint32_t>& queue);
  std::vector<ReadCommit> commits_;
  std::vector<uint32_t> parents_;
  IdNumbers index_;
};

// What `starts` reach, with `threads` readers (0: one per core, at most eight).
// A commit that is not in the plain form (tree, parents, author, committer with
// one time and zone), or that cannot be read, is in the table unread, and what
// only it reaches is not in it: the walk reads those through the Git library,
// which then says what is wrong with them as it always did.
// One commit at a time, read as read_commits reads them, for walks that
// need only a few commits of a long history.
class CommitParents {
 public:
  // None when the object database cannot be had.
  static std::unique_ptr<CommitParents> open(git_repository* repo);
  ~CommitParents();
  CommitParents(const CommitParents&) = delete;
  CommitParents& operator=(const CommitParents&) = delete;
  // The parents of a commit in the plain form, valid until the next call;
  // null for anything else or a commit that cannot be read.
  const std::vector<git_oid>* parents(const git_oid& id);

 private:
  CommitParents();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

[[nodiscard]] std::expected<CommitTable, std::string> read_commits(git_repository* repo,
                                                                   const std::vector<git_oid>& starts,
                                                                   unsigned threads = 0);

}  // namespace git
