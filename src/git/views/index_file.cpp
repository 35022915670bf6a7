#include "git/views/index_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "fsutil/fsutil.hpp"
#include "git/history/commit_graph_file.hpp"

namespace git::index_file {

namespace {

constexpr size_t kHashLen = 20;
constexpr size_t kHeaderLen = 12;
constexpr size_t kStatLen = 40;  // ten 32-bit fields before the id
constexpr uint16_t kAssumeValid = 0x8000;
constexpr uint16_t kExtended = 0x4000;
constexpr uint16_t kNameMask = 0x0fff;
constexpr uint16_t kIntentToAdd = 0x2000;  // of the extended flags
constexpr uint32_t kGitlink = 0160000;
// An index larger than this is not read here.
constexpr uint64_t kMostBytes = 1ull << 31;

uint32_t be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint16_t be16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }

bool whole_read(int fd, std::string& out, size_t size) {
  out.resize(size);
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, out.data() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  char extra;
  return ::read(fd, &extra, 1) == 0;
}

// The entries of `bytes` (a checked file of `version`) into `out`; false on
// anything malformed. Returns where the extensions begin in `at`.
bool parse_entries(const std::string& bytes, uint32_t version, uint32_t count, IndexFile& out, size_t& at) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t end = bytes.size() - kHashLen;
  at = kHeaderLen;
  // The paths go into one buffer; entries point into it once it is complete.
  std::vector<std::pair<size_t, size_t>> spans;
  spans.reserve(count);
  out.entries.resize(count);
  std::string previous;
  for (uint32_t n = 0; n < count; ++n) {
    const size_t start = at;
    if (end - at < kStatLen + kHashLen + 2) return false;
    Entry& e = out.entries[n];
    const unsigned char* p = data + at;
    e.stat = {be32(p),      be32(p + 4),  be32(p + 8),  be32(p + 12), be32(p + 16),
              be32(p + 20), be32(p + 24), be32(p + 28), be32(p + 32), be32(p + 36)};
    std::memcpy(e.id.id, p + kStatLen, kHashLen);
    e.flags = be16(p + kStatLen + kHashLen);
    at += kStatLen + kHashLen + 2;
    if (e.flags & kExtended) {
      if (version < 3 || end - at < 2) return false;
      e.extended = be16(data + at);
      at += 2;
    }
    std::string path;
    if (version == 4) {
      // The length to drop from the previous path, then the rest of this one.
      uint64_t drop = 0;
      unsigned char c;
      size_t used = 0;
      do {
        if (at + used >= end || used > 8) return false;
        c = data[at + used++];
        if (used > 1) ++drop;
        drop = (drop << 7) | (c & 0x7f);
      } while (c & 0x80);
      at += used;
      if (drop > previous.size()) return false;
      const void* nul = std::memchr(data + at, 0, end - at);
      if (!nul) return false;
      auto len = static_cast<size_t>(static_cast<const unsigned char*>(nul) - (data + at));
      path = previous.substr(0, previous.size() - drop);
      path.append(bytes, at, len);
      at += len + 1;
    } else {
      const void* nul = std::memchr(data + at, 0, end - at);
      if (!nul) return false;
      auto len = static_cast<size_t>(static_cast<const unsigned char*>(nul) - (data + at));
      if ((e.flags & kNameMask) != kNameMask && len != (e.flags & kNameMask)) return false;
      path.assign(bytes, at, len);
      // Padded with one to eight NULs to a multiple of eight bytes.
      size_t padded = ((at + len - start) + 8) & ~size_t(7);
      if (start + padded > end) return false;
      at = start + padded;
    }
    // Sorted by path, then by stage.
    if (path.empty() || (n > 0 && (path < previous || (path == previous && e.stage() <= out.entries[n - 1].stage()))))
      return false;
    spans.emplace_back(out.paths.size(), path.size());
    out.paths += path;
    previous = std::move(path);
  }
  for (uint32_t n = 0; n < count; ++n)
    out.entries[n].path = std::string_view(out.paths).substr(spans[n].first, spans[n].second);
  return true;
}

// Every extension is one a reader may skip ("A" to "Z" first), and they fill
// the file up to its checksum.
bool optional_extensions(const std::string& bytes, size_t at) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t end = bytes.size() - kHashLen;
  while (at < end) {
    if (end - at < 8) return false;
    if (data[at] < 'A' || data[at] > 'Z') return false;
    uint64_t size = be32(data + at + 4);
    at += 8;
    if (size > end - at) return false;
    at += size;
  }
  return at == end;
}

const char* mode_text(uint32_t mode) {
  switch (mode) {
    case 0100644: return "100644";
    case 0100755: return "100755";
    case 0120000: return "120000";
    case kGitlink: return "160000";
    default: return nullptr;
  }
}

// The tree of the entries [i, end) below `prefix`, hashed; `i` ends past them.
bool hash_tree(const std::vector<Entry>& entries, size_t& i, size_t end, std::string_view prefix, git_oid& out) {
  std::string body;
  while (i < end) {
    std::string_view path = entries[i].path;
    if (!path.starts_with(prefix)) break;
    std::string_view rest = path.substr(prefix.size());
    size_t slash = rest.find('/');
    if (rest.empty()) return false;
    if (slash == std::string_view::npos) {
      const char* mode = mode_text(entries[i].stat.mode);
      if (!mode) return false;
      body += mode;
      body += ' ';
      body += rest;
      body += '\0';
      body.append(reinterpret_cast<const char*>(entries[i].id.id), kHashLen);
      ++i;
      continue;
    }
    if (slash == 0) return false;
    std::string sub(path.substr(0, prefix.size() + slash + 1));
    git_oid id;
    if (!hash_tree(entries, i, end, sub, id)) return false;
    body += "40000 ";
    body += rest.substr(0, slash);
    body += '\0';
    body.append(reinterpret_cast<const char*>(id.id), kHashLen);
  }
  return git_odb_hash(&out, body.data(), body.size(), GIT_OBJECT_TREE) == 0;
}

