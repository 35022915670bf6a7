// The branch tables' own counts against the Git library's revision walk and
// against git itself (`git rev-list --count A --not B…`, `--left-right
// --count A...B`), on histories made with git: linear, merges, criss-cross
// merges, tips below other tips and commits dated hours or years before
// their parents; read with no graph, git's graph, a split graph and the graph
// Tavrin keeps.
#include <git2.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "git/core/handle.hpp"
#include "git/core/repo.hpp"
#include "git/core/revwalk_count.hpp"
#include "git/history/commit_graph.hpp"
#include "git/history/kept_graph.hpp"
#include "git/history/reach.hpp"
#include "support/skewed_history.hpp"
#include "support/support.hpp"

namespace fs = std::filesystem;
using support::TempDir;

namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kT0 = 1600000000;

std::string git_at(const fs::path& dir, const std::vector<std::string>& args, int64_t time = kT0) {
  std::vector<std::string> argv = {"git", "-C", dir.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  support::RunOptions o;
  const std::string date = "@" + std::to_string(time) + " +0000";
  o.extra_env = support::git_env({"Ann", "ann@example.com", "Cy", "cy@example.com", date, date});
  auto r = support::run(argv, o);
  EXPECT_EQ(r.status, 0) << argv[3] << ": " << r.err;
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

// One commit of a history: its name, its parents' names, its time.
struct Made {
  std::string name;
  std::vector<std::string> parents;
  int64_t time;
};

// A count to compare: commits of `tip` not reachable from any of `hidden`.
struct Ask {
  std::string tip;
  std::vector<std::string> hidden;
};

struct History {
  std::string name;
  std::vector<Made> commits;
  std::vector<std::string> branches;  // the commits that get a branch each (for the graphs)
  std::vector<Ask> asks;
};

// Times rise a minute a commit unless set.
std::vector<Made> rising(const std::vector<std::pair<std::string, std::vector<std::string>>>& shape) {
  std::vector<Made> out;
  int64_t t = kT0;
  for (const auto& [name, parents] : shape) out.push_back({name, parents, t += 60});
  return out;
}

std::vector<Made> with_times(std::vector<Made> commits, const std::map<std::string, int64_t>& shifts) {
  for (auto& c : commits)
    if (auto it = shifts.find(c.name); it != shifts.end()) c.time += it->second;
  return commits;
}

const std::vector<std::pair<std::string, std::vector<std::string>>> kMerges = {
    {"a", {}},           {"b", {"a"}},   {"c", {"b"}},   {"f1", {"b"}},  {"f2", {"f1"}},
    {"m1", {"c", "f2"}}, {"d", {"m1"}},  {"g1", {"c"}},  {"g2", {"g1"}}, {"e", {"d"}},
    {"m2", {"e", "g2"}}, {"h1", {"f2"}}, {"h2", {"h1"}}, {"x", {"m2"}},  {"y", {"x"}},
};

const std::vector<std::pair<std::string, std::vector<std::string>>> kCrissCross = {
    {"a", {}},
    {"b", {"a"}},
    {"l1", {"b"}},
    {"r1", {"b"}},
    {"l2", {"l1", "r1"}},
    {"r2", {"r1", "l1"}},
    {"l3", {"l2"}},
    {"r3", {"r2"}},
    {"l4", {"l3", "r3"}},
    {"r4", {"r3", "l3"}},
    {"r5", {"r4"}},
};

// Hidden behind a commit dated long before the commits it leads to, with
// older commits beside it: a walk that stopped by dates would give up before
// it reached them.
const std::vector<Made> kOldDetour = {
    {"r", {}, kT0 + 10},     {"c", {"r"}, kT0 + 20},  {"t", {"c"}, kT0 + 30},        {"v6", {}, kT0 + 4},
    {"v5", {"v6"}, kT0 + 5}, {"v4", {"v5"}, kT0 + 6}, {"v3", {"v4"}, kT0 + 7},       {"v2", {"v3"}, kT0 + 8},
    {"v1", {"v2"}, kT0 + 9}, {"u", {"c"}, kT0 + 1},   {"h", {"u", "v1"}, kT0 + 100},
};

std::vector<History> histories() {
  std::vector<History> out;
  out.push_back(
      {"linear",
       rising({{"a", {}}, {"b", {"a"}}, {"c", {"b"}}, {"d", {"c"}}, {"e", {"d"}}, {"t1", {"c"}}, {"t2", {"t1"}}}),
       {"e", "t2"},
       {{"e", {}}, {"e", {"t2"}}, {"t2", {"e"}}, {"c", {"e"}}, {"e", {"c"}}, {"a", {}}, {"e", {"e"}}}});
  out.push_back({"merges",
                 rising(kMerges),
                 {"y", "h2", "g2"},
                 {{"y", {}},
                  {"y", {"h2"}},
                  {"h2", {"y"}},
                  {"g2", {"y"}},
                  {"y", {"g2", "h2"}},
                  {"h2", {"g2", "c"}},
                  {"m1", {"f1"}},
                  {"f2", {"m2"}}}});
  out.push_back({"criss-cross",
                 rising(kCrissCross),
                 {"l4", "r5"},
                 {{"l4", {"r5"}}, {"r5", {"l4"}}, {"l4", {"r2"}}, {"r5", {"b"}}, {"l2", {"r2"}}, {"r5", {}}}});
  // Tips below other tips: every branch is an ancestor of the one after it.
  out.push_back({"tips below tips",
                 rising({{"a", {}}, {"b", {"a"}}, {"c", {"b"}}, {"d", {"c"}}, {"e", {"d"}}}),
                 {"b", "c", "e"},
                 {{"b", {"e"}}, {"c", {"b"}}, {"e", {"b", "c"}}, {"b", {"c", "e"}}}});
  out.push_back({"merges, two commits hours older than their parents",
                 with_times(rising(kMerges), {{"f2", -5 * 3600}, {"x", -9 * 3600}}),
                 {"y", "h2", "g2"},
                 {{"y", {"h2"}}, {"h2", {"y"}}, {"g2", {"y"}}, {"y", {"g2", "h2"}}, {"h2", {"g2", "c"}}}});
  out.push_back({"criss-cross, commits years older than their parents",
                 with_times(rising(kCrissCross), {{"r2", -3 * 365 * kDay}, {"l3", -2 * 365 * kDay}}),
                 {"l4", "r5"},
                 {{"l4", {"r5"}}, {"r5", {"l4"}}, {"l4", {"r2"}}, {"r5", {"b"}}, {"l2", {"r2"}}, {"r3", {"l3"}}}});
  out.push_back({"hidden behind an old commit",
                 kOldDetour,
                 {"t", "h"},
                 {{"t", {"h"}}, {"h", {"t"}}, {"c", {"h"}}, {"t", {}}, {"h", {}}}});
  return out;
}

struct Built {
  fs::path dir;
  std::map<std::string, git_oid> ids;
  std::map<std::string, std::string> hex;
};

Built build(const fs::path& dir, const History& h) {
  Built b{dir, {}, {}};
  fs::create_directories(dir);
  git_at(dir, {"init", "-q", "-b", "main"});
  const std::string tree = git_at(dir, {"mktree"});
  for (const Made& c : h.commits) {
    std::vector<std::string> args = {"commit-tree", tree, "-m", c.name};
    for (const auto& p : c.parents) args.insert(args.end(), {"-p", b.hex.at(p)});
    b.hex[c.name] = git_at(dir, args, c.time);
    git_oid id;
    EXPECT_EQ(git_oid_fromstr(&id, b.hex[c.name].c_str()), 0);
    b.ids[c.name] = id;
  }
  for (const auto& name : h.branches) git_at(dir, {"update-ref", "refs/heads/" + name, b.hex.at(name)});
  git_at(dir, {"symbolic-ref", "HEAD", "refs/heads/" + h.branches.front()});
  return b;
}

uint64_t git_count(const Built& b, const Ask& a) {
  std::vector<std::string> args = {"rev-list", "--count", b.hex.at(a.tip)};
  if (!a.hidden.empty()) args.push_back("--not");
  for (const auto& h : a.hidden) args.push_back(b.hex.at(h));
  return std::stoull(git_at(b.dir, args));
}

std::pair<uint64_t, uint64_t> git_left_right(const Built& b, const std::string& one, const std::string& two) {
  const std::string out = git_at(b.dir, {"rev-list", "--left-right", "--count", b.hex.at(one) + "..." + b.hex.at(two)});
  const size_t tab = out.find('\t');
  return {std::stoull(out.substr(0, tab)), std::stoull(out.substr(tab + 1))};
}

git::Repo open(const fs::path& dir) {
  git_repository* raw = nullptr;
  EXPECT_EQ(git_repository_open(&raw, dir.c_str()), 0);
  return git::Repo(raw);
}

// The Git library's count, as the branch tables walked before.
uint64_t library_count(git_repository* repo, const git_oid& tip, const std::vector<git_oid>& hidden) {
  git_revwalk* raw = nullptr;
  EXPECT_EQ(git_revwalk_new(&raw, repo), 0);
  git::Revwalk walk(raw);
  EXPECT_EQ(git_revwalk_push(walk.get(), &tip), 0);
  for (const auto& h : hidden) EXPECT_EQ(git_revwalk_hide(walk.get(), &h), 0);
  return git::count_walk(std::move(walk));
}

std::vector<git::CountAsk> asks_of(const Built& b, const History& h) {
  std::vector<git::CountAsk> out;
  for (const Ask& a : h.asks) {
    git::CountAsk ask{b.ids.at(a.tip), {}};
    for (const auto& x : a.hidden) ask.hidden.push_back(b.ids.at(x));
    out.push_back(ask);
  }
  return out;
}

std::string describe(const Ask& a) {
  std::string s = a.tip;
  if (!a.hidden.empty()) s += " --not";
  for (const auto& h : a.hidden) s += " " + h;
  return s;
}

void remove_graphs(const fs::path& dir) {
  fs::remove(dir / ".git" / "objects" / "info" / "commit-graph");
  fs::remove_all(dir / ".git" / "objects" / "info" / "commit-graphs");
}

struct CacheAt {
  explicit CacheAt(const fs::path& dir) { git::set_commit_graph_cache(dir); }
  ~CacheAt() {
    git::wait_for_kept_graphs();
    git::set_commit_graph_cache({});
  }
};

// The commit orders the data folder holds (made in the background on the
// first read of a graph, then walked instead of the graph file).
std::vector<fs::path> orders_in(const fs::path& cache) {
  git::wait_for_kept_graphs();
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("order-")) out.push_back(it->path());
  return out;
}

// Runs `body` once without a commit order in `cache` and once with the order
// the first run left there.
template <class Body>
void without_and_with_order(const fs::path& cache, const std::string& how, bool graph, Body body) {
  for (const fs::path& f : orders_in(cache)) fs::remove(f);
  body(how + ", no commit order");
  if (!graph) return;
  ASSERT_EQ(orders_in(cache).size(), 1u) << how << ": the first read made no commit order";
  body(how + ", over the commit order");
}

// Every count, with each graph, is git's count, and so is the Git library's
// walk that the tables used before, with no graph and over git's graph.
TEST(ReachCount, EveryCountIsGitsAndTheLibrarysWithEveryGraph) {
  for (const History& h : histories()) {
    TempDir t;
    const Built b = build(t / "repo", h);
    std::vector<uint64_t> want;
    for (const Ask& a : h.asks) want.push_back(git_count(b, a));
    const auto asks = asks_of(b, h);

    // The library's walk, with no graph and over git's graph attached as before.
    auto library = [&](const std::string& how) {
      CacheAt cache(t / "cache");
      git::Repo repo = open(b.dir);
      git::attach_commit_graph(repo.get());
      for (size_t i = 0; i < h.asks.size(); ++i) {
        EXPECT_EQ(library_count(repo.get(), asks[i].tip, asks[i].hidden), want[i])
            << h.name << ", " << how << ": " << describe(h.asks[i]);
      }
    };
    library("no graph");
    git_at(b.dir, {"commit-graph", "write", "--reachable"});
    library("git's graph");

    auto check_once = [&](const std::string& how, bool graph) {
      git::Repo repo = open(b.dir);
      git::ReachCounter counter(repo.get());
      EXPECT_EQ(counter.has_graph(), graph) << h.name << ", " << how;
      // Without a graph the counts that hide commits come from every commit
      // the references reach, read from the objects: git's counts as well.
      auto got = counter.counts(asks, git::kWalkCountCap);
      ASSERT_TRUE(got) << h.name << ", " << how;
      for (size_t i = 0; i < h.asks.size(); ++i)
        EXPECT_EQ((*got)[i], want[i]) << h.name << ", " << how << ": " << describe(h.asks[i]);
      // Capped: never more than the cap, and exact below it.
      auto capped = counter.counts(asks, 2);
      ASSERT_TRUE(capped) << h.name << ", " << how;
      for (size_t i = 0; i < h.asks.size(); ++i)
        EXPECT_EQ((*capped)[i], std::min<uint64_t>(want[i], 2)) << h.name << ", " << how << ": " << describe(h.asks[i]);
      if (!graph) return;  // ahead and behind are counted only through a graph
      // Both sides of every pair of branches, uncapped.
      for (const auto& one : h.branches)
        for (const auto& two : h.branches) {
          auto ab = counter.ahead_behind(b.ids.at(one), b.ids.at(two));
          ASSERT_TRUE(ab) << h.name << ", " << how;
          EXPECT_EQ(*ab, git_left_right(b, one, two)) << h.name << ", " << how << ": " << one << "..." << two;
          EXPECT_EQ(counter.reaches(b.ids.at(one), b.ids.at(two)), git_left_right(b, two, one).first == 0)
              << h.name << ", " << how << ": " << one << " reaches " << two;
        }
    };
    auto check = [&](const std::string& how, bool graph) {
      CacheAt cache(t / "cache");
      without_and_with_order(t / "cache", how, graph, [&](const std::string& pass) { check_once(pass, graph); });
    };
    check("git's graph", true);
    remove_graphs(b.dir);
    git_at(b.dir, {"-c", "commitGraph.generationVersion=1", "commit-graph", "write", "--reachable", "--split"});
    check("git's split graph", true);
    remove_graphs(b.dir);
    check("no graph", false);
    {
      CacheAt cache(t / "cache");
      ASSERT_TRUE(git::write_kept_graph(b.dir.string()));
    }
    check("the graph Tavrin keeps", true);
  }
}

// The library's own ahead and behind figures over git's graph are git's too.
TEST(ReachCount, AheadAndBehindAreTheLibrarysOverGitsGraph) {
  for (const History& h : histories()) {
    TempDir t;
    const Built b = build(t / "repo", h);
    git_at(b.dir, {"commit-graph", "write", "--reachable"});
    CacheAt cache(t / "cache");
    git::Repo repo = open(b.dir);
    git::attach_commit_graph(repo.get());
    git::ReachCounter counter(repo.get());
    for (const auto& one : h.branches)
      for (const auto& two : h.branches) {
        size_t a = 0, z = 0;
        ASSERT_EQ(git_graph_ahead_behind(&a, &z, repo.get(), &b.ids.at(one), &b.ids.at(two)), 0);
        auto ours = counter.ahead_behind(b.ids.at(one), b.ids.at(two));
        ASSERT_TRUE(ours);
        EXPECT_EQ(*ours, (std::pair<uint64_t, uint64_t>(a, z))) << h.name << ": " << one << "..." << two;
      }
  }
}

// A commit the graph does not hold yet, or a repository whose graph would show
// parents it hides, is left to the library's walk.
TEST(ReachCount, LeavesWhatTheGraphCannotAnswerToTheLibrary) {
  TempDir t;
  const History h = histories().front();
  Built b = build(t / "repo", h);
  git_at(b.dir, {"commit-graph", "write", "--reachable"});
  const std::string tree = git_at(b.dir, {"mktree"});
  const std::string later = git_at(b.dir, {"commit-tree", tree, "-p", b.hex.at("e"), "-m", "later"}, kT0 + kDay);
  git_oid later_id;
  ASSERT_EQ(git_oid_fromstr(&later_id, later.c_str()), 0);
  {
    git::Repo repo = open(b.dir);
    git::ReachCounter counter(repo.get());
    EXPECT_FALSE(counter.counts({{later_id, {b.ids.at("t2")}}}, git::kWalkCountCap));
    EXPECT_FALSE(counter.ahead_behind(later_id, b.ids.at("t2")));
    // Nothing hidden: read from the objects.
    EXPECT_EQ(counter.counts({{later_id, {}}}, git::kWalkCountCap), std::vector<uint64_t>{6});
  }
  git_at(b.dir, {"replace", b.hex.at("t1"), b.hex.at("d")});
  {
    git::Repo repo = open(b.dir);
    git::ReachCounter counter(repo.get());
    EXPECT_FALSE(counter.counts({{b.ids.at("e"), {}}}, git::kWalkCountCap));
    EXPECT_FALSE(counter.ahead_behind(b.ids.at("e"), b.ids.at("t2")));
  }
}

}  // namespace

