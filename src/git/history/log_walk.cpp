/*
 * Maps commit-graph files and a precomputed commit order, and walks history newest first in the
 * order libgit2's own topological and time sorting gives. GraphIndex::open checks the layers once,
 * and its other methods read records straight from the mapping by global position. GraphOrder
 * lists the same commits with children before parents, so counting children takes one forward
 * pass. walk_topo_time numbers commits through Nodes, which hides whether a commit comes from the
 * graph, a table or an object, counts children over the whole walk, and then lets a heap release a
 * commit once its last child is out.
 */
#include "git/history/log_walk.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

#include "fsutil/fsutil.hpp"
#include "git/history/commit_graph_file.hpp"
#include "git/history/commit_read.hpp"
#include "git/core/handle.hpp"
#include "git/core/repo.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace git {

namespace fs = std::filesystem;

namespace {

using Fail = std::unexpected<std::string>;

using graph_file::kCommitLen;
using graph_file::kEdgeFlag;
using graph_file::kEntryLen;
using graph_file::kHashLen;
using graph_file::kHeaderLen;
using graph_file::kNoParent;

// Built byte by byte, so it needs no alignment and gives the same value on any host: 01 02 03 04
// reads as 0x01020304.
inline uint32_t be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint64_t be64(const unsigned char* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

}  // namespace

// One mapped file of the graph.
struct GraphIndex::Layer {
  fsutil::MappedFile file;
  uint32_t first = 0;  // global position of its first commit
  uint32_t count = 0;
  const unsigned char* fanout = nullptr;
  const unsigned char* ids = nullptr;
  const unsigned char* commits = nullptr;
  const unsigned char* edges = nullptr;
  size_t edge_count = 0;
  std::string checksum;  // the file's last 20 bytes
  std::string bases;     // the checksums of the layers below, as its base chunk lists them
};

namespace {

// Checks chunk sizes and the fan-out here, so that find, id, tree, time and generation can index
// the mapping without tests of their own.
std::expected<std::shared_ptr<GraphIndex::Layer>, std::string> map_layer(const fs::path& file) {
  // Opened without waiting: a FIFO in place of the file would otherwise wait for a writer.
  auto map = fsutil::MappedFile::open(file);
  if (!map) return Fail(map.error().refused() ? "not a commit-graph file" : map.error().text);
  const size_t size = map->size();
  if (size < kHeaderLen + 2 * kEntryLen + kHashLen) return Fail("not a commit-graph file");
  auto layer = std::make_shared<GraphIndex::Layer>();
  layer->file = std::move(*map);
  const unsigned char* p = layer->file.data();
  auto table = graph_file::read_table(layer->file.bytes(), size);
  if (!table) return Fail(table.error());
  const size_t bases = table->bases;
  std::string_view base_chunk;
  uint64_t edges_len = 0, ids_len = 0, commits_len = 0, fanout_len = 0;
  for (const graph_file::Chunk& c : table->chunks) {
    const unsigned char* data = p + c.offset;
    const uint64_t len = c.size;
    if (c.id == graph_file::kOidFanout)
      layer->fanout = data, fanout_len = len;
    else if (c.id == graph_file::kOidLookup)
      layer->ids = data, ids_len = len;
    else if (c.id == graph_file::kCommitData)
      layer->commits = data, commits_len = len;
    else if (c.id == graph_file::kExtraEdges)
      layer->edges = data, edges_len = len;
    else if (c.id == graph_file::kBaseGraphs)
      base_chunk = std::string_view(reinterpret_cast<const char*>(data), len);
  }
  if (!layer->fanout || fanout_len != 256 * 4 || !layer->ids || !layer->commits)
    return Fail("a required chunk is missing");
  // The last fan-out entry is the number of commits. find takes its search range from two
  // neighbouring entries, so a descending pair could send it outside the ids.
  uint32_t previous = 0;
  for (size_t i = 0; i < 256; ++i) {
    uint32_t v = be32(layer->fanout + i * 4);
    if (v < previous) return Fail("the fan-out is not ascending");
    previous = v;
  }
  layer->count = previous;
  if (ids_len != uint64_t(previous) * kHashLen || commits_len != uint64_t(previous) * kCommitLen)
    return Fail("the chunks do not match the fan-out");
  if (edges_len % 4 != 0) return Fail("the extra edge chunk has the wrong size");
  layer->edge_count = edges_len / 4;
  if (base_chunk.size() != bases * kHashLen) return Fail("the base chunk does not match the header");
  layer->bases = std::string(base_chunk);
  layer->checksum = std::string(reinterpret_cast<const char*>(p + size - kHashLen), kHashLen);
  return layer;
}

}  // namespace

// A single commit-graph file wins over a chain. The result is empty when there is neither or the
// chain is empty, and an error when something is there but cannot be used.
std::expected<std::optional<GraphIndex>, std::string> GraphIndex::open(const fs::path& info) {
  GraphIndex g;
  std::vector<fs::path> files;
  std::error_code ec;
  fs::path single = info / "commit-graph";
  if (fs::exists(single, ec)) {
    files.push_back(single);
  } else {
    auto text = fsutil::read_regular(info / "commit-graphs" / "commit-graph-chain", 1 << 20);
    if (!text) {
      if (text.error().missing()) return std::optional<GraphIndex>{};
      return Fail(text.error().text);
    }
    std::string_view rest = *text;
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
      // The line becomes part of a file name, so anything but a hash, such as a path with slashes,
      // ends the reading here.
      if (!graph_file::is_hash_hex(line)) return Fail("the chain names something that is not a layer");
      files.push_back(info / "commit-graphs" / fmt::format("graph-{}.graph", line));
    }
    if (files.empty()) return std::optional<GraphIndex>{};
  }
  // The chain lists the bottom layer first, and each layer must name exactly the checksums before
  // it: the third must list those of the first and second, 40 bytes. A lone file must have no base
  // layers.
  std::string below;
  uint64_t total = 0;
  for (const auto& file : files) {
    auto layer = map_layer(file);
    if (!layer) return Fail(fmt::format("{}: {}", util::quoted(file.string()), layer.error()));
    if ((*layer)->bases != below)
      return Fail(fmt::format("{}: its base layers do not match", util::quoted(file.string())));
    if (files.size() > 1 && file.filename().string() != "graph-" + util::hex((*layer)->checksum) + ".graph")
      return Fail(fmt::format("{} does not match its name", util::quoted(file.string())));
    below += (*layer)->checksum;
    (*layer)->first = uint32_t(total);
    total += (*layer)->count;
    if (total >= kNoParent) return Fail("too many commits");
    g.layers_.push_back(std::move(*layer));
  }
  g.total_ = uint32_t(total);
  return std::optional<GraphIndex>(std::move(g));
}

