/*
 * Replaces files by writing a fresh temporary and renaming it over the target, and reads or maps
 * files through a descriptor whose type is checked after opening. A replacement runs create,
 * write, finish and place in that order; FreshFile remembers the device and inode it created, so
 * an early return removes the temporary through the destructor. System failures travel as error
 * numbers taken right after the failing call, and the outer functions put them into words. The
 * rename and its waits go through one seam shared by the process.
 */
#include "fsutil/fsutil.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "util/json/text.hpp"

namespace fsutil {

namespace {

// "64 MiB", "512 KiB" or "100 bytes".
std::string size_text(uint64_t n) {
  // A larger unit is used only when it divides `n` exactly, so the text never rounds: 1572864
  // gives "1536 KiB" and 1500 gives "1500 bytes".
  if (n >= (1u << 20) && n % (1u << 20) == 0) return fmt::format("{} MiB", n >> 20);
  if (n >= (1u << 10) && n % (1u << 10) == 0) return fmt::format("{} KiB", n >> 10);
  return fmt::format("{} bytes", n);
}

}  // namespace

util::Seam<RenameHooks>& rename_hooks() {
  static util::Seam<RenameHooks> seam;
  return seam;
}

namespace {

// The system's rename, or the test's, tried `attempts` times with growing waits.
int rename_with_retries(const char* from, const char* to, int attempts) {
  // The hooks are taken once, so all attempts of this call use the same ones.
  auto h = rename_hooks().get();
  auto do_rename = [&](const char* a, const char* b) { return h.rename ? h.rename(a, b) : std::rename(a, b); };
  auto wait = [&](int ms) {
    if (h.sleep)
      h.sleep(ms);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  };
  int last = 0;
  for (int n = 1; n <= attempts; ++n) {
    if (do_rename(from, to) == 0) return 0;
    // Saved before the wait, which may change errno.
    last = errno;
    // The waits grow by 20 ms: 20, 40, 60 and so on. A caller that asks for a single attempt is
    // never delayed.
    if (attempts > 1) wait(20 * n);
  }
  return last;
}

}  // namespace

std::expected<FreshFile, int> FreshFile::create(std::filesystem::path path, unsigned mode, bool exact_mode) {
  FreshFile f;
  f.path_ = std::move(path);
  // A second round happens only when something appeared at the name between the unlink and the
  // open (EEXIST). Losing that race twice gives EEXIST to the caller.
  for (int attempt = 0; attempt < 2 && !f.fd_; ++attempt) {
    ::unlink(f.path_.c_str());
    f.fd_.reset(::open(f.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                       static_cast<mode_t>(mode)));
    if (!f.fd_ && errno != EEXIST) break;
  }
  // errno is still that of the open, as resetting an empty Fd closes nothing.
  if (!f.fd_) return std::unexpected(errno);
  struct stat st {};
  if (::fstat(f.fd_.get(), &st) != 0) {
    // `owned_` is not set yet, so the destructor would leave the file behind; it is unlinked by
    // hand, after errno has been saved from that call.
    int e = errno;
    ::unlink(f.path_.c_str());  // created exclusively a moment ago: ours
    return std::unexpected(e);
  }
  f.dev_ = st.st_dev;
  f.ino_ = st.st_ino;
  f.owned_ = true;
  // The umask may only narrow the bits; an exact mode is set explicitly.
  if (exact_mode && ::fchmod(f.fd_.get(), static_cast<mode_t>(mode)) != 0) {
    // Saved first, because `discard` closes and unlinks and may overwrite errno.
    int e = errno;
    f.discard();
    return std::unexpected(e);
  }
  return f;
}

// Ownership is taken from `o`, so the destructor of the moved-from object does not delete the
// file.
FreshFile::FreshFile(FreshFile&& o) noexcept
    : path_(std::move(o.path_)),
      fd_(std::move(o.fd_)),
      dev_(o.dev_),
      ino_(o.ino_),
      owned_(std::exchange(o.owned_, false)) {}

bool FreshFile::write(std::string_view bytes) { return write_all(fd_.get(), bytes.data(), bytes.size()); }

bool FreshFile::finish() {
  if (!fd_) {
    errno = EBADF;
    return false;
  }
  // The flush needs the open descriptor, so it comes before the close. A failed close counts as a
  // failure too, since some file systems report a lost write only then.
  if (::fsync(fd_.get()) != 0) return false;
  return fd_.reset();
}

std::expected<void, int> FreshFile::place(const std::filesystem::path& target, int attempts) {
  // Ownership ends only after a successful rename; after a failure the file is still ours and is
  // removed by `discard`.
  if (int e = rename_with_retries(path_.c_str(), target.c_str(), attempts); e != 0) return std::unexpected(e);
  owned_ = false;
  return {};
}

std::filesystem::path FreshFile::keep() {
  fd_.reset();
  owned_ = false;
  return path_;
}

void FreshFile::discard() {
  fd_.reset();
  if (!owned_) return;
  owned_ = false;
  // Someone may have put something else at the name since: that is not ours to delete.
  struct stat st {};
  // lstat looks at the name itself, so a link put there, even one leading to our file, does not
  // match the remembered inode.
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) ::unlink(path_.c_str());
}

