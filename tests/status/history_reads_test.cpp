// The status reads tip times and branch judgements through whichever
// commit-graph the repository has (git's, split or not, or the one Tavrin
// keeps) and answers exactly as from the commit objects; a status that had
// to read the commits leaves a kept graph for the next read, in process and
// from the headless driver that ends right after its answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "git/core/repo.hpp"
#include "git/history/commit_graph.hpp"
#include "git/history/kept_graph.hpp"
#include "git/history/log_walk.hpp"
#include "git/status/status.hpp"
#include "support/support.hpp"
#include "util/json/json.hpp"

namespace fs = std::filesystem;
using support::git_ok;

namespace {

// 2099-06-01T00:00:00Z: newer than every other commit of the fixtures.
constexpr int64_t kFuture = 4083955200;

std::string commit_at(const fs::path& d, const std::string& file, const std::string& date) {
  support::write_file(d / file, file + date + "\n");
  git_ok(d, {"add", "--", file});
  support::RunOptions o;
  o.extra_env = support::git_env({.author_date = date, .committer_date = date});
  auto r = support::run({"git", "-C", d.string(), "commit", "-q", "-m", file}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  return git_ok(d, {"rev-parse", "HEAD"});
}

enum class Holder { annotated_tag, plain_tag, remote_branch };

// main pushed to origin with origin/HEAD pointing at it; a side line whose
// first commit is dated far ahead and whose next one is dated before it; that
// dated commit is a tip only through `holder`; a tag of a tree; a branch with
// work no remote has, so that the status walks from the remote tips.
fs::path skewed_repo(const fs::path& root, Holder holder) {
  const fs::path repo = root / "repo";
  support::init_repo(repo);
  git_ok(root, {"init", "-q", "--bare", "-b", "main", (root / "origin.git").string()});
  git_ok(repo, {"remote", "add", "origin", (root / "origin.git").string()});
  for (int i = 0; i < 6; ++i) commit_at(repo, "m" + std::to_string(i), "2024-02-1" + std::to_string(i) + "T10:00:00Z");
  git_ok(repo, {"push", "-q", "-u", "origin", "main"});
  git_ok(repo, {"remote", "set-head", "origin", "main"});
  git_ok(repo, {"checkout", "-q", "-b", "side", "main~2"});
  const std::string future = commit_at(repo, "f", "2099-06-01T00:00:00Z");
  commit_at(repo, "g", "2024-03-01T10:00:00Z");
  switch (holder) {
    case Holder::annotated_tag: git_ok(repo, {"tag", "-a", "-m", "ahead", "ahead", future}); break;
    case Holder::plain_tag: git_ok(repo, {"tag", "ahead", future}); break;
    case Holder::remote_branch: git_ok(repo, {"push", "-q", "origin", future + ":refs/heads/ahead"}); break;
  }
  git_ok(repo, {"reset", "-q", "--hard", "HEAD~2"});  // side no longer holds the dated commit
  commit_at(repo, "s", "2024-03-02T10:00:00Z");
  git_ok(repo, {"tag", "tree-tag", "main^{tree}"});
  git_ok(repo, {"checkout", "-q", "-b", "lonely", "main~4"});
  commit_at(repo, "l", "2024-03-03T10:00:00Z");
  git_ok(repo, {"checkout", "-q", "main"});
  return repo;
}

std::string status_json(const fs::path& repo) {
  auto status = git::repo_status(repo.string());
  EXPECT_TRUE(status) << (status ? "" : status.error());
  return status ? json::compact(git::to_json(*status)) : std::string();
}

void remove_graphs(const fs::path& repo) {
  fs::remove(repo / ".git" / "objects" / "info" / "commit-graph");
  fs::remove_all(repo / ".git" / "objects" / "info" / "commit-graphs");
}

// git's own check of a graph file, in a copy of the repository.
support::RunResult verify_with_git(const fs::path& repo, const fs::path& graph_file, const fs::path& scratch) {
  const fs::path copy = scratch / "verify-copy";
  fs::remove_all(copy);
  fs::copy(repo, copy, fs::copy_options::recursive);
  remove_graphs(copy);
  fs::copy_file(graph_file, copy / ".git" / "objects" / "info" / "commit-graph");
  return support::git(copy, {"commit-graph", "verify"});
}

// The graph folders the cache holds for repositories (not the copies of git's graphs).
std::vector<fs::path> kept_graphs(const fs::path& cache) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("own-")) out.push_back(it->path() / "info" / "commit-graph");
  return out;
}

