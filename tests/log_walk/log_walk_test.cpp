// The commit log's own history walk against the Git library's walk: generated
// histories (random merges, octopus merges, equal and skewed commit times, many
// tips, tags on old commits, tips below other tips) and histories made with
// git commands, read with no graph, git's graph, a split graph, a graph that
// covers only older commits, and the graph Tavrin keeps. Every page must be the
// library's page, byte for byte.
#include <git2.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "git/core/handle.hpp"
#include "git/history/commit_graph.hpp"
#include "git/history/commit_log.hpp"
#include "git/history/commit_read.hpp"
#include "git/history/kept_graph.hpp"
#include "git/history/log_walk.hpp"
#include "git/history/reach.hpp"
#include "support/support.hpp"
#include "util/json/json.hpp"

namespace fs = std::filesystem;
using support::TempDir;

namespace {

constexpr int64_t kBase = 1600000000;

support::RunResult git_in(const fs::path& dir, const std::vector<std::string>& args, const std::string& input = "",
                          int64_t time = kBase) {
  std::vector<std::string> argv = {"git", "-C", dir.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  support::RunOptions o;
  const std::string date = "@" + std::to_string(time) + " +0000";
  o.extra_env = support::git_env({"Ann Author", "ann@example.com", "Cy Commit", "cy@example.com", date, date});
  o.input = input;
  return support::run(argv, o);
}

std::string git_ok(const fs::path& dir, const std::vector<std::string>& args, const std::string& input = "",
                   int64_t time = kBase) {
  auto r = git_in(dir, args, input, time);
  std::string joined;
  for (const auto& a : args) joined += a + " ";
  EXPECT_EQ(r.status, 0) << "git " << joined << ": " << r.err;
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

// Park-Miller, so a seed names the same history everywhere.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed % 2147483646 + 1) {}
  uint32_t operator()(uint32_t n) {
    s = s * 48271 % 2147483647;
    return uint32_t(s % n);
  }
};

// How commit times are chosen: the walk's order turns on them.
enum class Times { rising, few, skewed };

// A random history, imported in two batches so a graph can cover only the first.
struct Generated {
  fs::path dir;
  std::vector<std::string> marks_file;  // unused beyond the import
  size_t commits = 0;
};

class HistoryGen {
 public:
  HistoryGen(uint64_t seed, Times times, bool many_tips) : rnd_(seed), times_(times), many_(many_tips) {}

  // Commits [from, to) as a fast-import stream; refs are set at the end of the batch.
  std::string batch(size_t count, bool final_refs) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
      size_t mark = ++made_;
      int64_t t = time_for(mark);
      std::vector<size_t> parents;
      uint32_t kind = rnd_(100);
      if (made_ > 1 && kind >= 3) {
        size_t want = kind < 80 ? 1 : kind < 94 ? 2 : 3 + rnd_(3);
        for (size_t k = 0; k < want * 3 && parents.size() < want; ++k) {
          // Mostly recent commits, now and then one far back.
          size_t back =
              rnd_(10) < 8 ? 1 + rnd_(std::min<uint32_t>(uint32_t(made_ - 1), 6)) : 1 + rnd_(uint32_t(made_ - 1));
          size_t p = mark - back;
          bool dup = false;
          for (size_t q : parents) dup = dup || q == p;
          if (!dup) parents.push_back(p);
        }
      }
      times_of_[mark] = t;
      out += "reset refs/gen/build\n";
      out += "commit refs/gen/build\nmark :" + std::to_string(mark) + "\n";
      out += "author Ann Author <ann@example.com> " + std::to_string(t) + " +0000\n";
      out += "committer Cy Commit <cy@example.com> " + std::to_string(t) + " +0000\n";
      std::string msg = "commit " + std::to_string(mark);
      out += "data " + std::to_string(msg.size()) + "\n" + msg + "\n";
      for (size_t j = 0; j < parents.size(); ++j)
        out += (j == 0 ? "from :" : "merge :") + std::to_string(parents[j]) + "\n";
      out += "M 644 inline f" + std::to_string(rnd_(8)) + "\ndata <<EOT\n" + std::to_string(mark) + "\nEOT\n\n";
    }
    out += refs(final_refs);
    return out;
  }

  size_t made() const { return made_; }

 private:
  int64_t time_for(size_t mark) {
    switch (times_) {
      case Times::rising: return kBase + int64_t(mark) * 10 - (rnd_(4) == 0 ? 10 : 0);
      case Times::few: return kBase + rnd_(4) * 100;
      case Times::skewed: return kBase + int64_t(mark) * 10 + (rnd_(3) == 0 ? -int64_t(rnd_(400)) : 0);
    }
    return kBase;
  }

  size_t pick_recent() { return made_ - rnd_(std::min<uint32_t>(uint32_t(made_), 5)); }
  size_t pick_any() { return 1 + rnd_(uint32_t(made_)); }

  // Branches near the top, tags anywhere (annotated and not), remote-tracking
  // branches, several references on one commit, tips below other tips.
  std::string refs(bool final_refs) {
    std::string out;
    const std::string suffix = final_refs ? "" : "-early";
    size_t branches = 1 + rnd_(6), tags = rnd_(7), remotes = rnd_(4);
    if (many_) {
      branches += 40 + rnd_(30);
      tags += 30;
      remotes += 20;
    }
    for (size_t b = 0; b < branches; ++b) {
      size_t at = rnd_(4) == 0 ? pick_any() : pick_recent();
      out += "reset refs/heads/b" + std::to_string(b) + suffix + "\nfrom :" + std::to_string(at) + "\n\n";
    }
    for (size_t t = 0; t < tags; ++t) {
      size_t at = pick_any();
      std::string name = "t" + std::to_string(t) + suffix;
      if (rnd_(2)) {
        out += "tag " + name + "\nfrom :" + std::to_string(at) + "\ntagger Cy Commit <cy@example.com> " +
               std::to_string(kBase) + " +0000\ndata 3\ntag\n";
      } else {
        out += "reset refs/tags/" + name + "\nfrom :" + std::to_string(at) + "\n\n";
      }
    }
    for (size_t r = 0; r < remotes; ++r) {
      size_t at = rnd_(2) ? pick_recent() : pick_any();
      out += "reset refs/remotes/origin/r" + std::to_string(r) + suffix + "\nfrom :" + std::to_string(at) + "\n\n";
    }
    return out;
  }

  Rng rnd_;
  Times times_;
  bool many_;
  size_t made_ = 0;
  std::map<size_t, int64_t> times_of_;
};

