/*
 * Gives libgit2 a commit-graph it can use when the repository's own is split into layers or holds
 * chunks that libgit2 does not know. The lookup tries the single file, then the chain, and either
 * one fills a Source: an identity, hashed into a cache folder name, and a derive function, run
 * only when no usable copy is cached. Both derivations check their input with read_graph and end
 * in write_graph. The repository's files are only read. The cache folder must be set first, since
 * an empty one turns the feature off.
 */
#include "git/commit_graph.hpp"

#include <fcntl.h>
#include <git2/sys/commit_graph.h>
#include <git2/sys/errors.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "datadir/datadir.hpp"
#include "diagnostics/diagnostics.hpp"
#include "fsutil/fsutil.hpp"
#include "util/text.hpp"

namespace git {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "commit_graph";

// This libgit2 is built without SHA-256 repositories, so every graph it can use hashes with SHA-1.
constexpr size_t kHashLen = 20;
// Signature (4 bytes), version, hash version, chunk count and number of base layers.
constexpr size_t kHeaderLen = 8;
// A 4-byte chunk id followed by an 8-byte offset from the start of the file.
constexpr size_t kEntryLen = 12;
constexpr size_t kFanoutLen = 256 * 4;
// Tree id, two 4-byte parent positions, then 8 bytes of level and commit time: 36 bytes in all.
constexpr size_t kCommitLen = kHashLen + 16;
// Also the ceiling for real positions: a merge that reaches this many commits is refused, so no
// renumbered parent can be mistaken for it.
constexpr uint32_t kNoParent = 0x70000000;
constexpr uint32_t kEdgeFlag = 0x80000000;  // in the second parent: an index into the extra edges
constexpr uint32_t kLastEdge = 0x80000000;  // in an extra edge: the last parent of its commit
constexpr uint64_t kMaxSource = uint64_t{1} << 30;
// The chain names its layers, 41 bytes a line.
constexpr uint64_t kMaxChain = uint64_t{1} << 20;

// Packs four letters in big-endian order, so "OIDF" becomes 0x4f494446, the value get32 reads from
// a table entry. The array size of 5 counts the terminating zero, so text of another length does
// not compile.
constexpr uint32_t chunk_id(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}
constexpr uint32_t kOidFanout = chunk_id("OIDF");
constexpr uint32_t kOidLookup = chunk_id("OIDL");
constexpr uint32_t kCommitData = chunk_id("CDAT");
constexpr uint32_t kExtraEdges = chunk_id("EDGE");
constexpr uint32_t kBaseGraphs = chunk_id("BASE");

// BASE is left out on purpose: only split graphs carry it, and those have to be merged first.
bool known_to_libgit2(uint32_t id) {
  return id == kOidFanout || id == kOidLookup || id == kCommitData || id == kExtraEdges;
}

// Big-endian and without a bounds check: callers make sure that at + 4 bytes exist. The cast to
// uint8_t matters where char is signed, as a byte of 0x80 or more would otherwise spread its sign
// over the higher bits.
uint32_t get32(std::string_view s, size_t at) {
  auto b = [&](size_t i) { return uint32_t(uint8_t(s[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}
uint64_t get64(std::string_view s, size_t at) { return uint64_t(get32(s, at)) << 32 | get32(s, at + 4); }
void put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xff));
}
void put64(std::string& out, uint64_t v) {
  put32(out, uint32_t(v >> 32));
  put32(out, uint32_t(v));
}

// Chunk ids come from the file, so unprintable bytes become "?" before they reach an error
// message.
std::string id_text(uint32_t id) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    char c = char((id >> shift) & 0xff);
    s.push_back(c >= 0x20 && c < 0x7f ? c : '?');
  }
  return s;
}

// The digest as 20 raw bytes, not hex; nullopt when OpenSSL fails.
std::optional<std::string> sha1(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned len = 0;
  if (EVP_Digest(data.data(), data.size(), md.data(), &len, EVP_sha1(), nullptr) != 1 || len != kHashLen)
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(md.data()), len);
}

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

using Fail = std::unexpected<std::string>;

struct Chunk {
  uint32_t id;
  uint64_t offset;
  uint64_t size;
};