namespace {

// On a long history with skewed clocks the counts are the true differences of
// what the tips reach, with every graph. The library's walk, and git's own
// default rev-list, stop by commit dates and count commits the hidden side
// does reach: the fixture must show that, or it would prove nothing.
TEST(ReachCount, SkewedClocksGiveTheTrueDifferenceWhereTheLibraryStopsByDates) {
  TempDir t;
  const fs::path dir = t / "repo";
  support::import_skewed_history(dir, 4000, 12);
  const auto parents = support::parent_map(git_at(dir, {"rev-list", "--parents", "--all"}));

  std::vector<std::string> names;
  for (const std::string& line : [&] {
         std::vector<std::string> v;
         std::string all = git_at(dir, {"for-each-ref", "--format=%(refname)", "refs/heads", "refs/remotes"});
         for (size_t a = 0; a < all.size();) {
           size_t nl = all.find('\n', a);
           if (nl == std::string::npos) nl = all.size();
           v.push_back(all.substr(a, nl - a));
           a = nl + 1;
         }
         return v;
       }())
    names.push_back(line);
  std::map<std::string, std::string> hex;
  for (const auto& n : names) hex[n] = git_at(dir, {"rev-parse", n});
  std::vector<std::string> remote_tips = {hex.at("refs/remotes/origin/main")};

  struct Case {
    std::string tip;
    std::vector<std::string> hidden;
  };
  std::vector<Case> cases;
  for (const auto& n : names) {
    if (!n.starts_with("refs/heads/")) continue;
    cases.push_back({n, {"refs/remotes/origin/main"}});
    cases.push_back({n, {"refs/heads/main"}});
  }
  std::vector<git::CountAsk> asks;
  std::vector<uint64_t> truth;
  for (const Case& c : cases) {
    std::vector<std::string> hidden_hex;
    git::CountAsk ask;
    EXPECT_EQ(git_oid_fromstr(&ask.tip, hex.at(c.tip).c_str()), 0);
    for (const auto& h : c.hidden) {
      hidden_hex.push_back(hex.at(h));
      git_oid id;
      EXPECT_EQ(git_oid_fromstr(&id, hex.at(h).c_str()), 0);
      ask.hidden.push_back(id);
    }
    asks.push_back(ask);
    const auto hidden = support::reach_of(parents, hidden_hex);
    uint64_t n = 0;
    for (const auto& c2 : support::reach_of(parents, {hex.at(c.tip)}))
      if (!hidden.contains(c2)) ++n;
    truth.push_back(std::min<uint64_t>(n, git::kWalkCountCap));
  }

  git_at(dir, {"commit-graph", "write", "--reachable"});
  size_t library_off = 0, git_off = 0;
  {
    CacheAt cache(t / "cache");
    git::Repo repo = open(dir);
    git::attach_commit_graph(repo.get());
    for (size_t i = 0; i < cases.size(); ++i) {
      const uint64_t lib = library_count(repo.get(), asks[i].tip, asks[i].hidden);
      std::vector<std::string> args = {"rev-list", "--count", hex.at(cases[i].tip), "--not"};
      for (const auto& h : cases[i].hidden) args.push_back(hex.at(h));
      const uint64_t by_git = std::min<uint64_t>(std::stoull(git_at(dir, args)), git::kWalkCountCap);
      library_off += lib != truth[i];
      git_off += by_git != truth[i];
      EXPECT_GE(lib, truth[i]) << cases[i].tip;  // only ever commits too many
    }
  }
  EXPECT_GT(library_off, 0u) << "no count of the library's walk is off: the clocks are not skewed enough";
  EXPECT_GT(git_off, 0u);

  auto check_once = [&](const std::string& how) {
    git::Repo repo = open(dir);
    git::ReachCounter counter(repo.get());
    auto got = counter.counts(asks, git::kWalkCountCap);
    ASSERT_TRUE(got) << how;
    for (size_t i = 0; i < cases.size(); ++i)
      EXPECT_EQ((*got)[i], truth[i]) << how << ": " << cases[i].tip << " --not " << cases[i].hidden.front();
  };
  auto check = [&](const std::string& how) {
    CacheAt cache(t / "cache");
    without_and_with_order(t / "cache", how, true, check_once);
  };
  check("git's graph");
  remove_graphs(dir);
  git_at(dir, {"-c", "commitGraph.generationVersion=1", "commit-graph", "write", "--reachable", "--split"});
  check("git's split graph");
  remove_graphs(dir);
  {
    CacheAt cache(t / "cache");
    ASSERT_TRUE(git::write_kept_graph(dir.string()));
    without_and_with_order(t / "cache", "the graph Tavrin keeps", true, check_once);
  }
}

}  // namespace