void import(const fs::path& dir, const std::string& stream, const fs::path& marks, bool first) {
  std::vector<std::string> args = {"fast-import", "--quiet", "--force", "--export-marks=" + marks.string()};
  if (!first) args.push_back("--import-marks=" + marks.string());
  git_ok(dir, args, stream);
}

std::string page(const fs::path& repo, size_t skip, size_t limit, git::LogWalk walk,
                 git::LogWalkReport* report = nullptr) {
  auto log = git::commit_log_with(repo.string(), skip, limit, git::LogFilter{}, walk, report);
  if (!log) return "error: " + log.error();
  return json::compact(to_json(*log));
}

struct Page {
  size_t skip, limit;
};

std::vector<Page> pages_for(size_t commits) {
  const size_t most = std::numeric_limits<size_t>::max();
  return {{0, 0}, {0, 1}, {0, 7}, {3, 5}, {0, 40}, {10, 20}, {commits - 1, 5}, {commits, 3}, {5, most}};
}

// The pages the library gives, to be met by every other way of reading.
std::map<std::pair<size_t, size_t>, std::string> oracle(const fs::path& repo, size_t commits) {
  std::map<std::pair<size_t, size_t>, std::string> out;
  for (const Page& p : pages_for(commits)) out[{p.skip, p.limit}] = page(repo, p.skip, p.limit, git::LogWalk::library);
  return out;
}

// Every page through our walk equals the library's, and the walk read what `graph` says.
void expect_pages(const fs::path& repo, size_t commits, const std::map<std::pair<size_t, size_t>, std::string>& want,
                  const std::string& graph, std::optional<bool> ordered, const std::string& what) {
  for (const Page& p : pages_for(commits)) {
    git::LogWalkReport report;
    std::string got = page(repo, p.skip, p.limit, git::LogWalk::ours, &report);
    ASSERT_TRUE(report.incremental) << what << ": fell back: " << report.fell_back;
    EXPECT_EQ(report.graph, graph) << what;
    if (ordered) {
      EXPECT_EQ(report.ordered, *ordered) << what;
    }
    if (graph == "none") {
      EXPECT_EQ(report.from_graph, 0u) << what;
    }
    ASSERT_EQ(got, want.at({p.skip, p.limit})) << what << ", skip " << p.skip << " limit " << p.limit;
  }
}

fs::path info_of(const fs::path& repo) { return repo / ".git" / "objects" / "info"; }

void remove_graphs(const fs::path& repo) {
  fs::remove(info_of(repo) / "commit-graph");
  fs::remove_all(info_of(repo) / "commit-graphs");
}

// Points the data folder's graph cache somewhere for one test, and back.
struct CacheAt {
  explicit CacheAt(const fs::path& dir) { git::set_commit_graph_cache(dir); }
  ~CacheAt() {
    git::wait_for_kept_graphs();
    git::set_commit_graph_cache({});
  }
};

// With git's graph of older commits (`early`, when given), git's graph and
// git's split graph, each alone and then with the commit order Tavrin keeps for it.
void expect_with_git_graphs(const fs::path& repo, const fs::path& scratch, size_t commits,
                            const std::map<std::pair<size_t, size_t>, std::string>& want, const fs::path& early,
                            const std::string& what) {
  int n = 0;
  auto with_git_graph = [&](const std::string& how) {
    expect_pages(repo, commits, want, "git", false, what + ", " + how);
    CacheAt cache(scratch / ("order-cache-" + std::to_string(++n)));
    auto written = git::write_graph_order(repo / ".git", info_of(repo));
    ASSERT_TRUE(written) << written.error();
    expect_pages(repo, commits, want, "git", true, what + ", " + how + " and its commit order");
    remove_graphs(repo);
  };
  if (!early.empty()) {
    fs::copy_file(early, info_of(repo) / "commit-graph");
    with_git_graph("git's graph of older commits");
  }
  git_ok(repo, {"commit-graph", "write", "--reachable"});
  with_git_graph("git's graph");
  git_ok(repo, {"-c", "commitGraph.generationVersion=1", "commit-graph", "write", "--reachable", "--split"});
  with_git_graph("git's split graph");
}

struct Case {
  uint64_t seed;
  Times times;
  size_t first, second;  // commits in each batch
  bool many_tips;
};

std::string case_name(const Case& c) { return "seed" + std::to_string(c.seed); }
void PrintTo(const Case& c, std::ostream* os) { *os << case_name(c); }

class GeneratedHistories : public ::testing::TestWithParam<Case> {};

TEST_P(GeneratedHistories, EveryPageIsTheLibrarysWithAnyGraph) {
  const Case c = GetParam();
  TempDir t;
  fs::path repo = t / "repo";
  fs::create_directories(repo);
  git_ok(repo, {"init", "-q", "-b", "main"});
  HistoryGen gen(c.seed, c.times, c.many_tips);
  import(repo, gen.batch(c.first, false), t / "marks", true);
  // A graph as git writes it for the older part, and one Tavrin keeps for it.
  git_ok(repo, {"commit-graph", "write", "--reachable"});
  fs::rename(info_of(repo) / "commit-graph", t / "early-graph");
  {
    CacheAt cache(t / "early-cache");
    auto kept = git::write_kept_graph(repo.string());
    ASSERT_TRUE(kept) << kept.error();
  }
  import(repo, gen.batch(c.second, true), t / "marks", false);
  git_ok(repo, {"update-ref", "-d", "refs/gen/build"});
  const size_t commits = std::stoul(git_ok(repo, {"rev-list", "--count", "--branches", "--remotes", "--tags"}));
  const std::string what = "seed " + std::to_string(c.seed);

  const auto want = oracle(repo, commits);
  expect_pages(repo, commits, want, "none", false, what + ", no graph");

  expect_with_git_graphs(repo, t.path(), commits, want, t / "early-graph", what);

  {
    // Tavrin writes a new graph while this one is read, so the order may be the old or the new graph's.
    CacheAt cache(t / "early-cache");
    expect_pages(repo, commits, want, "kept", std::nullopt, what + ", Tavrin's graph of older commits");
  }
  {
    CacheAt cache(t / "cache");
    auto kept = git::write_kept_graph(repo.string());
    ASSERT_TRUE(kept) << kept.error();
    git::LogWalkReport report;
    page(repo, 0, 1, git::LogWalk::automatic, &report);
    EXPECT_EQ(report.from_objects, 0u) << what;
    expect_pages(repo, commits, want, "kept", true, what + ", Tavrin's graph");
  }
}

