#pragma once
// Git's index protocol for every change of the index: index.lock is created
// exclusively before the index is read and stays until the new index has been
// renamed over the old one, so a concurrent Git program either waits for us or
// is refused, and never has its change silently undone (nor undoes ours).
//
// While the lock is held the repository handle works on a private copy of the
// index (`index.tavrin` beside it, with the original's times, so racily-clean
// entries stay racy); whatever libgit2 writes there is renamed over the index
// before the lock is released.
//
// The lock file itself records its holder (the file's device and inode, the
// process id, the process's start time, the boot id and the pid namespace), so
// that a lock left by a Tavrin process that was killed is cleared by the next
// change of any Tavrin process, and no other lock ever is. The record is made
// with the lock in one step and goes with it: none ever outlives its lock.
#include <git2.h>
#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>

#include "fsutil/fsutil.hpp"

namespace git {

class IndexLock {
 public:
  // Takes the lock of `repo`'s index and points `repo` at the private copy.
  // Refuses, changing nothing, when index.lock already exists, unless its
  // record names a Tavrin process that no longer runs: that lock and the copy
  // beside it are removed first (and logged). The lock must not outlive
  // `repo`: declare it after the handle.
  [[nodiscard]] static std::expected<IndexLock, std::string> take(git_repository* repo);

  IndexLock(IndexLock&& other) noexcept;
  IndexLock& operator=(IndexLock&&) = delete;
  IndexLock(const IndexLock&) = delete;
  IndexLock& operator=(const IndexLock&) = delete;
  // Releases like `finish`, with its failure only logged away: on the ways out
  // that already carry an error.
  ~IndexLock();

  // Puts the index in place if it was written, then releases the lock; the
  // handle reads the repository's own index again afterwards.
  [[nodiscard]] std::expected<void, std::string> finish();

  // The refusal for an index.lock found in place (its path, in the repository's Git folder).
  static std::string held_text(const std::string& lock_path);

 private:
  IndexLock() = default;
  bool written() const;
  void unlink_lock_if_ours() const;

  fsutil::Fd fd_;  // our index.lock, open only to recognise it
  std::string lock_path_;
  std::string index_path_;
  std::string copy_path_;
  bool copy_existed_ = false;
  ino_t copy_ino_ = 0;
  struct timespec copy_mtime_ {};
  off_t copy_size_ = 0;
  git_index* index_ = nullptr;
  git_repository* repo_ = nullptr;
};

// The refusal `IndexLock::take` gives while index.lock is in place, without
// taking it (a lock left by a Tavrin process that no longer runs is cleared
// as there): for a command whose first step runs before its own lock.
[[nodiscard]] std::expected<void, std::string> refuse_held_index(std::string_view repo_path);

// `value`, unless putting the written index in place fails: then that failure.
template <class T>
[[nodiscard]] std::expected<T, std::string> finished(IndexLock& lock, T value) {
  if (auto placed = lock.finish(); !placed) return std::unexpected(placed.error());
  return value;
}

}  // namespace git
