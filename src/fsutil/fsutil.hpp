#pragma once
// Crash-safe replacement of a file's whole content, bounded reads, and small
// path helpers.
#include <sys/stat.h>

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

// The owner of an open file descriptor (or of none, -1): it closes what it
// holds when it goes or is reset, and moving it hands the descriptor over.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes what it holds and takes `fd`; the error number of a failed close
  // is left in errno and told by the result (false).
  bool reset(int fd = -1);

 private:
  int fd_ = -1;
};

// The one durable replacement of a file's whole content: `bytes` go into a
// temporary file created afresh (see FreshFile), are flushed to the disk, and
// the temporary is renamed over `target`, so a reader, or the disk after a
// crash, holds the old content or the new, never a mix. Whatever fails, the
// temporary file is removed again and `target` is left as it was.
struct WriteFailure {
  enum Step { create, write, flush, rename } step;
  int err;
};
struct WriteOptions {
  std::filesystem::path tmp;  // empty: ".{name}.tmp" beside the target
  unsigned mode = 0666;
  bool exact_mode = false;  // `mode` whatever the umask
};
[[nodiscard]] std::expected<void, WriteFailure> replace_file(const std::filesystem::path& target,
                                                             std::string_view bytes, const WriteOptions& options = {});

// replace_file with its failure in words: "could not {create|write|flush} {tmp}: {why}",
// "could not rename {tmp} to {target}: {why}", or "{target} has no file name".
[[nodiscard]] std::expected<void, std::string> atomic_write_bytes(const std::filesystem::path& target,
                                                                  std::string_view bytes);

// Owns a file it has just created: nothing that stood at the name is written
// through or truncated. A stale entry at the name is unlinked first (unlink
// never follows a link) and the file is created with O_EXCL | O_NOFOLLOW,
// retrying once when another writer raced in, so a link or file put there in
// between makes the creation fail instead. Unless kept, the file is removed
// when the owner goes, but only while the name still leads to this very file.
class FreshFile {
 public:
  // With `exact_mode` the file gets `mode` whatever the umask. The error is
  // the system's error number.
  [[nodiscard]] static std::expected<FreshFile, int> create(std::filesystem::path path, unsigned mode = 0666,
                                                            bool exact_mode = false);
  FreshFile(FreshFile&& o) noexcept;
  FreshFile& operator=(FreshFile&&) = delete;
  FreshFile(const FreshFile&) = delete;
  FreshFile& operator=(const FreshFile&) = delete;
  ~FreshFile() { discard(); }

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }
  // All of `bytes`, again after an interruption; false with errno set.
  bool write(std::string_view bytes);
  // Flushes the content to the disk and closes the file; false with errno set.
  bool finish();
  // Renames the finished file over `target` (tries `attempts` times, waiting
  // between them); the error number of the last attempt.
  [[nodiscard]] std::expected<void, int> place(const std::filesystem::path& target, int attempts = 1);
  // Leaves the file where it is, for a later step to move or remove.
  std::filesystem::path keep();
  // Removes the file (when the name still leads to it) unless it was placed or kept.
  void discard();

 private:
  FreshFile() = default;
  std::filesystem::path path_;
  Fd fd_;
  uint64_t dev_ = 0, ino_ = 0;
  bool owned_ = false;
};

// The rename step of atomic_write_bytes (::rename when empty) and the wait
// between its attempts (a sleep when empty); a test puts its own in force with
// a util::Override.
struct RenameHooks {
  std::function<int(const char* from, const char* to)> rename;
  std::function<void(int millis)> sleep;
};
util::Seam<RenameHooks>& rename_hooks();

// A path Tavrin keeps for later (a repository folder, a clone destination, a
// worktree folder, an SSH key) must not depend on the folder Tavrin happens
// to start in: a relative one is refused with "{what} is not an absolute
// path: {quoted}". Blank text passes (each caller gives it its own meaning);
// white space around the text is not judged.
[[nodiscard]] std::expected<void, std::string> kept_path_absolute(std::string_view what, std::string_view path);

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
[[nodiscard]] std::expected<std::string, ReadError> read_regular(const std::filesystem::path& path, uint64_t limit);

// A whole regular file mapped read-only, unmapped when the owner goes. It is
// opened without waiting for a writer, and anything but a regular file (a
// FIFO, a device, a folder, also through a link) is refused (`err` 0) before
// it is mapped. An empty file maps to no bytes.
class MappedFile {
 public:
  MappedFile() = default;  // no file, no bytes
  static std::expected<MappedFile, ReadError> open(const std::filesystem::path& path);
  MappedFile(MappedFile&& o) noexcept;
  MappedFile& operator=(MappedFile&& o) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  const unsigned char* data() const { return data_; }
  size_t size() const { return size_; }
  std::string_view bytes() const { return {reinterpret_cast<const char*>(data_), size_}; }
  // What the file was when it was mapped: device, inode, times.
  const struct stat& status() const { return status_; }
  // Gives back the memory of the whole pages between the two offsets; they
  // are read from the file again when next touched.
  void drop_pages(size_t from, size_t to) const;

 private:
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
  struct stat status_ {};
};

// A stored record file (library.json, known_hosts.json, ...), read with
// read_regular: missing is `T{}`; unreadable or refused is the reason alone; unparsable is
// "{path} is corrupt: {reader's message}". `parse` reads the text into an
// std::expected<T, std::string>.
std::string corrupt(const std::filesystem::path& path, std::string_view reason);
template <class T, class Parse>
[[nodiscard]] std::expected<T, std::string> load_record(const std::filesystem::path& path, Parse&& parse) {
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
[[nodiscard]] std::expected<void, std::string> save_record(const std::filesystem::path& path, const json::Json& record);

}  // namespace fsutil