std::expected<void, WriteFailure> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                               const WriteOptions& options) {
  auto tmp = options.tmp;
  if (tmp.empty()) {
    auto folder = target.parent_path();
    // A bare name has no parent: "notes.txt" gets "./.notes.txt.tmp". Staying in the target's
    // folder keeps the rename within one file system, where it is atomic.
    if (folder.empty()) folder = ".";
    tmp = folder / ("." + target.filename().native() + ".tmp");
  }
  auto file = FreshFile::create(tmp, options.mode, options.exact_mode);
  if (!file) return std::unexpected(WriteFailure{WriteFailure::create, file.error()});
  // errno is copied into the result before `file` is destroyed and removes the temporary.
  if (!file->write(bytes)) return std::unexpected(WriteFailure{WriteFailure::write, errno});
  if (!file->finish()) return std::unexpected(WriteFailure{WriteFailure::flush, errno});
  if (auto placed = file->place(target, 5); !placed)
    return std::unexpected(WriteFailure{WriteFailure::rename, placed.error()});
  return {};
}

std::expected<void, std::string> atomic_write_bytes(const std::filesystem::path& target, std::string_view bytes) {
  auto name = target.filename();
  if (name.empty() || name == "." || name == ".." || !util::valid_utf8(name.native()))
    return std::unexpected(fmt::format("{} has no file name", util::quoted(target)));
  auto folder = target.parent_path();
  if (folder.empty()) folder = ".";
  // Built just as `replace_file` would build it, but here so that the messages below can name it.
  auto tmp = folder / ("." + name.native() + ".tmp");
  auto w = replace_file(target, bytes, WriteOptions{tmp});
  if (w) return {};
  const WriteFailure& f = w.error();
  if (f.step == WriteFailure::rename)
    return std::unexpected(
        fmt::format("could not rename {} to {}: {}", util::quoted(tmp), util::quoted(target), util::os_error(f.err)));
  const char* what = f.step == WriteFailure::create ? "create" : f.step == WriteFailure::write ? "write" : "flush";
  return std::unexpected(fmt::format("could not {} {}: {}", what, util::quoted(tmp), util::os_error(f.err)));
}

std::optional<std::string_view> special_kind(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode)) return "a character device";
  if (S_ISBLK(st.st_mode)) return "a block device";
  return std::nullopt;
}

bool out_of_space(int err, const std::vector<std::filesystem::path>& folders) {
  if (err == ENOSPC || err == EDQUOT) return true;
  for (const auto& folder : folders) {
    struct statvfs vfs {};
    // A folder that cannot be asked says nothing about space, so the others still decide.
    if (folder.empty() || ::statvfs(folder.c_str(), &vfs) != 0) continue;
    // Counts the blocks open to ordinary users: 200 free blocks of 4096 bytes are 819200, below
    // the 1048576 of kLowSpace, while 256 blocks are exactly that and pass.
    if (static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize < kLowSpace) return true;
    // Some file systems report no inode counts at all; a total of 0 means that, not that they ran
    // out.
    if (vfs.f_files != 0 && vfs.f_favail == 0) return true;
  }
  return false;
}

std::string naming_full_disk(std::string text, int err, const std::vector<std::filesystem::path>& folders) {
  if (!out_of_space(err, folders)) return text;
  const std::string full = "No space left on device";  // the system's text for ENOSPC
  if (text.find(full) != std::string::npos) return text;
  if (text.empty() || text == "no error") return full;
  // The original text is kept as detail: "object not found" becomes "No space left on device:
  // object not found".
  return full + ": " + text;
}

