/*
 * Checks, rewrites and merges commit-graph files held in memory. read_table validates the header
 * and chunk table; read_graph adds the checksum and chunk sizes; write_graph lays chunks out again
 * under a new table and checksum. derive_commit_graph filters a single file down to the chunks
 * libgit2 knows, while merge_commit_graph_layers joins a split graph by sorting all commits by id
 * and renumbering their parents. Graph and the chunk lists hold views, so the input bytes must
 * outlive them.
 */
#include "git/history/commit_graph_file.hpp"

// The digest functions themselves: the generic interface looks the algorithm
// up among the library's providers first, which costs a short command more
// than all its hashing.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

namespace git {

namespace graph_file {

bool known_to_libgit2(uint32_t id) {
  return id == kOidFanout || id == kOidLookup || id == kCommitData || id == kExtraEdges;
}

void put32(std::string& out, uint32_t v) {
  // Highest byte first: 0x01020304 is written as 01 02 03 04. shift is signed so that stepping
  // from 0 to -8 ends the loop.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xff));
}

std::optional<std::string> sha1(std::string_view data) { return sha1(data, data.size(), {}); }

std::optional<std::string> sha1(std::string_view data, size_t chunk, const std::function<void(size_t done)>& hashed) {
  static_assert(SHA_DIGEST_LENGTH == kHashLen);
  std::array<unsigned char, SHA_DIGEST_LENGTH> md{};
  SHA_CTX ctx;
  if (SHA1_Init(&ctx) != 1) return std::nullopt;
  for (size_t at = 0; at < data.size();) {
    // A chunk of 0 is raised to 1 so the loop always advances. The callback receives the running
    // total: 10 bytes in chunks of 4 report 4, 8 and 10.
    size_t n = std::min(std::max<size_t>(chunk, 1), data.size() - at);
    if (SHA1_Update(&ctx, data.data() + at, n) != 1) return std::nullopt;
    at += n;
    if (hashed) hashed(at);
  }
  if (SHA1_Final(md.data(), &ctx) != 1) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(md.data()), md.size());
}

namespace {

using Fail = std::unexpected<std::string>;

constexpr size_t kFanoutLen = 256 * 4;

uint32_t get32(std::string_view s, size_t at) {
  // Going through uint8_t stops bytes of 0x80 and above from being sign-extended. The caller makes
  // sure four bytes follow at.
  auto b = [&](size_t i) { return uint32_t(uint8_t(s[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}
uint64_t get64(std::string_view s, size_t at) { return uint64_t(get32(s, at)) << 32 | get32(s, at + 4); }
void put64(std::string& out, uint64_t v) {
  put32(out, uint32_t(v >> 32));
  put32(out, uint32_t(v));
}

std::string id_text(uint32_t id) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    char c = char((id >> shift) & 0xff);
    // Unprintable bytes become '?' because the id may come from a damaged file and ends up in an
    // error message.
    s.push_back(c >= 0x20 && c < 0x7f ? c : '?');
  }
  return s;
}

}  // namespace

// head may be just the start of the file; offsets are checked against file_size, so the chunks
// themselves need not be in head.
std::expected<Table, std::string> read_table(std::string_view head, uint64_t file_size) {
  // The minimum size also keeps file_size - kHashLen below from wrapping.
  if (file_size < kHeaderLen + kEntryLen + kHashLen || head.size() < kHeaderLen) return Fail("the file is too short");
  if (head.substr(0, 4) != "CGPH") return Fail("no commit-graph signature");
  if (head[4] != 1) return Fail(fmt::format("unknown version {}", int(uint8_t(head[4]))));
  if (head[5] != 1) return Fail(fmt::format("unsupported hash version {}", int(uint8_t(head[5]))));
  size_t count = uint8_t(head[6]);
  // The table has one entry more than there are chunks: a closing entry with id 0 whose offset
  // ends the last chunk.
  size_t table_end = kHeaderLen + (count + 1) * kEntryLen;
  if (table_end > file_size - kHashLen || head.size() < table_end) return Fail("the chunk table is cut short");
  Table t;
  t.bases = uint8_t(head[7]);
  uint64_t end = file_size - kHashLen;
  for (size_t i = 0; i < count; ++i) {
    size_t at = kHeaderLen + i * kEntryLen;
    uint32_t id = get32(head, at);
    uint64_t offset = get64(head, at + 4);
    // A chunk's size is the distance to the next entry's offset. The closing entry makes this read
    // valid for the last chunk too.
    uint64_t next = get64(head, at + kEntryLen + 4);
    // Equal offsets pass, so a chunk may be empty.
    if (id == 0 || offset < table_end || next < offset || next > end) return Fail("a chunk lies outside the file");
    for (const Chunk& c : t.chunks)
      if (c.id == id) return Fail(fmt::format("chunk {} appears twice", id_text(id)));
    t.chunks.push_back(Chunk{id, offset, next - offset});
  }
  // The closing offset must be exactly where the checksum starts, which leaves no unlisted bytes
  // after the last chunk.
  if (get32(head, kHeaderLen + count * kEntryLen) != 0 || get64(head, kHeaderLen + count * kEntryLen + 4) != end)
    return Fail("the chunk table does not end at the checksum");
  return t;
}

namespace {

// A whole commit-graph file, checked: checksum, required chunks and their sizes.
struct Graph {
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
  if (*sum != g.checksum) return Fail("checksum mismatch");
  for (const Chunk& c : g.table.chunks) {
    std::string_view data = file.substr(c.offset, c.size);
    if (c.id == kOidFanout)
      g.fanout = data;
    else if (c.id == kOidLookup)
      g.ids = data;
    else if (c.id == kCommitData)
      g.commits = data;
    else if (c.id == kExtraEdges)
      g.edges = data;
    else if (c.id == kBaseGraphs)
      g.base = data;
  }
  // A missing chunk leaves an empty view, so this one test covers both absence and a wrong size.
  if (g.fanout.size() != kFanoutLen) return Fail("the fan-out chunk is missing or has the wrong size");
  uint32_t previous = 0;
  for (size_t i = 0; i < 256; ++i) {
    uint32_t v = get32(g.fanout, i * 4);
    // Entry i counts the commits whose first id byte is at most i, so the values cannot fall and
    // the last one is the number of commits.
    if (v < previous) return Fail("the fan-out is not ascending");
    previous = v;
  }
  g.count = previous;
  // Widened to 64 bits so that a large count from the file cannot wrap the product and match by
  // accident.
  if (g.ids.size() != uint64_t(g.count) * kHashLen) return Fail("the id chunk does not match the fan-out");
  if (g.commits.size() != uint64_t(g.count) * kCommitLen)
    return Fail("the commit data chunk does not match the fan-out");
  if (g.edges.size() % 4 != 0) return Fail("the extra edge chunk has the wrong size");
  return g;
}

// A single-file commit-graph of the given chunks, in order, with table and checksum.
std::expected<std::string, std::string> write_graph(const std::vector<std::pair<uint32_t, std::string_view>>& chunks) {
  std::string out = "CGPH";
  out.push_back(1);  // version
  out.push_back(1);  // SHA-1
  // The header holds the count in one byte, so at most 255 chunks can be written.
  out.push_back(char(chunks.size()));
  out.push_back(0);  // no base graphs
  // Data starts after the 8 header bytes and the table, closing entry included: three chunks give
  // 8 + 4 * 12 = 56.
  uint64_t offset = kHeaderLen + (chunks.size() + 1) * kEntryLen;
  for (const auto& [id, data] : chunks) {
    put32(out, id);
    put64(out, offset);
    offset += data.size();
  }
  put32(out, 0);
  put64(out, offset);
  out.reserve(offset + kHashLen);
  for (const auto& c : chunks) out.append(c.second);
  auto sum = sha1(out);
  if (!sum) return Fail("could not compute a checksum");
  out += *sum;
  return out;
}

}  // namespace

bool is_hash_hex(std::string_view s) {
  return s.size() == kHashLen * 2 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace graph_file

using namespace graph_file;

std::expected<std::string, std::string> assemble_commit_graph(
    const std::vector<std::pair<uint32_t, std::string_view>>& chunks) {
  return write_graph(chunks);
}

std::expected<std::string, std::string> derive_commit_graph(std::string_view file) {
  auto g = read_graph(file);
  if (!g) return Fail(g.error());
  if (g->table.bases != 0 || !g->base.empty()) return Fail("the file is a layer of a split graph");
  std::vector<std::pair<uint32_t, std::string_view>> kept;
  // Every commit stays in its place, so parent positions remain right and the kept chunks can be
  // copied byte for byte.
  for (const Chunk& c : g->table.chunks)
    if (known_to_libgit2(c.id)) kept.emplace_back(c.id, file.substr(c.offset, c.size));
  return write_graph(kept);
}

std::expected<std::string, std::string> merge_commit_graph_chain(const std::vector<std::string>& layers) {
  return merge_commit_graph_layers(std::vector<std::string_view>(layers.begin(), layers.end()));
}

std::expected<std::string, std::string> merge_commit_graph_layers(const std::vector<std::string_view>& layers) {
  if (layers.empty()) return Fail("the chain names no layer");
  std::vector<Graph> graphs;
  // Parent positions count through the whole chain from the lowest layer up: if layer 0 holds 3
  // commits, the first commit of layer 1 is position 3.
  std::vector<uint64_t> first;  // the global position of each layer's first commit
  uint64_t total = 0;
  std::string below;  // the checksums of the layers so far, as the next layer's base chunk lists them
  for (size_t i = 0; i < layers.size(); ++i) {
    auto g = read_graph(layers[i]);
    if (!g) return Fail(fmt::format("layer {}: {}", i, g.error()));
    // Layer i must name i bases and list the checksums of exactly the layers before it, in order.
    // This catches missing, swapped or foreign layers, on which the position arithmetic would go
    // wrong.
    if (g->table.bases != i || g->base != below) return Fail(fmt::format("layer {}: its base layers do not match", i));
    below += g->checksum;
    first.push_back(total);
    total += g->count;
    graphs.push_back(std::move(*g));
  }
  // Positions are 32-bit and kNoParent is reserved, so every real position has to stay below it.
  if (total >= kNoParent) return Fail("too many commits");

  std::vector<const char*> id_of(total);
  std::vector<uint32_t> layer_of(total);
  for (size_t l = 0; l < graphs.size(); ++l)
    for (uint32_t i = 0; i < graphs[l].count; ++i) {
      id_of[first[l] + i] = graphs[l].ids.data() + size_t(i) * kHashLen;
      layer_of[first[l] + i] = uint32_t(l);
    }
  // order maps new positions to old ones, and rank below maps old to new. If layer 0 holds ids
  // starting 50 and 80 and layer 1 one starting 20, order is {2, 0, 1} and rank is {1, 2, 0}.
  std::vector<uint32_t> order(total);
  for (uint32_t i = 0; i < total; ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return std::memcmp(id_of[a], id_of[b], kHashLen) < 0; });
  std::vector<uint32_t> rank(total);
  for (uint32_t i = 0; i < total; ++i) {
    // Sorting puts equal ids side by side, so comparing neighbours finds every duplicate.
    if (i > 0 && std::memcmp(id_of[order[i - 1]], id_of[order[i]], kHashLen) == 0)
      return Fail("a commit appears in two layers");
    rank[order[i]] = i;
  }

  std::string fanout, ids, commits, edges;
  std::array<uint32_t, 256> below_byte{};
  for (uint32_t p : order) ++below_byte[uint8_t(id_of[p][0])];
  uint32_t running = 0;
  // The running sum turns counts per first byte into the cumulative fan-out. For first bytes 0x20,
  // 0x50 and 0x80, entry 0x1f is 0, 0x20 is 1, 0x50 is 2 and 0x80 to 0xff are 3.
  for (uint32_t n : below_byte) put32(fanout, running += n);
  ids.reserve(size_t(total) * kHashLen);
  commits.reserve(size_t(total) * kCommitLen);
  for (uint32_t p : order) {
    ids.append(id_of[p], kHashLen);
    const Graph& g = graphs[layer_of[p]];
    // Parents sit in this layer or below it.
    const uint64_t limit = first[layer_of[p]] + g.count;
    auto renumber = [&](uint32_t pos) -> std::optional<uint32_t> {
      // The test comes before rank is indexed: positions are read from the file and may be out of
      // range.
      if (pos >= limit) return std::nullopt;
      return rank[pos];
    };
    // p counts through the whole chain, so the layer's first position is subtracted to find the
    // record within its own chunk.
    std::string_view rec = g.commits.substr((p - first[layer_of[p]]) * kCommitLen, kCommitLen);
    commits.append(rec.substr(0, kHashLen));
    uint32_t p1 = get32(rec, kHashLen);
    uint32_t p2 = get32(rec, kHashLen + 4);
    if (p1 != kNoParent) {
      auto r = renumber(p1);
      if (!r) return Fail("a parent lies outside the chain");
      p1 = *r;
    }
    if (p2 != kNoParent && (p2 & kEdgeFlag)) {
      size_t e = p2 & ~kEdgeFlag;
      // With more than two parents, p2 holds the index of a list of the second and later parents.
      // Lists are appended to one shared chunk, so the new index is the number of entries written
      // so far.
      p2 = kEdgeFlag | uint32_t(edges.size() / 4);
      for (;; ++e) {
        // Also ends the loop when a damaged list has no entry marked as last.
        if ((e + 1) * 4 > g.edges.size()) return Fail("an extra edge lies outside its chunk");
        uint32_t v = get32(g.edges, e * 4);
        auto r = renumber(v & ~kLastEdge);
        if (!r) return Fail("a parent lies outside the chain");
        // The last-entry mark shares the word with the position, so it is masked off for
        // renumbering and put back afterwards.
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
  // The extra edge chunk is optional and is left out when no commit needed a list.
  if (!edges.empty()) chunks.emplace_back(kExtraEdges, edges);
  return write_graph(chunks);
}

}  // namespace git