struct Table {
  uint8_t bases = 0;  // layers below this one in a split graph
  // In file order, with no id twice; each range lies between the table and the trailing checksum.
  std::vector<Chunk> chunks;
};

// The header and chunk table from the first bytes of a file of `file_size` bytes.
std::expected<Table, std::string> read_table(std::string_view head, uint64_t file_size) {
  // `head` may be just the start of the file, so limits on offsets use `file_size` and limits on
  // reading use head.size(). The minimum of 8 + 12 + 20 = 40 bytes also keeps `file_size -
  // kHashLen` from wrapping below.
  if (file_size < kHeaderLen + kEntryLen + kHashLen || head.size() < kHeaderLen) return Fail("the file is too short");
  if (head.substr(0, 4) != "CGPH") return Fail("no commit-graph signature");
  if (head[4] != 1) return Fail(fmt::format("unknown version {}", int(uint8_t(head[4]))));
  if (head[5] != 1) return Fail(fmt::format("unsupported hash version {}", int(uint8_t(head[5]))));
  size_t count = uint8_t(head[6]);
  // One entry more than there are chunks, for the terminator: three chunks give 8 + 4 * 12 = 56,
  // the lowest offset a chunk may have.
  size_t table_end = kHeaderLen + (count + 1) * kEntryLen;
  if (table_end > file_size - kHashLen || head.size() < table_end) return Fail("the chunk table is cut short");
  Table t;
  t.bases = uint8_t(head[7]);
  uint64_t end = file_size - kHashLen;
  for (size_t i = 0; i < count; ++i) {
    size_t at = kHeaderLen + i * kEntryLen;
    uint32_t id = get32(head, at);
    uint64_t offset = get64(head, at + 4);
    // The table stores no sizes; a chunk ends where the next entry's offset begins. For the last
    // chunk that is the terminator, which the check of table_end has already covered.
    uint64_t next = get64(head, at + kEntryLen + 4);
    if (id == 0 || offset < table_end || next < offset || next > end) return Fail("a chunk lies outside the file");
    for (const Chunk& c : t.chunks)
      if (c.id == id) return Fail(fmt::format("chunk {} appears twice", id_text(id)));
    t.chunks.push_back(Chunk{id, offset, next - offset});
  }
  // The terminator has id 0 and points at the checksum, so no unclaimed bytes can follow the last
  // chunk.
  if (get32(head, kHeaderLen + count * kEntryLen) != 0 || get64(head, kHeaderLen + count * kEntryLen + 4) != end)
    return Fail("the chunk table does not end at the checksum");
  return t;
}

// A whole commit-graph file, checked: checksum, required chunks and their sizes.
struct Graph {
  // This and the views below point into the caller's bytes, which must outlive the Graph.
  std::string_view file;
  Table table;
  uint32_t count = 0;
  std::string_view fanout, ids, commits, edges, base;
  std::string_view checksum;
};

std::expected<Graph, std::string> read_graph(std::string_view file) {
  auto table = read_table(file, file.size());
  if (!table) return Fail(table.error());
  Graph g{file, std::move(*table)};
  g.checksum = file.substr(file.size() - kHashLen);
  auto sum = sha1(file.substr(0, file.size() - kHashLen));
  if (!sum) return Fail("could not compute a checksum");
  // The checksum covers everything before itself and is compared before any chunk content is read.
  if (*sum != g.checksum) return Fail("checksum mismatch");
  for (const Chunk& c : g.table.chunks) {
    std::string_view data = file.substr(c.offset, c.size);
    if (c.id == kOidFanout) g.fanout = data;
    else if (c.id == kOidLookup) g.ids = data;
    else if (c.id == kCommitData) g.commits = data;
    else if (c.id == kExtraEdges) g.edges = data;
    else if (c.id == kBaseGraphs) g.base = data;
  }
  // A chunk that was absent left its view empty, so the size test catches that case as well.
  if (g.fanout.size() != kFanoutLen) return Fail("the fan-out chunk is missing or has the wrong size");
  uint32_t previous = 0;
  for (size_t i = 0; i < 256; ++i) {
    // Entry i counts the ids whose first byte is at most i. The counts can therefore never fall,
    // and entry 255 is the number of commits.
    uint32_t v = get32(g.fanout, i * 4);
    if (v < previous) return Fail("the fan-out is not ascending");
    previous = v;
  }
  g.count = previous;
  // Multiplied in 64 bits, since a count near the 32-bit limit times 20 would overflow 32 bits.
  if (g.ids.size() != uint64_t(g.count) * kHashLen) return Fail("the id chunk does not match the fan-out");
  if (g.commits.size() != uint64_t(g.count) * kCommitLen) return Fail("the commit data chunk does not match the fan-out");
  // The chunk is optional: without it the view is empty and passes.
  if (g.edges.size() % 4 != 0) return Fail("the extra edge chunk has the wrong size");
  return g;
}

