#pragma once
// A folder of the user's own files that an operation must never touch: it is
// filled with files and folders (".ssh", "Documents", ...), its checksums are
// taken, and `changes()` tells what differs from them later.
#include <filesystem>
#include <map>
#include <string>

#include "support/support.hpp"

namespace support {

class Sentinels {
 public:
  // `files` (relative path → content) below a fresh folder, or below `at`
  // when given (it is created).
  explicit Sentinels(const std::map<std::string, std::string>& files = home_like());
  Sentinels(const std::filesystem::path& at, const std::map<std::string, std::string>& files);

  const std::filesystem::path& path() const { return root_; }
  // One line per entry that was added, removed or changed since the files
  // were made; empty when every entry is byte-identical.
  std::string changes() const;

  // ".ssh" and "Documents" with files, one nested folder and a file at the top.
  static std::map<std::string, std::string> home_like();

 private:
  TempDir dir_;
  std::filesystem::path root_;
  std::map<std::string, std::string> taken_;
};

// Every entry below `root` (links not followed) by relative path: its kind,
// permission bits and the SHA-256 of its bytes (a link: of its target).
std::map<std::string, std::string> checksums(const std::filesystem::path& root);

}  // namespace support
