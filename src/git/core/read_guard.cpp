#include "git/core/read_guard.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <git2/sys/errors.h>
#include <git2/sys/odb_backend.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "fsutil/fsutil.hpp"
#include "git/core/handle.hpp"
#include "git/core/repo.hpp"
#include "git/core/git_error.hpp"

// libgit2 1.8 calls inflate again for as long as it answers Z_BUF_ERROR; for
// a stream that is cut short that is for ever, wherever libgit2 inflates (also
// in the repositories it opens by itself, such as a submodule whose status it
// reads). This definition takes the place of zlib's for the whole process,
// libgit2 included. A Z_BUF_ERROR alone is no fault: pack windows and network
// reads hand a stream over in pieces and answer it with more input. Only a
// call that is given no input and moves nothing, right after another such
// call on the same stream at the same place, is a caller spinning on a stream
// cut short; it is answered as the data error it is.
extern "C" int inflate(z_streamp strm, int flush) {
  using Inflate = int (*)(z_streamp, int);
  static const auto real = reinterpret_cast<Inflate>(::dlsym(RTLD_NEXT, "inflate"));
  if (!real) return Z_STREAM_ERROR;
  struct Stuck {
    z_streamp stream = nullptr;
    uLong in = 0;
    uLong out = 0;
  };
  thread_local Stuck last;
  const bool starved = strm != nullptr && strm->avail_in == 0;
  const uLong out_before = strm != nullptr ? strm->total_out : 0;
  int rc = real(strm, flush);
  if (rc != Z_BUF_ERROR || !starved || strm->total_out != out_before) {
    last = {};
    return rc;
  }
  if (last.stream == strm && last.in == strm->total_in && last.out == strm->total_out) {
    last = {};
    static char cut_short[] = "the data is cut short";
    strm->msg = cut_short;
    return Z_DATA_ERROR;
  }
  last = {strm, strm->total_in, strm->total_out};
  return rc;
}