// One folder's names from the index: files with their entry, folders with
// the range of entries below them.
struct Child {
  std::string_view name;
  const Entry* file = nullptr;
  size_t from = 0, to = 0, prefix = 0;
};

bool folder_matches(fsutil::Fd fd, const std::vector<Entry>& entries, size_t from, size_t to, size_t prefix_len,
                    bool top) {
  std::vector<Child> children;
  for (size_t i = from; i < to;) {
    std::string_view rest = entries[i].path.substr(prefix_len);
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
      children.push_back({rest, &entries[i], 0, 0, 0});
      ++i;
      continue;
    }
    std::string_view head = entries[i].path.substr(0, prefix_len + slash + 1);
    size_t j = i + 1;
    while (j < to && entries[j].path.starts_with(head)) ++j;
    children.push_back({rest.substr(0, slash), nullptr, i, j, head.size()});
    i = j;
  }
  std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return a.name < b.name; });
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) return false;
  fd.release();  // the folder stream owns it now
  std::unique_ptr<DIR, int (*)(DIR*)> owner(dir, ::closedir);
  size_t seen = 0;
  while (dirent* d = ::readdir(dir)) {
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    if (top && name == ".git") continue;
    auto it = std::lower_bound(children.begin(), children.end(), name,
                               [](const Child& c, std::string_view n) { return c.name < n; });
    if (it == children.end() || it->name != name) return false;  // untracked or ignored: the library decides
    ++seen;
    if (it->file) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !same_stat(it->file->stat, st))
        return false;
    } else {
      fsutil::Fd sub(::openat(::dirfd(dir), d->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub || !folder_matches(std::move(sub), entries, it->from, it->to, it->prefix, false)) return false;
    }
  }
  return seen == children.size();
}

}  // namespace

bool same_stat(const StatData& t, const struct stat& st) {
  uint32_t mode;
  if (S_ISREG(st.st_mode))
    mode = (st.st_mode & S_IXUSR) ? 0100755u : 0100644u;
  else if (S_ISLNK(st.st_mode))
    mode = 0120000u;
  else
    return false;
  return mode == t.mode && static_cast<uint32_t>(st.st_size) == t.size &&
         static_cast<uint32_t>(st.st_mtim.tv_sec) == t.mtime_s &&
         static_cast<uint32_t>(st.st_mtim.tv_nsec) == t.mtime_ns &&
         static_cast<uint32_t>(st.st_ctim.tv_sec) == t.ctime_s &&
         static_cast<uint32_t>(st.st_ctim.tv_nsec) == t.ctime_ns && static_cast<uint32_t>(st.st_ino) == t.ino &&
         static_cast<uint32_t>(st.st_dev) == t.dev && st.st_uid == t.uid && st.st_gid == t.gid;
}

std::optional<IndexFile> read(const std::filesystem::path& git_dir) {
  fsutil::Fd fd(::open((git_dir / "index").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size < kHeaderLen + kHashLen || size > kMostBytes) return std::nullopt;
  std::string bytes;
  if (!whole_read(fd.get(), bytes, size)) return std::nullopt;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (std::memcmp(data, "DIRC", 4) != 0) return std::nullopt;
  const uint32_t version = be32(data + 4);
  if (version < 2 || version > 4) return std::nullopt;
  // A file without its checksum (index.skipHash) is left to the library.
  std::string_view trailer(bytes.data() + size - kHashLen, kHashLen);
  if (trailer.find_first_not_of('\0') == std::string_view::npos) return std::nullopt;
  auto sum = graph_file::sha1(std::string_view(bytes).substr(0, size - kHashLen));
  if (!sum || *sum != trailer) return std::nullopt;
  IndexFile out;
  out.written = st.st_mtim;
  size_t at = 0;
  if (!parse_entries(bytes, version, be32(data + 8), out, at)) return std::nullopt;
  if (!optional_extensions(bytes, at)) return std::nullopt;
  return out;
}

bool plain(const IndexFile& index, const Entry& e) {
  return e.stage() == 0 && !(e.flags & kAssumeValid) && e.extended == 0 && e.stat.mode != kGitlink &&
         static_cast<int64_t>(static_cast<int32_t>(e.stat.mtime_s)) < static_cast<int64_t>(index.written.tv_sec);
}

std::optional<git_oid> tree_id(const IndexFile& index) {
  for (const Entry& e : index.entries)
    if (e.stage() != 0 || (e.extended & kIntentToAdd)) return std::nullopt;
  size_t i = 0;
  git_oid id;
  if (!hash_tree(index.entries, i, index.entries.size(), "", id) || i != index.entries.size()) return std::nullopt;
  return id;
}

bool worktree_matches(const IndexFile& index, const std::filesystem::path& workdir) {
  for (const Entry& e : index.entries)
    if (!plain(index, e)) return false;
  fsutil::Fd root(::open(workdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return false;
  return folder_matches(std::move(root), index.entries, 0, index.entries.size(), 0, true);
}

}  // namespace git::index_file