// A single-file commit-graph of the given chunks, in order, with table and checksum.
std::expected<std::string, std::string> write_graph(const std::vector<std::pair<uint32_t, std::string_view>>& chunks) {
  std::string out = "CGPH";
  out.push_back(1);  // version
  out.push_back(1);  // SHA-1
  // The count is a single byte, so at most 255 chunks can be described.
  out.push_back(char(chunks.size()));
  out.push_back(0);  // no base graphs
  // Data starts right after the table and its terminator. With three chunks the first offset is
  // 56, and a fan-out of 1024 bytes puts the second at 1080.
  uint64_t offset = kHeaderLen + (chunks.size() + 1) * kEntryLen;
  for (const auto& [id, data] : chunks) {
    put32(out, id);
    put64(out, offset);
    offset += data.size();
  }
  put32(out, 0);
  put64(out, offset);
  out.reserve(offset + kHashLen);
  // The data must follow in the same order as the table, because the offsets were summed in that
  // order.
  for (const auto& c : chunks) out.append(c.second);
  auto sum = sha1(out);
  if (!sum) return Fail("could not compute a checksum");
  out += *sum;
  return out;
}

}  // namespace

std::expected<std::string, std::string> assemble_commit_graph(
    const std::vector<std::pair<uint32_t, std::string_view>>& chunks) {
  return write_graph(chunks);
}

// Checks the whole file, then copies the known chunks byte for byte into a new file. Commit
// positions stay valid because the ids keep their order; only the table offsets and the checksum
// change.
std::expected<std::string, std::string> derive_commit_graph(std::string_view file) {
  auto g = read_graph(file);
  if (!g) return Fail(g.error());
  // Parent positions in a layer also count the commits of the layers below, so a layer cannot
  // stand alone.
  if (g->table.bases != 0 || !g->base.empty()) return Fail("the file is a layer of a split graph");
  std::vector<std::pair<uint32_t, std::string_view>> kept;
  for (const Chunk& c : g->table.chunks)
    if (known_to_libgit2(c.id)) kept.emplace_back(c.id, file.substr(c.offset, c.size));
  return write_graph(kept);
}