// Searches from the top layer down and falls back to the bottom one. With layers of 100 and 20
// commits, position 105 is the second layer's commit 5 and position 40 is the first's commit 40.
// pos must be below size(); it is not tested.
const GraphIndex::Layer& GraphIndex::layer_of(uint32_t pos, uint32_t& local) const {
  for (size_t i = layers_.size(); i-- > 1;)
    if (pos >= layers_[i]->first) {
      local = pos - layers_[i]->first;
      return *layers_[i];
    }
  local = pos;
  return *layers_[0];
}

std::optional<uint32_t> GraphIndex::find(const git_oid& oid) const {
  for (const auto& l : layers_) {
    // Entry b of the fan-out counts the ids whose first byte is at most b, so ids starting with 02
    // lie from entry 1 up to but not including entry 2. For 00 there is no entry before, hence the
    // 0.
    uint32_t lo = oid.id[0] == 0 ? 0 : be32(l->fanout + (oid.id[0] - 1) * 4);
    uint32_t hi = be32(l->fanout + oid.id[0] * 4);
    while (lo < hi) {
      uint32_t mid = lo + (hi - lo) / 2;
      int c = std::memcmp(l->ids + size_t(mid) * kHashLen, oid.id, kHashLen);
      if (c == 0) return l->first + mid;
      if (c < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
  }
  return std::nullopt;
}

git_oid GraphIndex::id(uint32_t pos) const {
  uint32_t local;
  const Layer& l = layer_of(pos, local);
  git_oid out;
  std::memcpy(out.id, l.ids + size_t(local) * kHashLen, kHashLen);
  return out;
}

git_oid GraphIndex::tree(uint32_t pos) const {
  uint32_t local;
  const Layer& l = layer_of(pos, local);
  git_oid out;
  std::memcpy(out.id, l.commits + size_t(local) * kCommitLen, kHashLen);
  return out;
}

int64_t GraphIndex::time(uint32_t pos) const {
  uint32_t local;
  const Layer& l = layer_of(pos, local);
  const unsigned char* rec = l.commits + size_t(local) * kCommitLen;
  // The low two bits of the third word after the tree id are bits 32 and 33 of the time: words 21
  // and 7 give 2^32 + 7. generation takes the other 30 bits of that word, here 5.
  return int64_t(uint64_t(be32(rec + kHashLen + 8) & 3) << 32 | be32(rec + kHashLen + 12));
}

uint32_t GraphIndex::generation(uint32_t pos) const {
  uint32_t local;
  const Layer& l = layer_of(pos, local);
  return be32(l.commits + size_t(local) * kCommitLen + kHashLen + 8) >> 2;
}

void GraphIndex::prefetch(uint32_t pos) const {
  uint32_t local;
  const Layer& l = layer_of(pos, local);
  __builtin_prefetch(l.commits + size_t(local) * kCommitLen + kHashLen);
}

// Returns false for a malformed record, in which case out may already hold some parents and must
// not be used. The positions it gives are global, not local to the layer.
bool GraphIndex::parents(uint32_t pos, std::vector<uint32_t>& out) const {
  out.clear();
  uint32_t local;
  const Layer& l = layer_of(pos, local);
  const unsigned char* rec = l.commits + size_t(local) * kCommitLen;
  // Parents lie in this layer or below it.
  const uint32_t limit = l.first + l.count;
  uint32_t p1 = be32(rec + kHashLen);
  uint32_t p2 = be32(rec + kHashLen + 4);
  if (p1 == kNoParent) return p2 == kNoParent;
  if (p1 >= limit) return false;
  out.push_back(p1);
  if (p2 == kNoParent) return true;
  if (!(p2 & kEdgeFlag)) {
    if (p2 >= limit) return false;
    out.push_back(p2);
    return true;
  }
  // With the flag set, the second word is an index into this layer's edge list, which holds the
  // second and later parents and ends at the entry with the flag. The bound stops a list that
  // never ends.
  for (size_t e = p2 & ~kEdgeFlag;; ++e) {
    if (e >= l.edge_count) return false;
    uint32_t v = be32(l.edges + e * 4);
    uint32_t p = v & ~kEdgeFlag;
    if (p >= limit) return false;
    out.push_back(p);
    if (v & kEdgeFlag) return true;
  }
}

// Twenty bytes per layer, bottom first, so the same commits split into other layers give another
// identity. An order file stores it to tell which graph it was made for.
std::string GraphIndex::identity() const {
  std::string out;
  for (const auto& l : layers_) out += l->checksum;
  return out;
}

namespace {

constexpr char kOrderMagic[4] = {'T', 'V', 'G', 'O'};
constexpr uint32_t kOrderVersion = 1;

// Written in the host's byte order, because GraphOrder::open uses the mapped file directly as an
// array of uint32_t.
void put_u32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }

// A read-only mapping, unmapped when the last owner goes.
std::expected<std::shared_ptr<const void>, std::string> map_file(const fs::path& file, size_t& size) {
  auto map = fsutil::MappedFile::open(file);
  if (!map) return Fail(map.error().refused() ? "not a file with content" : map.error().text);
  if (map->size() == 0) return Fail("not a file with content");
  size = map->size();
  auto owner = std::make_shared<const fsutil::MappedFile>(std::move(*map));
  // Points at the mapped bytes but shares ownership of the MappedFile, so keeping this pointer
  // keeps the mapping.
  return std::shared_ptr<const void>(owner, owner->data());
}

}  // namespace

std::expected<std::string, std::string> GraphOrder::build(const GraphIndex& graph) {
  const uint32_t n = graph.size();
  std::vector<uint64_t> keys(n);
  // The inverted generation fills the upper half of the key and the position the lower, so an
  // ascending sort puts the highest generation first and breaks ties by position. A generation has
  // 30 bits, so the subtraction cannot go below 0. Position 7 at generation 5 has the key
  // 0x3ffffffa << 32 | 7.
  for (uint32_t pos = 0; pos < n; ++pos) keys[pos] = uint64_t(0x3fffffff - graph.generation(pos)) << 32 | pos;
  std::sort(keys.begin(), keys.end());
  std::vector<uint32_t> to_pos(n), to_place(n);
  for (uint32_t place = 0; place < n; ++place) {
    to_pos[place] = uint32_t(keys[place]);
    to_place[to_pos[place]] = place;
  }
  std::vector<uint64_t>().swap(keys);
  std::vector<uint32_t> first(n, kNone), second(n, kNone), extra;
  std::vector<uint32_t> parents;
  for (uint32_t place = 0; place < n; ++place) {
    if (!graph.parents(to_pos[place], parents)) return Fail("the commit-graph names a parent outside itself");
    for (uint32_t& p : parents) {
      p = to_place[p];
      // Readers rely on a parent lying at a later place than its child. Where generations fail to
      // rise from parent to child, as when both are equal, the parent can sort first, and then no
      // order is made.
      if (p <= place) return Fail("the generation numbers do not order the commit-graph");
    }
    if (parents.empty()) continue;
    first[place] = parents[0];
    if (parents.size() == 2) second[place] = parents[1];
    if (parents.size() > 2) {
      // For parents at places 9, 12 and 15, first holds 9, second the flagged index of the run,
      // and extra gains 12 and then 15 with kMore, which ends the run.
      second[place] = kMore | uint32_t(extra.size());
      for (size_t i = 1; i < parents.size(); ++i) extra.push_back(parents[i] | (i + 1 == parents.size() ? kMore : 0));
    }
  }
  const std::string id = graph.identity();
  std::string out(kOrderMagic, 4);
  put_u32(out, kOrderVersion);
  put_u32(out, n);
  put_u32(out, uint32_t(extra.size()));
  put_u32(out, uint32_t(id.size()));
  out += id;
  // Pads the header to a multiple of four so the arrays can be read as aligned words. open
  // computes the same size and takes the arrays in the order they are appended here.
  out.resize((out.size() + 3) / 4 * 4, '\0');
  for (const auto* a : {&first, &second, &extra, &to_pos, &to_place})
    out.append(reinterpret_cast<const char*>(a->data()), a->size() * sizeof(uint32_t));
  return out;
}

// Empty when the file is missing or belongs to another graph, an error when it is damaged. The
// values inside the arrays are not checked here; Nodes and count_children test the places and
// positions they take from it.
std::expected<std::optional<GraphOrder>, std::string> GraphOrder::open(const fs::path& file, const GraphIndex& graph) {
  size_t size = 0;
  auto map = map_file(file, size);
  if (!map) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::optional<GraphOrder>{};
    return Fail(map.error());
  }
  const auto* bytes = static_cast<const unsigned char*>(map->get());
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes + at, sizeof v);
    return v;
  };
  if (size < 20 || std::memcmp(bytes, kOrderMagic, 4) != 0 || u32(4) != kOrderVersion)
    return Fail("not a commit order file");
  const uint32_t n = u32(8), extras = u32(12), id_len = u32(16);
  const std::string id = graph.identity();
  if (n != graph.size() || id_len != id.size() || size < 20 + size_t(id_len) ||
      std::memcmp(bytes + 20, id.data(), id.size()) != 0)
    return std::optional<GraphOrder>{};
  const size_t arrays = (20 + size_t(id_len) + 3) / 4 * 4;
  // Four arrays of n words and one of extras. size_t keeps the product from wrapping in 32 bits,
  // and an exact match means the arrays set up below end where the mapping does.
  if (size != arrays + (size_t(n) * 4 + extras) * sizeof(uint32_t)) return Fail("the commit order file is cut short");
  GraphOrder o;
  const auto* words = reinterpret_cast<const uint32_t*>(bytes + arrays);
  o.count_ = n;
  o.extra_count_ = extras;
  o.first_ = words;
  o.second_ = words + n;
  o.extra_ = words + 2 * size_t(n);
  o.to_pos_ = o.extra_ + extras;
  o.to_place_ = o.to_pos_ + n;
  o.map_ = std::move(*map);
  return std::optional<GraphOrder>(std::move(o));
}

