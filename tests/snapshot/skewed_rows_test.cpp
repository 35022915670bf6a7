// The branch table's counts on a long history whose clocks are skewed: with or
// without a commit-graph they are the true differences of what the tips reach, where a
// walk that stops by commit dates (git's default rev-list, and the Git
// library's walk the table used before) counts commits the base does hold.
#include <git2.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "git/history/commit_graph.hpp"
#include "git/views/snapshot.hpp"
#include "support/skewed_history.hpp"
#include "support/support.hpp"

namespace fs = std::filesystem;
using support::git_ok;
using support::TempDir;

namespace {

TEST(SkewedRows, NotInBaseAndUnpublishedAreTheTrueCountsWithAndWithoutAGraph) {
  TempDir t;
  const fs::path dir = t / "repo";
  support::import_skewed_history(dir, 4000, 12);
  git_ok(dir, {"config", "remote.origin.url", (t / "nowhere").string()});
  git_ok(dir, {"config", "remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*"});
  git_ok(dir, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});

  const auto parents = support::parent_map(git_ok(dir, {"rev-list", "--parents", "--all"}));
  const std::string base = git_ok(dir, {"rev-parse", "refs/remotes/origin/main"});
  const auto in_base = support::reach_of(parents, {base});
  // First with no graph at all (the commits are read from the objects), then
  // with git's.
  for (const bool with_graph : {false, true}) {
    SCOPED_TRACE(with_graph ? "git's graph" : "no graph");
    if (with_graph) git_ok(dir, {"commit-graph", "write", "--reachable"});
    auto snap = git::open_and_list_branches_with(dir.string(), nullptr);
    ASSERT_TRUE(snap) << snap.error();
    size_t rows = 0, git_counts_more = 0;
    for (const auto& row : snap->rows) {
      if (!row.local || row.name == "main") continue;
      ++rows;
      const std::string tip = git_ok(dir, {"rev-parse", "refs/heads/" + row.name});
      uint64_t want = 0;
      for (const auto& c : support::reach_of(parents, {tip}))
        if (!in_base.contains(c)) ++want;
      want = std::min<uint64_t>(want, 1000);
      EXPECT_EQ(row.base, "origin/main") << row.name;
      EXPECT_EQ(row.not_in_base, want) << row.name;
      // origin/main is the only remote-tracking branch: nothing else hides commits.
      EXPECT_EQ(row.local->unpublished, want) << row.name;
      const uint64_t by_git = std::stoull(git_ok(dir, {"rev-list", "--count", tip, "--not", base}));
      if (std::min<uint64_t>(by_git, 1000) != want) ++git_counts_more;
    }
    EXPECT_EQ(rows, 12u);
    EXPECT_GT(git_counts_more, 0u) << "no count is off by dates: the fixture proves nothing";
  }
}

}  // namespace