// Joins layers, lowest first, into one graph. A commit's old position is its layer's start plus
// its index there; its new one is its rank among all ids. With ids 20 and 50 in layer 0 and 30 in
// layer 1, old positions 0, 1, 2 become ranks 0, 2, 1, so a parent stored as 1 is rewritten to 2.
std::expected<std::string, std::string> merge_commit_graph_chain(const std::vector<std::string>& layers) {
  if (layers.empty()) return Fail("the chain names no layer");
  std::vector<Graph> graphs;
  std::vector<uint64_t> first;  // the global position of each layer's first commit
  uint64_t total = 0;
  std::string below;  // the checksums of the layers so far, as the next layer's base chunk lists them
  for (size_t i = 0; i < layers.size(); ++i) {
    auto g = read_graph(layers[i]);
    if (!g) return Fail(fmt::format("layer {}: {}", i, g.error()));
    // Layer i must declare i bases and list the checksums of exactly those layers, in order. This
    // rejects layers that are swapped, absent or from another chain, whose positions would point
    // at the wrong commits.
    if (g->table.bases != i || g->base != below) return Fail(fmt::format("layer {}: its base layers do not match", i));
    below += g->checksum;
    first.push_back(total);
    total += g->count;
    graphs.push_back(std::move(*g));
  }
  // Checked before the 32-bit position arrays are filled, and keeps every position below the
  // no-parent mark.
  if (total >= kNoParent) return Fail("too many commits");

  // Both tables are indexed by old position. The pointers lead into `layers`, so no ids are copied
  // for the sort.
  std::vector<const char*> id_of(total);
  std::vector<uint32_t> layer_of(total);
  for (size_t l = 0; l < graphs.size(); ++l)
    for (uint32_t i = 0; i < graphs[l].count; ++i) {
      id_of[first[l] + i] = graphs[l].ids.data() + size_t(i) * kHashLen;
      layer_of[first[l] + i] = uint32_t(l);
    }
  std::vector<uint32_t> order(total);
  for (uint32_t i = 0; i < total; ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return std::memcmp(id_of[a], id_of[b], kHashLen) < 0; });
  std::vector<uint32_t> rank(total);
  // Equal ids are neighbours after sorting, so comparing each with the one before finds every
  // duplicate.
  for (uint32_t i = 0; i < total; ++i) {
    if (i > 0 && std::memcmp(id_of[order[i - 1]], id_of[order[i]], kHashLen) == 0)
      return Fail("a commit appears in two layers");
    rank[order[i]] = i;
  }

  std::string fanout, ids, commits, edges;
  // First a tally of ids per leading byte, then a running sum over it, which gives the cumulative
  // counts a fan-out holds.
  std::array<uint32_t, 256> below_byte{};
  for (uint32_t p : order) ++below_byte[uint8_t(id_of[p][0])];
  uint32_t running = 0;
  for (uint32_t n : below_byte) put32(fanout, running += n);
  ids.reserve(size_t(total) * kHashLen);
  commits.reserve(size_t(total) * kCommitLen);
  for (uint32_t p : order) {
    ids.append(id_of[p], kHashLen);
    const Graph& g = graphs[layer_of[p]];
    // Parents sit in this layer or below it.
    const uint64_t limit = first[layer_of[p]] + g.count;
    // Turns an old position into a new one. The limit never exceeds the total, so rank is not read
    // out of range.
    auto renumber = [&](uint32_t pos) -> std::optional<uint32_t> {
      if (pos >= limit) return std::nullopt;
      return rank[pos];
    };
    // Subtracting the layer's start turns the old position back into an index into that layer's
    // own commit data.
    std::string_view rec = g.commits.substr((p - first[layer_of[p]]) * kCommitLen, kCommitLen);
    commits.append(rec.substr(0, kHashLen));
    uint32_t p1 = get32(rec, kHashLen);
    uint32_t p2 = get32(rec, kHashLen + 4);
    if (p1 != kNoParent) {
      auto r = renumber(p1);
      if (!r) return Fail("a parent lies outside the chain");
      p1 = *r;
    }
    // A commit with more than two parents: the second field holds an index into the layer's extra
    // edges, where the second and later parents are listed.
    if (p2 != kNoParent && (p2 & kEdgeFlag)) {
      size_t e = p2 & ~kEdgeFlag;
      // The lists of all layers go into one new chunk, so this one starts at the current end: with
      // 12 bytes already written, its index is 3.
      p2 = kEdgeFlag | uint32_t(edges.size() / 4);
      for (;; ++e) {
        // Also ends the loop for a list that has no last-parent mark.
        if ((e + 1) * 4 > g.edges.size()) return Fail("an extra edge lies outside its chunk");
        uint32_t v = get32(g.edges, e * 4);
        auto r = renumber(v & ~kLastEdge);
        if (!r) return Fail("a parent lies outside the chain");
        // The mark shares the word with the position, so it is taken off for the lookup and put
        // back here.
        put32(edges, *r | (v & kLastEdge));
        if (v & kLastEdge) break;
      }
    } else if (p2 != kNoParent) {
      auto r = renumber(p2);
      if (!r) return Fail("a parent lies outside the chain");
      p2 = *r;
    }
    put32(commits, p1);
    put32(commits, p2);
    commits.append(rec.substr(kHashLen + 8, 8));  // topological level and commit time, unchanged
  }

  std::vector<std::pair<uint32_t, std::string_view>> chunks = {
      {kOidFanout, fanout}, {kOidLookup, ids}, {kCommitData, commits}};
  if (!edges.empty()) chunks.emplace_back(kExtraEdges, edges);
  return write_graph(chunks);
}

