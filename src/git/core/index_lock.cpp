#include "git/core/index_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <git2/sys/repository.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "diagnostics/diagnostics.hpp"
#include "git/core/git_error.hpp"
#include "git/core/repo.hpp"
#include "util/json/text.hpp"

namespace git {

namespace {

std::string os_failure(const std::string& what, int err) { return fmt::format("{}: {}", what, util::os_error(err)); }

// Copies `from` into a new `to` with `from`'s times; false with errno set on failure.
bool copy_with_times(const std::string& from, const std::string& to, const struct stat& st) {
  fsutil::Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!in) return false;
  fsutil::Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644));
  if (!out) {
    int e = errno;
    in.reset();
    errno = e;
    return false;
  }
  bool ok = true;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.get(), buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  if (ok) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ok = ::futimens(out.get(), times) == 0;
  }
  int e = errno;
  in.reset();
  if (!out.reset() && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    ::unlink(to.c_str());
    errno = e;
  }
  return ok;
}

// Who holds an index.lock, written inside the lock itself: device and inode of
// that very file, and what tells whether its process still runs.
struct Owner {
  uint64_t device = 0;
  uint64_t inode = 0;
  long pid = 0;
  uint64_t start = 0;  // clock ticks after boot, as /proc/PID/stat gives it
  std::string boot;    // /proc/sys/kernel/random/boot_id
  std::string pidns;   // the pid namespace: a pid of another one means nothing here
};

constexpr std::string_view kRecordHead = "tavrin index lock";
constexpr size_t kRecordLimit = 4096;

std::string record_text(const Owner& o) {
  return fmt::format("{}\ndevice {}\ninode {}\npid {}\nstart {}\nboot {}\npidns {}\n", kRecordHead, o.device, o.inode,
                     o.pid, o.start, o.boot, o.pidns);
}

