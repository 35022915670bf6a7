/*
 * Keeps LFS objects in files named by their SHA-256 and moves content between them and the work
 * tree. New content passes through write_pieces, which hashes while it writes a temporary file,
 * and place then renames that file to its object path. clean takes this route for work-tree files
 * and returns pointer text; smudge goes the other way and copies an object out. Callers pass the
 * store folder that root finds, except clean, which finds it itself. The shared state is the
 * counter used in temporary names.
 */
#include "lfs/store/store.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "fsutil/fsutil.hpp"
#include "util/json/text.hpp"

namespace lfs::store {

// Separates names that one process makes at the same clock reading, including from several
// threads.
std::atomic<uint64_t> write_tmp_next{0};

namespace {

constexpr size_t kPiece = 65536;
// Equal to the size limit in Pointer::parse: a longer file cannot be a pointer, so clean need not
// load it to find out.
constexpr size_t kSmall = 1024;

// Call it straight after the failure, before another call changes errno.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

}  // namespace

// digest must point to crypto_hash_sha256_BYTES (32) bytes; the result has 64 digits.
std::string digest_hex(const unsigned char* digest) {
  return util::hex(std::string_view(reinterpret_cast<const char*>(digest), crypto_hash_sha256_BYTES));
}

namespace {

std::filesystem::path tmp_name(const std::filesystem::path& root) {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0, which keeps a minus sign out of the name.
  auto nanos = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return root / "tmp" / fmt::format("tavrin-{}-{}-{}", ::getpid(), nanos, write_tmp_next.fetch_add(1));
}

// Feeds pieces from `next` (0 at the end, -1 on error) through the hash into a
// new temporary file.
template <class Next>
std::expected<Tmp, std::error_code> write_pieces(const std::filesystem::path& root, Next&& next) {
  std::error_code ec;
  std::filesystem::create_directories(root / "tmp", ec);
  if (ec) return std::unexpected(ec);
  Tmp t;
  // Removed again on every way out but the last.
  auto out = fsutil::FreshFile::create(tmp_name(root));
  if (!out) return std::unexpected(std::error_code(out.error(), std::generic_category()));
  auto fail = [](std::error_code e) -> std::expected<Tmp, std::error_code> { return std::unexpected(e); };
  // sodium_init returns 1 when it has already run, so just a negative result is a failure.
  if (sodium_init() < 0) return fail(std::make_error_code(std::errc::not_supported));
  crypto_hash_sha256_state sha;
  crypto_hash_sha256_init(&sha);
  std::vector<char> buf(kPiece, 0);
  for (;;) {
    ssize_t n = next(buf.data(), buf.size());
    if (n < 0) return fail(last_error());
    if (n == 0) break;
    auto len = static_cast<size_t>(n);
    crypto_hash_sha256_update(&sha, reinterpret_cast<const unsigned char*>(buf.data()), len);
    if (!out->write(std::string_view(buf.data(), len))) return fail(last_error());
    t.size += len;
  }
  if (!out->finish()) return fail(last_error());
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&sha, digest);
  t.oid = digest_hex(digest);
  // From here the file is no longer removed automatically; the caller has to hand it to place or
  // delete it.
  t.path = out->keep();
  return t;
}

}  // namespace

std::filesystem::path new_tmp_path(const std::filesystem::path& root) { return tmp_name(root); }

std::filesystem::path root(git_repository* repo) {
  std::filesystem::path common = git_repository_commondir(repo);
  auto fallback = common / "lfs";
  git_config* raw = nullptr;
  if (git_repository_config(&raw, repo) != 0) return fallback;
  git::Config cfg(raw);
  git::Buf value;
  // git_config_get_path also expands a leading "~". With the common folder /r/.git, a value of
  // "big" gives /r/.git/big.
  if (git_config_get_path(&value, cfg.get(), "lfs.storage") != 0) return fallback;
  std::filesystem::path p(value.buf.ptr ? value.buf.ptr : "");
  if (p.empty()) return fallback;
  return p.is_absolute() ? p : common / p;
}

std::filesystem::path object_path(const std::filesystem::path& root, std::string_view oid) {
  std::string o(oid);
  // The length test matters for short ids: substr(2, 2) throws on a single character. "abc" gives
  // objects/ab/c/abc.
  return root / "objects" / o.substr(0, 2) / (o.size() > 2 ? o.substr(2, 2) : std::string()) / o;
}

