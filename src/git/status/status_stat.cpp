// Large trees checked against the index's stat data.
//
// Most files of a large tree stand exactly as the index recorded them. Their
// stat data is checked here on several threads without the Git library; only
// the slices where anything differs (or might: a racy timestamp, a submodule,
// a conflict, a flagged entry, any file the index does not hold) are handed to
// a status list, and the rest contribute only their staged changes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "diagnostics/diagnostics.hpp"
#include "fsutil/fsutil.hpp"
#include "git/status/status.hpp"
#include "git/status/status_count.hpp"
#include "git/core/status_list.hpp"
#include "git/views/index_file.hpp"

namespace git {

namespace counting {

namespace {

struct Tracked {
  std::string_view path;  // into the copy of all paths
  index_file::StatData stat;
  bool plain = false;  // a stat match proves the file unchanged
};

using index_file::open_below;

struct Folder {
  std::map<std::string, const Tracked*, std::less<>> files;
  std::map<std::string, std::string, std::less<>> subdirs;  // name -> relative path
};

// True when every file of the folder matches its entry and the folder holds
// nothing else.
bool folder_clean(fsutil::Fd fd_in, const std::string& rel, const std::map<std::string, Folder, std::less<>>& folders) {
  auto it = folders.find(rel);
  if (it == folders.end()) return false;
  const Folder& f = it->second;
  DIR* dir = ::fdopendir(fd_in.get());
  if (!dir) return false;
  fd_in.release();  // the folder stream owns it now
  std::unique_ptr<DIR, int (*)(DIR*)> owner(dir, ::closedir);
  size_t seen = 0;
  while (dirent* d = ::readdir(dir)) {
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    ++seen;
    if (auto file = f.files.find(name); file != f.files.end()) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          !index_file::same_stat(file->second->stat, st))
        return false;
    } else if (auto sub = f.subdirs.find(name); sub != f.subdirs.end()) {
      fsutil::Fd fd(::openat(::dirfd(dir), d->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd || !folder_clean(std::move(fd), sub->second, folders)) return false;
    } else {
      return false;  // untracked or ignored: the status list decides
    }
  }
  return seen == f.files.size() + f.subdirs.size();
}

bool slice_clean(int root, const std::string& slice, const std::vector<const Tracked*>& entries) {
  if (entries.empty()) return false;
  for (const Tracked* t : entries)
    if (!t->plain) return false;
  size_t cut = slice.rfind('/');
  std::string parent = cut == std::string::npos ? std::string() : slice.substr(0, cut);
  std::string leaf = cut == std::string::npos ? slice : slice.substr(cut + 1);
  if (entries.size() == 1 && entries[0]->path == slice) {
    fsutil::Fd dir(open_below(root, parent));
    if (!dir) return false;
    struct stat st {};
    return ::fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           index_file::same_stat(entries[0]->stat, st);
  }
  std::map<std::string, Folder, std::less<>> folders;
  folders[slice];
  std::string prefix = slice + "/";
  for (const Tracked* t : entries) {
    if (!t->path.starts_with(prefix)) return false;
    size_t last = t->path.rfind('/');
    std::string dir(t->path.substr(0, last));
    folders[dir].files.emplace(std::string(t->path.substr(last + 1)), t);
    // Every folder between the slice and the file is a subfolder of its parent.
    while (dir.size() > slice.size()) {
      size_t up = dir.rfind('/');
      std::string above = dir.substr(0, up);
      folders[above].subdirs.emplace(dir.substr(up + 1), dir);
      dir = std::move(above);
    }
  }
  fsutil::Fd fd = open_below(root, slice);
  if (!fd) return false;
  return folder_clean(std::move(fd), slice, folders);
}

// The slice among `slice_of` that holds `path`; slices are disjoint.
std::optional<size_t> slice_holding(const std::unordered_map<std::string, size_t>& slice_of, std::string_view path) {
  for (size_t cut = path.find('/');; cut = path.find('/', cut + 1)) {
    std::string_view head = cut == std::string_view::npos ? path : path.substr(0, cut);
    if (auto it = slice_of.find(std::string(head)); it != slice_of.end()) return it->second;
    if (cut == std::string_view::npos) return std::nullopt;
  }
}

bool index_time(const std::string& file, struct timespec& out) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  out = st.st_mtim;
  return true;
}

// The index, read while nobody rewrote it, and when it was written.
struct SteadyIndex {
  SplitBase base;
  struct timespec written {};
};

std::optional<SteadyIndex> steady_index(git_repository* repo) {
  std::string index_file = std::string(git_repository_path(repo)) + "index";
  struct timespec before {};
  SteadyIndex out;
  if (!index_time(index_file, before)) return std::nullopt;
  auto base = split_base(repo);
  if (!base || !index_time(index_file, out.written)) return std::nullopt;
  // Rewritten while it was read: the stat data cannot be trusted.
  if (before.tv_sec != out.written.tv_sec || before.tv_nsec != out.written.tv_nsec) return std::nullopt;
  out.base = std::move(*base);
  return out;
}

// Every index entry's stat data, copied so that the checks run without the
// index, and the entries of each slice.
struct TrackedTree {
  std::string paths;  // one buffer for every path; the entries point into it
  std::vector<Tracked> tracked;
  std::vector<std::vector<const Tracked*>> per_slice;
  bool gitlinks = false;
};

// Fills `out` (the caller's, as its entries point into its own buffer); false
// when an entry lies in no slice.
bool track_entries(git_index* index, const std::vector<Slice>& slices, const struct timespec& written,
                   TrackedTree& out) {
  std::unordered_map<std::string, size_t> slice_of;
  for (size_t i = 0; i < slices.size(); ++i) slice_of.emplace(slices[i].path, i);
  size_t total = git_index_entrycount(index);
  size_t bytes = 0;
  for (size_t i = 0; i < total; ++i) bytes += std::strlen(git_index_get_byindex(index, i)->path);
  out.paths.reserve(bytes);
  out.tracked.resize(total);
  out.per_slice.resize(slices.size());
  for (size_t i = 0; i < total; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    out.gitlinks = out.gitlinks || e->mode == GIT_FILEMODE_COMMIT;
    Tracked& t = out.tracked[i];
    size_t from = out.paths.size();
    out.paths.append(e->path);
    t.path = std::string_view(out.paths).substr(from);
    t.stat = {static_cast<uint32_t>(e->ctime.seconds),
              e->ctime.nanoseconds,
              static_cast<uint32_t>(e->mtime.seconds),
              e->mtime.nanoseconds,
              e->dev,
              e->ino,
              e->mode,
              e->uid,
              e->gid,
              e->file_size};
    // A timestamp in the second the index was written is racy: only the
    // content can tell.
    t.plain = GIT_INDEX_ENTRY_STAGE(e) == 0 && !(e->flags & GIT_INDEX_ENTRY_VALID) &&
              !(e->flags_extended & GIT_INDEX_ENTRY_EXTENDED_FLAGS) && e->mode != GIT_FILEMODE_COMMIT &&
              static_cast<int64_t>(e->mtime.seconds) < static_cast<int64_t>(written.tv_sec);
    auto at = slice_holding(slice_of, t.path);
    if (!at) return false;
    out.per_slice[*at].push_back(&t);
  }
  return true;
}

// Marks the slices whose files all stand exactly as the index has them, one
// group of slices to a thread.
struct SliceCheck {
  const std::vector<Slice>& slices;
  const std::vector<std::vector<const Tracked*>>& per_slice;
  std::string root_path;
  std::vector<std::vector<size_t>> groups;
  std::vector<char> clean;

