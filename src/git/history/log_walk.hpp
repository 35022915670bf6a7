#pragma once
// The history walk of the commit log without the Git library's walk: the same
// commits in the same order as libgit2's topological, time-sorted revision
// walk from the same starting points, with parents and commit times read from
// a commit-graph file wherever it covers a commit and from the commit objects
// elsewhere, and only the first rows taken out of it.
#include <git2.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "git/history/lanes.hpp"

namespace git {

class CommitTable;

// A commit-graph read in place: a single file or the layers of a split graph,
// mapped read-only. Parent positions are checked when they are read.
class GraphIndex {
 public:
  // `info` is a folder laid out as objects/info: "commit-graph", or else
  // "commit-graphs/commit-graph-chain" with its layers. None when neither exists.
  [[nodiscard]] static std::expected<std::optional<GraphIndex>, std::string> open(const std::filesystem::path& info);

  uint32_t size() const { return total_; }
  std::optional<uint32_t> find(const git_oid& id) const;
  git_oid id(uint32_t pos) const;
  // The committer time the file records (34 bits, as libgit2 reads it).
  int64_t time(uint32_t pos) const;
  git_oid tree(uint32_t pos) const;
  // The topological level (generation number of version 1).
  uint32_t generation(uint32_t pos) const;
  // Parent positions in parent order; false when the file points outside itself.
  bool parents(uint32_t pos, std::vector<uint32_t>& out) const;
  // Asks the processor to fetch the commit's record ahead of reading it.
  void prefetch(uint32_t pos) const;
  // The checksums of its files, base first: what names this graph's content.
  std::string identity() const;

  struct Layer;

 private:
  std::vector<std::shared_ptr<const Layer>> layers_;  // base first
  uint32_t total_ = 0;

  const Layer& layer_of(uint32_t pos, uint32_t& local) const;
};

// The commits of a graph in an order where each comes before its parents
// (generation numbers descending), with parents named by their places in it:
// counting children then takes one pass front to back over small arrays
// instead of hopping through the graph file. Made once per graph and kept in
// the data folder.
class GraphOrder {
 public:
  static constexpr uint32_t kNone = 0xffffffff;
  static constexpr uint32_t kMore = 0x80000000;  // in `second`: an index into `extra`; in `extra`: the last parent

  // The file for `graph`; an error when its generation numbers do not order it.
  [[nodiscard]] static std::expected<std::string, std::string> build(const GraphIndex& graph);
  // None when the file is missing or was made for another graph.
  [[nodiscard]] static std::expected<std::optional<GraphOrder>, std::string> open(const std::filesystem::path& file,
                                                                                  const GraphIndex& graph);

  uint32_t size() const { return count_; }
  uint32_t pos_of(uint32_t place) const { return to_pos_[place]; }
  uint32_t place_of(uint32_t pos) const { return to_place_[pos]; }
  uint32_t first(uint32_t place) const { return first_[place]; }
  uint32_t second(uint32_t place) const { return second_[place]; }
  uint32_t extra(size_t i) const { return extra_[i]; }
  size_t extra_count() const { return extra_count_; }
  // Parents as places, in parent order.
  void parents(uint32_t place, std::vector<uint32_t>& out) const;

 private:
  std::shared_ptr<const void> map_;
  uint32_t count_ = 0;
  size_t extra_count_ = 0;
  const uint32_t* first_ = nullptr;
  const uint32_t* second_ = nullptr;
  const uint32_t* extra_ = nullptr;
  const uint32_t* to_pos_ = nullptr;
  const uint32_t* to_place_ = nullptr;
};

struct WalkedCommits {
  std::vector<LaneRow> rows;   // the first commits of the walk, in walk order
  std::vector<int64_t> times;  // their commit times as the walk read them
  bool has_more = false;       // the walk holds more commits than `rows`
  size_t from_graph = 0;       // commits whose parents came from the graph
  size_t from_objects = 0;     // commits read from their objects
};

// The first `end` commits of libgit2's GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME walk
// after pushing `starts` in this order. An error means this walk cannot answer
// (a commit that cannot be read, a graph that points outside itself or does not
// form a history) and the caller falls back to the Git library's walk.
// With `order` (made for `graph`) the children are counted in one pass over it.
// With `read` (commit_read.hpp) the commits outside the graph are taken from it
// where it holds them, and from their objects otherwise.
[[nodiscard]] std::expected<WalkedCommits, std::string> walk_topo_time(git_repository* repo, const GraphIndex* graph,
                                                                       const GraphOrder* order,
                                                                       const std::vector<git_oid>& starts, size_t end,
                                                                       const CommitTable* read = nullptr);

}  // namespace git