std::vector<Case> cases() {
  std::vector<Case> out;
  const Times kinds[] = {Times::rising, Times::few, Times::skewed};
  for (uint64_t seed = 1; seed <= 36; ++seed)
    out.push_back(
        Case{seed * 7919, kinds[seed % 3], 10 + size_t(seed * 37 % 90), 5 + size_t(seed * 53 % 60), seed % 5 == 0});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Seeds, GeneratedHistories, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& param) { return case_name(param.param); });

// A history made with git commands: merges, an octopus merge, equal times,
// a commit older than its parent, tags on old commits (annotated and not),
// remote-tracking branches, a tip below another tip and a root of its own.
std::string commit_at(const fs::path& dir, int64_t time, const std::string& message) {
  git_ok(dir, {"commit", "-q", "--allow-empty", "-m", message}, "", time);
  return git_ok(dir, {"rev-parse", "HEAD"});
}

// A new branch "lost" off main whose tip's parent object is gone.
void lose_a_parent(const fs::path& repo) {
  git_ok(repo, {"checkout", "-q", "-b", "lost", "main"});
  std::string parent = commit_at(repo, kBase + 70, "P");
  commit_at(repo, kBase + 71, "Q");
  fs::remove(repo / ".git" / "objects" / parent.substr(0, 2) / parent.substr(2));
}

void make_cli_history(const fs::path& dir) {
  fs::create_directories(dir);
  git_ok(dir, {"init", "-q", "-b", "main"});
  std::string a = commit_at(dir, kBase + 10, "A");
  git_ok(dir, {"tag", "-a", "-m", "first", "v0.1"}, "", kBase + 10);
  commit_at(dir, kBase + 20, "B");
  git_ok(dir, {"tag", "old-light"});
  for (const char* b : {"x", "y", "z"}) {
    git_ok(dir, {"checkout", "-q", "-b", b, "main"});
    commit_at(dir, kBase + 30, std::string(b) + "1");  // equal times on three branches
    commit_at(dir, kBase + 25, std::string(b) + "2");  // older than its parent
  }
  git_ok(dir, {"checkout", "-q", "main"});
  commit_at(dir, kBase + 30, "C");
  git_ok(dir, {"merge", "-q", "--no-ff", "-m", "octopus", "x", "y", "z"}, "", kBase + 40);
  git_ok(dir, {"checkout", "-q", "-b", "topic", "x"});
  commit_at(dir, kBase + 40, "T1");
  git_ok(dir, {"update-ref", "refs/remotes/origin/topic", "HEAD"});
  commit_at(dir, kBase + 45, "T2");
  git_ok(dir, {"checkout", "-q", "main"});
  git_ok(dir, {"merge", "-q", "--no-ff", "-m", "merge topic", "topic"}, "", kBase + 45);
  commit_at(dir, kBase + 45, "D");
  git_ok(dir, {"branch", "below", "HEAD~1"});  // a tip that main also reaches
  git_ok(dir, {"update-ref", "refs/remotes/origin/main", "HEAD~2"});
  git_ok(dir, {"checkout", "-q", "--orphan", "other"});
  commit_at(dir, kBase + 15, "R other root");
  git_ok(dir, {"checkout", "-q", "main"});
  git_ok(dir, {"tag", "on-a", a});
}

size_t count_commits(const fs::path& repo) {
  return std::stoul(git_ok(repo, {"rev-list", "--count", "--branches", "--remotes", "--tags"}));
}

TEST(GitMadeHistories, EveryPageIsTheLibrarysWithAnyGraph) {
  TempDir t;
  fs::path repo = t / "repo";
  make_cli_history(repo);
  // An older graph, before more work lands.
  git_ok(repo, {"commit-graph", "write", "--reachable"});
  fs::rename(info_of(repo) / "commit-graph", t / "early-graph");
  {
    CacheAt cache(t / "early-cache");
    ASSERT_TRUE(git::write_kept_graph(repo.string()));
  }
  git_ok(repo, {"checkout", "-q", "-b", "late", "other"});
  commit_at(repo, kBase + 45, "L1");
  git_ok(repo, {"checkout", "-q", "main"});
  git_ok(repo, {"merge", "-q", "--no-ff", "--allow-unrelated-histories", "-m", "join", "late"}, "", kBase + 50);
  git_ok(repo, {"tag", "-a", "-m", "late tag", "v2", "HEAD"}, "", kBase + 50);

  const size_t commits = count_commits(repo);
  const auto want = oracle(repo, commits);
  expect_pages(repo, commits, want, "none", false, "git-made, no graph");
  expect_with_git_graphs(repo, t.path(), commits, want, t / "early-graph", "git-made");
  {
    CacheAt cache(t / "early-cache");
    git::LogWalkReport report;
    ASSERT_EQ(page(repo, 0, 100, git::LogWalk::automatic, &report),
              want.at({0, 40}).empty() ? "" : page(repo, 0, 100, git::LogWalk::library));
    EXPECT_EQ(report.graph, "kept");
    EXPECT_GT(report.from_objects, 0u) << "the older graph covers only part of the history";
  }
  {
    CacheAt cache(t / "cache");
    ASSERT_TRUE(git::write_kept_graph(repo.string()));
    expect_pages(repo, commits, want, "kept", true, "git-made, Tavrin's graph");
  }
}

}  // namespace

namespace git {
inline std::optional<git_oid> oid_of_hex(const std::string& hex) {
  git_oid id;
  if (git_oid_fromstr(&id, hex.c_str()) != 0) return std::nullopt;
  return id;
}
}  // namespace git

namespace {

// Every file under `dir` with its size, time and content.
std::map<std::string, std::string> files_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    auto mtime = fs::last_write_time(e.path()).time_since_epoch().count();
    out[fs::relative(e.path(), dir).string()] = std::to_string(mtime) + " " + support::read_file(e.path());
  }
  return out;
}

// git's own check of a graph file, in a copy of the repository.
support::RunResult verify_with_git(const fs::path& repo, const fs::path& graph_file, const fs::path& scratch) {
  fs::path copy = scratch / "verify-copy";
  fs::remove_all(copy);
  fs::copy(repo, copy, fs::copy_options::recursive);
  remove_graphs(copy);
  fs::copy_file(graph_file, info_of(copy) / "commit-graph");
  return git_in(copy, {"commit-graph", "verify"});
}

