#pragma once
// Which commits a set of tips reaches, without the Git library's revision walk:
// through a commit-graph that covers the commits (git's or the one Tavrin
// keeps), walking by generation number and stopping as soon as nothing below
// can be a wanted commit, or else over every commit the tips reach, read on
// several threads (commit_read.hpp).
#include <git2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace git {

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
// graph only asks without hidden tips are answered, from the commit objects:
// their counts do not depend on the order of the walk. Everything else is left
// to the caller, which walks as before.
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

  // Whether a graph serves the counts.
  bool has_graph();

  // Before the caller walks with the Git library instead: attaches the
  // commit-graph as walks always had it (once).
  void before_library_walks();

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace git
