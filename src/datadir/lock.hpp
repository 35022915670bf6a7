#pragma once
// One running copy per data folder: an exclusive lock on a file in it, held
// for as long as the process runs. Two copies on one folder would each keep
// their own library in memory and overwrite each other's changes.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "fsutil/fsutil.hpp"

namespace datadir {

inline constexpr const char* kLockFileName = "tavrin.lock";

// The lock while it lives; the system releases it when the process ends.
class FolderLock {
 public:
  FolderLock() = default;
  explicit FolderLock(fsutil::Fd fd) : fd_(std::move(fd)) {}

 private:
  fsutil::Fd fd_;
};

// "Tavrin is already running with the data folder {}".
std::string in_use_text(const std::filesystem::path& dir);

// Takes the lock of `dir`, waiting up to `wait` while another copy holds it;
// then fails with `in_use_text`. The lock file is created when missing and
// never written, so a refused start leaves the folder as it was.
[[nodiscard]] std::expected<FolderLock, std::string> lock_data_dir(const std::filesystem::path& dir,
                                                                   std::chrono::milliseconds wait);

}  // namespace datadir