// ENOTDIR means that a parent on the way is a plain file, so nothing can exist at the path either.
bool ReadError::missing() const { return err == ENOENT || err == ENOTDIR; }

std::expected<std::string, ReadError> read_regular(const std::filesystem::path& path, uint64_t limit) {
  auto sys = [](int e) { return std::unexpected(ReadError{e, util::os_error(e)}); };
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return sys(errno);
  auto fail = [](ReadError e) { return std::unexpected(std::move(e)); };
  struct stat st {};
  // Asks the open descriptor, not the path, so the file that is checked is the very one that is
  // read.
  if (::fstat(fd.get(), &st) != 0) return fail({errno, util::os_error(errno)});
  if (S_ISDIR(st.st_mode)) return fail({EISDIR, util::os_error(EISDIR)});
  if (!S_ISREG(st.st_mode)) return fail({0, "not a regular file"});
  auto too_large = [&] { return ReadError{0, fmt::format("larger than {}, the most read from it", size_text(limit))}; };
  // Tested before the reserve, so an oversized file costs no memory. A file of exactly `limit`
  // bytes is accepted.
  if (static_cast<uint64_t>(st.st_size) > limit) return fail(too_large());
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail({errno, util::os_error(errno)});
    }
    if (n == 0) break;
    // A file that grows while it is read is held to the same bound.
    if (out.size() + static_cast<size_t>(n) > limit) return fail(too_large());
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::expected<MappedFile, ReadError> MappedFile::open(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::unexpected(ReadError{errno, util::os_error(errno)});
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(ReadError{errno, util::os_error(errno)});
  if (!S_ISREG(st.st_mode)) return std::unexpected(ReadError{0, "not a regular file"});
  MappedFile m;
  m.status_ = st;
  // mmap refuses a length of 0, so an empty file keeps the null pointer and size 0 but still has
  // its status.
  if (st.st_size == 0) return m;
  const auto size = static_cast<size_t>(st.st_size);
  // The mapping holds the file by itself, so `fd` may close on return.
  void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (at == MAP_FAILED) return std::unexpected(ReadError{errno, util::os_error(errno)});
  m.data_ = static_cast<const unsigned char*>(at);
  m.size_ = size;
  return m;
}

MappedFile::MappedFile(MappedFile&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)), status_(o.status_) {}

MappedFile& MappedFile::operator=(MappedFile&& o) noexcept {
  // Without this test a self-assignment would unmap the bytes it is about to keep.
  if (this != &o) {
    if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    status_ = o.status_;
  }
  return *this;
}

void MappedFile::drop_pages(size_t from, size_t to) const {
  static const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  to = std::min(to, size_);
  // Rounds inwards, so bytes outside the range keep their pages: with 4096-byte pages, 100 to
  // 10000 becomes 4096 to 8192, one page. A range without a whole page does nothing.
  from = (from + page - 1) / page * page;
  to = to / page * page;
  if (!data_ || from >= to) return;
  ::madvise(const_cast<unsigned char*>(data_) + from, to - from, MADV_DONTNEED);
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
}

std::expected<void, std::string> kept_path_absolute(std::string_view what, std::string_view path) {
  const std::string_view text = util::trim(path);
  // Only the test uses the trimmed text; the message quotes the path as it was given.
  if (text.empty() || text.front() == '/') return {};
  return std::unexpected(fmt::format("{} is not an absolute path: {}", what, util::quoted(path)));
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto norm = [](const std::filesystem::path& p) {
    std::string s = util::lossy_utf8(p);
    std::replace(s.begin(), s.end(), '\\', '/');
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
  };
  return norm(a) == norm(b);
}

bool Fd::reset(int fd) {
  int old = fd_;
  fd_ = fd;
  // Holding nothing, or being given the descriptor already held, is a success without a close;
  // closing in the second case would leave `fd_` naming a closed descriptor.
  return old < 0 || old == fd || ::close(old) == 0;
}

bool write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part: if 4 of 10 bytes went out, the next round offers the other 6.
    // With `n` 0 nothing is called and the result is true.
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

std::string corrupt(const std::filesystem::path& path, std::string_view reason) {
  return fmt::format("{} is corrupt: {}", util::quoted(path), reason);
}

std::expected<void, std::string> save_record(const std::filesystem::path& path, const json::Json& record) {
  return atomic_write_bytes(path, json::pretty(record));
}

}  // namespace fsutil