void GraphOrder::parents(uint32_t place, std::vector<uint32_t>& out) const {
  out.clear();
  if (first_[place] == kNone) return;
  out.push_back(first_[place]);
  uint32_t s = second_[place];
  if (s == kNone) return;
  if (!(s & kMore)) {
    out.push_back(s);
    return;
  }
  for (size_t e = s & ~kMore; e < extra_count_; ++e) {
    out.push_back(extra_[e] & ~kMore);
    if (extra_[e] & kMore) return;
  }
}

namespace {

// Top bit of a commit's state; the lower 31 bits count its children.
constexpr uint32_t kSeen = 0x80000000;
// libgit2 counts a commit's children in 16 bits; beyond that its order is not
// one to copy, and the library's own walk answers.
constexpr uint32_t kMostChildren = 0xfffe;

// A commit the graph does not cover, read from its object.
struct ObjectNode {
  git_oid id;
  int64_t time = 0;
  bool parsed = false;
  std::vector<uint32_t> parents;  // node numbers
};

// The commits of the walk, numbered: the graph's commits first (by their
// place in the order when there is one, else by position), or else the commits
// of the table read ahead (by their number there), then the commits read from
// objects. Each carries a seen mark and its number of children in the walk
// (edges, so a parent named twice counts twice).
class Nodes {
 public:
  // With a graph the table is ignored. With a graph of 1000 commits, object commits are numbered
  // from 1000; with no graph and a table of 50, from 50. base_ and state_ are computed from
  // members declared before them, so the declaration order matters.
  Nodes(git_repository* repo, const GraphIndex* graph, const GraphOrder* order, const CommitTable* read)
      : repo_(repo),
        graph_(graph),
        order_(order),
        read_(graph ? nullptr : read),
        graph_size_(graph ? graph->size() : 0),
        base_(graph_size_ + (read_ ? uint32_t(read_->size()) : 0)),
        state_(base_, 0) {}