TEST(StatusHistory, EveryGraphGivesTheAnswerOfTheCommitObjects) {
  const struct {
    const char* name;
    Holder holder;
  } cases[] = {
      {"an annotated tag", Holder::annotated_tag},
      {"a plain tag", Holder::plain_tag},
      {"a remote-tracking branch", Holder::remote_branch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir t;
    const fs::path repo = skewed_repo(t.path(), c.holder);

    git::set_commit_graph_cache({});
    const std::string from_objects = status_json(repo);
    auto parsed = json::parse(from_objects);
    ASSERT_TRUE(parsed);
    const json::Json j = parsed->to_json();
    EXPECT_EQ(j["last_activity"], kFuture) << "the dated commit is the newest tip";
    EXPECT_EQ(j["current_branch"], "main");
    EXPECT_EQ(j["unpushed_branches"], 2) << "side and lonely";

    git_ok(repo, {"commit-graph", "write", "--reachable"});
    EXPECT_EQ(status_json(repo), from_objects) << "git's graph";
    remove_graphs(repo);
    git_ok(repo, {"commit-graph", "write", "--reachable", "--split"});
    const std::string late = commit_at(repo, "late", "2024-03-04T10:00:00Z");  // a tip no layer holds
    const std::string with_late = [&] {
      fs::rename(repo / ".git" / "objects" / "info" / "commit-graphs", t / "aside");
      std::string plain = status_json(repo);
      fs::rename(t / "aside", repo / ".git" / "objects" / "info" / "commit-graphs");
      return plain;
    }();
    EXPECT_NE(with_late, from_objects);
    EXPECT_EQ(status_json(repo), with_late) << "git's split graph without the newest commit";
    git_ok(repo, {"commit-graph", "write", "--reachable", "--split=no-merge"});
    EXPECT_EQ(status_json(repo), with_late) << "git's split graph of two layers";
    remove_graphs(repo);

    git::set_commit_graph_cache(t / "cache");
    ASSERT_TRUE(git::write_kept_graph(repo.string()));
    EXPECT_EQ(status_json(repo), with_late) << "the graph Tavrin keeps";
    git::wait_for_kept_graphs();
    git::set_commit_graph_cache({});
  }
}

TEST(StatusHistory, AStatusThatReadTheCommitsKeepsAGraphForTheNextRead) {
  support::TempDir t;
  const fs::path repo = skewed_repo(t.path(), Holder::remote_branch);
  git::set_commit_graph_cache({});
  const std::string from_objects = status_json(repo);

  git::set_commit_graph_cache(t / "cache");
  EXPECT_EQ(status_json(repo), from_objects);
  git::wait_for_kept_graphs();
  auto kept = kept_graphs(t / "cache");
  ASSERT_EQ(kept.size(), 1u);
  auto verified = verify_with_git(repo, kept[0], t.path());
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_EQ(status_json(repo), from_objects) << "read through the kept graph";

  // New work the kept graph does not hold: read from the commits again, and kept again.
  git_ok(repo, {"checkout", "-q", "lonely"});
  const std::string fresh = commit_at(repo, "l2", "2024-03-05T10:00:00Z");
  git_ok(repo, {"checkout", "-q", "main"});
  git::set_commit_graph_cache({});
  const std::string moved = status_json(repo);
  git::set_commit_graph_cache(t / "cache");
  EXPECT_EQ(status_json(repo), moved);
  git::wait_for_kept_graphs();
  auto graph = git::GraphIndex::open(kept[0].parent_path());
  ASSERT_TRUE(graph && *graph);
  git_oid id;
  ASSERT_EQ(git_oid_fromstr(&id, fresh.c_str()), 0);
  EXPECT_TRUE((*graph)->find(id)) << "the new commit is in the graph kept now";

  // With a graph of git's own, nothing is kept: it would never be read.
  support::TempDir other;
  const fs::path own = skewed_repo(other.path(), Holder::remote_branch);
  git_ok(own, {"commit-graph", "write", "--reachable"});
  commit_at(own, "past-the-graph", "2024-03-06T10:00:00Z");
  git_ok(own, {"branch", "beyond"});
  EXPECT_FALSE(status_json(own).empty());
  git::wait_for_kept_graphs();
  EXPECT_EQ(kept_graphs(t / "cache").size(), 1u) << "only the first repository's";
  git::set_commit_graph_cache({});
}

TEST(StatusHistory, TheHeadlessDriverEndsWithTheKeptGraphWhole) {
  support::TempDir t;
  const fs::path repo = skewed_repo(t.path(), Holder::plain_tag);
  const fs::path data = t / "data";
  auto ask = [&] {
    auto r = support::run({support::tavrin_cmd_bin(), "--data-dir", data.string(), "repo_status",
                           R"({"path":")" + repo.string() + R"("})"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  const std::string first = ask();
  const fs::path cache = data / "git" / "commit-graphs";
  auto kept = kept_graphs(cache);
  ASSERT_EQ(kept.size(), 1u) << "written before the first process ended";
  auto verified = verify_with_git(repo, kept[0], t.path());
  EXPECT_EQ(verified.status, 0) << verified.err;
  for (const auto& e : fs::recursive_directory_iterator(cache))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
  const auto written = fs::last_write_time(kept[0]);
  EXPECT_EQ(ask(), first);
  EXPECT_EQ(fs::last_write_time(kept[0]), written) << "the second read finds the graph and keeps it as it is";
}

}  // namespace

namespace {

// HEAD's branch and its upstream have both moved on, one commit of each side
// dated before its parent: ahead and behind are git's own symmetric
// difference whether they are counted over a graph or by the library.
TEST(StatusHistory, AheadAndBehindAreGitsThroughEveryGraph) {
  support::TempDir t;
  const fs::path repo = skewed_repo(t.path(), Holder::plain_tag);
  git_ok(repo, {"checkout", "-q", "-b", "theirs", "main"});
  commit_at(repo, "t1", "2024-04-01T10:00:00Z");
  commit_at(repo, "t2", "2023-01-01T10:00:00Z");
  commit_at(repo, "t3", "2024-04-03T10:00:00Z");
  git_ok(repo, {"push", "-q", "origin", "theirs:main"});
  git_ok(repo, {"checkout", "-q", "main"});
  git_ok(repo, {"branch", "-q", "-D", "theirs"});
  commit_at(repo, "o1", "2020-05-01T10:00:00Z");
  commit_at(repo, "o2", "2024-05-02T10:00:00Z");
  const std::string counts = git_ok(repo, {"rev-list", "--left-right", "--count", "main...origin/main"});
  ASSERT_EQ(counts.substr(0, counts.find_last_not_of("\n") + 1), "2\t3") << "the fixture is as meant";

  git::set_commit_graph_cache({});
  const std::string from_objects = status_json(repo);
  auto parsed = json::parse(from_objects);
  ASSERT_TRUE(parsed);
  const json::Json j = parsed->to_json();
  EXPECT_EQ(j["upstream"], "origin/main");
  EXPECT_EQ(j["ahead"], 2);
  EXPECT_EQ(j["behind"], 3);

  git_ok(repo, {"commit-graph", "write", "--reachable"});
  EXPECT_EQ(status_json(repo), from_objects) << "git's graph";
  remove_graphs(repo);
  git_ok(repo, {"commit-graph", "write", "--reachable", "--split=no-merge"});
  EXPECT_EQ(status_json(repo), from_objects) << "git's split graph";
  remove_graphs(repo);
  git::set_commit_graph_cache(t / "cache");
  ASSERT_TRUE(git::write_kept_graph(repo.string()));
  EXPECT_EQ(status_json(repo), from_objects) << "the graph Tavrin keeps";
  git::wait_for_kept_graphs();
  git::set_commit_graph_cache({});
}

}  // namespace