  void run(const std::vector<size_t>& group) {
    fsutil::Fd root(::open(root_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return;
    for (size_t i : group) clean[i] = slice_clean(root.get(), slices[i].path, per_slice[i]) ? 1 : 0;
  }
};

// The slices the check could not vouch for, and how many index entries they hold.
struct Unsure {
  std::vector<std::string> paths;
  uint64_t weight = 0;
};

Unsure unsure_slices(const std::vector<Slice>& slices, const std::vector<std::vector<const Tracked*>>& per_slice,
                     const std::vector<char>& clean) {
  Unsure out;
  for (size_t i = 0; i < slices.size(); ++i) {
    if (clean[i]) continue;
    out.paths.push_back(slices[i].path);
    out.weight += per_slice[i].size();
  }
  return out;
}

}  // namespace

// The paths with a staged change.
std::expected<std::vector<std::string>, std::string> staged_paths(git_repository* repo, const SubmoduleHint& hint) {
  auto list = uncommitted_list(repo, GIT_STATUS_SHOW_INDEX_ONLY);
  if (!list) return std::unexpected(list.error());
  std::vector<std::string> staged;
  for (size_t i = 0, n = git_status_list_entrycount(list->get()); i < n; ++i) {
    const git_status_entry* e = git_status_byindex(list->get(), i);
    if (!e || e->status == GIT_STATUS_CURRENT || !e->head_to_index) continue;
    const git_diff_delta* d = e->head_to_index;
    // A gitlink of HEAD's tree that the index no longer holds as one.
    if (hint && (d->old_file.mode == GIT_FILEMODE_COMMIT || d->new_file.mode == GIT_FILEMODE_COMMIT)) hint();
    const char* p = d->new_file.path ? d->new_file.path : d->old_file.path;
    staged.emplace_back(p ? p : "");
  }
  return staged;
}

// Every path with a staged change is one entry; the working-tree side adds
// the paths of the doubtful slices that have no staged change.
std::expected<uint64_t, std::string> count_beyond_staged(git_repository* repo, const std::vector<std::string>& staged,
                                                         const std::vector<std::string>& unsure) {
  uint64_t count = staged.size();
  if (unsure.empty()) return count;
  std::unordered_set<std::string> staged_set(staged.begin(), staged.end());
  auto list = uncommitted_list(repo, GIT_STATUS_SHOW_WORKDIR_ONLY, &unsure);
  if (!list) return std::unexpected(list.error());
  for (size_t i = 0, n = git_status_list_entrycount(list->get()); i < n; ++i) {
    const git_status_entry* e = git_status_byindex(list->get(), i);
    if (!e || e->status == GIT_STATUS_CURRENT || !e->index_to_workdir) continue;
    const git_diff_delta* d = e->index_to_workdir;
    const char* p = d->old_file.path ? d->old_file.path : d->new_file.path;
    if (!staged_set.contains(p ? p : "")) ++count;
  }
  return count;
}

std::optional<std::expected<uint64_t, std::string>> count_by_stat(git_repository* repo, size_t parts,
                                                                  const SubmoduleHint& hint, bool nothing_staged) {
  auto index = steady_index(repo);
  if (!index) return std::nullopt;
  SplitBase& base = index->base;
  size_t total = git_index_entrycount(base.index.get());
  // Fine slices, so that a few changed files leave little to the status list.
  auto slices = slice_tree(repo, base, std::max<uint64_t>(64, total / 256));
  if (!slices) return std::nullopt;
  TrackedTree tree;
  if (!track_entries(base.index.get(), *slices, index->written, tree)) return std::nullopt;

  if (tree.gitlinks && hint) hint();

  SliceCheck check{*slices, tree.per_slice, base.workdir.string(), group_slices(*slices, parts),
                   std::vector<char>(slices->size(), 0)};
  std::expected<std::vector<std::string>, std::string> staged;
  {
    // Declared after everything the threads use, so it joins them first on any way out.
    std::vector<std::jthread> threads;
    try {
      for (const auto& g : check.groups) threads.push_back(diagnostics::spawn([&check, &g] { check.run(g); }));
    } catch (const std::system_error&) {
      return std::nullopt;
    }
    // Staged changes, meanwhile, on this thread: none when the index makes
    // HEAD's tree (whose gitlinks are then the index's).
    if (nothing_staged)
      staged = std::vector<std::string>{};
    else
      staged = staged_paths(repo, hint);
  }
  if (!staged) return std::unexpected(staged.error());

  Unsure unsure = unsure_slices(*slices, tree.per_slice, check.clean);
  // Much changed: reading it in parts side by side is faster.
  if (unsure.weight > total / 4) return std::nullopt;
  return count_beyond_staged(repo, *staged, unsure.paths);
}

}  // namespace counting

std::optional<std::expected<uint64_t, std::string>> changed_count_by_stat(git_repository* repo, size_t parts) {
  if (git_repository_is_bare(repo) || parts < 1) return std::nullopt;
  bool gitlinks = false;
  return counting::count_by_stat(repo, parts, {}, counting::index_matches_head(repo, gitlinks));
}

}  // namespace git