  // Gives an id the same number each time it is asked. A commit outside both the graph and the
  // table is numbered here but not read until parents() needs it.
  std::expected<uint32_t, std::string> node_of(const git_oid& id) {
    if (graph_)
      if (auto pos = graph_->find(id)) {
        if (!order_) return *pos;
        uint32_t place = order_->place_of(*pos);
        if (place >= graph_size_) return Fail("the commit order file names a place outside the graph");
        return place;
      }
    if (read_)
      if (auto n = read_->find(id)) return *n;
    auto [it, added] = object_index_.try_emplace(id, uint32_t(objects_.size()));
    if (added) {
      if (uint64_t(base_) + objects_.size() >= kSeen) return Fail("too many commits");
      objects_.push_back(ObjectNode{id, 0, false, {}});
      object_state_.push_back(0);
    }
    return base_ + it->second;
  }

  // The reference holds only until node_of or parents adds an object commit, which can move
  // object_state_.
  uint32_t& state(uint32_t n) { return n < base_ ? state_[n] : object_state_[n - base_]; }
  std::vector<uint32_t>& graph_states() { return state_; }
  void prefetch(uint32_t n) const {
    if (n < graph_size_ && !order_) graph_->prefetch(n);
  }

  // Parents as node numbers, read from the graph, the table or the commit object.
  std::expected<void, std::string> parents(uint32_t n, std::vector<uint32_t>& out) {
    if (n < graph_size_) {
      if (order_) {
        order_->parents(n, out);
        for (uint32_t p : out)
          if (p <= n || p >= graph_size_) return Fail("the commit order file does not order the graph");
      } else if (!graph_->parents(n, out)) {
        return Fail("the commit-graph names a parent outside itself");
      }
      return {};
    }
    if (n < base_) {
      const ReadCommit& c = read_->at(n);
      if (c.read) {
        out.clear();
        for (uint32_t i = 0; i < c.parent_count; ++i) out.push_back(read_->parent(c, i));
        // The walk asks for a commit's parents twice, when counting and when giving it out;
        // counted_ keeps the commit from being counted both times.
        if (!counted_[n]) counted_[n] = true, ++from_objects;
        return {};
      }
      auto [it, added] = unread_.try_emplace(n, ObjectNode{c.id, 0, false, {}});
      if (!it->second.parsed)
        if (auto r = parse(n); !r) return r;
      out = unread_.at(n).parents;
      return {};
    }
    if (!objects_[n - base_].parsed)
      if (auto r = parse(n); !r) return r;
    out = objects_[n - base_].parents;
    return {};
  }

