#pragma once
// Every commit the starting points reach, read on several threads at once:
// parents, tree and committer time only. Commits stored whole in a pack are
// inflated straight from the mapped pack (and their ids checked); the rest are
// read through the object database. The history walk then needs no object reads
// of its own, and the graph Tavrin keeps can be written from the same table.
#include <git2.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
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

class CommitTable {
 public:
  // The commit's number: numbers run from 0 to size() - 1.
  std::optional<uint32_t> find(const git_oid& id) const {
    auto it = index_.find(id);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }
  size_t size() const { return commits_.size(); }
  const ReadCommit& at(uint32_t n) const { return commits_[n]; }
  // The number of the commit's i-th parent.
  uint32_t parent(const ReadCommit& c, uint32_t i) const { return parents_[c.first_parent + i]; }

 private:
  friend class CommitReader;
  std::vector<ReadCommit> commits_;
  std::vector<uint32_t> parents_;
  std::unordered_map<git_oid, uint32_t, OidHash, OidEqual> index_;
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