template <class N>
bool number(std::string_view text, N& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// The record exactly as record_text writes it, or nothing.
std::optional<Owner> parse_record(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    lines.push_back(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  if (lines.size() != 7 || lines[0] != kRecordHead) return std::nullopt;
  auto value = [&](size_t i, std::string_view key) -> std::optional<std::string_view> {
    if (!lines[i].starts_with(key) || lines[i].size() <= key.size() + 1 || lines[i][key.size()] != ' ')
      return std::nullopt;
    return lines[i].substr(key.size() + 1);
  };
  auto device = value(1, "device"), inode = value(2, "inode"), pid = value(3, "pid"), start = value(4, "start"),
       boot = value(5, "boot"), pidns = value(6, "pidns");
  if (!device || !inode || !pid || !start || !boot || !pidns) return std::nullopt;
  Owner o;
  if (!number(*device, o.device) || !number(*inode, o.inode) || !number(*pid, o.pid) || !number(*start, o.start) ||
      o.pid <= 0)
    return std::nullopt;
  o.boot = std::string(*boot);
  o.pidns = std::string(*pidns);
  return o;
}

// At most kRecordLimit bytes of an open file, from its start; the error number on failure.
std::expected<std::string, int> read_head(int fd) {
  std::string out;
  char buf[1024];
  while (out.size() < kRecordLimit) {
    ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// A small file of /proc (whose size reads as 0) whole.
std::expected<std::string, int> read_small(const std::string& path) {
  fsutil::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return std::unexpected(errno);
  return read_head(fd.get());
}

// The state letter and the start time of a process from its /proc/PID/stat.
struct ProcessStat {
  char state = '?';
  uint64_t start = 0;
};
std::optional<ProcessStat> parse_stat(std::string_view text) {
  // The command name in parentheses may hold anything, ")" and spaces too.
  size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  text.remove_prefix(close + 1);
  std::vector<std::string_view> fields;
  while (!text.empty()) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n')) text.remove_prefix(1);
    size_t end = text.find_first_of(" \n");
    if (end == std::string_view::npos) end = text.size();
    if (end > 0) fields.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  // Fields from the third on: the state, ..., the start time as the 22nd.
  if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
  ProcessStat st;
  st.state = fields[0][0];
  if (!number(fields[19], st.start)) return std::nullopt;
  return st;
}

// This boot and this pid namespace; nothing without /proc, and then no lock carries a record.
struct Machine {
  std::string boot;
  std::string pidns;
};
const std::optional<Machine>& machine() {
  static const std::optional<Machine> found = []() -> std::optional<Machine> {
    auto boot = read_small("/proc/sys/kernel/random/boot_id");
    if (!boot) return std::nullopt;
    std::string id(util::trim(*boot));
    char link[256];
    ssize_t n = ::readlink("/proc/self/ns/pid", link, sizeof link - 1);
    if (id.empty() || id.find_first_of(" \n") != std::string::npos || n <= 0) return std::nullopt;
    std::string ns(link, static_cast<size_t>(n));
    if (ns.find_first_of(" \n") != std::string::npos) return std::nullopt;
    return Machine{std::move(id), std::move(ns)};
  }();
  return found;
}

// Whether the process a record names may still run. Another boot: no. A pid of
// another namespace, or a process whose state cannot be read: it may.
bool may_still_run(const Owner& o, const Machine& here) {
  if (o.boot != here.boot) return false;
  if (o.pidns != here.pidns) return true;
  auto text = read_small(fmt::format("/proc/{}/stat", o.pid));
  if (!text) return text.error() != ENOENT && text.error() != ESRCH;
  auto st = parse_stat(*text);
  if (!st) return true;
  if (st->state == 'Z' || st->state == 'X') return false;  // ended, not yet reaped
  return st->start == o.start;                             // another start: the pid was given again
}

// Creates index.lock in one step with the record of its holder inside: the
// content goes into a nameless file that is then linked under the lock's name,
// so a kill at any moment leaves no lock or a lock that says whose it is.
// Without /proc or nameless files the lock is made empty, as git makes it.
std::expected<fsutil::Fd, int> create_lock(const std::string& dir, const std::string& lock_path) {
  if (const auto& here = machine()) {
    auto own = read_small("/proc/self/stat");
    std::optional<ProcessStat> st = own ? parse_stat(*own) : std::nullopt;
    fsutil::Fd fd(st ? ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644) : -1);
    struct stat made {};
    if (fd && ::fstat(fd.get(), &made) == 0) {
      std::string record = record_text({static_cast<uint64_t>(made.st_dev), static_cast<uint64_t>(made.st_ino),
                                        static_cast<long>(::getpid()), st->start, here->boot, here->pidns});
      if (!fsutil::write_all(fd.get(), record.data(), record.size())) return std::unexpected(errno);
      std::string self = fmt::format("/proc/self/fd/{}", fd.get());
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, lock_path.c_str(), AT_SYMLINK_FOLLOW) == 0) return fd;
      if (errno == EEXIST) return std::unexpected(EEXIST);
    }
  }
  fsutil::Fd fd(::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644));
  if (!fd) return std::unexpected(errno);
  return fd;
}

