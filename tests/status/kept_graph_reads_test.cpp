// The walks of the snapshot and the status go through the commit-graph Tavrin
// keeps for a repository without one, with exactly the answers they give from
// the commit objects alone (a commit dated before its parent included).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "git/core/repo.hpp"
#include "git/history/commit_graph.hpp"
#include "git/history/commit_log.hpp"
#include "git/history/kept_graph.hpp"
#include "git/status/status.hpp"
#include "git/views/snapshot.hpp"
#include "support/support.hpp"
#include "util/json/json.hpp"

namespace fs = std::filesystem;
using support::git_ok;

namespace {

void commit_at(const fs::path& d, const std::string& file, const std::string& date) {
  support::write_file(d / file, file + date + "\n");
  git_ok(d, {"add", "--", file});
  support::RunOptions o;
  o.extra_env = support::git_env({.author_date = date, .committer_date = date});
  auto r = support::run({"git", "-C", d.string(), "commit", "-q", "-m", file}, o);
  ASSERT_EQ(r.status, 0) << r.err;
}

std::string answers(const fs::path& repo) {
  auto snap = git::open_and_list_branches_with(repo.string(), nullptr);
  auto status = git::repo_status(repo.string());
  EXPECT_TRUE(snap && status);
  if (!snap || !status) return {};
  return json::compact(git::to_json(*snap)) + "\n" + json::compact(git::to_json(*status));
}

// Branches ahead of and behind their upstreams, one commit dated before its parent.
void make_history(const support::TempDir& t, const fs::path& repo) {
  support::init_repo(repo);
  git_ok(t.path(), {"init", "-q", "--bare", "-b", "main", (t / "origin.git").string()});
  git_ok(repo, {"remote", "add", "origin", (t / "origin.git").string()});
  for (int i = 0; i < 30; ++i)
    commit_at(repo, "m" + std::to_string(i), "2024-02-" + std::to_string(10 + i % 18) + "T10:00:00Z");
  git_ok(repo, {"push", "-q", "-u", "origin", "main"});
  git_ok(repo, {"checkout", "-q", "-b", "topic", "HEAD~12"});
  commit_at(repo, "t1", "2024-03-01T10:00:00Z");
  commit_at(repo, "t2", "2024-01-01T10:00:00Z");  // older than its parent
  git_ok(repo, {"push", "-q", "origin", "topic:shared"});
  commit_at(repo, "t3", "2024-03-03T10:00:00Z");
  git_ok(repo, {"checkout", "-q", "-b", "lonely", "main~20"});
  commit_at(repo, "l1", "2024-03-04T10:00:00Z");
  git_ok(repo, {"branch", "old", "main~25"});
  git_ok(repo, {"checkout", "-q", "main"});
  commit_at(repo, "m-local", "2024-03-05T10:00:00Z");
  git_ok(repo, {"tag", "v1", "main~3"});
}

TEST(KeptGraphReads, SnapshotAndStatusAnswerAsFromTheObjects) {
  support::TempDir t;
  const fs::path repo = t / "repo";
  make_history(t, repo);

  git::set_commit_graph_cache(t / "cache");
  const std::string from_objects = answers(repo);
  ASSERT_TRUE(git::write_kept_graph(repo.string()));
  {
    auto opened = git::open_repo(repo.string());
    ASSERT_TRUE(opened);
    EXPECT_EQ(git::attach_commit_graph(opened->get()), git::GraphUse::attached);
  }
  EXPECT_EQ(answers(repo), from_objects);
  git::wait_for_kept_graphs();
  git::set_commit_graph_cache({});
}

// The first log read of a repository without any graph leaves the graph it
// keeps to be written after its answer; the snapshot asked next waits for
// that graph rather than reading the history again, and answers the same.
TEST(KeptGraphReads, SnapshotAfterTheFirstLogUsesTheGraphItLeaves) {
  support::TempDir t;
  const fs::path repo = t / "repo";
  make_history(t, repo);
  const std::string from_objects = answers(repo);

  git::set_commit_graph_cache(t / "cache");
  // The kept graphs under the cache folder, each a folder laid out as objects/info.
  const auto kept_graphs = [&] {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(t / "cache", ec))
      if (e.path().filename() == "commit-graph" || e.path().filename() == "commit-graphs") ++n;
    return n;
  };
  ASSERT_TRUE(git::commit_log(repo.string(), 0, 500, {}));
  ASSERT_EQ(kept_graphs(), 0) << "the graph is written after the log's answer, not before";
  auto snap = git::open_and_list_branches_with(repo.string(), nullptr);
  ASSERT_TRUE(snap);
  EXPECT_GT(kept_graphs(), 0) << "the snapshot did not wait for the graph the log read left";
  git::wait_for_kept_graphs();
  EXPECT_EQ(answers(repo), from_objects);
  git::set_commit_graph_cache({});
}

}  // namespace
