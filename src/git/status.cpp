#include "git/status.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "diagnostics/diagnostics.hpp"
#include "git/branch_list.hpp"
#include "git/repo.hpp"
#include "git/submodules.hpp"
#include "fsutil/fsutil.hpp"
#include "util/git_error.hpp"
#include "util/text.hpp"

namespace git {

namespace fs = std::filesystem;

json::Json to_json(const RepoStatus& s) {
  json::Json j = json::Json::object();
  j["current_branch"] = json::opt(s.current_branch);
  j["upstream"] = json::opt(s.upstream);
  j["changed_files"] = s.changed_files;
  j["ahead"] = s.ahead;
  j["behind"] = s.behind;
  j["unpushed_branches"] = s.unpushed_branches;
  j["submodules_out"] = s.submodules_out;
  j["last_activity"] = json::opt(s.last_activity);
  j["worktrees"] = worktrees::to_json(s.worktrees);
  return j;
}

namespace {

constexpr std::string_view kLog = "tavrin_lib::git::status";

std::optional<std::string> utf8_or_null(const char* s) {
  if (!s || !util::valid_utf8(s)) return std::nullopt;
  return std::string(s);
}

// ---- Counting uncommitted paths ----

// One status list; `paths`, when given, are literal paths (a folder stands for
// everything below it).
std::expected<uint64_t, std::string> count_status(git_repository* repo, const std::vector<std::string>* paths) {
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  std::vector<char*> specs;
  if (paths) {
    if (paths->empty()) return 0;
    for (const auto& p : *paths) specs.push_back(const_cast<char*>(p.c_str()));
    opts.pathspec.strings = specs.data();
    opts.pathspec.count = specs.size();
    opts.flags |= GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH;
  }
  git_status_list* raw = nullptr;
  if (int rc = git_status_list_new(&raw, repo, &opts); rc != 0) return util::lib_error(rc);
  StatusList list(raw);
  uint64_t n = 0;
  size_t total = git_status_list_entrycount(list.get());
  for (size_t i = 0; i < total; ++i)
    if (const git_status_entry* e = git_status_byindex(list.get(), i); e && e->status != GIT_STATUS_CURRENT) ++n;
  return n;
}

// Names that mean exactly themselves as a literal path in every part of
// libgit2's path matching; anything else keeps the tree in one part.
bool plain_name(std::string_view n) {
  if (n.empty() || n == "." || n == "..") return false;
  if (n.front() == ' ' || n.back() == ' ') return false;
  for (char ch : n) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f || std::string_view("!#*?[]\\\"").find(ch) != std::string_view::npos) return false;
  }
  return true;
}

// A path prefix (a top-level name, or a folder below one) and how many index
// entries lie under it.
struct Slice {
  std::string path;
  uint64_t weight = 0;
};

