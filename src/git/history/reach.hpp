#pragma once
// Which commits a set of tips reaches, without the Git library's revision walk:
// through a commit-graph that covers the commits (git's or the one Tavrin
// keeps), walking by generation number and stopping as soon as nothing below
// can be a wanted commit, or else over every commit the tips reach, read on
// several threads (commit_read.hpp).
#include <git2.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "git/history/log_walk.hpp"

namespace git {

class CommitTable;

// What one read of a repository learns of its history: the commit-graph is
// opened once, on first use, and what had to be read from the commit objects
// is kept for the graph Tavrin keeps.
class HistoryReads {
 public:
  explicit HistoryReads(git_repository* repo) : repo_(repo) {}

  // The committer time of `id` as the graph records it; none when no graph
  // holds the commit (the caller reads the commit object).
  std::optional<int64_t> time_of(const git_oid& id);

  // As the free function below.
  [[nodiscard]] std::optional<std::vector<bool>> reached_by(const std::vector<git_oid>& tips,
                                                            const std::vector<git_oid>& wanted);

  // The commits read for an answer when the repository has no graph of git's
  // own and a graph can be kept for it (the one kept, if any, did not cover
  // them): what write_kept_graph takes. Null otherwise.
  std::shared_ptr<const CommitTable> read_for_graph() const { return read_; }

 private:
  const GraphIndex* graph();

  git_repository* repo_;
  std::filesystem::path common_;
  std::optional<GraphIndex> graph_;
  bool opened_ = false;
  bool own_ = false;  // the graph is git's, in the repository
  std::shared_ptr<const CommitTable> read_;
};

// For each of `wanted`, whether one of `tips` is it or reaches it. None when
// this cannot answer as the library's walk would (a shallow or grafted
// repository, replace references, a commit that cannot be read in the plain
// form): the caller walks as before.
[[nodiscard]] std::optional<std::vector<bool>> reached_by(git_repository* repo, const std::vector<git_oid>& tips,
                                                          const std::vector<git_oid>& wanted);

}  // namespace git