  std::expected<uint32_t, std::string> graph_pos(uint32_t n) const {
    if (!order_) return n;
    uint32_t pos = order_->pos_of(n);
    if (pos >= graph_size_) return Fail("the commit order file names a commit outside the graph");
    return pos;
  }
  // For a commit read from its object the time is known only after parents(n) has parsed it.
  // count_children does that for the whole walk before a time is asked for.
  std::expected<int64_t, std::string> time(uint32_t n) const {
    if (n >= base_) return objects_[n - base_].time;
    if (n >= graph_size_) {
      const ReadCommit& c = read_->at(n);
      return c.read ? c.time : unread_.at(n).time;
    }
    auto pos = graph_pos(n);
    if (!pos) return Fail(pos.error());
    return graph_->time(*pos);
  }
  std::expected<git_oid, std::string> id(uint32_t n) const {
    if (n >= base_) return objects_[n - base_].id;
    if (n >= graph_size_) return read_->at(n).id;
    auto pos = graph_pos(n);
    if (!pos) return Fail(pos.error());
    return graph_->id(*pos);
  }
  bool in_graph(uint32_t n) const { return n < graph_size_; }
  uint32_t graph_size() const { return graph_size_; }

  size_t from_objects = 0;

 private:
  // Reads the commit object of node `n` (one outside the graph).
  std::expected<void, std::string> parse(uint32_t n) {
    const git_oid id = n < base_ ? read_->at(n).id : objects_[n - base_].id;
    git_commit* raw = nullptr;
    if (int rc = git_commit_lookup(&raw, repo_, &id); rc != 0) return Fail(git::git_error(rc));
    Commit c(raw);
    // libgit2's walk orders by the committer's time
    int64_t t = git_commit_time(c.get());
    unsigned count = git_commit_parentcount(c.get());
    std::vector<uint32_t> ps;
    ps.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      auto p = node_of(*git_commit_parent_id(c.get(), i));
      if (!p) return Fail(p.error());
      ps.push_back(*p);
    }
    ObjectNode& node = n < base_ ? unread_.at(n) : objects_[n - base_];  // node_of may have grown the list
    node.time = t;
    node.parents = std::move(ps);
    node.parsed = true;
    ++from_objects;
    return {};
  }

