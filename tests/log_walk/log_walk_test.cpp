// The commit log's own history walk against the Git library's walk: generated
// histories (random merges, octopus merges, equal and skewed commit times, many
// tips, tags on old commits, tips below other tips) and histories made with
// git commands, read with no graph, git's graph, a split graph, a graph that
// covers only older commits, and the graph Tavrin keeps. Every page must be the
// library's page, byte for byte.
#include <git2.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "git/commit_graph.hpp"
#include "git/commit_log.hpp"
#include "git/kept_graph.hpp"
#include "git/log_walk.hpp"
#include "support/support.hpp"
#include "util/json.hpp"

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
  o.extra_env = {{"GIT_CONFIG_NOSYSTEM", "1"},        {"GIT_CONFIG_GLOBAL", "/dev/null"},
                 {"GIT_AUTHOR_NAME", "Ann Author"},   {"GIT_AUTHOR_EMAIL", "ann@example.com"},
                 {"GIT_COMMITTER_NAME", "Cy Commit"}, {"GIT_COMMITTER_EMAIL", "cy@example.com"},
                 {"GIT_AUTHOR_DATE", date},           {"GIT_COMMITTER_DATE", date}};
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
  HistoryGen(uint64_t seed, Times times) : rnd_(seed), times_(times) {}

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
          size_t back = rnd_(10) < 8 ? 1 + rnd_(std::min<uint32_t>(uint32_t(made_ - 1), 6))
                                     : 1 + rnd_(uint32_t(made_ - 1));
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
    for (size_t b = 0; b < branches; ++b) {
      size_t at = rnd_(4) == 0 ? pick_any() : pick_recent();
      out += "reset refs/heads/b" + std::to_string(b) + suffix + "\nfrom :" + std::to_string(at) + "\n\n";
    }
    for (size_t t = 0; t < tags; ++t) {
      size_t at = pick_any();
      std::string name = "t" + std::to_string(t) + suffix;
      if (rnd_(2)) {
        out += "tag " + name + "\nfrom :" + std::to_string(at) +
               "\ntagger Cy Commit <cy@example.com> " + std::to_string(kBase) + " +0000\ndata 3\ntag\n";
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
    if (ordered) EXPECT_EQ(report.ordered, *ordered) << what;
    if (graph == "none") EXPECT_EQ(report.from_graph, 0u) << what;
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

struct Case {
  uint64_t seed;
  Times times;
  size_t first, second;  // commits in each batch
};

class GeneratedHistories : public ::testing::TestWithParam<Case> {};

TEST_P(GeneratedHistories, EveryPageIsTheLibrarysWithAnyGraph) {
  const Case c = GetParam();
  TempDir t;
  fs::path repo = t / "repo";
  fs::create_directories(repo);
  git_ok(repo, {"init", "-q", "-b", "main"});
  HistoryGen gen(c.seed, c.times);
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

  // Each of git's graphs is read alone, then with the commit order Tavrin keeps for it.
  auto with_git_graph = [&](const std::string& how) {
    expect_pages(repo, commits, want, "git", false, what + ", " + how);
    CacheAt cache(t / ("cache-" + std::to_string(std::hash<std::string>{}(how))));
    ASSERT_TRUE(git::write_graph_order(repo / ".git", info_of(repo)));
    expect_pages(repo, commits, want, "git", true, what + ", " + how + " and its commit order");
    remove_graphs(repo);
  };
  fs::copy_file(t / "early-graph", info_of(repo) / "commit-graph");
  with_git_graph("git's graph of older commits");
  git_ok(repo, {"commit-graph", "write", "--reachable"});
  with_git_graph("git's graph");
  git_ok(repo, {"-c", "commitGraph.generationVersion=1", "commit-graph", "write", "--reachable", "--split"});
  with_git_graph("git's split graph");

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
    out.push_back(Case{seed * 7919, kinds[seed % 3], 10 + size_t(seed * 37 % 90), 5 + size_t(seed * 53 % 60)});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Seeds, GeneratedHistories, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return "seed" + std::to_string(info.param.seed);
                         });

}  // namespace