// The names directly below `dir` ("" for the top) that any status path there
// can start with: from the index, HEAD's tree and the working folder. Absent
// when the folder cannot be split into literal paths without doubt.
std::optional<std::vector<Slice>> children_of(git_repository* repo, git_index* index, git_tree* head_tree,
                                              const fs::path& workdir, const std::string& dir) {
  std::string prefix = dir.empty() ? std::string() : dir + "/";
  std::map<std::string, uint64_t> names;

  if (!dir.empty()) {
    // A file, a submodule or a nested repository at that path is no folder to split.
    size_t at = 0;
    if (git_index_find(&at, index, dir.c_str()) == 0) return std::nullopt;
    std::error_code ec;
    auto st = fs::symlink_status(workdir / dir, ec);
    if (ec || st.type() != fs::file_type::directory) return std::nullopt;
    if (fs::exists(fs::symlink_status(workdir / dir / ".git", ec))) return std::nullopt;
  }

  size_t pos = 0;
  if (git_index_find_prefix(&pos, index, prefix.c_str()) == 0) {
    size_t total = git_index_entrycount(index);
    for (; pos < total; ++pos) {
      const git_index_entry* e = git_index_get_byindex(index, pos);
      std::string_view p = e->path;
      if (!p.starts_with(prefix)) break;
      p.remove_prefix(prefix.size());
      names[std::string(p.substr(0, p.find('/')))]++;
    }
  }

  if (head_tree) {
    Tree sub_owner;
    git_tree* tree = head_tree;
    if (!dir.empty()) {
      git_tree_entry* raw = nullptr;
      int rc = git_tree_entry_bypath(&raw, head_tree, dir.c_str());
      if (rc == 0) {
        TreeEntry entry(raw);
        if (git_tree_entry_type(entry.get()) != GIT_OBJECT_TREE) return std::nullopt;
        git_tree* sub = nullptr;
        if (git_tree_lookup(&sub, repo, git_tree_entry_id(entry.get())) != 0) return std::nullopt;
        sub_owner.reset(sub);
        tree = sub;
      } else if (rc == GIT_ENOTFOUND) {
        tree = nullptr;
      } else {
        return std::nullopt;
      }
    }
    if (tree) {
      for (size_t i = 0, n = git_tree_entrycount(tree); i < n; ++i)
        names.try_emplace(git_tree_entry_name(git_tree_entry_byindex(tree, i)), 0);
    }
  }

  std::error_code ec;
  fs::directory_iterator it(dir.empty() ? workdir : workdir / dir, ec);
  if (ec) return std::nullopt;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    std::string name = it->path().filename().string();
    if (dir.empty() && name == ".git") continue;
    names.try_emplace(std::move(name), 0);
  }
  if (ec) return std::nullopt;

  std::vector<Slice> out;
  for (auto& [name, weight] : names) {
    if (!plain_name(name)) return std::nullopt;
    out.push_back({prefix + name, weight});
  }
  return out;
}

// The repository's index with HEAD's tree, as far as a split needs them.
struct SplitBase {
  fs::path workdir;
  Index index;
  Tree head_tree;  // none while HEAD is unborn
};

std::optional<SplitBase> split_base(git_repository* repo) {
  const char* wd = git_repository_workdir(repo);
  if (!wd) return std::nullopt;
  SplitBase base;
  base.workdir = wd;
  git_index* raw_index = nullptr;
  if (git_repository_index(&raw_index, repo) != 0) return std::nullopt;
  base.index.reset(raw_index);
  // Case-insensitive matching would let one literal path match another's files.
  if (git_index_caps(base.index.get()) & GIT_INDEX_CAPABILITY_IGNORE_CASE) return std::nullopt;
  git_reference* head = nullptr;
  if (git_repository_head(&head, repo) == 0) {
    Reference h(head);
    git_object* tree = nullptr;
    if (git_reference_peel(&tree, h.get(), GIT_OBJECT_TREE) != 0) return std::nullopt;
    base.head_tree.reset(reinterpret_cast<git_tree*>(tree));
  } else if (!git_repository_head_unborn(repo)) {
    return std::nullopt;
  }
  return base;
}

// Literal paths that together cover every path of the tree exactly once, with
// folders much larger than `target` entries split into what they hold, a few
// levels down.
std::optional<std::vector<Slice>> slice_tree(git_repository* repo, SplitBase& base, uint64_t target) {
  auto top = children_of(repo, base.index.get(), base.head_tree.get(), base.workdir, "");
  if (!top) return std::nullopt;
  std::vector<Slice> slices = std::move(*top);
  for (int level = 0; level < 4; ++level) {
    std::vector<Slice> next;
    bool split_any = false;
    for (auto& s : slices) {
      std::optional<std::vector<Slice>> kids;
      if (s.weight > target) kids = children_of(repo, base.index.get(), base.head_tree.get(), base.workdir, s.path);
      if (kids && !kids->empty()) {
        split_any = true;
        for (auto& k : *kids) next.push_back(std::move(k));
      } else {
        next.push_back(std::move(s));
      }
    }
    slices = std::move(next);
    if (!split_any) break;
  }
  return slices;
}