namespace {

std::mutex cache_mutex;
fs::path cache_folder;
// One build at a time: two walks of one repository would otherwise race on the same temporary file.
std::mutex build_mutex;

// Reads exactly `size` bytes or fails. pread leaves the descriptor's own position alone, so one
// descriptor serves for the head, the tail and later the whole file.
std::expected<std::string, std::string> read_at(int fd, uint64_t offset, uint64_t size) {
  std::string out(size, '\0');
  uint64_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, out.data() + got, size - got, off_t(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(util::os_error(errno));
    // The file shrank after its size was taken; without this check the loop would never end.
    if (n == 0) return Fail("the file ended early");
    got += uint64_t(n);
  }
  return out;
}

// Where the graph comes from: what identifies it, and how to make the copy.
struct Source {
  // Becomes part of the cache key, so it has to change whenever the graph does.
  std::string identity;
  // Kept for later, so that a cache hit avoids reading and converting the whole source.
  std::function<std::expected<std::string, std::string>()> derive;
};

// `none` lets the search go on to the chain, while `failed` stops it.
enum class Found { none, native, source, failed };

// The repository's single file: native when libgit2 knows all of its chunks.
Found single_file(const fs::path& path, Source& src) {
  // Without blocking: a FIFO in its place must not hold the read.
  auto fd = std::make_shared<fsutil::Fd>(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd->fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Found::none;
    diagnostics::debug(kLog, "cannot open {}: {}", util::quoted(path.string()), util::os_error(errno));
    return Found::failed;
  }
  struct stat st{};
  // Asked of the open descriptor, not the path, so the answer belongs to the file that is read
  // afterwards.
  if (::fstat(fd->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    diagnostics::debug(kLog, "{} is not a readable file", util::quoted(path.string()));
    return Found::failed;
  }
  uint64_t size = uint64_t(st.st_size);
  // 8 + 256 * 12 = 3080 bytes hold the largest possible table, 255 chunks and the terminator, so
  // judging the file does not depend on its size.
  auto head = read_at(fd->fd, 0, std::min<uint64_t>(size, kHeaderLen + 256 * kEntryLen));
  if (!head) {
    diagnostics::debug(kLog, "cannot read {}: {}", util::quoted(path.string()), head.error());
    return Found::failed;
  }
  auto table = read_table(*head, size);
  if (!table) {
    diagnostics::debug(kLog, "{} is not used: {}", util::quoted(path.string()), table.error());
    return Found::failed;
  }
  // Decided from the table alone; the checksum is not verified on this path.
  if (table->bases == 0 &&
      std::all_of(table->chunks.begin(), table->chunks.end(), [](const Chunk& c) { return known_to_libgit2(c.id); }))
    return Found::native;
  if (size > kMaxSource) {
    diagnostics::debug(kLog, "{} is too large to copy", util::quoted(path.string()));
    return Found::failed;
  }
  // read_table has refused sizes below 40, so the subtraction cannot wrap.
  auto tail = read_at(fd->fd, size - kHashLen, kHashLen);
  if (!tail) {
    diagnostics::debug(kLog, "cannot read {}: {}", util::quoted(path.string()), tail.error());
    return Found::failed;
  }
  // Device, inode, size and modification time, plus the stored checksum, which tells apart
  // contents that the file data alone might not.
  src.identity = fmt::format("file\n{}:{}:{}:{}.{:09}\n{}", st.st_dev, st.st_ino, size, st.st_mtim.tv_sec,
                             st.st_mtim.tv_nsec, hex(*tail));
  // Holding the descriptor keeps the same file open until the copy is made, even if the path is
  // replaced meanwhile. It is shared because std::function needs a copyable callable.
  src.derive = [fd, size]() -> std::expected<std::string, std::string> {
    auto bytes = read_at(fd->fd, 0, size);
    if (!bytes) return Fail(bytes.error());
    return derive_commit_graph(*bytes);
  };
  return Found::source;
}

bool is_hash_hex(std::string_view s) {
  return s.size() == kHashLen * 2 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A split graph: the chain file names its layers, each named by its own checksum.
Found chain(const fs::path& folder, Source& src) {
  auto text = fsutil::read_regular(folder / "commit-graph-chain", kMaxChain);
  if (!text) {
    if (text.error().missing()) return Found::none;
    diagnostics::debug(kLog, "cannot read the commit-graph chain: {}", text.error().text);
    return Found::failed;
  }
  std::vector<std::string> names;
  std::string_view rest = *text;
  while (!rest.empty()) {
    // The last line may lack its newline. An empty line, however, is not a layer name and rejects
    // the chain.
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!is_hash_hex(line)) {
      diagnostics::debug(kLog, "the commit-graph chain is not used: a line is not a layer name");
      return Found::failed;
    }
    names.emplace_back(line);
  }
  if (names.empty()) return Found::none;
  // The names are the layers' checksums, so this text changes with any layer.
  src.identity = "chain\n" + *text;
  // Captured by value, as the function runs after this scope has ended.
  src.derive = [folder, names]() -> std::expected<std::string, std::string> {
    std::vector<std::string> layers;
    for (const auto& name : names) {
      auto bytes = fsutil::read_regular(folder / ("graph-" + name + ".graph"), kMaxSource);
      if (!bytes) return Fail(fmt::format("layer {}: {}", name, bytes.error().text));
      // Ties the name to the stored checksum; read_graph later ties that checksum to the content.
      if (bytes->size() < kHashLen || hex(std::string_view(*bytes).substr(bytes->size() - kHashLen)) != name)
        return Fail(fmt::format("layer {} does not match its name", name));
      layers.push_back(std::move(*bytes));
    }
    return merge_commit_graph_chain(layers);
  };
  return Found::source;
}

// Opens a cached copy; `objects` is the folder whose info/commit-graph it is.
git_commit_graph* open_cached(const fs::path& objects) {
  std::error_code ec;
  if (!fs::is_regular_file(objects / "info" / "commit-graph", ec)) return nullptr;
  git_commit_graph* graph = nullptr;
  // A refused copy yields null like an absent one, so the caller goes on to build it again.
  if (git_commit_graph_open(&graph, objects.c_str()) != 0) {
    const git_error* e = git_error_last();
    diagnostics::debug(kLog, "cached copy {} refused: {}", util::quoted(objects.string()),
                       e && e->message ? e->message : "unknown error");
    // Keeps this handled failure from being reported later as libgit2's last error.
    git_error_clear();
    return nullptr;
  }
  return graph;
}

// Takes over `graph`: on success the object database owns it, on failure it is freed here, so
// callers must not touch it afterwards.
GraphUse attach_graph(git_repository* repo, git_commit_graph* graph) {
  git_odb* odb = nullptr;
  if (git_repository_odb(&odb, repo) != 0) {
    git_commit_graph_free(graph);
    git_error_clear();
    return GraphUse::failed;
  }
  int rc = git_odb_set_commit_graph(odb, graph);
  // Drops just the reference obtained above; the repository holds its own.
  git_odb_free(odb);
  if (rc != 0) {
    git_commit_graph_free(graph);
    git_error_clear();
    return GraphUse::failed;
  }
  return GraphUse::attached;
}

// Removes the copies of older sources of the same repository.
void prune(const fs::path& cache, std::string_view prefix, const fs::path& keep) {
  std::error_code ec;
  // Uses the error-code forms, so a failed listing ends the loop quietly and a folder that cannot
  // be removed is left in place.
  for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with(prefix) && it->path() != keep) {
      std::error_code rm;
      fs::remove_all(it->path(), rm);
    }
  }
}

