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

#include "git/lanes.hpp"

namespace git {

// A commit-graph read in place: a single file or the layers of a split graph,
// mapped read-only. Parent positions are checked when they are read.
class GraphIndex {
 public:
  // `info` is a folder laid out as objects/info: "commit-graph", or else
  // "commit-graphs/commit-graph-chain" with its layers. None when neither exists.
  static std::expected<std::optional<GraphIndex>, std::string> open(const std::filesystem::path& info);

  uint32_t size() const { return total_; }
  std::optional<uint32_t> find(const git_oid& id) const;
  git_oid id(uint32_t pos) const;
  // The committer time the file records (34 bits, as libgit2 reads it).
  int64_t time(uint32_t pos) const;
  // The topological level (generation number of version 1).
  uint32_t generation(uint32_t pos) const;
  // Parent positions in parent order; false when the file points outside itself.
  bool parents(uint32_t pos, std::vector<uint32_t>& out) const;

  struct Layer;

 private:
  std::vector<std::shared_ptr<const Layer>> layers_;  // base first
  uint32_t total_ = 0;

  const Layer& layer_of(uint32_t pos, uint32_t& local) const;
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
std::expected<WalkedCommits, std::string> walk_topo_time(git_repository* repo, const GraphIndex* graph,
                                                         const std::vector<git_oid>& starts, size_t end);

}  // namespace git