namespace git {

namespace {

using Odb = Owned<git_odb, git_odb_free>;

// libgit2 hands the backend pointer back to every callback: the guard's own
// data follows the struct it knows.
struct Guard {
  git_odb_backend parent;
  std::string objects;  // ".../objects/"
};
static_assert(std::is_standard_layout_v<Guard>);

Guard& guard_of(git_odb_backend* b) { return *reinterpret_cast<Guard*>(b); }

// Between libgit2's pack reader (priority 2, added first) and its loose
// reader (priority 1): packed objects never come here.
constexpr int kPriority = 2;

// git's own word for it; the class makes it a libgit2 error like the others.
int corrupt(const std::string& path, const git_oid& id, std::string_view why) {
  git_error_set_str(GIT_ERROR_ODB,
                    fmt::format("loose object {} (stored in {}) is corrupt: {}", oid_hex(id), path, why).c_str());
  return GIT_ERROR;
}

std::string path_of(const Guard& g, const git_oid& id) {
  std::string hex = oid_hex(id);
  return g.objects + hex.substr(0, 2) + "/" + hex.substr(2);
}

// The compressed bytes, at most `most` of them (0: all). GIT_ENOTFOUND when
// there is no such file; a file that is no regular file is corrupt.
int read_compressed(const std::string& path, const git_oid& id, size_t most, std::string& out) {
  fsutil::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR) return GIT_ENOTFOUND;
    return corrupt(path, id, std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return corrupt(path, id, "not a regular file");
  size_t want = static_cast<size_t>(st.st_size);
  if (most != 0 && want > most) want = most;
  out.resize(want);
  size_t done = 0;
  while (done < want) {
    ssize_t n = ::read(fd.get(), out.data() + done, want - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return 0;
}

// zlib's two header bytes; anything else is the old loose format, which is
// left to libgit2.
bool zlib_header(std::string_view bytes) {
  if (bytes.size() < 2) return false;
  auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
  return (b0 & 0x0f) == 8 && ((b0 << 8) | b1) % 31 == 0;
}

struct Header {
  git_object_t type = GIT_OBJECT_INVALID;
  size_t size = 0;
  std::string_view rest;  // content bytes already inflated after the header
};

class Inflater {
 public:
  explicit Inflater(std::string_view in) {
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs_.avail_in = static_cast<uInt>(in.size());
    ok_ = in.size() <= UINT32_MAX && inflateInit(&zs_) == Z_OK;
  }
  ~Inflater() {
    if (ok_) inflateEnd(&zs_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool ok() const { return ok_; }
  bool ended() const { return ended_; }

  // Inflates into [out, out + room) and returns the bytes made. Every call
  // either makes progress or stops: a stream that is cut short or damaged
  // marks the inflater broken instead of being waited on.
  size_t fill(char* out, size_t room) {
    zs_.next_out = reinterpret_cast<Bytef*>(out);
    zs_.avail_out = static_cast<uInt>(room);
    while (!ended_ && !broken_ && zs_.avail_out > 0) {
      uLong before_in = zs_.total_in, before_out = zs_.total_out;
      int rc = inflate(&zs_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END)
        ended_ = true;
      else if (rc != Z_OK && rc != Z_BUF_ERROR)
        broken_ = true;
      // No progress with room left: the input ran out mid-stream.
      else if (zs_.total_in == before_in && zs_.total_out == before_out)
        broken_ = true;
    }
    return room - zs_.avail_out;
  }
  bool broken() const { return broken_; }

 private:
  z_stream zs_{};
  bool ok_ = false;
  bool ended_ = false;
  bool broken_ = false;
};

// "<type> <size>\0" at the start of the inflated object.
bool parse_header(std::string_view made, Header& h) {
  size_t nul = made.find('\0');
  if (nul == std::string_view::npos) return false;
  std::string_view text = made.substr(0, nul);
  size_t sp = text.find(' ');
  if (sp == std::string_view::npos) return false;
  std::string_view type = text.substr(0, sp), size = text.substr(sp + 1);
  if (type == "commit")
    h.type = GIT_OBJECT_COMMIT;
  else if (type == "tree")
    h.type = GIT_OBJECT_TREE;
  else if (type == "blob")
    h.type = GIT_OBJECT_BLOB;
  else if (type == "tag")
    h.type = GIT_OBJECT_TAG;
  else
    return false;
  if (size.empty() || size.size() > 18 || (size.size() > 1 && size[0] == '0')) return false;
  h.size = 0;
  for (char c : size) {
    if (c < '0' || c > '9') return false;
    h.size = h.size * 10 + static_cast<size_t>(c - '0');
  }
  h.rest = made.substr(nul + 1);
  return true;
}

// The header, inflated from the start of the stream (64 bytes hold any).
int read_header_of(Inflater& z, char (&buf)[64], const std::string& path, const git_oid& id, Header& h) {
  if (!z.ok()) return corrupt(path, id, "cannot inflate");
  size_t made = z.fill(buf, sizeof buf);
  if (!parse_header(std::string_view(buf, made), h)) return corrupt(path, id, "unable to unpack its header");
  if (h.rest.size() > h.size) return corrupt(path, id, "longer than its header says");
  return 0;
}

int read_object(void** data, size_t* len, git_object_t* type, git_odb_backend* b, const git_oid* id) {
  Guard& g = guard_of(b);
  std::string path = path_of(g, *id);
  std::string bytes;
  if (int rc = read_compressed(path, *id, 0, bytes); rc != 0) return rc;
  if (!zlib_header(bytes)) return GIT_PASSTHROUGH;
  Inflater z(bytes);
  char head[64];
  Header h;
  if (int rc = read_header_of(z, head, path, *id, h); rc != 0) return rc;
  auto* out = static_cast<char*>(git_odb_backend_data_alloc(b, h.size + 1));
  if (!out) return GIT_ERROR;
  std::memcpy(out, h.rest.data(), h.rest.size());
  size_t have = h.rest.size();
  while (have < h.size && !z.ended() && !z.broken()) have += z.fill(out + have, h.size - have);
  // Exactly the size the header gives, then the stream's own end.
  const char* why = nullptr;
  if (have < h.size) {
    why = "the data is cut short";
  } else if (!z.ended()) {
    char extra;
    if (z.fill(&extra, 1) > 0)
      why = "longer than its header says";
    else if (!z.ended())
      why = "the data is cut short";
  }
  if (why) {
    git_odb_backend_data_free(b, out);
    return corrupt(path, *id, why);
  }
  out[h.size] = '\0';
  *data = out;
  *len = h.size;
  *type = h.type;
  return 0;
}

int read_header(size_t* len, git_object_t* type, git_odb_backend* b, const git_oid* id) {
  Guard& g = guard_of(b);
  std::string path = path_of(g, *id);
  std::string bytes;
  if (int rc = read_compressed(path, *id, 4096, bytes); rc != 0) return rc;
  if (!zlib_header(bytes)) return GIT_PASSTHROUGH;
  Inflater z(bytes);
  char head[64];
  Header h;
  if (int rc = read_header_of(z, head, path, *id, h); rc != 0) return rc;
  *len = h.size;
  *type = h.type;
  return 0;
}

// Short ids: the loose file whose name starts with the prefix, if just one.
int read_prefix(git_oid* out, void** data, size_t* len, git_object_t* type, git_odb_backend* b, const git_oid* short_id,
                size_t hex_len) {
  if (hex_len >= GIT_OID_SHA1_HEXSIZE) {
    int rc = read_object(data, len, type, b, short_id);
    if (rc == 0) git_oid_cpy(out, short_id);
    return rc;
  }
  if (hex_len < 2) return GIT_PASSTHROUGH;
  std::string hex = oid_hex(*short_id).substr(0, hex_len);
  std::string dir = guard_of(b).objects + hex.substr(0, 2);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return GIT_ENOTFOUND;
  std::string found;
  int count = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.size() != GIT_OID_SHA1_HEXSIZE - 2 || !name.starts_with(std::string_view(hex).substr(2))) continue;
    if (++count > 1) break;
    found = hex.substr(0, 2) + std::string(name);
  }
  ::closedir(d);
  if (count == 0) return GIT_ENOTFOUND;
  if (count > 1) {
    git_error_set_str(GIT_ERROR_ODB, "ambiguous short id");
    return GIT_EAMBIGUOUS;
  }
  git_oid full;
  if (git_oid_fromstrn(&full, found.c_str(), found.size()) != 0) return GIT_ENOTFOUND;
  int rc = read_object(data, len, type, b, &full);
  if (rc == 0) git_oid_cpy(out, &full);
  return rc;
}

void free_guard(git_odb_backend* b) { delete &guard_of(b); }

// libgit2 opens objects/info/commit-graph itself, blocking and unbounded.
void drop_unreadable_commit_graph(git_odb* odb, const std::string& objects) {
  struct stat st {};
  if (::stat((objects + "info/commit-graph").c_str(), &st) != 0 || S_ISREG(st.st_mode)) return;
  git_odb_set_commit_graph(odb, nullptr);
}

constexpr uint64_t kMaxGitmodules = 16ull << 20;

std::expected<void, std::string> check_gitmodules(git_repository* repo) {
  const char* wd = git_repository_workdir(repo);
  if (!wd) return {};
  struct stat st {};
  if (::stat((std::string(wd) + ".gitmodules").c_str(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) return {};  // read fails at once: no submodules
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(".gitmodules is not a regular file"));
  if (static_cast<uint64_t>(st.st_size) > kMaxGitmodules)
    return std::unexpected(std::string(".gitmodules is larger than 16 MiB"));
  return {};
}

}  // namespace

std::expected<void, std::string> guard_reads(git_repository* repo) {
  if (auto m = check_gitmodules(repo); !m) return m;
  git_odb* raw = nullptr;
  if (int rc = git_repository_odb(&raw, repo); rc < 0) return std::unexpected(git::git_error(rc));
  Odb odb(raw);
  auto* g = new Guard{};
  git_odb_init_backend(&g->parent, GIT_ODB_BACKEND_VERSION);
  g->objects = std::string(git_repository_commondir(repo)) + "objects/";
  g->parent.read = read_object;
  g->parent.read_prefix = read_prefix;
  g->parent.read_header = read_header;
  g->parent.free = free_guard;
  drop_unreadable_commit_graph(odb.get(), g->objects);
  if (int rc = git_odb_add_backend(odb.get(), &g->parent, kPriority); rc < 0) {
    delete g;
    return std::unexpected(git::git_error(rc));
  }
  return {};
}

}  // namespace git
