#include "git/views/index_file.hpp"

#include <dirent.h>
#include <git2/sys/errors.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <deque>
#include <condition_variable>
#include <thread>

#include "diagnostics/diagnostics.hpp"
#include "git/history/commit_graph_file.hpp"

namespace git::index_file {

namespace {

constexpr size_t kHashLen = 20;
constexpr size_t kHeaderLen = 12;
constexpr size_t kStatLen = 40;  // ten 32-bit fields before the id
constexpr uint16_t kAssumeValid = 0x8000;
constexpr uint16_t kExtended = 0x4000;
constexpr uint16_t kNameMask = 0x0fff;
constexpr uint16_t kIntentToAdd = 0x2000;  // of the extended flags
constexpr uint32_t kGitlink = 0160000;
// Each pass over the file gives back the pages it has left behind this often,
// so that a large index costs its entries, not its bytes.
constexpr size_t kSweep = 1u << 20;
// An index larger than this is not read here.
constexpr uint64_t kMostBytes = 1ull << 31;

uint32_t be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The entries of the checked file into `out`; false on anything malformed.
// `at` ends where the extensions begin.
bool parse_entries(uint32_t version, uint32_t count, IndexFile& out, size_t& at) {
  const unsigned char* data = out.file.data();
  const size_t end = out.file.size() - kHashLen;
  at = kHeaderLen;
  if (count > (end - at) / (kStatLen + kHashLen + 2)) return false;
  out.entries.resize(count);
  // A compressed index's paths are put together in one buffer; the entries
  // point into it once it is complete.
  std::vector<std::pair<size_t, size_t>> spans;
  if (version == 4) spans.reserve(count);
  std::string_view previous;
  std::string last, before;  // of a compressed index: this path and the one before
  size_t dropped = 0;
  for (uint32_t n = 0; n < count; ++n) {
    const size_t start = at;
    if (start - dropped > kSweep) {
      out.file.drop_pages(dropped, start - 1);
      dropped = start - 1;
    }
    if (end - at < kStatLen + kHashLen + 2) return false;
    Entry& e = out.entries[n];
    e.raw = data + at;
    const uint16_t flags = e.flags();
    at += kStatLen + kHashLen + 2;
    if (flags & kExtended) {
      if (version < 3 || end - at < 2) return false;
      at += 2;
    }
    const void* nul;
    size_t len;
    std::string_view path;
    if (version == 4) {
      // The length to drop from the previous path, then the rest of this one.
      uint64_t drop = 0;
      unsigned char c;
      size_t used = 0;
      do {
        if (at + used >= end || used > 8) return false;
        c = data[at + used++];
        if (used > 1) ++drop;
        drop = (drop << 7) | (c & 0x7f);
      } while (c & 0x80);
      at += used;
      last = before;
      if (drop > last.size()) return false;
      nul = std::memchr(data + at, 0, end - at);
      if (!nul) return false;
      len = static_cast<size_t>(static_cast<const unsigned char*>(nul) - (data + at));
      last.resize(last.size() - drop);
      last.append(reinterpret_cast<const char*>(data + at), len);
      spans.emplace_back(out.paths.size(), last.size());
      out.paths += last;
      out.paths += '\0';
      path = last;
      at += len + 1;
    } else {
      nul = std::memchr(data + at, 0, end - at);
      if (!nul) return false;
      len = static_cast<size_t>(static_cast<const unsigned char*>(nul) - (data + at));
      if ((flags & kNameMask) != kNameMask && len != (flags & kNameMask)) return false;
      e.name = reinterpret_cast<const char*>(data + at);
      path = std::string_view(e.name, len);
      // Padded with one to eight NULs to a multiple of eight bytes.
      size_t padded = ((at + len - start) + 8) & ~size_t(7);
      if (start + padded > end) return false;
      at = start + padded;
    }
    // Sorted by path, then by stage.
    if (path.empty() || (n > 0 && (path < previous || (path == previous && e.stage() <= out.entries[n - 1].stage()))))
      return false;
    if (version == 4) {
      std::swap(last, before);
      previous = before;
    } else {
      previous = path;
    }
  }
  if (version == 4)
    for (uint32_t n = 0; n < count; ++n) out.entries[n].name = out.paths.data() + spans[n].first;
  return true;
}

// Every extension is one a reader may skip ("A" to "Z" first), and they fill
// the file up to its checksum.
bool optional_extensions(std::string_view bytes, size_t at) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t end = bytes.size() - kHashLen;
  while (at < end) {
    if (end - at < 8) return false;
    if (data[at] < 'A' || data[at] > 'Z') return false;
    uint64_t size = be32(data + at + 4);
    at += 8;
    if (size > end - at) return false;
    at += size;
  }
  return at == end;
}

const char* mode_text(uint32_t mode) {
  switch (mode) {
    case 0100644: return "100644";
    case 0100755: return "100755";
    case 0120000: return "120000";
    case kGitlink: return "160000";
    default: return nullptr;
  }
}

// Gives back the pages of a pass over the file in order.
struct Sweep {
  const fsutil::MappedFile& file;
  size_t dropped = 0;
  void passed(const unsigned char* at) {
    auto offset = static_cast<size_t>(at - file.data());
    if (offset - dropped <= kSweep) return;
    file.drop_pages(dropped, offset);
    dropped = offset;
  }
};

// The tree of the entries [i, end) below `prefix`, hashed; `i` ends past them.
bool hash_tree(const std::vector<Entry>& entries, size_t& i, size_t end, std::string_view prefix, git_oid& out,
               Sweep& sweep) {
  std::string body;
  while (i < end) {
    std::string_view path = entries[i].path();
    if (!path.starts_with(prefix)) break;
    std::string_view rest = path.substr(prefix.size());
    size_t slash = rest.find('/');
    if (rest.empty()) return false;
    if (slash == std::string_view::npos) {
      // A conflict or an entry added with intent only: no tree holds it.
      if (entries[i].stage() != 0 || (entries[i].extended() & kIntentToAdd)) return false;
      const char* mode = mode_text(entries[i].mode());
      if (!mode) return false;
      body += mode;
      body += ' ';
      body += rest;
      body += '\0';
      body.append(reinterpret_cast<const char*>(entries[i].id()), kHashLen);
      sweep.passed(entries[i].raw);
      ++i;
      continue;
    }
    if (slash == 0) return false;
    std::string sub(path.substr(0, prefix.size() + slash + 1));
    git_oid id;
    if (!hash_tree(entries, i, end, sub, id, sweep)) return false;
    body += "40000 ";
    body += rest.substr(0, slash);
    body += '\0';
    body.append(reinterpret_cast<const char*>(id.id), kHashLen);
  }
  std::string object = "tree " + std::to_string(body.size());
  object += '\0';
  object += body;
  auto sum = graph_file::sha1(object);
  if (!sum) return false;
  std::memcpy(out.id, sum->data(), kHashLen);
  return true;
}

// One folder's names from the index: files with their entry, folders with
// the range of entries below them.
struct Child {
  std::string_view name;
  const Entry* file = nullptr;
  size_t from = 0, to = 0, prefix = 0;
};

// `sweep`, when given, gives back the pages of the paths read on the way.
std::vector<Child> children_of(const std::vector<Entry>& entries, size_t from, size_t to, size_t prefix_len,
                               Sweep* sweep) {
  std::vector<Child> children;
  for (size_t i = from; i < to;) {
    std::string_view rest = entries[i].path().substr(prefix_len);
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
      children.push_back({rest, &entries[i], 0, 0, 0});
      ++i;
      continue;
    }
    std::string_view head = entries[i].path().substr(0, prefix_len + slash + 1);
    size_t j = i + 1;
    while (j < to && entries[j].path().starts_with(head)) ++j;
    if (sweep) sweep->passed(entries[j - 1].raw);
    children.push_back({rest.substr(0, slash), nullptr, i, j, head.size()});
    i = j;
  }
  std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return a.name < b.name; });
  return children;
}