  git_repository* repo_;
  const GraphIndex* graph_;
  const GraphOrder* order_;
  const CommitTable* read_;
  uint32_t graph_size_;
  uint32_t base_;  // the first number of a commit read from its object
  std::vector<uint32_t> state_;
  std::vector<bool> counted_ = std::vector<bool>(base_ - graph_size_, false);
  std::vector<uint32_t> object_state_;
  std::vector<ObjectNode> objects_;
  std::unordered_map<git_oid, uint32_t, OidHash, OidEqual> object_index_;
  std::unordered_map<uint32_t, ObjectNode> unread_;  // table commits left to the library to read
};

// libgit2's binary heap of ready commits, newest commit time on top. Ties are
// not broken by anything but the heap's own moves, so its exact sift-up and
// sift-down steps are kept: which of two commits with equal times comes first
// depends on every commit that was in the heap.
class ReadyHeap {
 public:
  bool empty() const { return items_.empty(); }
  size_t size() const { return items_.size(); }

  // Moves older parents down until the new commit fits. It stops at a parent with an equal time,
  // so of just two commits with time 10 the first one in stays on top.
  void insert(int64_t time, uint32_t node) {
    items_.push_back(Item{time, node});
    size_t el = items_.size() - 1;
    Item kid = items_[el];
    while (el > 0) {
      size_t parent = (el - 1) >> 1;
      if (cmp(items_[parent], kid) <= 0) break;
      items_[el] = items_[parent];
      el = parent;
    }
    items_[el] = kid;
  }

