#include "datadir/lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "util/json/text.hpp"

namespace datadir {

std::string in_use_text(const std::filesystem::path& dir) {
  return fmt::format("Tavrin is already running with the data folder {}", util::quoted(dir));
}

std::expected<FolderLock, std::string> lock_data_dir(const std::filesystem::path& dir, std::chrono::milliseconds wait) {
  auto path = dir / kLockFileName;
  // O_NOFOLLOW: a link planted in its place is not followed to create a file elsewhere.
  fsutil::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd) return std::unexpected(fmt::format("could not lock {}: {}", util::quoted(path), util::os_error(errno)));
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return FolderLock(std::move(fd));
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK)
      return std::unexpected(fmt::format("could not lock {}: {}", util::quoted(path), util::os_error(errno)));
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(in_use_text(dir));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace datadir