TEST(KeptGraph, WrittenAfterTheFirstReadAcceptedByGitAndKeptCurrent) {
  TempDir t;
  fs::path repo = t / "repo";
  make_cli_history(repo);
  const auto before = files_of(repo);
  CacheAt cache(t / "cache");

  // The first read is the library's; the graph follows in the background.
  git::LogWalkReport report;
  const std::string first = page(repo, 0, 50, git::LogWalk::automatic, &report);
  EXPECT_FALSE(report.incremental);
  EXPECT_EQ(report.fell_back, "there is no commit-graph yet");
  git::wait_for_kept_graphs();
  const fs::path graph = git::kept_graph_info(repo / ".git") / "commit-graph";
  ASSERT_TRUE(fs::exists(graph));
  EXPECT_TRUE(graph.string().starts_with((t / "cache").string()));
  auto verified = verify_with_git(repo, graph, t.path());
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_EQ(files_of(repo), before) << "the repository's own files are unchanged";

  EXPECT_EQ(page(repo, 0, 50, git::LogWalk::automatic, &report), first);
  EXPECT_TRUE(report.incremental);
  EXPECT_EQ(report.graph, "kept");
  EXPECT_TRUE(report.ordered);
  EXPECT_EQ(report.from_objects, 0u);

  // References move: new commits, a rewound branch, a new tag. The old graph
  // serves what it covers until the new one is there.
  git_ok(repo, {"checkout", "-q", "-b", "fresh", "main"});
  commit_at(repo, kBase + 60, "F1");
  commit_at(repo, kBase + 60, "F2");
  git_ok(repo, {"branch", "-f", "topic", "x"});
  git_ok(repo, {"tag", "fresh-tag", "HEAD~1"});
  const std::string moved = page(repo, 0, 50, git::LogWalk::library);
  EXPECT_EQ(page(repo, 0, 50, git::LogWalk::automatic, &report), moved);
  EXPECT_EQ(report.graph, "kept");
  EXPECT_EQ(report.from_objects, 2u);
  git::wait_for_kept_graphs();
  EXPECT_EQ(page(repo, 0, 50, git::LogWalk::automatic, &report), moved);
  EXPECT_EQ(report.from_objects, 0u);
  EXPECT_TRUE(report.ordered);
  verified = verify_with_git(repo, graph, t.path());
  EXPECT_EQ(verified.status, 0) << verified.err;

  // A branch that goes away, with its commits pruned: the next graph leaves them out.
  git_ok(repo, {"checkout", "-q", "-b", "doomed", "main"});
  std::string doomed = commit_at(repo, kBase + 80, "doomed");
  git_ok(repo, {"checkout", "-q", "main"});
  page(repo, 0, 5, git::LogWalk::automatic, &report);
  git::wait_for_kept_graphs();
  ASSERT_TRUE(git::GraphIndex::open(graph.parent_path()).value()->find(*git::oid_of_hex(doomed)));
  git_ok(repo, {"branch", "-D", "doomed"});
  git_ok(repo, {"reflog", "expire", "--expire=now", "--all"});
  git_ok(repo, {"-c", "gc.writeCommitGraph=false", "gc", "-q", "--prune=now"});
  git_ok(repo, {"tag", "after-gc", "main"});
  page(repo, 0, 5, git::LogWalk::automatic, &report);
  git::wait_for_kept_graphs();
  EXPECT_FALSE(git::GraphIndex::open(graph.parent_path()).value()->find(*git::oid_of_hex(doomed)));
  verified = verify_with_git(repo, graph, t.path());
  EXPECT_EQ(verified.status, 0) << verified.err;

  // Only one commit order per repository stays.
  size_t orders = 0;
  for (const auto& e : fs::directory_iterator(t / "cache"))
    orders += e.path().filename().string().starts_with("order-");
  EXPECT_EQ(orders, 1u);
}

TEST(KeptGraph, NotWrittenForARepositoryWithItsOwnGraph) {
  TempDir t;
  fs::path repo = t / "repo";
  make_cli_history(repo);
  git_ok(repo, {"commit-graph", "write", "--reachable"});
  CacheAt cache(t / "cache");
  git::LogWalkReport report;
  page(repo, 0, 10, git::LogWalk::automatic, &report);
  EXPECT_EQ(report.graph, "git");
  git::wait_for_kept_graphs();
  EXPECT_FALSE(fs::exists(git::kept_graph_info(repo / ".git")));
  // The commit order of git's graph is kept instead.
  page(repo, 0, 10, git::LogWalk::automatic, &report);
  EXPECT_TRUE(report.ordered);
}

// Where the graph could give other rows than the library, the library answers.
TEST(Fallbacks, ShallowGraftedAndReplacedHistoriesGiveTheLibrarysRows) {
  TempDir t;
  fs::path origin = t / "origin";
  make_cli_history(origin);

  struct Setup {
    std::string name;
    std::string why;
    std::function<fs::path()> make;
  };
  const std::vector<Setup> setups = {
      {"shallow", "the repository is shallow",
       [&] {
         fs::path r = t / "shallow";
         git_ok(t.path(),
                {"clone", "-q", "--no-local", "--depth", "1", "--no-single-branch", origin.string(), r.string()});
         return r;
       }},
      {"grafted", "the repository has grafts",
       [&] {
         fs::path r = t / "grafted";
         fs::copy(origin, r, fs::copy_options::recursive);
         std::string merge = git_ok(r, {"rev-parse", "main~1"});
         std::string root = git_ok(r, {"rev-parse", "other"});
         support::write_file(r / ".git" / "info" / "grafts", merge + " " + root + "\n");
         return r;
       }},
      {"replaced", "the repository has replace references",
       [&] {
         fs::path r = t / "replaced";
         fs::copy(origin, r, fs::copy_options::recursive);
         git_ok(r, {"replace", git_ok(r, {"rev-parse", "main~1"}), git_ok(r, {"rev-parse", "other"})});
         return r;
       }},
  };
  for (const Setup& s : setups) {
    fs::path repo = s.make();
    // A graph of the full history, which the library would not show.
    std::string graph = git_ok(origin, {"rev-parse", "--git-path", "objects/info"});
    git_ok(origin, {"commit-graph", "write", "--reachable"});
    fs::create_directories(info_of(repo));
    fs::copy_file(info_of(origin) / "commit-graph", info_of(repo) / "commit-graph",
                  fs::copy_options::overwrite_existing);
    remove_graphs(origin);
    CacheAt cache(t / ("cache-" + s.name));
    const size_t commits = count_commits(repo);
    for (const Page& p : pages_for(commits)) {
      git::LogWalkReport report;
      std::string got = page(repo, p.skip, p.limit, git::LogWalk::automatic, &report);
      EXPECT_FALSE(report.incremental) << s.name;
      EXPECT_EQ(report.fell_back, s.why) << s.name;
      EXPECT_EQ(got, page(repo, p.skip, p.limit, git::LogWalk::library)) << s.name;
    }
    // The commits git lists (as the library, ignoring replace references) are the log's.
    auto log = git::commit_log(repo.string(), 0, 1000, git::LogFilter{});
    ASSERT_TRUE(log) << log.error();
    std::set<std::string> ids;
    for (const auto& row : log->rows) ids.insert(row.id);
    std::set<std::string> listed;
    std::string text = git_ok(repo, {"--no-replace-objects", "rev-list", "--branches", "--remotes", "--tags"});
    for (size_t at = 0; at < text.size();) {
      size_t nl = std::min(text.find('\n', at), text.size());
      listed.insert(text.substr(at, nl - at));
      at = nl + 1;
    }
    EXPECT_EQ(ids, listed) << s.name;
    if (s.name == "shallow") {
      EXPECT_LT(ids.size(), count_commits(origin));
    }
    // The library shows the graft and ignores the replacement, as git does with --no-replace-objects.
    if (s.name != "shallow") {
      std::string merge = git_ok(repo, {"rev-parse", "main~1"});
      std::string parents = git_ok(repo, {"--no-replace-objects", "log", "-1", "--format=%P", merge});
      for (const auto& row : log->rows) {
        if (row.id != merge) continue;
        std::string joined;
        for (const auto& p : row.parents) joined += (joined.empty() ? "" : " ") + p;
        EXPECT_EQ(joined, parents) << s.name;
        if (s.name == "grafted") {
          EXPECT_EQ(joined, git_ok(repo, {"rev-parse", "other"}));
        }
      }
    }
    git::wait_for_kept_graphs();
    EXPECT_FALSE(fs::exists(git::kept_graph_info(repo / ".git"))) << s.name;
  }
}

