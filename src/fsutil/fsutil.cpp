#include "fsutil/fsutil.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "util/json/text.hpp"

namespace fsutil {

namespace {

// "64 MiB", "512 KiB" or "100 bytes".
std::string size_text(uint64_t n) {
  if (n >= (1u << 20) && n % (1u << 20) == 0) return fmt::format("{} MiB", n >> 20);
  if (n >= (1u << 10) && n % (1u << 10) == 0) return fmt::format("{} KiB", n >> 10);
  return fmt::format("{} bytes", n);
}

}  // namespace

util::Seam<RenameHooks>& rename_hooks() {
  static util::Seam<RenameHooks> seam;
  return seam;
}

std::expected<void, std::string> atomic_write_bytes(const std::filesystem::path& target, std::string_view bytes) {
  auto name = target.filename();
  if (name.empty() || name == "." || name == ".." || !util::valid_utf8(name.native()))
    return std::unexpected(fmt::format("{} has no file name", util::quoted(target)));
  auto folder = target.parent_path();
  if (folder.empty()) folder = ".";
  auto tmp = folder / ("." + name.native() + ".tmp");

  if (auto w = write_fresh(tmp, bytes); !w) {
    const char* what = w.error().step == WriteFailure::create  ? "create"
                       : w.error().step == WriteFailure::write ? "write"
                                                               : "flush";
    return std::unexpected(fmt::format("could not {} {}: {}", what, util::quoted(tmp), util::os_error(w.error().err)));
  }

  auto h = rename_hooks().get();
  auto do_rename = [&](const char* a, const char* b) { return h.rename ? h.rename(a, b) : std::rename(a, b); };
  auto wait = [&](int ms) {
    if (h.sleep)
      h.sleep(ms);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  };
  int last = 0;
  for (int n = 1; n <= 5; ++n) {
    if (do_rename(tmp.c_str(), target.c_str()) == 0) return {};
    last = errno;
    wait(20 * n);
  }
  ::unlink(tmp.c_str());
  return std::unexpected(
      fmt::format("could not rename {} to {}: {}", util::quoted(tmp), util::quoted(target), util::os_error(last)));
}

std::expected<void, WriteFailure> write_fresh(const std::filesystem::path& tmp, std::string_view bytes, unsigned mode,
                                              bool exact_mode) {
  int fd = -1;
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    ::unlink(tmp.c_str());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                static_cast<mode_t>(mode));
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return std::unexpected(WriteFailure{WriteFailure::create, errno});
  auto fail = [&](WriteFailure::Step step) {
    int e = errno;
    ::close(fd);
    return std::unexpected(WriteFailure{step, e});
  };
  // The umask may only narrow the bits; an exact mode is set explicitly.
  if (exact_mode && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail(WriteFailure::create);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(WriteFailure::write);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(WriteFailure::flush);
  ::close(fd);
  return {};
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
    if (folder.empty() || ::statvfs(folder.c_str(), &vfs) != 0) continue;
    if (static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize < kLowSpace) return true;
    if (vfs.f_files != 0 && vfs.f_favail == 0) return true;
  }
  return false;
}

std::string naming_full_disk(std::string text, int err, const std::vector<std::filesystem::path>& folders) {
  if (!out_of_space(err, folders)) return text;
  const std::string full = "No space left on device";  // the system's text for ENOSPC
  if (text.find(full) != std::string::npos) return text;
  if (text.empty() || text == "no error") return full;
  return full + ": " + text;
}

bool ReadError::missing() const { return err == ENOENT || err == ENOTDIR; }

std::expected<std::string, ReadError> read_regular(const std::filesystem::path& path, uint64_t limit) {
  auto sys = [](int e) { return std::unexpected(ReadError{e, util::os_error(e)}); };
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return sys(errno);
  auto fail = [&](ReadError e) {
    ::close(fd);
    return std::unexpected(std::move(e));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail({errno, util::os_error(errno)});
  if (S_ISDIR(st.st_mode)) return fail({EISDIR, util::os_error(EISDIR)});
  if (!S_ISREG(st.st_mode)) return fail({0, "not a regular file"});
  auto too_large = [&] { return ReadError{0, fmt::format("larger than {}, the most read from it", size_text(limit))}; };
  if (static_cast<uint64_t>(st.st_size) > limit) return fail(too_large());
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail({errno, util::os_error(errno)});
    }
    if (n == 0) break;
    // A file that grows while it is read is held to the same bound.
    if (out.size() + static_cast<size_t>(n) > limit) return fail(too_large());
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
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

Fd::~Fd() {
  if (fd >= 0) ::close(fd);
}

bool write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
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