// Holds the Git folder's advisory lock, so that one process at a time judges
// and clears a left lock: without it, a second clearer could unlink the lock a
// first one has just taken anew.
bool lock_folder(int fd) {
  for (int i = 0; i < 200; ++i) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Removes `path`; true when it was there, false when it was not; a failure otherwise.
std::expected<bool, std::string> remove_if_there(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected(os_failure(path, errno));
}

// The index.lock found in `dir` (the Git folder, with its slash): when its
// record names a Tavrin process that no longer runs, it goes, with the copy
// of the index that process worked on; any other lock refuses, untouched.
// Nothing to do when the lock has gone meanwhile.
std::expected<void, std::string> clear_left_lock(const std::string& dir) {
  const std::string lock_path = dir + "index.lock";
  auto refuse = [&] { return std::unexpected(IndexLock::held_text(lock_path)); };
  const auto& here = machine();
  if (!here) return refuse();
  fsutil::Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder || !lock_folder(folder.get())) return refuse();
  fsutil::Fd fd(::open(lock_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT) return {};
    return refuse();
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kRecordLimit))
    return refuse();
  auto text = read_head(fd.get());
  if (!text) return refuse();
  auto owner = parse_record(*text);
  // A record copied along with the lock (a copied repository) names another file.
  if (!owner || owner->device != static_cast<uint64_t>(st.st_dev) || owner->inode != static_cast<uint64_t>(st.st_ino))
    return refuse();
  // Another user's processes may be hidden from this one (/proc mounted with hidepid).
  if (st.st_uid != ::geteuid() || may_still_run(*owner, *here)) return refuse();
  struct stat there {};
  if (::lstat(lock_path.c_str(), &there) != 0 || there.st_dev != st.st_dev || there.st_ino != st.st_ino)
    return refuse();

  // The copies first: until the lock goes, no one else may make them anew.
  std::vector<std::string> removed;
  for (const char* name : {"index.tavrin.lock", "index.tavrin"}) {
    auto gone = remove_if_there(dir + name);
    if (!gone) return std::unexpected(gone.error());
    if (*gone) removed.push_back(dir + name);
  }
  if (::unlink(lock_path.c_str()) != 0) return std::unexpected(os_failure(lock_path, errno));
  removed.insert(removed.begin(), lock_path);
  std::string names = removed[0];
  for (size_t i = 1; i < removed.size(); ++i) names += (i + 1 == removed.size() ? " and " : ", ") + removed[i];
  diagnostics::info("tavrin_lib", "Removed {}, left by Tavrin process {}, which no longer runs", names, owner->pid);
  return {};
}

}  // namespace

std::string IndexLock::held_text(const std::string& lock_path) {
  return fmt::format(
      "{} exists: another Git program is running, or one crashed — if none runs, delete that file. Nothing was "
      "changed.",
      lock_path);
}

std::expected<IndexLock, std::string> IndexLock::take(git_repository* repo) {
  const char* gitdir = git_repository_path(repo);
  if (!gitdir || !*gitdir) return std::unexpected(std::string("the repository has no Git folder"));
  IndexLock lock;
  lock.repo_ = repo;
  std::string dir(gitdir);
  if (!dir.ends_with('/')) dir += '/';
  lock.lock_path_ = dir + "index.lock";
  lock.index_path_ = dir + "index";
  lock.copy_path_ = dir + "index.tavrin";

  auto made = create_lock(dir, lock.lock_path_);
  if (!made && made.error() == EEXIST) {
    if (auto cleared = clear_left_lock(dir); !cleared) return std::unexpected(cleared.error());
    made = create_lock(dir, lock.lock_path_);
  }
  if (!made) {
    if (made.error() == EEXIST) return std::unexpected(held_text(lock.lock_path_));
    return std::unexpected(os_failure(lock.lock_path_, made.error()));
  }
  lock.fd_ = std::move(*made);

  // A copy, or the library's lock on it, left by a process killed while it
  // held index.lock is ours to replace: only the holder makes them.
  for (const std::string& left : {lock.copy_path_ + ".lock", lock.copy_path_})
    if (::unlink(left.c_str()) != 0 && errno != ENOENT) return std::unexpected(os_failure(left, errno));
  struct stat st {};
  if (::lstat(lock.index_path_.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("{} is not a regular file", lock.index_path_));
    if (!copy_with_times(lock.index_path_, lock.copy_path_, st))
      return std::unexpected(os_failure(lock.copy_path_, errno));
    struct stat cs {};
    if (::lstat(lock.copy_path_.c_str(), &cs) != 0) return std::unexpected(os_failure(lock.copy_path_, errno));
    lock.copy_existed_ = true;
    lock.copy_ino_ = cs.st_ino;
    lock.copy_mtime_ = cs.st_mtim;
    lock.copy_size_ = cs.st_size;
  } else if (errno != ENOENT) {
    return std::unexpected(os_failure(lock.index_path_, errno));
  }

  if (int rc = git_index_open(&lock.index_, lock.copy_path_.c_str()); rc != 0) return git::lib_error(rc);
  if (int rc = git_repository_set_index(repo, lock.index_); rc != 0) return git::lib_error(rc);
  // As libgit2 does for the index it opens itself: case, file modes and links from the configuration.
  if (int rc = git_index_set_caps(lock.index_, GIT_INDEX_CAPABILITY_FROM_OWNER); rc != 0) return git::lib_error(rc);
  return lock;
}