bool has(const std::filesystem::path& root, const Pointer& p) {
  // Compares type and size without hashing the content again.
  struct stat st {};
  if (::stat(object_path(root, p.oid).c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == p.size;
}

// Reads from the descriptor's current position to its end, and leaves the position there.
std::expected<Tmp, std::error_code> write_tmp(const std::filesystem::path& root, int fd) {
  return write_pieces(root, [fd](char* buf, size_t n) { return ::read(fd, buf, n); });
}

std::expected<Pointer, std::error_code> store(const std::filesystem::path& root, std::string_view bytes) {
  size_t at = 0;
  // Serves the bytes piece by piece: 70000 bytes come as 65536, then 4464, then 0, which ends the
  // loop in write_pieces.
  auto t = write_pieces(root, [&](char* buf, size_t n) -> ssize_t {
    size_t take = std::min(n, bytes.size() - at);
    std::copy_n(bytes.data() + at, take, buf);
    at += take;
    return static_cast<ssize_t>(take);
  });
  if (!t) return std::unexpected(t.error());
  Pointer p{t->oid, t->size};
  if (auto placed = place(root, t->path, p); !placed) return std::unexpected(placed.error());
  return p;
}

// Takes over tmp: it becomes the object, or is deleted when the object is already there or the
// rename fails. tmp must lie on the same file system as the store, since rename does not cross
// between them.
std::expected<void, std::error_code> place(const std::filesystem::path& root, const std::filesystem::path& tmp,
                                           const Pointer& p) {
  if (has(root, p)) {
    ::unlink(tmp.c_str());
    return {};
  }
  auto target = object_path(root, p.oid);
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(ec);
  // The object appears under its final name in one step, so a reader does not meet a half-written
  // one.
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    // Saved before unlink, which may overwrite errno.
    auto err = last_error();
    ::unlink(tmp.c_str());
    // Another writer may have placed the same object meanwhile.
    if (has(root, p)) return {};
    return std::unexpected(err);
  }
  return {};
}

std::expected<std::string, std::string> clean(git_repository* repo, const std::filesystem::path& workdir,
                                              std::string_view rel) {
  auto unreadable = [&](int err) {
    return std::unexpected(fmt::format("could not read {}: {}", rel, util::os_error(err)));
  };
  auto unkept = [&](const std::error_code& ec) {
    return std::unexpected(fmt::format("could not keep {} in the LFS store: {}", rel, util::os_error(ec)));
  };
  auto file = workdir / std::string(rel);
  // Git filters no links: a link at the path is never read through.
  fsutil::Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in) return unreadable(errno);
  struct stat st {};
  // Asks the open descriptor, not the path, so the size belongs to the file that is read below.
  if (::fstat(in.get(), &st) != 0) return unreadable(errno);
  // Large files are streamed through a temporary file and never held whole in memory. Exactly 1024
  // bytes still takes the path below.
  if (static_cast<uint64_t>(st.st_size) > kSmall) {
    auto r = root(repo);
    auto t = write_tmp(r, in.get());
    if (!t) return unkept(t.error());
    Pointer p{t->oid, t->size};
    if (auto placed = place(r, t->path, p); !placed) return unkept(placed.error());
    return p.encode();
  }
  std::string content;
  char buf[kSmall + 1];
  // Reads to the end and does not rely on st_size, as the file may have grown since fstat.
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0) return unreadable(errno);
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  // A file that is already a pointer must not be stored as content, or its pointer would name
  // another pointer. Returning the original bytes also keeps an old version line as it was.
  if (content.empty() || Pointer::parse(content)) return content;
  auto p = store(root(repo), content);
  if (!p) return unkept(p.error());
  return p->encode();
}

std::expected<void, std::error_code> smudge(const std::filesystem::path& root, const Pointer& p,
                                            const std::filesystem::path& dest) {
  // Opened before dest is touched, so a missing object leaves whatever stands there alone.
  fsutil::Fd in(::open(object_path(root, p.oid).c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return std::unexpected(last_error());
  // A new file, never one that stands at the name; removed again when the copy fails.
  auto out = fsutil::FreshFile::create(dest);
  if (!out) return std::unexpected(std::error_code(out.error(), std::generic_category()));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(last_error());
  auto left = static_cast<uint64_t>(st.st_size);
  bool kernel = true;
  while (left > 0 && kernel) {
    // Asks for at most 1 GiB per call and may copy less, hence the loop. The null offset makes
    // sendfile advance the position of in itself.
    ssize_t n = ::sendfile(out->fd(), in.get(), nullptr, static_cast<size_t>(std::min<uint64_t>(left, 1u << 30)));
    if (n < 0) {
      if (errno != EINVAL && errno != ENOSYS) return std::unexpected(last_error());
      // These two errors mean sendfile does not work for these files. The loop below carries on
      // from the current position of in, so nothing is copied twice.
      kernel = false;
    } else if (n == 0) {
      // The object is shorter than fstat reported; there is nothing more to copy.
      break;
    } else {
      left -= static_cast<uint64_t>(n);
    }
  }
  if (!kernel) {
    std::vector<char> buf(kPiece);
    for (;;) {
      ssize_t n = ::read(in.get(), buf.data(), buf.size());
      if (n < 0) return std::unexpected(last_error());
      if (n == 0) break;
      if (!out->write(std::string_view(buf.data(), static_cast<size_t>(n)))) return std::unexpected(last_error());
    }
  }
  // finish has to succeed before keep, because after keep a failed copy would no longer be
  // removed.
  if (!out->finish()) return std::unexpected(last_error());
  out->keep();
  return {};
}

}  // namespace lfs::store