// A submodule entry whose folder is empty: a submodule never checked out,
// which a status counts as unchanged whatever commit the index records.
bool uninitialized_submodule(const Entry& e, int dir_fd, const char* name) {
  if (e.mode() != kGitlink || e.stage() != 0 || (e.flags() & kAssumeValid) || e.extended() != 0) return false;
  fsutil::Fd fd(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return false;
  DIR* sub = ::fdopendir(fd.get());
  if (!sub) return false;
  fd.release();
  std::unique_ptr<DIR, int (*)(DIR*)> owner(sub, ::closedir);
  errno = 0;
  while (dirent* d = ::readdir(sub)) {
    std::string_view n = d->d_name;
    if (n != "." && n != "..") return false;
  }
  return errno == 0;
}

// The names of one open folder, read straight from the kernel a buffer at a
// time: no stream, no stat of the folder, no copy of a name.
class Listing {
 public:
  explicit Listing(int fd) : fd_(fd) {}
  // The next name, NUL-terminated in the buffer; null at the end or on an
  // error (then `failed`).
  const char* next() {
    while (at_ >= filled_) {
      if (done_) return nullptr;
      ssize_t n = ::getdents64(fd_, buf_.get(), kBytes);
      if (n <= 0) {
        failed_ = n < 0;
        done_ = true;
        return nullptr;
      }
      filled_ = static_cast<size_t>(n);
      at_ = 0;
    }
    const auto* d = reinterpret_cast<const dirent64*>(buf_.get() + at_);
    at_ += d->d_reclen;
    return d->d_name;
  }
  bool failed() const { return failed_; }

 private:
  static constexpr size_t kBytes = 32 << 10;
  int fd_;
  std::unique_ptr<char[]> buf_{new char[kBytes]};
  size_t at_ = 0, filled_ = 0;
  bool done_ = false, failed_ = false;
};

// The check of one tree: folders of more than `target` entries are read on
// the first thread and leave their smaller folders to the others as tasks.
// Every path whose state one stat cannot tell goes into the thread's doubts:
// a file that differs from its entry or that only its content can judge (a
// racy time, a flag, a submodule), a name the index does not hold, an entry
// that is gone, a folder that is something else now.
struct Walk {
  const IndexFile& index;
  const std::vector<Entry>& entries;
  size_t target = 0;
  size_t most_doubts = 0;
  // A folder to read whole (`dir` open on it, `files` empty), or the stats of
  // some files of a folder that the first thread reads (`dir` open on it; each
  // file's name is its entry's path from `prefix` on).
  struct Task {
    size_t from = 0, to = 0, prefix = 0;
    std::shared_ptr<fsutil::Fd> dir;
    std::vector<const Entry*> files;
  };
  // Handed out as the first thread finds them.
  std::mutex m;
  std::condition_variable more;
  std::deque<Task> tasks;
  bool finding = true;
  std::atomic<bool> failed{false};
  std::atomic<size_t> doubted{0};

  // `rel` is the folder's path with a final slash, empty at the top.
  bool folder(int fd, size_t from, size_t to, size_t prefix_len, std::string_view rel, bool top, bool split,
              std::vector<std::string>& doubts);
  bool task(const Task& t, std::vector<std::string>& doubts);
  bool doubt(std::vector<std::string>& doubts, std::string path) {
    doubts.push_back(std::move(path));
    return doubted.fetch_add(1, std::memory_order_relaxed) < most_doubts;
  }
  void hand_out(Task t) {
    {
      std::lock_guard lock(m);
      tasks.push_back(std::move(t));
    }
    more.notify_one();
  }
  void found_all() {
    {
      std::lock_guard lock(m);
      finding = false;
    }
    more.notify_all();
  }
  // Takes tasks until there are none and none can come.
  void work(std::vector<std::string>& doubts) {
    for (;;) {
      Task t;
      {
        std::unique_lock lock(m);
        more.wait(lock, [&] { return !tasks.empty() || !finding; });
        if (tasks.empty()) return;
        t = std::move(tasks.front());
        tasks.pop_front();
      }
      if (failed.load(std::memory_order_relaxed)) continue;
      if (!task(t, doubts)) failed = true;
    }
  }
};

// Whether the file `name` in the open folder `dir` stands as its entry says.
bool file_matches(const IndexFile& index, const Entry& e, int dir, const char* name) {
  struct stat st {};
  return plain(index, e) && ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && same_stat(e.stat(), st);
}

bool Walk::folder(int fd, size_t from, size_t to, size_t prefix_len, std::string_view rel, bool top, bool split,
                  std::vector<std::string>& doubts) {
  // A folder split into tasks reads the paths of all of them here first.
  Sweep sweep{index.file};
  std::vector<Child> children = children_of(entries, from, to, prefix_len, split ? &sweep : nullptr);
  std::vector<char> met(children.size(), 0);
  constexpr size_t kStatBatch = 128;
  std::shared_ptr<fsutil::Fd> shared;
  Task batch;
  auto path_of = [&](std::string_view name) {
    std::string out(rel);
    out += name;
    return out;
  };
  Listing listing(fd);
  while (const char* raw = listing.next()) {
    if (failed.load(std::memory_order_relaxed)) return false;
    std::string_view name = raw;
    if (name == "." || name == "..") continue;
    if (top && name == ".git") continue;
    auto it = std::lower_bound(children.begin(), children.end(), name,
                               [](const Child& c, std::string_view n) { return c.name < n; });
    if (it == children.end() || it->name != name) {
      // Untracked or ignored: the library decides.
      if (!doubt(doubts, path_of(name))) return false;
      continue;
    }
    met[size_t(it - children.begin())] = 1;
    if (it->file) {
      if (uninitialized_submodule(*it->file, fd, raw)) continue;
      if (split) {
        // The first thread only lists folders; their files are stat'ed by all.
        if (!shared) shared = std::make_shared<fsutil::Fd>(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        if (!*shared) return false;
        if (batch.files.empty()) batch.prefix = prefix_len;
        batch.files.push_back(it->file);
        if (batch.files.size() >= kStatBatch) {
          batch.dir = shared;
          hand_out(std::move(batch));
          batch = Task{};
        }
        continue;
      }
      if (!file_matches(index, *it->file, fd, raw))
        if (!doubt(doubts, std::string(it->file->path()))) return false;
      continue;
    }
    fsutil::Fd sub(::openat(fd, raw, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub) {
      if (!doubt(doubts, path_of(name))) return false;  // no folder any more
    } else if (split && it->to - it->from <= target) {
      hand_out(Task{it->from, it->to, it->prefix, std::make_shared<fsutil::Fd>(std::move(sub)), {}});
    } else {
      std::string below = path_of(name) + "/";
      if (!folder(sub.get(), it->from, it->to, it->prefix, below, false, split, doubts)) return false;
    }
  }
  if (listing.failed()) return false;  // the listing broke off: nothing can be vouched for
  if (!batch.files.empty()) {
    batch.dir = shared;
    hand_out(std::move(batch));
  }
  for (size_t i = 0; i < children.size(); ++i)
    if (!met[i] && !doubt(doubts, children[i].file ? std::string(children[i].file->path()) : path_of(children[i].name)))
      return false;
  return true;
}

bool Walk::task(const Task& t, std::vector<std::string>& doubts) {
  if (!t.files.empty()) {
    for (const Entry* e : t.files)
      if (!file_matches(index, *e, t.dir->get(), e->name + t.prefix) && !doubt(doubts, std::string(e->path())))
        return false;
    return true;
  }
  bool done = folder(t.dir->get(), t.from, t.to, t.prefix, entries[t.from].path().substr(0, t.prefix), false, false,
                     doubts);
  const unsigned char* base = index.file.data();
  index.file.drop_pages(static_cast<size_t>(entries[t.from].raw - base),
                        static_cast<size_t>(entries[t.to - 1].raw - base));
  return done;
}

}  // namespace

bool same_stat(const StatData& t, const struct stat& st) {
  uint32_t mode;
  if (S_ISREG(st.st_mode))
    mode = (st.st_mode & S_IXUSR) ? 0100755u : 0100644u;
  else if (S_ISLNK(st.st_mode))
    mode = 0120000u;
  else
    return false;
  return mode == t.mode && static_cast<uint32_t>(st.st_size) == t.size &&
         static_cast<uint32_t>(st.st_mtim.tv_sec) == t.mtime_s &&
         static_cast<uint32_t>(st.st_mtim.tv_nsec) == t.mtime_ns &&
         static_cast<uint32_t>(st.st_ctim.tv_sec) == t.ctime_s &&
         static_cast<uint32_t>(st.st_ctim.tv_nsec) == t.ctime_ns && static_cast<uint32_t>(st.st_ino) == t.ino &&
         static_cast<uint32_t>(st.st_dev) == t.dev && st.st_uid == t.uid && st.st_gid == t.gid;
}

StatData Entry::stat() const {
  return {be32(raw),      be32(raw + 4),  be32(raw + 8),  be32(raw + 12), be32(raw + 16),
          be32(raw + 20), be32(raw + 24), be32(raw + 28), be32(raw + 32), be32(raw + 36)};
}

uint32_t Entry::mode() const { return be32(raw + 24); }

std::optional<IndexFile> read(const std::filesystem::path& git_dir) {
  auto mapped = fsutil::MappedFile::open(git_dir / "index");
  if (!mapped) return std::nullopt;
  IndexFile out;
  out.file = std::move(*mapped);
  out.written = out.file.status().st_mtim;
  const size_t size = out.file.size();
  if (size < kHeaderLen + kHashLen || size > kMostBytes) return std::nullopt;
  const unsigned char* data = out.file.data();
  if (std::memcmp(data, "DIRC", 4) != 0) return std::nullopt;
  const uint32_t version = be32(data + 4);
  if (version < 2 || version > 4) return std::nullopt;
  // A file without its checksum (index.skipHash) is left to the library.
  std::string_view bytes = out.file.bytes();
  std::string_view trailer = bytes.substr(size - kHashLen);
  if (trailer.find_first_not_of('\0') == std::string_view::npos) return std::nullopt;
  auto sum = graph_file::sha1(bytes.substr(0, size - kHashLen), kSweep,
                              [&](size_t done) { out.file.drop_pages(done > kSweep ? done - kSweep : 0, done); });
  if (!sum || *sum != trailer) return std::nullopt;
  size_t at = 0;
  bool read_whole = parse_entries(version, be32(data + 8), out, at) && optional_extensions(bytes, at);
  out.file.drop_pages(0, size);
  if (!read_whole) return std::nullopt;
  return out;
}

bool plain(const IndexFile& index, const Entry& e) {
  return e.stage() == 0 && !(e.flags() & kAssumeValid) && e.extended() == 0 && e.mode() != kGitlink &&
         static_cast<int64_t>(static_cast<int32_t>(be32(e.raw + 8))) < static_cast<int64_t>(index.written.tv_sec);
}

std::optional<git_oid> tree_id(const IndexFile& index) {
  size_t i = 0;
  git_oid id;
  Sweep sweep{index.file};
  bool whole = hash_tree(index.entries, i, index.entries.size(), "", id, sweep) && i == index.entries.size();
  index.file.drop_pages(0, index.file.size());
  if (!whole) return std::nullopt;
  return id;
}

fsutil::Fd open_below(int root, std::string_view rel) {
  fsutil::Fd fd(::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  while (fd && !rel.empty()) {
    size_t cut = rel.find('/');
    std::string part(rel.substr(0, cut));
    rel = cut == std::string_view::npos ? std::string_view() : rel.substr(cut + 1);
    fd.reset(::openat(fd.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return fd;
}

bool writes_head(git_repository* repo, const IndexFile& index) {
  auto tree = tree_id(index);
  if (!tree) return false;
  git_reference* raw = nullptr;
  if (git_repository_head(&raw, repo) != 0) {
    git_error_clear();
    return false;
  }
  Reference head(raw);
  git_object* commit = nullptr;
  if (git_reference_peel(&commit, head.get(), GIT_OBJECT_COMMIT) != 0) {
    git_error_clear();
    return false;
  }
  Commit owner(reinterpret_cast<git_commit*>(commit));
  const git_oid* head_tree = git_commit_tree_id(owner.get());
  if (!git_oid_equal(head_tree, &*tree)) return false;
  // The diff would read that tree: one that is missing is its error to tell.
  git_odb* raw_odb = nullptr;
  if (git_repository_odb(&raw_odb, repo) != 0) {
    git_error_clear();
    return false;
  }
  std::unique_ptr<git_odb, Freer<git_odb, git_odb_free>> odb(raw_odb);
  return git_odb_exists(odb.get(), head_tree) == 1;
}

size_t stat_threads(const IndexFile& index) {
  constexpr size_t kFilesPerThread = 500;  // on large trees, git's preloaded index's share
  // A small tree's walk is most of a short process: from 400 files on, up to
  // four threads of 200 each cut it more than they cost to start (800 files:
  // about 2 ms of stats alone).
  constexpr size_t kSmallShare = 200;
  constexpr size_t kSmallThreads = 4;
  constexpr size_t kMostThreads = 20;
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t n = index.entries.size();
  return std::min({std::max(n / kFilesPerThread, std::min(n / kSmallShare, kSmallThreads)), kMostThreads, cores});
}

std::optional<std::vector<std::string>> worktree_doubts(const IndexFile& index, const std::filesystem::path& workdir,
                                                        size_t threads, size_t most,
                                                        const std::function<void()>& meanwhile) {
  std::atomic<bool> ran{false};
  auto run_meanwhile = [&] {
    if (meanwhile && !ran.exchange(true)) meanwhile();
  };
  auto walked = [&]() -> std::optional<std::vector<std::string>> {
    fsutil::Fd root(::open(workdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return std::nullopt;
    threads = std::min(threads, stat_threads(index));
    Walk walk{index, index.entries};
    walk.most_doubts = most;
    std::vector<std::string> doubts;
    if (threads < 2) {
      if (!walk.folder(root.get(), 0, index.entries.size(), 0, "", true, false, doubts)) return std::nullopt;
      return doubts;
    }
    // A few folders per thread: every folder above this size is listed by the
    // first thread alone before the others can have it.
    walk.target = std::max<size_t>(index.entries.size() / (threads * 2), 64);
    std::vector<std::vector<std::string>> found(threads);
    {
      std::vector<std::jthread> helpers;
      try {
        for (size_t i = 1; i < threads; ++i)
          helpers.push_back(diagnostics::spawn([&walk, &found, &run_meanwhile, i] {
            if (i == 1) run_meanwhile();
            walk.work(found[i]);
          }));
      } catch (const std::system_error&) {
        // fewer helpers: this thread does the rest
      }
      if (!walk.folder(root.get(), 0, index.entries.size(), 0, "", true, true, doubts)) walk.failed = true;
      walk.found_all();
      walk.work(found[0]);
    }
    if (walk.failed) return std::nullopt;
    for (auto& f : found)
      doubts.insert(doubts.end(), std::make_move_iterator(f.begin()), std::make_move_iterator(f.end()));
    return doubts;
  }();
  run_meanwhile();
  return walked;
}

bool worktree_matches(const IndexFile& index, const std::filesystem::path& workdir, size_t threads) {
  auto doubts = worktree_doubts(index, workdir, threads, 0);
  return doubts && doubts->empty();
}

}  // namespace git::index_file