// Flips a 32-bit big-endian word of a file at `at`.
void set_word(const fs::path& file, size_t at, uint32_t v) {
  std::string bytes = support::read_file(file);
  for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = char((v >> (24 - 8 * i)) & 0xff);
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
  support::write_file(file, bytes);
}

// The offset of a chunk in a commit-graph file.
size_t chunk_offset(const std::string& bytes, const char* id) {
  size_t count = uint8_t(bytes[6]);
  for (size_t i = 0; i < count; ++i) {
    size_t at = 8 + i * 12;
    if (bytes.compare(at, 4, id) == 0) {
      size_t off = 0;
      for (int k = 0; k < 8; ++k) off = off << 8 | uint8_t(bytes[at + 4 + size_t(k)]);
      return off;
    }
  }
  return 0;
}

TEST(Fallbacks, AGraphThatDoesNotMatchOrCannotBeReadGivesTheLibrarysRows) {
  TempDir t;
  fs::path repo = t / "repo";
  make_cli_history(repo);
  const size_t commits = count_commits(repo);
  const std::string want = page(repo, 0, 100, git::LogWalk::library);
  const fs::path graph = info_of(repo) / "commit-graph";

  // A graph whose commits name other parents than the objects do.
  git_ok(repo, {"commit-graph", "write", "--reachable"});
  {
    std::string bytes = support::read_file(graph);
    size_t cdat = chunk_offset(bytes, "CDAT");
    ASSERT_GT(cdat, 0u);
    std::string main_id = git_ok(repo, {"rev-parse", "main"});
    auto lookup = git_ok(repo, {"rev-list", "--branches", "--remotes", "--tags"});
    // Every commit's first parent becomes the root's position: the rows' parents then differ.
    uint32_t count = uint32_t(commits);
    for (uint32_t i = 0; i < count; ++i) {
      size_t at = cdat + size_t(i) * 36 + 20;
      uint32_t p1 = uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
                    uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
      if (p1 != 0x70000000 && p1 + 1 < count) set_word(graph, at, p1 + 1);
      bytes = support::read_file(graph);
    }
  }
  git::LogWalkReport report;
  EXPECT_EQ(page(repo, 0, 100, git::LogWalk::automatic, &report), want);
  EXPECT_FALSE(report.incremental);
  EXPECT_FALSE(report.fell_back.empty());
  remove_graphs(repo);

  // Files that are not graphs, or graphs cut short.
  git_ok(repo, {"commit-graph", "write", "--reachable"});
  const std::string good = support::read_file(graph);
  fs::remove(graph);
  for (const std::string& bad : {std::string("not a graph at all, but long enough to be read as one......"),
                                 good.substr(0, good.size() / 2), good.substr(0, 40)}) {
    support::write_file(graph, bad);
    EXPECT_EQ(page(repo, 0, 100, git::LogWalk::automatic, &report), want);
    EXPECT_FALSE(report.incremental);
    EXPECT_NE(report.fell_back.find("commit-graph cannot be read"), std::string::npos) << report.fell_back;
    fs::remove(graph);
  }

  // A commit order file damaged or made for another graph is not trusted.
  support::write_file(graph, good);
  CacheAt cache(t / "cache");
  ASSERT_TRUE(git::write_graph_order(repo / ".git", info_of(repo)));
  auto opened = git::GraphIndex::open(info_of(repo));
  ASSERT_TRUE(opened && *opened);
  const fs::path order = git::graph_order_file(repo / ".git", **opened);
  const std::string order_bytes = support::read_file(order);
  std::string scrambled = order_bytes;
  for (size_t i = order_bytes.size() / 2; i < order_bytes.size(); i += 3) scrambled[i] = char(0xff);
  for (const std::string& bad : {order_bytes.substr(0, order_bytes.size() - 4), scrambled}) {
    support::write_file(order, bad);
    EXPECT_EQ(page(repo, 0, 100, git::LogWalk::automatic, &report), want);
    EXPECT_FALSE(report.ordered);
    git::wait_for_kept_graphs();
  }
}

TEST(Fallbacks, AChunkTableTheFormatRefusesIsNotWalked) {
  TempDir t;
  fs::path repo = t / "repo";
  make_cli_history(repo);
  const std::string want = page(repo, 0, 100, git::LogWalk::library);
  const fs::path graph = info_of(repo) / "commit-graph";
  git_ok(repo, {"commit-graph", "write", "--reachable"});
  const std::string good = support::read_file(graph);
  const size_t count = uint8_t(good[6]);
  struct Damage {
    const char* what;
    size_t at;
    uint32_t word;
    const char* why;
  };
  for (const Damage& d :
       {Damage{"the closing entry names a chunk", 8 + count * 12, 0x41424344,
               "the chunk table does not end at the checksum"},
        Damage{"a chunk without an id", 8 + 12, 0, "a chunk lies outside the file"},
        Damage{"the second chunk named like the first", 8 + 12, 0x4f494446, "chunk OIDF appears twice"}}) {
    SCOPED_TRACE(d.what);
    support::write_file(graph, good);
    set_word(graph, d.at, d.word);
    git::LogWalkReport report;
    EXPECT_EQ(page(repo, 0, 100, git::LogWalk::automatic, &report), want);
    EXPECT_FALSE(report.incremental);
    EXPECT_NE(report.fell_back.find(d.why), std::string::npos) << report.fell_back;
    git::wait_for_kept_graphs();
  }
}