// Finds the source, opens or builds the cached copy and hands it to the repository. The reading
// and writing steps report failure through the result; exceptions are left to attach_commit_graph.
GraphUse attach(git_repository* repo) {
  fs::path cache = commit_graph_cache();
  if (cache.empty()) return GraphUse::off;
  const char* common = git_repository_commondir(repo);
  if (!common || !*common) return GraphUse::failed;
  fs::path commondir = fs::path(common).lexically_normal();
  // A trailing slash leaves an empty file name: "/r/.git/" becomes "/r/.git". One repository then
  // hashes to one key with or without the slash.
  if (!commondir.has_filename()) commondir = commondir.parent_path();
  fs::path info = commondir / "objects" / "info";

  Source src;
  Found found = single_file(info / "commit-graph", src);
  if (found == Found::none) found = chain(info / "commit-graphs", src);
  if (found == Found::none) return GraphUse::none;
  if (found == Found::native) return GraphUse::native;
  if (found == Found::failed) return GraphUse::failed;

  // A graph records every parent; a shallow or grafted repository hides some of them.
  std::error_code ec;
  // A negative result, an error, also counts as shallow, so in doubt the graph is not attached.
  if (git_repository_is_shallow(repo) != 0 || fs::exists(commondir / "info" / "grafts", ec)) {
    git_error_clear();
    return GraphUse::skipped;
  }

  auto repo_hash = sha1(commondir.string());
  // The path is part of the key, so two repositories with the same graph keep separate copies and
  // pruning one leaves the other alone.
  auto key = sha1(commondir.string() + "\n" + src.identity);
  if (!repo_hash || !key) return GraphUse::failed;
  // 16 hex digits of the path's hash and a dash: the part shared by all copies of this repository,
  // by which prune finds them.
  std::string prefix = hex(*repo_hash).substr(0, 16) + "-";
  fs::path objects = cache / (prefix + hex(*key));

  // The usual case, a copy that already exists, takes no build lock.
  if (git_commit_graph* g = open_cached(objects)) return attach_graph(repo, g);
  std::lock_guard lock(build_mutex);
  // Looked up again because another thread may have finished the same copy while this one waited
  // for the lock.
  if (git_commit_graph* g = open_cached(objects)) return attach_graph(repo, g);
  auto bytes = src.derive();
  if (!bytes) {
    diagnostics::debug(kLog, "the commit-graph of {} is not used: {}", util::quoted(commondir.string()),
                       bytes.error());
    return GraphUse::failed;
  }
  if (auto r = datadir::create_dir_all(objects / "info", 0700); !r) {
    diagnostics::debug(kLog, "cannot make the commit-graph cache: {}", r.error());
    return GraphUse::failed;
  }
  // Other threads may open this path without the lock, so it must not appear half written.
  if (auto r = fsutil::atomic_write_bytes(objects / "info" / "commit-graph", *bytes); !r) {
    diagnostics::debug(kLog, "cannot write the commit-graph copy: {}", r.error());
    return GraphUse::failed;
  }
  // Only after the new copy is written, so a failed build leaves the older copies in place.
  prune(cache, prefix, objects);
  if (git_commit_graph* g = open_cached(objects)) return attach_graph(repo, g);
  return GraphUse::failed;
}

}  // namespace

void set_commit_graph_cache(const fs::path& folder) {
  std::lock_guard lock(cache_mutex);
  cache_folder = folder;
}

// Returns a copy made under the lock, so a later change of the folder cannot affect a caller in
// mid-use.
fs::path commit_graph_cache() {
  std::lock_guard lock(cache_mutex);
  return cache_folder;
}

std::string_view use_text(GraphUse use) {
  switch (use) {
    case GraphUse::off: return "off";
    case GraphUse::none: return "none";
    case GraphUse::native: return "native";
    case GraphUse::skipped: return "skipped";
    case GraphUse::attached: return "attached";
    case GraphUse::failed: return "failed";
  }
  return "failed";
}

// The graph is an optional aid, so whatever is thrown below, including failed allocations, is
// logged and becomes `failed`.
GraphUse attach_commit_graph(git_repository* repo) noexcept {
  if (!repo) return GraphUse::failed;
  try {
    return attach(repo);
  } catch (const std::exception& e) {
    diagnostics::debug(kLog, "commit-graph not attached: {}", e.what());
  } catch (...) {
    diagnostics::debug(kLog, "commit-graph not attached");
  }
  return GraphUse::failed;
}

}  // namespace git
