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
#include <string>
#include <utility>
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

namespace git {

// Commits reachable from `tip` and from none of `hidden`.
struct CountAsk {
  git_oid tip;
  std::vector<git_oid> hidden;
};

// Counts for the branch tables without the Git library's revision walk. Over a
// commit-graph that covers the commits (git's, split or not, or the one Tavrin
// keeps) one walk by generation number serves every ask with the same hidden
// tips, and each count is exact however the commit times run. Without such a
// graph, asks without hidden tips are answered from the commit objects, and
// asks that hide commits over every commit the references reach, read once on
// several threads: neither count depends on the order of a walk. Everything
// else is left to the caller, which walks as before.
class ReachCounter {
 public:
  explicit ReachCounter(git_repository* repo);
  ~ReachCounter();
  ReachCounter(const ReachCounter&) = delete;
  ReachCounter& operator=(const ReachCounter&) = delete;

  // One count per ask, each at most `cap`; none when this cannot answer them
  // all as the library's walk would (a shallow or grafted repository, replace
  // references, a tip the graph does not hold, a commit that cannot be read).
  [[nodiscard]] std::optional<std::vector<uint64_t>> counts(const std::vector<CountAsk>& asks, uint64_t cap);

  // Commits of `one` not in `two` and of `two` not in `one`, uncapped; only
  // through a graph.
  [[nodiscard]] std::optional<std::pair<uint64_t, uint64_t>> ahead_behind(const git_oid& one, const git_oid& two);

  // Whether `from` is `to` or reaches it; only through a graph.
  [[nodiscard]] std::optional<bool> reaches(const git_oid& from, const git_oid& to);

  // Counts that would read every commit for want of a graph first wait for
  // a write of the graph kept for `repo_path` (as keep_graph_in_background
  // names it) and go over that graph once it is there.
  void wait_for_kept_graph_of(std::string repo_path);

  // Whether a graph serves the counts.
  bool has_graph();

  // Whether the graph holds `id` (it is then a commit); false without a graph.
  bool holds(const git_oid& id);

  // The commits read for counts that hid commits while no graph existed,
  // for the graph Tavrin keeps (what write_kept_graph takes); null otherwise.
  std::shared_ptr<const CommitTable> read_for_graph() const;

  // Before the caller walks with the Git library instead: attaches the
  // commit-graph as walks always had it (once).
  void before_library_walks();

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace git