  // The heap must not be empty. The last item takes the top place and sinks from there, which also
  // settles how equal times come out later.
  std::pair<uint32_t, int64_t> pop() {
    std::pair<uint32_t, int64_t> top{items_[0].node, items_[0].time};
    if (items_.size() > 1) {
      items_[0] = items_.back();
      items_.pop_back();
      down();
    } else {
      items_.pop_back();
    }
    return top;
  }

 private:
  struct Item {
    int64_t time;
    uint32_t node;
  };
  // Newer first; equal times compare equal.
  static int cmp(const Item& a, const Item& b) {
    if (a.time < b.time) return 1;
    if (a.time > b.time) return -1;
    return 0;
  }

  void down() {
    size_t el = 0;
    Item parent = items_[0];
    for (;;) {
      size_t kid_el = (el << 1) + 1;
      if (kid_el >= items_.size()) break;
      // The right child is chosen only when strictly newer; on a tie the left one moves up.
      if (kid_el + 1 < items_.size() && cmp(items_[kid_el], items_[kid_el + 1]) > 0) ++kid_el;
      if (cmp(parent, items_[kid_el]) <= 0) break;
      items_[el] = items_[kid_el];
      el = kid_el;
    }
    items_[el] = parent;
  }

  std::vector<Item> items_;
};

}  // namespace

namespace {

// Counts, for every commit of the walk, its children in the walk, and returns
// how many commits the walk holds. Only commits without children start the
// order, and a commit becomes ready when its last child is out, so the counts
// must cover the whole walk before its first commit can be given.
std::expected<size_t, std::string> count_children(Nodes& nodes, const GraphOrder* order, std::vector<uint32_t> queue,
                                                  size_t& from_graph) {
  // queue starts as the walk's starting points, already marked seen, and is a copy because it
  // grows. Without an order it comes to hold the whole walk; with one, graph commits reached as
  // parents are only marked and left to the second pass.
  std::vector<uint32_t> parents;
  size_t total = 0;
  // Records are read in queue order, so the ones a few places ahead are fetched
  // while this one is handled: without an order the walk is bound by memory.
  constexpr size_t kAhead = 24;
  for (size_t head = 0; head < queue.size(); ++head) {
    if (head + kAhead < queue.size()) nodes.prefetch(queue[head + kAhead]);
    uint32_t n = queue[head];
    ++total;
    // With an order, the graph's commits are counted in the pass below.
    if (order && nodes.in_graph(n)) continue;
    if (auto r = nodes.parents(n, parents); !r) return Fail(r.error());
    if (nodes.in_graph(n)) ++from_graph;
    for (uint32_t p : parents) {
      uint32_t& st = nodes.state(p);
      // Tested before adding, so the count can never carry into the seen bit.
      if ((st & ~kSeen) + 1 > kMostChildren) return Fail("a commit has too many children");
      ++st;
      if (!(st & kSeen)) {
        st |= kSeen;
        if (!(order && nodes.in_graph(p))) queue.push_back(p);
      }
    }
  }
  if (!order) return total;
  // Front to back: every child of a commit comes before it.
  std::vector<uint32_t>& state = nodes.graph_states();
  const uint32_t n = nodes.graph_size();
  size_t graph_total = 0;
  auto add = [&](uint32_t place, uint32_t p) -> bool {
    if (p <= place || p >= n) return false;
    uint32_t& st = state[p];
    if ((st & ~kSeen) + 1 > kMostChildren) return false;
    st = (st + 1) | kSeen;
    return true;
  };
  // By the time a place is reached, its children have been passed, so its mark and count are
  // final: an unmarked commit is outside the walk and is skipped with its links. This is why add
  // refuses a parent at or before the current place.
  for (uint32_t place = 0; place < n; ++place) {
    if (!(state[place] & kSeen)) continue;
    ++graph_total;
    uint32_t f = order->first(place);
    if (f == GraphOrder::kNone) continue;
    if (!add(place, f)) return Fail("the commit order file does not order the graph");
    uint32_t sec = order->second(place);
    if (sec == GraphOrder::kNone) continue;
    if (!(sec & GraphOrder::kMore)) {
      if (!add(place, sec)) return Fail("the commit order file does not order the graph");
      continue;
    }
    for (size_t e = sec & ~GraphOrder::kMore;; ++e) {
      if (e >= order->extra_count()) return Fail("the commit order file does not order the graph");
      uint32_t v = order->extra(e);
      if (!add(place, v & ~GraphOrder::kMore)) return Fail("the commit order file does not order the graph");
      if (v & GraphOrder::kMore) break;
    }
  }
  from_graph = graph_total;
  // Graph commits that were queued (starts, parents of object commits) were counted twice.
  size_t queued_in_graph = 0;
  for (uint32_t q : queue) queued_in_graph += nodes.in_graph(q) ? 1u : 0u;
  // Example: a graph commit and an object commit whose parents are in the graph, both as starts,
  // give a total of 2 with one of them in the graph. If the pass then finds 100 graph commits, the
  // walk holds 2 - 1 + 100 = 101.
  return total - queued_in_graph + graph_total;
}

}  // namespace

