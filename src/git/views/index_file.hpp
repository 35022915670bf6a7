#pragma once
// The index file read directly, for the quick answers of a clean tree: the
// tree the index would write, and whether every tracked file still stands
// exactly as the index recorded it. Whatever this reading cannot vouch for is
// left to the Git library.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fsutil/fsutil.hpp"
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

// One entry, read from the file where it stands (16 bytes: a large index
// costs little beside its file).
struct Entry {
  const unsigned char* raw = nullptr;
  const char* name = nullptr;  // NUL-terminated, in the file or in IndexFile::paths
  std::string_view path() const { return name; }
  uint16_t flags() const { return static_cast<uint16_t>(raw[60] << 8 | raw[61]); }  // stage, assume-unchanged
  // Skip-worktree, intent-to-add.
  uint16_t extended() const { return (flags() & 0x4000) ? static_cast<uint16_t>(raw[62] << 8 | raw[63]) : 0; }
  int stage() const { return (flags() >> 12) & 3; }
  StatData stat() const;
  uint32_t mode() const;
  const unsigned char* id() const { return raw + 40; }
};

struct IndexFile {
  fsutil::MappedFile file;
  std::string paths;  // the whole paths of a prefix-compressed index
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

// True when HEAD has a commit and the index, with no conflict, writes exactly
// its tree: then HEAD and the index differ in no path.
bool writes_head(git_repository* repo, const IndexFile& index);

// A folder below the open folder `root`, opened one component at a time
// following no link; none when any step fails.
fsutil::Fd open_below(int root, std::string_view rel);

// The threads a stat walk of `index` may take: one per 500 entries, as git's
// preloaded index chooses them, but on a small tree one per 200 up to four
// (none below 400 entries); at most 20, and no more than the machine has cores.
size_t stat_threads(const IndexFile& index);

// One stat per tracked file, by folder, on up to `threads` threads: the
// literal paths (a folder stands for everything below it) whose state the
// stat data cannot vouch for. A file that differs from its entry or is not
// plain, a name the index does not hold (untracked or ignored: a status
// decides), an entry that is gone, a folder that is something else now; every
// other path stands exactly as the index recorded it. Absent when the walk
// cannot be made, or more than `most` paths are in doubt. `meanwhile`, when
// given, runs once before this returns, on one of the walk's other threads
// where there is one (it must not touch the working tree).
std::optional<std::vector<std::string>> worktree_doubts(const IndexFile& index, const std::filesystem::path& workdir,
                                                        size_t threads, size_t most,
                                                        const std::function<void()>& meanwhile = {});

// True when every entry is plain, its file matches its stat data, and the
// working folder `workdir` holds nothing else (the Git folder at its top
// aside). A large tree is checked on up to `threads` threads, by folder.
bool worktree_matches(const IndexFile& index, const std::filesystem::path& workdir, size_t threads = 1);

}  // namespace git::index_file
