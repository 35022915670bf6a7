#pragma once
// The Git LFS pointer text that a repository stores in place of a large file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <git2.h>

namespace lfs::pointer {

// Pointer files are small; nothing larger is read as one.
inline constexpr size_t kPointerLimit = 1024;

// The identifier written on the version line, and the earlier one still read.
inline constexpr std::string_view kVersion = "https://git-lfs.github.com/spec/v1";
inline constexpr std::string_view kOldVersion = "https://hawser.github.com/spec/v1";

struct Pointer {
  std::string oid;  // 64 lowercase hexadecimal digits of the content's SHA-256
  uint64_t size = 0;
  bool operator==(const Pointer&) const = default;

  // Nothing when the bytes are not a pointer; never says why.
  static std::optional<Pointer> parse(std::string_view bytes);
  // "version …\noid sha256:…\nsize …\n"; empty for size 0.
  std::string encode() const;
};

// The pointer a blob holds; nothing for a larger blob (never read), an unreadable
// one or one that is not a pointer.
std::optional<Pointer> in_blob(git_repository* repo, git_odb* odb, const git_oid& id);

}  // namespace lfs::pointer