std::expected<WalkedCommits, std::string> walk_topo_time(git_repository* repo, const GraphIndex* graph,
                                                         const GraphOrder* order, const std::vector<git_oid>& starts,
                                                         size_t end, const CommitTable* read) {
  // An order for a graph of another size cannot fit; the walk then numbers graph commits by
  // position instead.
  if (order && (!graph || order->size() != graph->size())) order = nullptr;
  Nodes nodes(repo, graph, order, read);

  // libgit2 keeps the pushed commits newest push first and drops repeats,
  // keeping the last push of each.
  std::vector<uint32_t> first;
  // Goes backwards, so for starts A, B, A the list becomes A, B, with the last A kept and the
  // first dropped.
  for (size_t i = starts.size(); i-- > 0;) {
    auto n = nodes.node_of(starts[i]);
    if (!n) return Fail(n.error());
    uint32_t& st = nodes.state(*n);
    if (st & kSeen) continue;
    st |= kSeen;
    first.push_back(*n);
  }

  size_t from_graph = 0;
  auto total = count_children(nodes, order, first, from_graph);
  if (!total) return Fail(total.error());

  WalkedCommits out;
  out.from_graph = from_graph;
  out.from_objects = nodes.from_objects;
  const size_t wanted = std::min(end, *total);
  out.rows.reserve(std::min<size_t>(wanted, 1 << 16));
  out.times.reserve(std::min<size_t>(wanted, 1 << 16));

  ReadyHeap ready;
  auto make_ready = [&](uint32_t n) -> std::expected<void, std::string> {
    auto t = nodes.time(n);
    if (!t) return Fail(t.error());
    ready.insert(*t, n);
    return {};
  };
  // A start that is also another start's ancestor has children in the walk and must wait for them.
  for (uint32_t n : first)
    if ((nodes.state(n) & ~kSeen) == 0)
      if (auto r = make_ready(n); !r) return Fail(r.error());
  std::vector<uint32_t> parents;
  while (out.rows.size() < wanted) {
    // Rows are still owed but nothing is ready, so the commits left wait for children that never
    // come out, which only a cycle can cause.
    if (ready.empty()) return Fail("the history holds a cycle");
    auto [n, time] = ready.pop();
    if (auto r = nodes.parents(n, parents); !r) return Fail(r.error());
    auto id = nodes.id(n);
    if (!id) return Fail(id.error());
    LaneRow row{*id, {}};
    row.parents.reserve(parents.size());
    for (uint32_t p : parents) {
      uint32_t& st = nodes.state(p);
      if ((st & ~kSeen) == 0) return Fail("the history holds a cycle");
      // Parents enter the heap in parent order as their last child goes out. That order affects
      // ties between equal times, so it must not be changed.
      if ((--st & ~kSeen) == 0)
        if (auto r = make_ready(p); !r) return Fail(r.error());
      auto pid = nodes.id(p);
      if (!pid) return Fail(pid.error());
      row.parents.push_back(*pid);
    }
    out.times.push_back(time);
    out.rows.push_back(std::move(row));
  }
  out.has_more = *total > out.rows.size();
  return out;
}

}  // namespace git