IndexLock::IndexLock(IndexLock&& other) noexcept
    : fd_(std::move(other.fd_)),
      lock_path_(std::move(other.lock_path_)),
      index_path_(std::move(other.index_path_)),
      copy_path_(std::move(other.copy_path_)),
      copy_existed_(other.copy_existed_),
      copy_ino_(other.copy_ino_),
      copy_mtime_(other.copy_mtime_),
      copy_size_(other.copy_size_),
      index_(std::exchange(other.index_, nullptr)),
      repo_(std::exchange(other.repo_, nullptr)) {}

IndexLock::~IndexLock() { (void)finish(); }

bool IndexLock::written() const {
  struct stat st {};
  if (::lstat(copy_path_.c_str(), &st) != 0) return false;
  if (!copy_existed_) return true;
  return st.st_ino != copy_ino_ || st.st_size != copy_size_ || st.st_mtim.tv_sec != copy_mtime_.tv_sec ||
         st.st_mtim.tv_nsec != copy_mtime_.tv_nsec;
}

void IndexLock::unlink_lock_if_ours() const {
  struct stat mine {
  }, there{};
  if (::fstat(fd_.get(), &mine) != 0 || ::lstat(lock_path_.c_str(), &there) != 0) return;
  if (mine.st_dev == there.st_dev && mine.st_ino == there.st_ino) ::unlink(lock_path_.c_str());
}

std::expected<void, std::string> IndexLock::finish() {
  if (!fd_) return {};
  if (index_) {
    if (repo_) (void)git_repository_set_index(repo_, nullptr);
    git_index_free(index_);
    index_ = nullptr;
  }
  std::expected<void, std::string> result;
  if (written()) {
    // Only over a lock that is still ours: someone may have deleted it and taken it since.
    struct stat mine {
    }, there{};
    bool ours = ::fstat(fd_.get(), &mine) == 0 && ::lstat(lock_path_.c_str(), &there) == 0 &&
                mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
    if (!ours) {
      result =
          std::unexpected(fmt::format("{} was taken away while Tavrin held it: the index was not written", lock_path_));
      ::unlink(copy_path_.c_str());
    } else {
      // Straight over the index while the lock still stands, so the lock keeps
      // its record to the end.
      if (::rename(copy_path_.c_str(), index_path_.c_str()) != 0) {
        result = std::unexpected(os_failure(index_path_, errno));
        ::unlink(copy_path_.c_str());
      }
      unlink_lock_if_ours();
    }
  } else {
    ::unlink(copy_path_.c_str());
    unlink_lock_if_ours();
  }
  fd_.reset();
  return result;
}

std::expected<void, std::string> refuse_held_index(std::string_view repo_path) {
  auto repo = open_repo(repo_path);
  if (!repo) return std::unexpected(repo.error());
  const char* gitdir = git_repository_path(repo->get());
  if (!gitdir) return {};
  std::string dir(gitdir);
  if (!dir.ends_with('/')) dir += '/';
  struct stat st {};
  if (::lstat((dir + "index.lock").c_str(), &st) == 0) return clear_left_lock(dir);
  return {};
}

}  // namespace git
