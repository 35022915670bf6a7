#include "git/history/commit_read.hpp"

#include <git2/sys/errors.h>
#include <openssl/evp.h>
#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <random>
#include <thread>

#include "fsutil/fsutil.hpp"
#include "git/core/git_error.hpp"
#include "git/history/commit_graph.hpp"

namespace git {

namespace fs = std::filesystem;

namespace {

using Odb = std::unique_ptr<git_odb, decltype(&git_odb_free)>;
using OdbObject = std::unique_ptr<git_odb_object, decltype(&git_odb_object_free)>;

inline uint32_t be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// A pack and its index (version 2), mapped. Only whole commits are read from
// it; anything else is left to the object database.
struct Pack {
  fsutil::MappedFile idx, pack;
  uint32_t count = 0;
  const unsigned char* fanout = nullptr;
  const unsigned char* ids = nullptr;
  const unsigned char* offsets = nullptr;
  const unsigned char* large = nullptr;
  size_t large_count = 0;

  static std::optional<Pack> open(const fs::path& idx_file) {
    Pack p;
    auto idx = fsutil::MappedFile::open(idx_file);
    if (!idx) return std::nullopt;
    fs::path pack_file = idx_file;
    pack_file.replace_extension(".pack");
    auto pack = fsutil::MappedFile::open(pack_file);
    if (!pack) return std::nullopt;
    p.idx = std::move(*idx);
    p.pack = std::move(*pack);
    const unsigned char* i = p.idx.data();
    const size_t isize = p.idx.size();
    constexpr size_t kHead = 8 + 256 * 4;
    if (isize < kHead + 40 || std::memcmp(i, "\377tOc", 4) != 0 || be32(i + 4) != 2) return std::nullopt;
    p.fanout = i + 8;
    uint32_t previous = 0;
    for (size_t b = 0; b < 256; ++b) {
      uint32_t v = be32(p.fanout + b * 4);
      if (v < previous) return std::nullopt;
      previous = v;
    }
    p.count = previous;
    const size_t n = p.count;
    const size_t fixed = kHead + n * (GIT_OID_SHA1_SIZE + 4 + 4) + 40;
    if (isize < fixed || (isize - fixed) % 8 != 0) return std::nullopt;
    p.ids = i + kHead;
    p.offsets = p.ids + n * (GIT_OID_SHA1_SIZE + 4);  // after the ids and their checksums
    p.large = p.offsets + n * 4;
    p.large_count = (isize - fixed) / 8;
    const unsigned char* k = p.pack.data();
    if (p.pack.size() < 12 + 20 || std::memcmp(k, "PACK", 4) != 0 || (be32(k + 4) != 2 && be32(k + 4) != 3))
      return std::nullopt;
    return p;
  }