// Indices of `slices` in `parts` groups of similar weight: largest first, each
// into the lightest group.
std::vector<std::vector<size_t>> group_slices(const std::vector<Slice>& slices, size_t parts) {
  std::vector<size_t> order(slices.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return slices[a].weight > slices[b].weight; });
  std::vector<std::vector<size_t>> groups(parts);
  std::vector<uint64_t> load(parts, 0);
  for (size_t i : order) {
    size_t g = static_cast<size_t>(std::min_element(load.begin(), load.end()) - load.begin());
    load[g] += slices[i].weight + 1;
    groups[g].push_back(i);
  }
  return groups;
}

// Literal paths in `parts` groups of similar size; absent when the tree must
// be read whole.
std::optional<std::vector<std::vector<std::string>>> split_tree(git_repository* repo, size_t parts) {
  auto base = split_base(repo);
  if (!base) return std::nullopt;
  uint64_t total = git_index_entrycount(base->index.get());
  auto slices = slice_tree(repo, *base, std::max<uint64_t>(1, total / (parts * 2)));
  if (!slices) return std::nullopt;
  std::vector<std::vector<std::string>> groups;
  for (const auto& g : group_slices(*slices, parts)) {
    std::vector<std::string> paths;
    for (size_t i : g) paths.push_back((*slices)[i].path);
    std::sort(paths.begin(), paths.end());
    groups.push_back(std::move(paths));
  }
  return groups;
}

// The other parts run on threads that open their own handle and read the
// index while this thread works out the split.
std::expected<uint64_t, std::string> count_in_parts(git_repository* repo, std::string_view path, size_t parts) {
  using Paths = std::optional<std::vector<std::string>>;
  struct Worker {
    std::promise<Paths> paths;
    std::expected<uint64_t, std::string> result = std::unexpected(std::string("the status read failed unexpectedly"));
    std::jthread thread;
  };
  std::vector<Worker> workers(parts - 1);
  std::string where(path);
  auto release = [&](const Paths& p) {
    for (auto& w : workers) {
      try {
        w.paths.set_value(p);
      } catch (const std::future_error&) {
        // already given
      }
    }
  };
  // However this ends, no worker is left waiting for its paths (the workers
  // join when they go, after this).
  struct Release {
    decltype(release)& free_all;
    ~Release() { free_all(std::nullopt); }
  } release_on_exit{release};

  try {
    for (auto& w : workers) {
      w.thread = diagnostics::spawn([&w, where, future = w.paths.get_future()]() mutable {
        auto own = open_repo(where);
        if (own) {
          git_index* warm = nullptr;
          if (git_repository_index(&warm, own->get()) == 0) git_index_free(warm);
        }
        Paths mine = future.get();
        if (!mine || mine->empty()) {
          w.result = 0;
          return;
        }
        if (!own) {
          w.result = std::unexpected(own.error());
          return;
        }
        w.result = count_status(own->get(), &*mine);
      });
    }
  } catch (const std::system_error& e) {
    diagnostics::warn(kLog, "reading the status in one part: {}", e.what());
    release(std::nullopt);
    return count_status(repo, nullptr);
  }

  auto groups = split_tree(repo, parts);
  if (!groups) {
    release(std::nullopt);
    return count_status(repo, nullptr);
  }
  for (size_t i = 1; i < parts; ++i) workers[i - 1].paths.set_value(std::move((*groups)[i]));
  auto first = count_status(repo, &(*groups)[0]);
  for (auto& w : workers)
    if (w.thread.joinable()) w.thread.join();
  if (!first) return first;
  uint64_t total = *first;
  for (auto& w : workers) {
    if (!w.result) return w.result;
    total += *w.result;
  }
  return total;
}

uint64_t submodules_out(const std::string& path);