TEST(Fallbacks, AMissingCommitGivesTheLibrarysError) {
  TempDir t;
  fs::path repo = t / "repo";
  make_cli_history(repo);
  // The graph covers the history; then a new commit loses its parent's object.
  git_ok(repo, {"commit-graph", "write", "--reachable"});
  lose_a_parent(repo);
  const std::string want = page(repo, 0, 10, git::LogWalk::library);
  EXPECT_TRUE(want.starts_with("error: ")) << want;
  git::LogWalkReport report;
  EXPECT_EQ(page(repo, 0, 10, git::LogWalk::automatic, &report), want);
  EXPECT_FALSE(report.incremental);
}

TEST(GitMadeHistories, NoCommitsAndOneCommitAsTheLibraryGivesThem) {
  TempDir t;
  fs::path repo = t / "repo";
  fs::create_directories(repo);
  git_ok(repo, {"init", "-q", "-b", "main"});
  for (int commits = 0; commits < 2; ++commits) {
    if (commits == 1) commit_at(repo, kBase, "only");
    for (const Page& p : std::vector<Page>{{0, 0}, {0, 1}, {0, 5}, {1, 5}}) {
      git::LogWalkReport report;
      EXPECT_EQ(page(repo, p.skip, p.limit, git::LogWalk::ours, &report),
                page(repo, p.skip, p.limit, git::LogWalk::library));
      EXPECT_TRUE(report.incremental);
    }
  }
}

// The first read of a history with no graph at all: the commits are read on
// several threads (straight from the packs where they lie whole, through the
// object database elsewhere) and then walked. Every page is the library's
// whether the objects are loose, packed, in several packs, or both.
enum class Storage { packs_as_imported, one_repacked_pack, loose, packed_and_loose };

std::vector<fs::path> packs_of(const fs::path& repo) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(repo / ".git" / "objects" / "pack"))
    if (e.path().extension() == ".pack") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Turns the packs in `packs` into loose objects.
