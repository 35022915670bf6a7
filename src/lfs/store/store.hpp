#pragma once
// A repository's local LFS object store: objects under their SHA-256 ids,
// written through temporary files, and the clean and smudge directions
// between work-tree files and stored objects.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "git/core/handle.hpp"
#include "lfs/pointer.hpp"

namespace lfs::store {

using lfs::pointer::Pointer;

// `lfs` in the common Git folder, or the configured lfs.storage (relative to
// the common folder). Never fails: what cannot be read gives the default.
std::filesystem::path root(git_repository* repo);

// root/objects/ab/cd/abcd…; touches nothing.
std::filesystem::path object_path(const std::filesystem::path& root, std::string_view oid);

// A regular file (links followed) of the pointer's size at its object path.
bool has(const std::filesystem::path& root, const Pointer& p);

struct Tmp {
  std::filesystem::path path;
  std::string oid;
  uint64_t size = 0;
};
// Hashes and copies everything readable from `fd` into a new file under tmp/.
[[nodiscard]] std::expected<Tmp, std::error_code> write_tmp(const std::filesystem::path& root, int fd);
// The lowercase hex of a SHA-256 digest: an object's oid.
std::string digest_hex(const unsigned char* digest);
// A fresh temporary name under root/tmp ("tavrin-{pid}-{nanos}-{counter}"); creates nothing.
std::filesystem::path new_tmp_path(const std::filesystem::path& root);
// The process-wide counter in temporary names.
extern std::atomic<uint64_t> write_tmp_next;

[[nodiscard]] std::expected<Pointer, std::error_code> store(const std::filesystem::path& root, std::string_view bytes);
[[nodiscard]] std::expected<void, std::error_code> place(const std::filesystem::path& root,
                                                         const std::filesystem::path& tmp, const Pointer& p);

// The bytes the index gets for the work-tree file at `rel`: its pointer after
// the content went into the store; empty and pointer files come back as they are.
[[nodiscard]] std::expected<std::string, std::string> clean(git_repository* repo, const std::filesystem::path& workdir,
                                                            std::string_view rel);

// Copies the object into a new file at `dest`, flushed to the disk: whatever
// stood at that name is replaced, never written through, and a failed copy
// leaves no file there.
[[nodiscard]] std::expected<void, std::error_code> smudge(const std::filesystem::path& root, const Pointer& p,
                                            const std::filesystem::path& dest);

}  // namespace lfs::store
