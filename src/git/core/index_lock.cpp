#include "git/core/index_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <git2/sys/repository.h>

#include <cerrno>
#include <utility>

#include "git/core/repo.hpp"
#include "git/core/git_error.hpp"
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

  lock.fd_.reset(
      ::open(lock.lock_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644));
  if (!lock.fd_) {
    int e = errno;
    if (e == EEXIST) return std::unexpected(held_text(lock.lock_path_));
    return std::unexpected(os_failure(lock.lock_path_, e));
  }

  // A copy left by a process killed while it held the lock is ours to replace.
  if (::unlink(lock.copy_path_.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(os_failure(lock.copy_path_, errno));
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
    } else if (::rename(copy_path_.c_str(), lock_path_.c_str()) != 0) {
      result = std::unexpected(os_failure(lock_path_, errno));
      ::unlink(copy_path_.c_str());
      unlink_lock_if_ours();
    } else if (::rename(lock_path_.c_str(), index_path_.c_str()) != 0) {
      result = std::unexpected(os_failure(index_path_, errno));
      ::unlink(lock_path_.c_str());  // now the new index's content, under our lock's name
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
  std::string lock(gitdir);
  if (!lock.ends_with('/')) lock += '/';
  lock += "index.lock";
  struct stat st {};
  if (::lstat(lock.c_str(), &st) == 0) return std::unexpected(IndexLock::held_text(lock));
  return {};
}

}  // namespace git