void unpack(const fs::path& repo, const std::vector<fs::path>& packs, const fs::path& scratch) {
  for (const fs::path& pack : packs) {
    fs::path moved = scratch / pack.filename();
    fs::rename(pack, moved);
    fs::path idx = pack;
    fs::remove(idx.replace_extension(".idx"));
    std::ifstream in(moved, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    git_ok(repo, {"unpack-objects", "-q"}, bytes);
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    out.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

// The repository opened by the library alone, without the isolated configuration.
git::Repo open_plain(const fs::path& repo) {
  git_repository* raw = nullptr;
  EXPECT_EQ(git_repository_open(&raw, repo.c_str()), 0);
  return git::Repo(raw);
}

// The commits the branches point at.
std::vector<git_oid> branch_tips(const fs::path& repo) {
  std::vector<git_oid> tips;
  for (const std::string& hex : lines_of(git_ok(repo, {"rev-parse", "--branches"}))) {
    git_oid id;
    EXPECT_EQ(git_oid_fromstr(&id, hex.c_str()), 0);
    tips.push_back(id);
  }
  return tips;
}

struct ColdCase {
  uint64_t seed;
  Times times;
  size_t first, second;
  bool many_tips;
  Storage storage;
  const char* name;
};

TEST(ColdRead, EveryPageIsTheLibrarysFromLoosePackedAndMixedObjects) {
  const ColdCase cases[] = {
      {101, Times::rising, 60, 40, false, Storage::packs_as_imported, "two packs"},
      {202, Times::few, 50, 70, true, Storage::one_repacked_pack, "one pack with deltas"},
      {303, Times::skewed, 45, 35, false, Storage::loose, "all loose"},
      {404, Times::rising, 70, 30, true, Storage::packed_and_loose, "older packed, newer loose"},
      {505, Times::few, 30, 60, false, Storage::loose, "all loose, equal times"},
  };
  for (const ColdCase& c : cases) {
    TempDir t;
    fs::path repo = t / "repo";
    fs::create_directories(repo);
    git_ok(repo, {"init", "-q", "-b", "main"});
    HistoryGen gen(c.seed, c.times, c.many_tips);
    import(repo, gen.batch(c.first, false), t / "marks", true);
    const std::vector<fs::path> older = packs_of(repo);
    import(repo, gen.batch(c.second, true), t / "marks", false);
    git_ok(repo, {"update-ref", "-d", "refs/gen/build"});
    switch (c.storage) {
      case Storage::packs_as_imported: break;
      case Storage::one_repacked_pack: git_ok(repo, {"repack", "-adfq", "--window=50", "--depth=20"}); break;
      case Storage::loose: unpack(repo, packs_of(repo), t.path()); break;
      case Storage::packed_and_loose: {
        std::vector<fs::path> newer;
        for (const fs::path& p : packs_of(repo))
          if (std::find(older.begin(), older.end(), p) == older.end()) newer.push_back(p);
        ASSERT_EQ(newer.size(), 1u) << c.name;
        unpack(repo, newer, t.path());
        break;
      }
    }
    const std::string counted = git_ok(repo, {"count-objects"});
    EXPECT_EQ(counted.starts_with("0 objects"),
              c.storage == Storage::packs_as_imported || c.storage == Storage::one_repacked_pack)
        << c.name;
    const size_t commits = std::stoul(git_ok(repo, {"rev-list", "--count", "--branches", "--remotes", "--tags"}));
    const auto want = oracle(repo, commits);
    // No graph folder: no graph is kept in the background, so every page is a first read.
    for (const Page& p : pages_for(commits)) {
      git::LogWalkReport report;
      ASSERT_EQ(page(repo, p.skip, p.limit, git::LogWalk::read_all, &report), want.at({p.skip, p.limit}))
          << c.name << ", skip " << p.skip << " limit " << p.limit;
      EXPECT_TRUE(report.incremental) << c.name << ": " << report.fell_back;
      EXPECT_TRUE(report.read_ahead) << c.name;
      EXPECT_EQ(report.graph, "none") << c.name;
    }
    // Whatever the number of readers, the table holds what git says of every commit.
    git::Repo opened = open_plain(repo);
    ASSERT_TRUE(opened);
    const std::vector<git_oid> tips = branch_tips(repo);
    for (unsigned threads : {1u, 3u, 16u}) {
      auto read = git::read_commits(opened.get(), tips, threads);
      ASSERT_TRUE(read) << c.name;
      const git::CommitTable& table = *read;
      // Every commit the branches reach, read whole, with git's parents and committer time.
      const std::vector<std::string> listed = lines_of(git_ok(repo, {"log", "--branches", "--format=%H %ct %P"}));
      for (std::string line : listed) {
        if (line.ends_with(' ')) line.pop_back();  // a root has no parents after its time
        git_oid id;
        ASSERT_EQ(git_oid_fromstrn(&id, line.c_str(), 40), 0);
        auto n = table.find(id);
        ASSERT_TRUE(n) << c.name << ": " << line;
        const git::ReadCommit& rc = table.at(*n);
        ASSERT_TRUE(rc.read) << c.name << ": " << line;
        std::string got = git::oid_hex(rc.id) + " " + std::to_string(rc.time);
        for (uint32_t i = 0; i < rc.parent_count; ++i) got += " " + git::oid_hex(table.at(table.parent(rc, i)).id);
        EXPECT_EQ(got, line) << c.name << " with " << threads << " readers";
      }
      EXPECT_EQ(table.size(), listed.size()) << c.name;
    }
  }
}

// Commits a pack stores as deltas of other commits (straight over a whole
// commit and down longer chains, naming their base by its place in the pack or
// by its id), and commits in the pack that no reference reaches: the table
// holds exactly what git says the branches reach, whatever the number of readers.
TEST(ColdRead, DeltaCommitsAndUnreachableCommitsInThePack) {
  struct Packing {
    const char* name;
    const char* offsets;  // repack.useDeltaBaseOffset
  };
  for (const Packing& c : {Packing{"offset deltas", "true"}, Packing{"deltas naming their base", "false"}}) {
    TempDir t;
    fs::path repo = t / "repo";
    fs::create_directories(repo);
    git_ok(repo, {"init", "-q", "-b", "main"});
    git_ok(repo, {"config", "repack.useDeltaBaseOffset", c.offsets});
    // Long messages, each a line longer than the one before, packed a few at a
    // time: each repack deltas the new commits over what the last one stored,
    // deltas included, so the chains grow.
    auto message = [](int i) {
      std::string text = "change " + std::to_string(i) + "\n\n";
      for (int k = 0; k < 20 + i; ++k)
        text += "A line that every message of this history shares, number " + std::to_string(k) + "\n";
      return text;
    };
    for (int i = 0; i < 40; ++i) {
      commit_at(repo, kBase + i, message(i));
      if (i == 25) git_ok(repo, {"branch", "side"});
      if (i % 8 == 7) git_ok(repo, {"repack", "-adq", "--window=50", "--depth=50"});
    }
    git_ok(repo, {"checkout", "-q", "side"});
    commit_at(repo, kBase + 100, "side work\n\n" + message(60));
    const std::string dropped = commit_at(repo, kBase + 101, "dropped\n\n" + message(61));
    git_ok(repo, {"repack", "-adq"});
    git_ok(repo, {"reset", "-q", "--hard", "HEAD~1"});  // "dropped" stays in the pack only
    git_ok(repo, {"checkout", "-q", "main"});
    git_ok(repo, {"reflog", "expire", "--expire=now", "--all"});
    git_ok(repo, {"repack", "-adkq", "--window=50", "--depth=50"});
    size_t straight = 0, chained = 0;
    bool dropped_packed = false;
    for (const std::string& line : lines_of(git_ok(repo, {"verify-pack", "-v", packs_of(repo).front().string()}))) {
      // A delta's line names its depth and base too: "id type size packed offset depth base".
      if (line.find(" commit ") != std::string::npos && std::count(line.begin(), line.end(), ' ') == 6) {
        const size_t depth_at = line.find_last_of(' ', line.rfind(' ') - 1) + 1;
        (line.compare(depth_at, 2, "1 ") == 0 ? straight : chained) += 1;
      }
      dropped_packed = dropped_packed || line.starts_with(dropped);
    }
    ASSERT_GT(straight, 0u) << c.name << ": no commit is a delta over a whole one: the fixture proves nothing";
    ASSERT_GT(chained, 0u) << c.name << ": no commit lies down a chain of deltas: the fixture proves nothing";
    ASSERT_TRUE(dropped_packed) << "the commit nothing reaches is not in the pack: the fixture proves nothing";

    git::Repo opened = open_plain(repo);
    ASSERT_TRUE(opened);
    const std::vector<git_oid> tips = branch_tips(repo);
    const std::vector<std::string> listed = lines_of(git_ok(repo, {"log", "--branches", "--format=%H %ct %P"}));
    for (unsigned threads : {1u, 4u}) {
      auto read = git::read_commits(opened.get(), tips, threads);
      ASSERT_TRUE(read);
      EXPECT_EQ(read->size(), listed.size()) << c.name << ", " << threads << " readers";
      git_oid gone;
      ASSERT_EQ(git_oid_fromstrn(&gone, dropped.c_str(), 40), 0);
      EXPECT_FALSE(read->find(gone)) << c.name << ", " << threads << " readers";
      for (std::string line : listed) {
        if (line.ends_with(' ')) line.pop_back();
        git_oid id;
        ASSERT_EQ(git_oid_fromstrn(&id, line.c_str(), 40), 0);
        auto n = read->find(id);
        ASSERT_TRUE(n) << line;
        const git::ReadCommit& rc = read->at(*n);
        ASSERT_TRUE(rc.read) << line;
        std::string got = git::oid_hex(rc.id) + " " + std::to_string(rc.time);
        for (uint32_t i = 0; i < rc.parent_count; ++i) got += " " + git::oid_hex(read->at(read->parent(rc, i)).id);
        EXPECT_EQ(got, line) << c.name << ", " << threads << " readers";
      }
    }
  }
}

// Commits not in the plain form are left to the library's reader, a commit
// that cannot be read gives the library's error, and the graph Tavrin keeps
// is written from what the first read read and accepted by git.
TEST(ColdRead, OddAndMissingCommitsAndTheGraphWrittenFromTheRead) {
  TempDir t;
  fs::path repo = t / "repo";
  make_cli_history(repo);
  const std::string base = git_ok(repo, {"rev-parse", "main"});
  const std::string tree = git_ok(repo, {"rev-parse", "main^{tree}"});
  auto odd = [&](const std::string& parent, const std::string& committer, const std::string& extra) {
    std::string body = "tree " + tree + "\nparent " + parent + "\nauthor Ann <ann@example.com> 1600000100 +0000\n" +
                       committer + "\n" + extra + "\nodd\n";
    return git_ok(repo, {"hash-object", "-t", "commit", "-w", "--literally", "--stdin"}, body);
  };
  // Two spaces before the time, a time with a leading zero, then an extra header.
  std::string a = odd(base, "committer Bob <bob@example.com>  1600000200 +0000", "");
  std::string b = odd(a, "committer Bob <bob@example.com> 01600000300 +0000", "");
  std::string d = odd(b, "committer Bob <bob@example.com> 1600000500 +0000", "encoding ISO-8859-1\n");
  git_ok(repo, {"update-ref", "refs/heads/odd", d});
  git_ok(repo, {"repack", "-adq"});
  const size_t commits = std::stoul(git_ok(repo, {"rev-list", "--count", "--branches", "--remotes", "--tags"}));
  const auto want = oracle(repo, commits);
  {
    CacheAt cache(t / "cache");
    for (const Page& p : pages_for(commits)) {
      git::LogWalkReport report;
      ASSERT_EQ(page(repo, p.skip, p.limit, git::LogWalk::read_all, &report), want.at({p.skip, p.limit}))
          << "skip " << p.skip << " limit " << p.limit;
      ASSERT_FALSE(want.at({p.skip, p.limit}).starts_with("error: ")) << "the library reads the odd commits";
      EXPECT_TRUE(report.incremental) << report.fell_back;
    }
    git::wait_for_kept_graphs();
    const fs::path graph = git::kept_graph_info(repo / ".git") / "commit-graph";
    ASSERT_TRUE(fs::exists(graph));
    auto verified = verify_with_git(repo, graph, t.path());
    EXPECT_EQ(verified.status, 0) << verified.err;
    git::LogWalkReport report;
    EXPECT_EQ(page(repo, 0, 50, git::LogWalk::read_all, &report), page(repo, 0, 50, git::LogWalk::library));
    EXPECT_EQ(report.graph, "kept");
    EXPECT_FALSE(report.read_ahead);
  }
  // A commit whose parent's object is gone: the library's error, as before.
  lose_a_parent(repo);
  const std::string error = page(repo, 0, 10, git::LogWalk::library);
  EXPECT_TRUE(error.starts_with("error: ")) << error;
  git::LogWalkReport report;
  EXPECT_EQ(page(repo, 0, 10, git::LogWalk::read_all, &report), error);
  EXPECT_FALSE(report.incremental);
}

// Which commits the remote-tracking tips reach, through each graph and with
// none, against git's own list of what they reach: every tip, tag and a
// sample of older commits, in histories with equal and skewed times.
TEST(Reach, WhatTheRemoteTipsReachIsWhatGitListsWithAnyGraph) {
  const ColdCase cases[] = {
      {11, Times::skewed, 60, 40, true, Storage::packs_as_imported, "skewed times"},
      {22, Times::few, 40, 50, true, Storage::loose, "equal times, loose"},
      {33, Times::rising, 80, 30, true, Storage::one_repacked_pack, "rising times"},
  };
  for (const ColdCase& c : cases) {
    TempDir t;
    fs::path repo = t / "repo";
    fs::create_directories(repo);
    git_ok(repo, {"init", "-q", "-b", "main"});
    HistoryGen gen(c.seed, c.times, c.many_tips);
    import(repo, gen.batch(c.first, false), t / "marks", true);
    git_ok(repo, {"commit-graph", "write", "--reachable"});
    fs::rename(info_of(repo) / "commit-graph", t / "early-graph");
    import(repo, gen.batch(c.second, true), t / "marks", false);
    git_ok(repo, {"update-ref", "-d", "refs/gen/build"});
    if (c.storage == Storage::loose) unpack(repo, packs_of(repo), t.path());
    if (c.storage == Storage::one_repacked_pack) git_ok(repo, {"repack", "-adq"});

    std::set<std::string> reached;
    for (const std::string& id : lines_of(git_ok(repo, {"rev-list", "--remotes"}))) reached.insert(id);
    std::vector<git_oid> tips, wanted;
    auto add = [](std::vector<git_oid>& to, const std::string& hex) {
      git_oid id;
      ASSERT_EQ(git_oid_fromstr(&id, hex.c_str()), 0);
      to.push_back(id);
    };
    for (const std::string& hex : lines_of(git_ok(repo, {"rev-parse", "--remotes"}))) add(tips, hex);
    for (const std::string& hex : lines_of(git_ok(repo, {"rev-parse", "--branches"}))) add(wanted, hex);
    for (const std::string& hex : lines_of(git_ok(repo, {"rev-list", "--tags", "--no-walk"}))) add(wanted, hex);
    size_t n = 0;
    for (const std::string& hex : lines_of(git_ok(repo, {"rev-list", "--all"})))
      if (++n % 7 == 0) add(wanted, hex);
    ASSERT_FALSE(tips.empty()) << c.name;
    std::vector<bool> want;
    for (const git_oid& w : wanted) want.push_back(reached.contains(git::oid_hex(w)));
    ASSERT_NE(std::count(want.begin(), want.end(), true), 0) << c.name;
    ASSERT_NE(std::count(want.begin(), want.end(), false), 0) << c.name;

    auto check = [&](const std::string& how) {
      git::Repo opened;
      git_repository* raw = nullptr;
      ASSERT_EQ(git_repository_open(&raw, repo.c_str()), 0);
      opened.reset(raw);
      auto got = git::reached_by(opened.get(), tips, wanted);
      ASSERT_TRUE(got) << c.name << ", " << how;
      for (size_t i = 0; i < wanted.size(); ++i)
        EXPECT_EQ((*got)[i], want[i]) << c.name << ", " << how << ": " << git::oid_hex(wanted[i]);
    };
    check("no graph");
    fs::copy_file(t / "early-graph", info_of(repo) / "commit-graph");
    check("a graph of older commits only");
    remove_graphs(repo);
    git_ok(repo, {"commit-graph", "write", "--reachable"});
    check("git's graph");
    remove_graphs(repo);
    git_ok(repo, {"-c", "commitGraph.generationVersion=1", "commit-graph", "write", "--reachable", "--split"});
    check("git's split graph");
    remove_graphs(repo);
    {
      CacheAt cache(t / "cache");
      ASSERT_TRUE(git::write_kept_graph(repo.string()));
      check("the graph Tavrin keeps");
    }
  }
}

}  // namespace
