#pragma once
// The index file read directly, for the quick answers of a clean tree: the
// tree the index would write, and whether every tracked file still stands
// exactly as the index recorded it. Whatever this reading cannot vouch for is
// left to the Git library.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/core/handle.hpp"

namespace git::index_file {

// What the index keeps of a file's stat data.
struct StatData {
  uint32_t ctime_s = 0, ctime_ns = 0, mtime_s = 0, mtime_ns = 0;
  uint32_t dev = 0, ino = 0, mode = 0, uid = 0, gid = 0, size = 0;
};

// True when `st` is exactly what the index recorded: mode, size, times,
// inode, device and owner.
bool same_stat(const StatData& recorded, const struct stat& st);

struct Entry {
  std::string_view path;  // into IndexFile::paths
  StatData stat;
  git_oid id{};
  uint16_t flags = 0;     // the stage and assume-unchanged bits
  uint16_t extended = 0;  // skip-worktree, intent-to-add
  int stage() const { return (flags >> 12) & 3; }
};

struct IndexFile {
  std::string paths;
  std::vector<Entry> entries;
  struct timespec written {};  // the file's modification time
};

// The index of the Git folder `git_dir`, read whole and checked; absent when
// it is missing, damaged, split, sparse, or carries an extension a reader must
// understand.
std::optional<IndexFile> read(const std::filesystem::path& git_dir);

// True when a matching stat proves the entry's file unchanged: stage 0, no
// flag that tells the library to look elsewhere, no submodule, and a
// modification time before the second the index was written.
bool plain(const IndexFile& index, const Entry& e);

// The id of the tree the index would write; absent when it holds a conflict,
// an entry added with intent only, or anything no tree can hold.
std::optional<git_oid> tree_id(const IndexFile& index);

// True when every entry is plain, its file matches its stat data, and the
// working folder `workdir` holds nothing else (the Git folder at its top
// aside).
bool worktree_matches(const IndexFile& index, const std::filesystem::path& workdir);

}  // namespace git::index_file