// The submodule count of a status read, on its own thread, started only once
// the repository may have a submodule: the Git library lists submodules from
// the working tree's .gitmodules and from the submodule entries (gitlinks) of
// the index and of HEAD's tree, so a tree with none of these has none.
class SubmoduleRead {
 public:
  explicit SubmoduleRead(std::string path) : path_(std::move(path)) {}
  SubmoduleRead(const SubmoduleRead&) = delete;
  SubmoduleRead& operator=(const SubmoduleRead&) = delete;
  void start() {
    if (started_) return;
    started_ = true;
    try {
      thread_ = diagnostics::spawn([this] { out_ = submodules_out(path_); });
    } catch (const std::system_error& e) {
      diagnostics::warn(kLog, "reading the submodules after the status: {}", e.what());
    }
  }
  uint64_t result() {
    if (!started_) return 0;
    if (thread_.joinable()) thread_.join();
    else out_ = submodules_out(path_);
    return out_;
  }

 private:
  std::string path_;
  bool started_ = false;
  std::jthread thread_;
  uint64_t out_ = 0;
};

// ---- Large trees checked against the index's stat data ----
//
// Most files of a large tree stand exactly as the index recorded them. Their
// stat data is checked here on several threads without the Git library; only
// the slices where anything differs (or might: a racy timestamp, a submodule,
// a conflict, a flagged entry, any file the index does not hold) are handed to
// a status list, and the rest contribute only their staged changes.

struct Tracked {
  std::string_view path;  // into the copy of all paths
  git_index_time mtime{};
  git_index_time ctime{};
  uint32_t dev = 0, ino = 0, mode = 0, uid = 0, gid = 0, size = 0;
  bool plain = false;  // a stat match proves the file unchanged
};

bool same_stat(const Tracked& t, const struct stat& st) {
  uint32_t mode;
  if (S_ISREG(st.st_mode)) mode = (st.st_mode & S_IXUSR) ? 0100755u : 0100644u;
  else if (S_ISLNK(st.st_mode)) mode = 0120000u;
  else return false;
  return mode == t.mode && static_cast<uint32_t>(st.st_size) == t.size &&
         static_cast<int32_t>(st.st_mtim.tv_sec) == t.mtime.seconds &&
         static_cast<uint32_t>(st.st_mtim.tv_nsec) == t.mtime.nanoseconds &&
         static_cast<int32_t>(st.st_ctim.tv_sec) == t.ctime.seconds &&
         static_cast<uint32_t>(st.st_ctim.tv_nsec) == t.ctime.nanoseconds &&
         static_cast<uint32_t>(st.st_ino) == t.ino && static_cast<uint32_t>(st.st_dev) == t.dev &&
         st.st_uid == t.uid && st.st_gid == t.gid;
}

// Opens a folder below `root` one component at a time, following no link.
int open_below(int root, std::string_view rel) {
  int fd = ::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd >= 0 && !rel.empty()) {
    size_t cut = rel.find('/');
    std::string part(rel.substr(0, cut));
    rel = cut == std::string_view::npos ? std::string_view() : rel.substr(cut + 1);
    int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  return fd;
}

struct Folder {
  std::map<std::string, const Tracked*, std::less<>> files;
  std::map<std::string, std::string, std::less<>> subdirs;  // name -> relative path
};

