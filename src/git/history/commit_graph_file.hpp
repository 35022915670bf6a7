#pragma once
// The commit-graph file format: reading a file's header, chunk table and
// chunks, checking them, and writing single files of the chunks libgit2 1.8
// knows (fan-out, ids, commit data, extra edges). The cache that attaches such
// files to repositories is git/commit_graph.hpp.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace git {

namespace graph_file {

// This libgit2 is built without SHA-256 repositories, so every graph it can use hashes with SHA-1.
inline constexpr size_t kHashLen = 20;
inline constexpr size_t kHeaderLen = 8;
inline constexpr size_t kEntryLen = 12;
// The header and the longest chunk table a file can have.
inline constexpr size_t kMaxTableLen = kHeaderLen + 256 * kEntryLen;
inline constexpr uint32_t kNoParent = 0x70000000;
inline constexpr uint32_t kEdgeFlag = 0x80000000;  // in the second parent: an index into the extra edges
inline constexpr uint32_t kLastEdge = 0x80000000;  // in an extra edge: the last parent of its commit

constexpr uint32_t chunk_id(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}
inline constexpr uint32_t kOidFanout = chunk_id("OIDF");
inline constexpr uint32_t kOidLookup = chunk_id("OIDL");
inline constexpr uint32_t kCommitData = chunk_id("CDAT");
inline constexpr uint32_t kExtraEdges = chunk_id("EDGE");
inline constexpr uint32_t kBaseGraphs = chunk_id("BASE");
// One commit's record in the commit data chunk: tree id, two parents, generation and time.
inline constexpr size_t kCommitLen = kHashLen + 16;

// Whether a line of a graph chain names a layer: a whole id in lowercase hex.
bool is_hash_hex(std::string_view s);

bool known_to_libgit2(uint32_t id);

// Big-endian, as the file stores numbers.
void put32(std::string& out, uint32_t v);

struct Chunk {
  uint32_t id;
  uint64_t offset;
  uint64_t size;
};

struct Table {
  uint8_t bases = 0;  // layers below this one in a split graph
  std::vector<Chunk> chunks;
};

// The header and chunk table from the first bytes of a file of `file_size` bytes.
[[nodiscard]] std::expected<Table, std::string> read_table(std::string_view head, uint64_t file_size);

std::optional<std::string> sha1(std::string_view data);
// The same, told after each `chunk` bytes hashed how far it got.
std::optional<std::string> sha1(std::string_view data, size_t chunk, const std::function<void(size_t done)>& hashed);

}  // namespace graph_file

// A single commit-graph file with only the chunks libgit2 knows (fan-out, ids,
// commit data, extra edges), with a fresh chunk table and checksum. The commit
// data chunk already holds topological levels (generation numbers of version 1)
// whatever generation data the source carries.
[[nodiscard]] std::expected<std::string, std::string> derive_commit_graph(std::string_view file);

// A single-file commit-graph of the given chunks (id, content), in this order,
// with its header, chunk table and checksum.
[[nodiscard]] std::expected<std::string, std::string> assemble_commit_graph(
    const std::vector<std::pair<uint32_t, std::string_view>>& chunks);

// The layers of a split commit-graph (base first, each a whole file) merged
// into one file that libgit2 reads: ids sorted over all layers and every
// parent position renumbered.
[[nodiscard]] std::expected<std::string, std::string> merge_commit_graph_chain(const std::vector<std::string>& layers);
// The same over layers that stay where they are (mapped files).
[[nodiscard]] std::expected<std::string, std::string> merge_commit_graph_layers(
    const std::vector<std::string_view>& layers);

}  // namespace git
