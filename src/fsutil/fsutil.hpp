#pragma once
// Crash-safe replacement of a file's whole content, bounded reads, and small
// path helpers.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/json.hpp"
#include "util/json/text.hpp"
#include "util/seam.hpp"

namespace fsutil {

// Writes `bytes` to ".{name}.tmp" beside the target, flushes it and renames it
// over the target, so a reader sees the old content or the new, never a mix.
std::expected<void, std::string> atomic_write_bytes(const std::filesystem::path& target, std::string_view bytes);

// Creates `tmp` afresh and writes and flushes `bytes` into it. Whatever sat at
// that name is unlinked first (unlink never follows a link) and the file is
// created exclusively without following links, retrying once when another
// writer raced in. With `exact_mode` the file gets `mode` whatever the umask.
struct WriteFailure {
  enum Step { create, write, flush } step;
  int err;
};
std::expected<void, WriteFailure> write_fresh(const std::filesystem::path& tmp, std::string_view bytes,
                                              unsigned mode = 0666, bool exact_mode = false);

// The rename step of atomic_write_bytes (::rename when empty) and the wait
// between its attempts (a sleep when empty); a test puts its own in force with
// a util::Override.
struct RenameHooks {
  std::function<int(const char* from, const char* to)> rename;
  std::function<void(int millis)> sleep;
};
util::Seam<RenameHooks>& rename_hooks();

// Textual: backslashes as "/", trailing "/" dropped, nothing resolved.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether the file at `rel` below `base` can be read and replaced without
// following a link: `rel` is made of plain names ("." and ".." refused) and
// none of them that exists, the last one included, is a symbolic link. For
// the files the program itself edits inside a repository (ignore files).
bool no_link_inside(const std::filesystem::path& base, std::string_view rel);

// "not a path inside the repository: {}" with `shown`: the refusal of a path
// that plain_inside or no_link_inside refuses.
std::string not_inside(std::string_view shown);

// Whether a relative path that came from outside (the page, an agent, another
// machine) may be used below `base`: it is not empty or absolute, holds no NUL
// and no ".", ".." or ".git" (any case) component, and no parent folder on the
// way is a symbolic link. The last component itself may be a link.
bool plain_inside(const std::filesystem::path& base, std::string_view rel);

// What stands at `path` (the last component not followed) when it is a FIFO,
// a socket or a device: "a FIFO", "a socket", "a character device", "a block
// device". Nothing for a file, a link, a folder or a missing path. Opening
// such a file waits for a peer (a FIFO) or reaches hardware, so no change of
// a working folder opens one.
std::optional<std::string_view> special_kind(const std::filesystem::path& path);

// Whether a write that just failed did so for want of space: `err` (the
// error number taken right after the failure) is ENOSPC or EDQUOT, or the file
// system of one of `folders` has less than kLowSpace or no inode left.
// libgit2 often loses the error number and reports a full disk as, say, a
// missing object, so the second test is what catches those.
inline constexpr uint64_t kLowSpace = 1ull << 20;
bool out_of_space(int err, const std::vector<std::filesystem::path>& folders);

// `text` led by the system's text for ENOSPC ("No space left on device") when
// out_of_space says so and `text` does not name it already; a text that says
// nothing ("", "no error") is dropped then.
std::string naming_full_disk(std::string text, int err, const std::vector<std::filesystem::path>& folders);

// An open file descriptor, closed when it goes.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
};

// Writes all of `n` bytes to `fd`, again after an interruption; false with errno set.
bool write_all(int fd, const char* data, size_t n);

// Why a bounded read refused or failed. `err` is the system's error number
// (ENOENT for a missing file) or 0 when the file was refused; `text` is the
// system's text, or the refusal, without the path.
struct ReadError {
  int err = 0;
  std::string text;
  bool missing() const;
  bool refused() const { return err == 0; }
};

// Record files of the data folder.
inline constexpr uint64_t kRecordFileLimit = 64ull << 20;

// Reads a whole regular file of at most `limit` bytes. It never blocks: the
// file is opened without waiting for a writer, and a FIFO, device, socket or
// folder (also through a link) is refused before anything is read, as is a
// file that is, or grows, larger than `limit`.
std::expected<std::string, ReadError> read_regular(const std::filesystem::path& path, uint64_t limit);

// A stored record file (library.json, known_hosts.json, ...), read with
// read_regular: missing is `T{}`; unreadable or refused is the reason alone; unparsable is
// "{path} is corrupt: {reader's message}". `parse` reads the text into an
// std::expected<T, std::string>.
std::string corrupt(const std::filesystem::path& path, std::string_view reason);
template <class T, class Parse>
std::expected<T, std::string> load_record(const std::filesystem::path& path, Parse&& parse) {
  auto bytes = read_regular(path, kRecordFileLimit);
  if (!bytes) {
    if (bytes.error().missing()) return T{};
    return std::unexpected(bytes.error().text);
  }
  std::expected<T, std::string> value = parse(*bytes);
  if (!value) return std::unexpected(corrupt(path, value.error()));
  return value;
}

// Writes a record file whole, pretty-printed, as atomic_write_bytes does.
std::expected<void, std::string> save_record(const std::filesystem::path& path, const json::Json& record);

}  // namespace fsutil