// True when every file of the folder matches its entry and the folder holds
// nothing else.
bool folder_clean(int fd_in, const std::string& rel, const std::map<std::string, Folder, std::less<>>& folders) {
  auto it = folders.find(rel);
  if (it == folders.end()) {
    ::close(fd_in);
    return false;
  }
  const Folder& f = it->second;
  DIR* dir = ::fdopendir(fd_in);
  if (!dir) {
    ::close(fd_in);
    return false;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> owner(dir, ::closedir);
  size_t seen = 0;
  while (dirent* d = ::readdir(dir)) {
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    ++seen;
    if (auto file = f.files.find(name); file != f.files.end()) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !same_stat(*file->second, st))
        return false;
    } else if (auto sub = f.subdirs.find(name); sub != f.subdirs.end()) {
      int fd = ::openat(::dirfd(dir), d->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 || !folder_clean(fd, sub->second, folders)) return false;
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
    if (dir.fd < 0) return false;
    struct stat st {};
    return ::fstatat(dir.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && same_stat(*entries[0], st);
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
  int fd = open_below(root, slice);
  if (fd < 0) return false;
  return folder_clean(fd, slice, folders);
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

// Absent when this way does not fit the tree (then the parts read it).
std::optional<std::expected<uint64_t, std::string>> count_by_stat(git_repository* repo, size_t parts,
                                                                  SubmoduleRead* subs) {
  std::string index_file = std::string(git_repository_path(repo)) + "index";
  struct timespec before {}, after {};
  if (!index_time(index_file, before)) return std::nullopt;
  auto base = split_base(repo);
  if (!base || !index_time(index_file, after)) return std::nullopt;
  // Rewritten while it was read: the stat data cannot be trusted.
  if (before.tv_sec != after.tv_sec || before.tv_nsec != after.tv_nsec) return std::nullopt;

  git_index* index = base->index.get();
  size_t total = git_index_entrycount(index);
  // Fine slices, so that a few changed files leave little to the status list.
  auto slices = slice_tree(repo, *base, std::max<uint64_t>(64, total / 256));
  if (!slices) return std::nullopt;
  std::unordered_map<std::string, size_t> slice_of;
  for (size_t i = 0; i < slices->size(); ++i) slice_of.emplace((*slices)[i].path, i);

  // One buffer for every path: the checks below run without the index.
  size_t bytes = 0;
  for (size_t i = 0; i < total; ++i) bytes += std::strlen(git_index_get_byindex(index, i)->path);
  std::string paths;
  paths.reserve(bytes);
  std::vector<Tracked> tracked(total);
  std::vector<std::vector<const Tracked*>> per_slice(slices->size());
  bool gitlinks = false;
  for (size_t i = 0; i < total; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    gitlinks = gitlinks || e->mode == GIT_FILEMODE_COMMIT;
    Tracked& t = tracked[i];
    size_t from = paths.size();
    paths.append(e->path);
    t.path = std::string_view(paths).substr(from);
    t.mtime = e->mtime;
    t.ctime = e->ctime;
    t.dev = e->dev;
    t.ino = e->ino;
    t.mode = e->mode;
    t.uid = e->uid;
    t.gid = e->gid;
    t.size = e->file_size;
    // A timestamp in the second the index was written is racy: only the
    // content can tell.
    t.plain = GIT_INDEX_ENTRY_STAGE(e) == 0 && !(e->flags & GIT_INDEX_ENTRY_VALID) &&
              !(e->flags_extended & GIT_INDEX_ENTRY_EXTENDED_FLAGS) && e->mode != GIT_FILEMODE_COMMIT &&
              static_cast<int64_t>(e->mtime.seconds) < static_cast<int64_t>(after.tv_sec);
    auto at = slice_holding(slice_of, t.path);
    if (!at) return std::nullopt;
    per_slice[*at].push_back(&t);
  }

  if (gitlinks && subs) subs->start();

  auto groups = group_slices(*slices, parts);
  std::vector<char> clean(slices->size(), 0);
  std::string root_path = base->workdir.string();
  auto check = [&](const std::vector<size_t>& group) {
    fsutil::Fd root(::open(root_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.fd < 0) return;
    for (size_t i : group) clean[i] = slice_clean(root.fd, (*slices)[i].path, per_slice[i]) ? 1 : 0;
  };
  // Declared after everything the threads use, so it joins them first on any way out.
  std::vector<std::jthread> threads;
  try {
    for (const auto& g : groups) threads.push_back(diagnostics::spawn([&check, &g] { check(g); }));
  } catch (const std::system_error&) {
    return std::nullopt;
  }

  // Staged changes, meanwhile, on this thread.
  std::vector<std::string> staged;
  {
    git_status_options opts = GIT_STATUS_OPTIONS_INIT;
    opts.show = GIT_STATUS_SHOW_INDEX_ONLY;
    opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
    git_status_list* raw = nullptr;
    if (int rc = git_status_list_new(&raw, repo, &opts); rc != 0) return util::lib_error(rc);
    StatusList list(raw);
    for (size_t i = 0, n = git_status_list_entrycount(list.get()); i < n; ++i) {
      const git_status_entry* e = git_status_byindex(list.get(), i);
      if (!e || e->status == GIT_STATUS_CURRENT || !e->head_to_index) continue;
      const git_diff_delta* d = e->head_to_index;
      // A gitlink of HEAD's tree that the index no longer holds as one.
      if (subs && (d->old_file.mode == GIT_FILEMODE_COMMIT || d->new_file.mode == GIT_FILEMODE_COMMIT)) subs->start();
      const char* p = d->new_file.path ? d->new_file.path : d->old_file.path;
      staged.emplace_back(p ? p : "");
    }
  }
  for (auto& t : threads) t.join();
  threads.clear();

  std::vector<std::string> unsure;
  uint64_t unsure_weight = 0;
  for (size_t i = 0; i < slices->size(); ++i) {
    if (clean[i]) continue;
    unsure.push_back((*slices)[i].path);
    unsure_weight += per_slice[i].size();
  }
  // Much changed: reading it in parts side by side is faster.
  if (unsure_weight > total / 4) return std::nullopt;

  // Every path with a staged change is one entry; the working-tree side adds
  // the paths of the doubtful slices that have no staged change.
  uint64_t count = staged.size();
  if (!unsure.empty()) {
    std::unordered_set<std::string> staged_paths(staged.begin(), staged.end());
    git_status_options opts = GIT_STATUS_OPTIONS_INIT;
    opts.show = GIT_STATUS_SHOW_WORKDIR_ONLY;
    opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
                 GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH;
    std::vector<char*> specs;
    for (const auto& u : unsure) specs.push_back(const_cast<char*>(u.c_str()));
    opts.pathspec.strings = specs.data();
    opts.pathspec.count = specs.size();
    git_status_list* raw = nullptr;
    if (int rc = git_status_list_new(&raw, repo, &opts); rc != 0) return util::lib_error(rc);
    StatusList list(raw);
    for (size_t i = 0, n = git_status_list_entrycount(list.get()); i < n; ++i) {
      const git_status_entry* e = git_status_byindex(list.get(), i);
      if (!e || e->status == GIT_STATUS_CURRENT || !e->index_to_workdir) continue;
      const git_diff_delta* d = e->index_to_workdir;
      const char* p = d->old_file.path ? d->old_file.path : d->new_file.path;
      if (!staged_paths.contains(p ? p : "")) ++count;
    }
  }
  return std::expected<uint64_t, std::string>(count);
}

// About 11,000 index entries per part; fewer than two parts' worth is read whole.
constexpr uint64_t kIndexBytesPerPart = 1u << 20;
constexpr size_t kMostParts = 6;

size_t parts_for(git_repository* repo, size_t max_parts) {
  struct stat st {};
  std::string index_file = std::string(git_repository_path(repo)) + "index";
  if (::stat(index_file.c_str(), &st) != 0) return 1;
  size_t by_size = static_cast<size_t>(static_cast<uint64_t>(st.st_size) / kIndexBytesPerPart);
  size_t cores = std::max(1u, std::thread::hardware_concurrency());
  size_t parts = std::min({by_size, cores, max_parts == 0 ? kMostParts : max_parts});
  return parts < 2 ? 1 : parts;
}

// ---- References ----

// Remote-tracking tips (symbolic ones add what they lead to) and the newest
// committer time among branch, remote-tracking and tag tips.
struct RefScan {
  std::vector<git_oid> remote_tips;
  std::optional<int64_t> last_activity;
};

std::expected<RefScan, std::string> scan_refs(git_repository* repo) {
  RefScan scan;
  auto walked = for_each_tip(repo, [&](git_reference* ref, git_commit* tip) -> std::expected<void, std::string> {
    if (git_reference_is_remote(ref)) scan.remote_tips.push_back(*git_commit_id(tip));
    if (const git_signature* who = git_commit_committer(tip)) {
      int64_t t = who->when.time;
      if (!scan.last_activity || t > *scan.last_activity) scan.last_activity = t;
    }
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  return scan;
}

struct BranchCounts {
  std::optional<std::string> upstream;
  uint64_t ahead = 0;
  uint64_t behind = 0;
  uint64_t unpushed = 0;
};

std::expected<BranchCounts, std::string> scan_branches(git_repository* repo, const std::vector<git_oid>& remote_tips) {
  BranchCounts out;
  auto branches = list_branches(repo, GIT_BRANCH_LOCAL);
  if (!branches) return util::lib_error(branches.error());
  for (auto& step : *branches) {
    if (!step) return util::lib_error(step.error());
    const Reference& branch = step->ref;
    const git_oid* tip = git_reference_target(branch.get());
    if (!tip) continue;

    git_reference* raw_up = nullptr;
    bool has_upstream = git_branch_upstream(&raw_up, branch.get()) == 0;
    Reference up(raw_up);
    bool compared = false;
    size_t ahead = 0, behind = 0;
    if (has_upstream) {
      if (const git_oid* up_tip = git_reference_target(up.get()))
        compared = git_graph_ahead_behind(&ahead, &behind, repo, tip, up_tip) == 0;
    }

    if (git_branch_is_head(branch.get()) == 1) {
      out.ahead = compared ? ahead : 0;
      out.behind = compared ? behind : 0;
      const char* up_name = nullptr;
      if (has_upstream && git_branch_name(&up_name, up.get()) == 0) out.upstream = utf8_or_null(up_name);
    }

    bool unpushed;
    if (has_upstream) {
      unpushed = compared && ahead > 0;
    } else {
      unpushed = true;
      for (const auto& remote_tip : remote_tips) {
        if (git_oid_equal(&remote_tip, tip) || git_graph_descendant_of(repo, &remote_tip, tip) == 1) {
          unpushed = false;
          break;
        }
      }
    }
    if (unpushed) ++out.unpushed;
  }
  return out;
}

// ---- Worktrees and submodules, read beside the main status ----

// The worktree list with each worktree's own count. The current worktree's
// count is the one the status itself takes (same options), so it is filled in
// afterwards; a count that fails leaves the whole list empty.
struct WorktreeCounts {
  std::vector<worktrees::WorktreeInfo> list;
  bool ok = false;
};

WorktreeCounts list_worktrees_counted(const std::string& path) {
  WorktreeCounts out;
  auto listed = worktrees::list(path, false);
  if (!listed) return out;
  for (auto& w : *listed) {
    if (w.missing || w.is_current) continue;
    auto repo = open_repo(w.path);
    std::expected<uint64_t, std::string> n = repo ? changed_count(repo->get(), w.path) : std::unexpected(repo.error());
    if (!n) {
      // The listed path is only the folder's shown name (lossy when it is not
      // valid UTF-8): let the worktree module open and count every worktree.
      auto counted = worktrees::list(path, true);
      if (!counted) return out;
      out.list = std::move(*counted);
      out.ok = true;
      return out;
    }
    w.changed_files = *n;
  }
  out.list = std::move(*listed);
  out.ok = true;
  return out;
}

uint64_t submodules_out(const std::string& path) {
  auto subs = list_submodules(path);
  if (!subs) return 0;
  return static_cast<uint64_t>(
      std::count_if(subs->begin(), subs->end(), [](const SubmoduleInfo& s) { return s.state != "in_sync"; }));
}

}  // namespace

namespace {

// `subs`, when given, is started as soon as the count cannot rule submodules out.
std::expected<uint64_t, std::string> count_changes(git_repository* repo, std::string_view path, size_t max_parts,
                                                   SubmoduleRead* subs) {
  if (git_repository_is_bare(repo)) {
    if (subs) subs->start();
    return 0;
  }
  size_t parts = parts_for(repo, max_parts);
  if (parts >= 2) {
    if (auto by_stat = count_by_stat(repo, parts, subs)) return std::move(*by_stat);
  }
  if (subs) subs->start();
  if (parts < 2) return count_status(repo, nullptr);
  return count_in_parts(repo, path, parts);
}

}  // namespace

std::expected<uint64_t, std::string> changed_count(git_repository* repo, std::string_view path, size_t max_parts) {
  return count_changes(repo, path, max_parts, nullptr);
}

std::optional<std::vector<std::vector<std::string>>> status_parts(git_repository* repo, size_t parts) {
  if (parts < 1) return std::nullopt;
  return split_tree(repo, parts);
}

std::expected<uint64_t, std::string> changed_count_in_parts(git_repository* repo, std::string_view path, size_t parts) {
  if (git_repository_is_bare(repo)) return 0;
  if (parts < 2) return count_status(repo, nullptr);
  return count_in_parts(repo, path, parts);
}

std::optional<std::expected<uint64_t, std::string>> changed_count_by_stat(git_repository* repo, size_t parts) {
  if (git_repository_is_bare(repo) || parts < 1) return std::nullopt;
  return count_by_stat(repo, parts, nullptr);
}

std::expected<RepoStatus, std::string> repo_status(std::string_view path) {
  auto opened = open_repo(path);
  if (!opened) return std::unexpected(opened.error());
  git_repository* repo = opened->get();
  std::string where(path);

  // The worktree list and the submodules each open the repository again; they
  // are read side by side with the status and dropped if it fails.
  SubmoduleRead subs(where);
  if (const char* wd = git_repository_workdir(repo)) {
    struct stat st {};
    if (::lstat((std::string(wd) + ".gitmodules").c_str(), &st) == 0 || errno != ENOENT) subs.start();
  } else {
    subs.start();
  }
  WorktreeCounts worktrees;
  std::jthread wt_thread;
  try {
    wt_thread = diagnostics::spawn([&worktrees, where] { worktrees = list_worktrees_counted(where); });
  } catch (const std::system_error& e) {
    diagnostics::warn(kLog, "reading the worktrees after the status: {}", e.what());
  }
  RepoStatus out;
  {
    git_reference* head = nullptr;
    if (git_repository_head(&head, repo) == 0) {
      Reference h(head);
      if (git_reference_is_branch(h.get())) out.current_branch = utf8_or_null(git_reference_shorthand(h.get()));
    }
  }

  auto changed = count_changes(repo, path, 0, &subs);
  if (!changed) return std::unexpected(changed.error());
  out.changed_files = *changed;

  auto scan = scan_refs(repo);
  if (!scan) return std::unexpected(scan.error());
  out.last_activity = scan->last_activity;

  auto branches = scan_branches(repo, scan->remote_tips);
  if (!branches) return std::unexpected(branches.error());
  out.upstream = std::move(branches->upstream);
  out.ahead = branches->ahead;
  out.behind = branches->behind;
  out.unpushed_branches = branches->unpushed;
  opened->reset();

  if (wt_thread.joinable()) wt_thread.join();
  else worktrees = list_worktrees_counted(where);

  if (worktrees.ok) {
    for (auto& w : worktrees.list)
      if (w.is_current && !w.missing) w.changed_files = out.changed_files;
    out.worktrees = std::move(worktrees.list);
  }
  out.submodules_out = subs.result();
  return out;
}

namespace {

struct ReporterSlot {
  std::mutex m;
  StatusReporter reporter;
};

ReporterSlot& reporter_slot() {
  static ReporterSlot slot;
  return slot;
}

}  // namespace

void set_status_reporter(StatusReporter reporter) {
  auto& slot = reporter_slot();
  std::lock_guard l(slot.m);
  slot.reporter = std::move(reporter);
}

void report_status(const std::string& path, const RepoStatus& status) {
  StatusReporter reporter;
  {
    auto& slot = reporter_slot();
    std::lock_guard l(slot.m);
    reporter = slot.reporter;
  }
  if (!reporter) return;
  if (!diagnostics::run_guarded([&] { reporter(path, status); })) diagnostics::warn(kLog, "the status report failed");
}

}  // namespace git