  // The object's place in the index; none when it is not in this pack.
  std::optional<uint32_t> position_of(const git_oid& id) const {
    uint32_t lo = id.id[0] == 0 ? 0 : be32(fanout + (id.id[0] - 1) * 4);
    uint32_t hi = be32(fanout + id.id[0] * 4);
    while (lo < hi) {
      uint32_t mid = lo + (hi - lo) / 2;
      int c = std::memcmp(ids + size_t(mid) * GIT_OID_SHA1_SIZE, id.id, GIT_OID_SHA1_SIZE);
      if (c == 0) return mid;
      if (c < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    return std::nullopt;
  }

  // Where the object at index place `i` lies in the pack.
  std::optional<uint64_t> offset_at(uint32_t i) const {
    uint32_t v = be32(offsets + size_t(i) * 4);
    if (!(v & 0x80000000)) return v;
    size_t at = v & 0x7fffffff;
    if (at >= large_count) return std::nullopt;
    const unsigned char* q = large + at * 8;
    return uint64_t(be32(q)) << 32 | be32(q + 4);
  }

  git_oid id_at(uint32_t i) const {
    git_oid out;
    std::memcpy(out.id, ids + size_t(i) * GIT_OID_SHA1_SIZE, GIT_OID_SHA1_SIZE);
    return out;
  }

  // The type of the object at `offset` as its entry's header gives it (a
  // delta has its own); 0 when the offset is not an entry's.
  int type_at(uint64_t offset) const {
    if (offset < 12 || offset >= pack.size() - 20) return 0;
    return (pack.data()[offset] >> 4) & 7;
  }

  std::optional<uint64_t> offset_of(const git_oid& id) const {
    auto i = position_of(id);
    if (!i) return std::nullopt;
    return offset_at(*i);
  }
};

// The zlib stream at `from` (the pack's entries end at `stop`) into `size`
// bytes at `out`: false unless it holds exactly that many.
bool inflate_into(libdeflate_decompressor* zs, const unsigned char* from, const unsigned char* stop, char* out,
                  size_t size) {
  size_t in = 0, got = 0;
  return from < stop &&
         libdeflate_zlib_decompress_ex(zs, from, size_t(stop - from), out, size, &in, &got) == LIBDEFLATE_SUCCESS &&
         got == size;
}

// Inflates the commit at `offset` into `out` when it is stored whole; false
// for anything else (a delta, another type, a damaged entry).
// The object's content follows its header "commit SIZE\0" in `out`, so that the
// id can be checked over both; `head` is the header's length.
bool inflate_commit(const Pack& p, uint64_t offset, libdeflate_decompressor* zs, std::string& out, size_t& head) {
  const size_t end = p.pack.size() - 20;  // the pack's checksum follows its entries
  if (offset < 12 || offset >= end) return false;
  const unsigned char* at = p.pack.data() + offset;
  const unsigned char* stop = p.pack.data() + end;
  unsigned char c = *at++;
  if (((c >> 4) & 7) != GIT_OBJECT_COMMIT) return false;
  uint64_t size = c & 15;
  for (int shift = 4; c & 0x80; shift += 7) {
    if (at == stop || shift > 28) return false;
    c = *at++;
    size |= uint64_t(c & 0x7f) << shift;
  }
  if (size == 0 || size > (64u << 20)) return false;
  out = "commit ";
  out += std::to_string(size);
  out.push_back('\0');
  head = out.size();
  out.resize(head + size);
  return inflate_into(zs, at, stop, out.data() + head, size);
}

// An entry's header: its type, the size of what it inflates to, where its
// data begins and, for an offset delta, where its base lies.
struct EntryHead {
  int type = 0;
  uint64_t size = 0;
  const unsigned char* data = nullptr;
  uint64_t base = 0;
};

constexpr int kOfsDelta = 6;
// Deeper chains than git writes by default are left to the object database.
constexpr int kMostChain = 64;

bool entry_head(const Pack& p, uint64_t offset, EntryHead& out) {
  const size_t end = p.pack.size() - 20;
  if (offset < 12 || offset >= end) return false;
  const unsigned char* at = p.pack.data() + offset;
  const unsigned char* stop = p.pack.data() + end;
  unsigned char c = *at++;
  out.type = (c >> 4) & 7;
  out.size = c & 15;
  for (int shift = 4; c & 0x80; shift += 7) {
    if (at == stop || shift > 28) return false;
    c = *at++;
    out.size |= uint64_t(c & 0x7f) << shift;
  }
  if (out.type == kOfsDelta) {
    if (at == stop) return false;
    c = *at++;
    uint64_t back = c & 0x7f;
    while (c & 0x80) {
      if (at == stop || back > (uint64_t(1) << 48)) return false;
      c = *at++;
      back = ((back + 1) << 7) | (c & 0x7f);
    }
    if (back == 0 || back > offset) return false;
    out.base = offset - back;
  }
  out.data = at;
  return true;
}

bool inflate_to(const Pack& p, const EntryHead& h, libdeflate_decompressor* zs, std::string& out) {
  if (h.size > (64u << 20)) return false;
  out.resize(h.size);
  return inflate_into(zs, h.data, p.pack.data() + (p.pack.size() - 20), out.data(), h.size);
}

bool delta_size(std::string_view& d, uint64_t& out) {
  out = 0;
  for (int shift = 0;; shift += 7) {
    if (d.empty() || shift > 56) return false;
    const auto c = static_cast<unsigned char>(d.front());
    d.remove_prefix(1);
    out |= uint64_t(c & 0x7f) << shift;
    if (!(c & 0x80)) return true;
  }
}

// `base` with the delta `d` applied, into `out`.
bool apply_delta(std::string_view base, std::string_view d, std::string& out) {
  uint64_t from = 0, to = 0;
  if (!delta_size(d, from) || !delta_size(d, to) || from != base.size() || to > (64u << 20)) return false;
  out.clear();
  out.reserve(to);
  while (!d.empty()) {
    const auto op = static_cast<unsigned char>(d.front());
    d.remove_prefix(1);
    if (op & 0x80) {
      uint64_t off = 0, len = 0;
      for (int i = 0; i < 4; ++i)
        if (op & (1 << i)) {
          if (d.empty()) return false;
          off |= uint64_t(static_cast<unsigned char>(d.front())) << (8 * i);
          d.remove_prefix(1);
        }
      for (int i = 0; i < 3; ++i)
        if (op & (0x10 << i)) {
          if (d.empty()) return false;
          len |= uint64_t(static_cast<unsigned char>(d.front())) << (8 * i);
          d.remove_prefix(1);
        }
      if (len == 0) len = 0x10000;
      if (off > base.size() || len > base.size() - off) return false;
      out.append(base.substr(off, len));
    } else if (op != 0) {
      if (op > d.size()) return false;
      out.append(d.substr(0, op));
      d.remove_prefix(op);
    } else {
      return false;
    }
  }
  return out.size() == to;
}

// Bodies of commits met inside delta chains, by their offset in the pack:
// the commits of one chain share their bases.
using DeltaBases = std::unordered_map<uint64_t, std::string>;

// The commit at `offset` when it is stored as a chain of offset deltas over a
// whole commit, with its "commit SIZE\0" header in front as inflate_commit
// gives it; false for anything else.
bool delta_commit(const Pack& p, uint64_t offset, libdeflate_decompressor* zs, DeltaBases& bases, std::string& out,
                  size_t& head) {
  std::vector<std::pair<uint64_t, EntryHead>> chain;
  EntryHead h;
  const std::string* known = nullptr;
  std::string body;
  for (uint64_t at = offset;; at = h.base) {
    if (auto it = bases.find(at); it != bases.end()) {
      known = &it->second;
      break;
    }
    if (!entry_head(p, at, h) || chain.size() > kMostChain) return false;
    if (h.type != kOfsDelta) {
      if (h.type != GIT_OBJECT_COMMIT || chain.empty() || !inflate_to(p, h, zs, body)) return false;
      known = &bases.emplace(at, std::move(body)).first->second;
      break;
    }
    chain.emplace_back(at, h);
  }
  if (chain.empty()) return false;
  std::string delta, next;
  for (size_t i = chain.size(); i-- > 0;) {
    if (!inflate_to(p, chain[i].second, zs, delta) || !apply_delta(*known, delta, next)) return false;
    known = &bases.emplace(chain[i].first, std::move(next)).first->second;
  }
  out = "commit ";
  out += std::to_string(known->size());
  out.push_back('\0');
  head = out.size();
  out += *known;
  return true;
}

struct Parsed {
  git_oid tree;
  int64_t time = 0;
  std::vector<git_oid> parents;
};

bool hex_id(std::string_view line, std::string_view key, git_oid& out) {
  if (line.size() != key.size() + GIT_OID_SHA1_HEXSIZE || !line.starts_with(key)) return false;
  for (char c : line.substr(key.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return git_oid_fromstrn(&out, line.data() + key.size(), GIT_OID_SHA1_HEXSIZE) == 0;
}

// The plain form only; anything else is left to the Git library's parser so
// that an odd commit reads exactly as it always did.
bool parse_commit(std::string_view text, Parsed& out) {
  auto next_line = [&](std::string_view& line) {
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return false;
    line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    return true;
  };
  std::string_view line;
  if (!next_line(line) || !hex_id(line, "tree ", out.tree)) return false;
  out.parents.clear();
  for (;;) {
    if (!next_line(line)) return false;
    if (!line.starts_with("parent ")) break;
    git_oid p;
    if (!hex_id(line, "parent ", p)) return false;
    out.parents.push_back(p);
  }
  if (!line.starts_with("author ")) return false;
  if (!next_line(line) || !line.starts_with("committer ")) return false;
  // "committer NAME <MAIL> TIME ZONE" with one '<' and one '>'.
  size_t lt = line.find('<'), gt = line.find('>');
  if (lt == std::string_view::npos || gt == std::string_view::npos || gt < lt ||
      line.find('<', lt + 1) != std::string_view::npos || line.find('>', gt + 1) != std::string_view::npos)
    return false;
  std::string_view rest = line.substr(gt + 1);
  if (rest.size() < 8 || rest[0] != ' ') return false;
  rest.remove_prefix(1);
  size_t digits = 0;
  int64_t t = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
    if (digits == 15) return false;
    t = t * 10 + (rest[digits] - '0');
    ++digits;
  }
  if (digits == 0 || (digits > 1 && rest[0] == '0')) return false;
  std::string_view zone = rest.substr(digits);
  if (zone.size() != 6 || zone[0] != ' ' || (zone[1] != '+' && zone[1] != '-')) return false;
  for (char ch : zone.substr(2))
    if (ch < '0' || ch > '9') return false;
  out.time = t;
  return true;
}

// What reading a commit needs on one thread.
struct Tools {
  libdeflate_decompressor* zs = nullptr;
  EVP_MD_CTX* sha = nullptr;
  std::string buf;
  DeltaBases bases;
  bool ok = false;
  explicit Tools() {
    sha = EVP_MD_CTX_new();
    zs = libdeflate_alloc_decompressor();
    ok = sha && zs;
  }
  ~Tools() {
    libdeflate_free_decompressor(zs);
    EVP_MD_CTX_free(sha);
  }
  Tools(const Tools&) = delete;
  Tools& operator=(const Tools&) = delete;
};

// Where commits are read from: the repository's packs, mapped, and its object database.
struct Source {
  Odb odb{nullptr, git_odb_free};
  std::vector<Pack> packs;
  // Fetched once: a fetch for every object would take OpenSSL's locks each time.
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md{nullptr, EVP_MD_free};

  static std::expected<Source, std::string> open(git_repository* repo) {
    Source src;
    git_odb* raw = nullptr;
    if (int rc = git_repository_odb(&raw, repo); rc != 0) return lib_error(rc);
    src.odb.reset(raw);
    if (fs::path common = commondir_of(repo); !common.empty()) {
      std::error_code ec;
      for (fs::directory_iterator it(common / "objects" / "pack", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".idx")
          if (auto p = Pack::open(it->path())) src.packs.push_back(std::move(*p));
    }
    // Bigger packs first: most commits lie there.
    std::sort(src.packs.begin(), src.packs.end(), [](const Pack& a, const Pack& b) { return a.count > b.count; });
    src.md.reset(EVP_MD_fetch(nullptr, "SHA1", nullptr));
    if (!src.md) src.packs.clear();
    return src;
  }

  bool same_id(Tools& t, const git_oid& id) const {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    return EVP_DigestInit_ex(t.sha, md.get(), nullptr) == 1 &&
           EVP_DigestUpdate(t.sha, t.buf.data(), t.buf.size()) == 1 && EVP_DigestFinal_ex(t.sha, out, &len) == 1 &&
           len == GIT_OID_SHA1_SIZE && std::memcmp(out, id.id, GIT_OID_SHA1_SIZE) == 0;
  }

  // The object's content when it is a commit: from a pack when it lies there
  // whole and matches its id, else through the object database.
  bool content(const git_oid& id, Tools& t, OdbObject& held, std::string_view& out) const {
    for (const Pack& p : packs)
      if (auto at = p.offset_of(id)) {
        size_t head = 0;
        if ((inflate_commit(p, *at, t.zs, t.buf, head) || delta_commit(p, *at, t.zs, t.bases, t.buf, head)) &&
            same_id(t, id)) {
          out = std::string_view(t.buf).substr(head);
          return true;
        }
        break;
      }
    git_odb_object* obj = nullptr;
    if (git_odb_read(&obj, odb.get(), &id) != 0) {
      git_error_clear();
      return false;
    }
    held.reset(obj);
    if (git_odb_object_type(obj) != GIT_OBJECT_COMMIT) return false;
    out = std::string_view(static_cast<const char*>(git_odb_object_data(obj)), git_odb_object_size(obj));
    return true;
  }
};

// Runs work(0) to work(n - 1), each once: on threads of their own where they
// can be started, the rest and work(0) on this thread.
template <class Work>
void each_on_threads(size_t n, Work&& work) {
  std::vector<std::thread> pool;
  size_t started = 1;
  try {
    for (; started < n; ++started) pool.emplace_back(work, started);
  } catch (const std::system_error&) {
    // fewer threads: this one does the shares left
  }
  for (size_t t = started; t < n; ++t) work(t);
  if (n > 0) work(size_t(0));
  for (auto& t : pool) t.join();
}

// A commit the sweep read: its parents lie in the sweep's own list.
struct Swept {
  git_oid tree;
  int64_t time = 0;
  uint32_t first_parent = 0;
  uint32_t parent_count = 0;
};

// Every commit stored in the packs, read up front on several threads by ranges
// of each pack's index: reading by reachability alone waits on each commit
// before its parents, so a long history keeps few readers busy. Whole commits
// are read, and offset deltas straight over a whole commit (git deltas a
// commit over commits only), each rebuilt and its id checked. What the sweep
// leaves (loose objects, longer chains, anything it cannot vouch for) is read
// by reachability; the table still holds only what the starting points reach.
class Sweep {
 public:
  void run(const Source& src, unsigned threads) {
    size_t total = 0;
    for (const Pack& p : src.packs) total += p.count;
    if (total == 0) return;
    constexpr uint32_t kChunk = 4096;
    struct Range {
      size_t pack;
      uint32_t from, to;
    };
    std::vector<Range> ranges;
    for (size_t k = 0; k < src.packs.size(); ++k)
      for (uint32_t from = 0; from < src.packs[k].count; from += kChunk)
        ranges.push_back({k, from, std::min(src.packs[k].count, from + kChunk)});
    found_.assign(threads, {});
    std::atomic<size_t> next{0};
    auto whole = [&](size_t me) {
      Tools tools;
      if (!tools.ok) return;
      Found& mine = found_[me];
      Parsed parsed;
      for (size_t r = next++; r < ranges.size(); r = next++) {
        const Range& range = ranges[r];
        const Pack& p = src.packs[range.pack];
        for (uint32_t i = range.from; i < range.to; ++i) {
          auto at = p.offset_at(i);
          if (!at) continue;
          const int type = p.type_at(*at);
          const git_oid id = p.id_at(i);
          size_t head = 0;
          if (type == kOfsDelta) {
            // A delta straight over a commit: git deltas a commit over commits only.
            EntryHead h;
            const bool rebuilt = entry_head(p, *at, h) && p.type_at(h.base) == GIT_OBJECT_COMMIT &&
                                 delta_commit(p, *at, tools.zs, tools.bases, tools.buf, head);
            tools.bases.clear();
            if (!rebuilt) continue;
          } else if (type != GIT_OBJECT_COMMIT || !inflate_commit(p, *at, tools.zs, tools.buf, head)) {
            continue;
          }
          if (!src.same_id(tools, id) || !parse_commit(std::string_view(tools.buf).substr(head), parsed)) continue;
          mine.add(id, parsed);
        }
      }
    };
    each_on_threads(threads, whole);
    // The sweep met every entry's header: the pages of trees and blobs are
    // given back (the commits are read from the table from now on).
    for (const Pack& p : src.packs) p.pack.drop_pages(0, p.pack.size());
    for (const Found& f : found_) {
      first_.push_back(uint32_t(total_));
      total_ += f.commits.size();
    }
    if (total_ >= kEmptyNumber) return;
    by_id_.reserve(total_);
    for (size_t t = 0; t < found_.size(); ++t)
      for (size_t i = 0; i < found_[t].ids.size(); ++i) by_id_.insert(found_[t].ids[i], uint32_t(first_[t] + i));
  }

  size_t size() const { return total_; }

  bool usable() const { return total_ < kEmptyNumber; }

  static constexpr uint32_t kEmptyNumber = ~uint32_t(0) >> 1;
  // What one thread read.
  struct Found {
    std::vector<git_oid> ids;
    std::vector<Swept> commits;
    std::vector<git_oid> parents;
    void add(const git_oid& id, const Parsed& p) {
      ids.push_back(id);
      commits.push_back({p.tree, p.time, uint32_t(parents.size()), uint32_t(p.parents.size())});
      parents.insert(parents.end(), p.parents.begin(), p.parents.end());
    }
  };

  std::vector<Found> found_;     // per sweeping thread
  std::vector<uint32_t> first_;  // per thread, the number of its first commit
  size_t total_ = 0;
  IdNumbers by_id_;  // numbered thread after thread
};

// The commit's parents, tree and time from its object.
bool read_one(const Source& src, const git_oid& id, Tools& tools, Parsed& out) {
  OdbObject held(nullptr, git_odb_object_free);
  std::string_view text;
  return src.content(id, tools, held, text) && parse_commit(text, out);
}

}  // namespace

class CommitReader {
 public:
  explicit CommitReader(const Source& src) : src_(src) {}

  CommitTable run(const std::vector<git_oid>& starts, unsigned threads) {
    threads_ = threads;
    for (const git_oid& s : starts) number(s);
    // A reader runs until the queue is empty and no reader is busy: one that
    // could not start finds nothing left when this thread runs it.
    each_on_threads(threads, [this](size_t) { work(); });
    return std::move(table_);
  }

 private:
  // The commit's number, queued to be read when it is new. Under the lock.
  uint32_t number(const git_oid& id) { return table_.number(id, queue_); }

  void work() {
    Tools tools;
    if (!tools.ok) return;
    struct Done {
      uint32_t n = 0;
      bool ok = false;
      Parsed parsed;
    };
    std::vector<uint32_t> batch;
    std::vector<git_oid> ids;
    std::vector<Done> done;
    std::unique_lock lock(mutex_);
    for (;;) {
      more_.wait(lock, [&] { return head_ < queue_.size() || busy_ == 0; });
      if (head_ == queue_.size()) break;
      // A share of what is queued, so that the others find work too.
      const size_t take = std::clamp<size_t>((queue_.size() - head_) / threads_, 1, 64);
      batch.assign(queue_.begin() + ptrdiff_t(head_), queue_.begin() + ptrdiff_t(head_ + take));
      head_ += take;
      ids.clear();
      for (uint32_t n : batch) ids.push_back(table_.commits_[n].id);
      ++busy_;
      lock.unlock();
      done.resize(take);
      for (size_t i = 0; i < take; ++i) {
        done[i].n = batch[i];
        done[i].ok = read_one(src_, ids[i], tools, done[i].parsed);
      }
      lock.lock();
      --busy_;
      const size_t queued = queue_.size();
      for (size_t i = 0; i < take; ++i) {
        Done& d = done[i];
        if (!d.ok) continue;
        table_.record(d.n, d.parsed.tree, d.parsed.time, d.parsed.parents, queue_);
      }
      const size_t added = queue_.size() - queued;
      if (added > 1)
        more_.notify_all();
      else if (added == 1)
        more_.notify_one();
      if (head_ == queue_.size() && busy_ == 0) more_.notify_all();
    }
  }

  const Source& src_;
  unsigned threads_ = 1;
  CommitTable table_;
  std::mutex mutex_;
  std::condition_variable more_;
  std::vector<uint32_t> queue_;
  size_t head_ = 0;
  size_t busy_ = 0;
};

// The table over what the sweep read, numbered as the sweep has them, each
// thread's share filled by a thread; the commits it did not read are read in
// rounds (on several threads when a round has many); what the starting points
// do not reach is then left out.
class SweptReader {
 public:
  SweptReader(const Source& src, Sweep& sweep) : src_(src), sweep_(sweep) {}

  CommitTable run(const std::vector<git_oid>& starts, unsigned threads) {
    const size_t shares = sweep_.found_.size();
    table_.index_ = std::move(sweep_.by_id_);
    table_.commits_.reserve(sweep_.total_ + sweep_.total_ / 16 + starts.size());
    table_.commits_.resize(sweep_.total_);
    std::vector<uint32_t> first_edge(shares + 1, 0);
    for (size_t t = 0; t < shares; ++t) first_edge[t + 1] = first_edge[t] + uint32_t(sweep_.found_[t].parents.size());
    table_.parents_.resize(first_edge[shares]);
    // The places of parents the sweep did not read, per share.
    std::vector<std::vector<uint32_t>> unknown(shares);
    auto fill_share = [&](size_t t) {
      const Sweep::Found& f = sweep_.found_[t];
      for (size_t i = 0; i < f.commits.size(); ++i) {
        const Swept& c = f.commits[i];
        ReadCommit& r = table_.commits_[sweep_.first_[t] + i];
        r.id = f.ids[i];
        r.tree = c.tree;
        r.time = c.time;
        r.first_parent = first_edge[t] + c.first_parent;
        r.parent_count = c.parent_count;
        r.read = true;
      }
      for (size_t j = 0; j < f.parents.size(); ++j) {
        auto n = table_.index_.find(f.parents[j]);
        table_.parents_[first_edge[t] + j] = n ? *n : 0;
        if (!n) unknown[t].push_back(uint32_t(j));
      }
    };
    each_on_threads(shares, fill_share);
    for (size_t t = 0; t < shares; ++t)
      for (uint32_t j : unknown[t]) table_.parents_[first_edge[t] + j] = number(sweep_.found_[t].parents[j]);
    std::vector<uint32_t> roots;
    roots.reserve(starts.size());
    for (const git_oid& s : starts) roots.push_back(number(s));
    read_rest(threads);
    leave_out_unreached(roots);
    return std::move(table_);
  }

 private:
  uint32_t number(const git_oid& id) { return table_.number(id, queued_); }

  // What the sweep left, by rounds: each commit read brings its parents.
  void read_rest(unsigned threads) {
    Tools tools;
    std::vector<uint32_t> round;
    std::vector<Parsed> parsed;
    std::vector<char> ok;
    while (!queued_.empty() && tools.ok) {
      round.swap(queued_);
      queued_.clear();
      parsed.resize(round.size());
      ok.assign(round.size(), 0);
      auto work = [&](Tools& t, size_t from, size_t step) {
        for (size_t i = from; i < round.size(); i += step)
          ok[i] = read_one(src_, table_.commits_[round[i]].id, t, parsed[i]);
      };
      // Threads pay off only for a round of many reads.
      const size_t readers = round.size() < 256 ? 1 : std::min<size_t>(threads, round.size() / 128);
      each_on_threads(readers, [&](size_t r) {
        if (r == 0) return work(tools, 0, readers);
        Tools mine;
        if (mine.ok) work(mine, r, readers);
      });
      for (size_t i = 0; i < round.size(); ++i) {
        if (!ok[i]) continue;
        table_.record(round[i], parsed[i].tree, parsed[i].time, parsed[i].parents, queued_);
      }
    }
  }

  // Numbers again without the commits no starting point reaches (the packs
  // may hold commits no reference keeps).
  void leave_out_unreached(const std::vector<uint32_t>& roots) {
    const size_t n = table_.commits_.size();
    std::vector<char> reached(n, 0);
    std::vector<uint32_t> stack;
    for (uint32_t r : roots)
      if (!reached[r]) reached[r] = 1, stack.push_back(r);
    size_t count = 0;
    while (!stack.empty()) {
      const ReadCommit& c = table_.commits_[stack.back()];
      stack.pop_back();
      ++count;
      if (!c.read) continue;
      for (uint32_t i = 0; i < c.parent_count; ++i)
        if (uint32_t p = table_.parents_[c.first_parent + i]; !reached[p]) reached[p] = 1, stack.push_back(p);
    }
    if (count == n) return;
    std::vector<uint32_t> renumber(n, IdNumbers::kGone);
    uint32_t next = 0;
    for (size_t i = 0; i < n; ++i)
      if (reached[i]) renumber[i] = next++;
    std::vector<ReadCommit> commits;
    std::vector<uint32_t> parents;
    commits.reserve(count);
    for (size_t i = 0; i < n; ++i) {
      if (!reached[i]) continue;
      ReadCommit c = table_.commits_[i];
      const uint32_t first = uint32_t(parents.size());
      for (uint32_t k = 0; k < c.parent_count; ++k) parents.push_back(renumber[table_.parents_[c.first_parent + k]]);
      c.first_parent = first;
      commits.push_back(c);
    }
    table_.commits_ = std::move(commits);
    table_.parents_ = std::move(parents);
    table_.index_.renumber(renumber);
  }

  const Source& src_;
  Sweep& sweep_;
  CommitTable table_;
  std::vector<uint32_t> queued_;
};

uint32_t CommitTable::number(const git_oid& id, std::vector<uint32_t>& queue) {
  auto [n, added] = index_.insert(id, uint32_t(commits_.size()));
  if (added) {
    ReadCommit c;
    c.id = id;
    commits_.push_back(c);
    queue.push_back(n);
  }
  return n;
}

void CommitTable::record(uint32_t n, const git_oid& tree, int64_t time, const std::vector<git_oid>& parents,
                         std::vector<uint32_t>& queue) {
  const uint32_t first = uint32_t(parents_.size());
  for (const git_oid& p : parents) {
    const uint32_t pn = number(p, queue);
    parents_.push_back(pn);
  }
  ReadCommit& c = commits_[n];
  c.tree = tree;
  c.time = time;
  c.first_parent = first;
  c.parent_count = uint32_t(parents.size());
  c.read = true;
}

IdNumbers::IdNumbers() {
  static const uint64_t seed = [] {
    std::random_device rd;
    return uint64_t(rd()) << 32 | rd();
  }();
  seed_ = seed;
}

void IdNumbers::reserve(size_t n) {
  size_t capacity = 16;
  while (capacity < 2 * n) capacity *= 2;
  if (capacity > slots_.size()) grow(capacity);
}

void IdNumbers::grow(size_t capacity) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(capacity, Slot{});
  mask_ = capacity - 1;
  shift_ = unsigned(64 - std::countr_zero(capacity));
  filled_ = 0;
  for (const Slot& s : old)
    if (s.value != kEmpty && s.value != kGone) {
      size_t at = slot_of(s.id);
      while (slots_[at].value != kEmpty) at = (at + 1) & mask_;
      slots_[at] = s;
      ++filled_;
    }
}

void IdNumbers::renumber(const std::vector<uint32_t>& to) {
  used_ = 0;
  for (Slot& s : slots_) {
    if (s.value == kEmpty || s.value == kGone) continue;
    s.value = s.value < to.size() ? to[s.value] : kGone;
    if (s.value != kGone) ++used_;
  }
}

std::pair<uint32_t, bool> IdNumbers::insert(const git_oid& id, uint32_t value) {
  // Slots of ids no longer found still hold their place in the runs.
  if (2 * (filled_ + 1) > slots_.size()) grow(std::bit_ceil(std::max<size_t>(16, 4 * (used_ + 1))));
  for (size_t at = slot_of(id);; at = (at + 1) & mask_) {
    Slot& s = slots_[at];
    const bool same = s.value != kEmpty && std::memcmp(s.id.id, id.id, GIT_OID_SHA1_SIZE) == 0;
    if (same && s.value != kGone) return {s.value, false};
    if (same || s.value == kEmpty) {
      if (!same) ++filled_;
      s.id = id;
      s.value = value;
      ++used_;
      return {value, true};
    }
  }
}

std::expected<CommitTable, std::string> read_commits(git_repository* repo, const std::vector<git_oid>& starts,
                                                     unsigned threads) {
  auto src = Source::open(repo);
  if (!src) return std::unexpected(src.error());
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  if (threads > 1 && !src->packs.empty()) {
    Sweep sweep;
    sweep.run(*src, threads);
    if (sweep.usable()) return SweptReader(*src, sweep).run(starts, threads);
  }
  CommitReader reader(*src);
  return reader.run(starts, threads);
}

struct CommitParents::Impl {
  explicit Impl(Source s) : src(std::move(s)) {}
  Source src;
  Tools tools;
  Parsed parsed;
};

CommitParents::CommitParents() = default;
CommitParents::~CommitParents() = default;

std::unique_ptr<CommitParents> CommitParents::open(git_repository* repo) {
  auto src = Source::open(repo);
  if (!src) return nullptr;
  std::unique_ptr<CommitParents> out(new CommitParents());
  out->impl_ = std::make_unique<Impl>(std::move(*src));
  if (!out->impl_->tools.ok) return nullptr;
  return out;
}

const std::vector<git_oid>* CommitParents::parents(const git_oid& id) {
  OdbObject held(nullptr, git_odb_object_free);
  std::string_view text;
  if (!impl_->src.content(id, impl_->tools, held, text) || !parse_commit(text, impl_->parsed)) return nullptr;
  return &impl_->parsed.parents;
}

}  // namespace git
