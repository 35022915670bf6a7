// The reads a repository screen sends at once, each as a whole process, side
// by side with the git commands that read the same, alternately:
//
//   bench_reads --repo DIR --cmd TAVRIN_CMD --data-dir DIR [--rounds N]
//
// Prints median wall times, peak memory, the ratios and each goal. The data
// folder is used once before timing, so that the runs meet it as a second
// start does; the first reads ("first open", "first read") run in a fresh
// data folder every time.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/process.hpp"

using bench::median;
using bench::run;
using bench::Run;

namespace {

using Argv = std::vector<std::string>;

struct Pair {
  std::string name;
  Argv ours;
  std::vector<Argv> theirs;  // run one after the other; their times add up
  std::string theirs_name;
  std::string goal;
  double under_ms = 0;  // a goal in milliseconds; otherwise at most 1.0x git
  bool cold = false;    // every run of ours in a fresh data folder
};

}  // namespace

int main(int argc, char** argv) {
  std::string repo, cmd, data_dir;
  int rounds = 15;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--repo")
      repo = next();
    else if (a == "--cmd")
      cmd = next();
    else if (a == "--data-dir")
      data_dir = next();
    else if (a == "--rounds")
      rounds = std::max(1, std::atoi(next().c_str()));
    else
      repo.clear();
  }
  if (repo.empty() || cmd.empty() || data_dir.empty()) {
    std::fprintf(stderr, "usage: %s --repo DIR --cmd TAVRIN_CMD --data-dir DIR [--rounds N]\n", argv[0]);
    return 2;
  }
  const std::string path = nlohmann::json{{"path", repo}}.dump();
  const std::string first_page = nlohmann::json{{"path", repo}, {"skip", 0}, {"limit", 500}}.dump();
  auto tavrin = [&](const char* name, const std::string& args, const std::string& dir) {
    return Argv{cmd, "--data-dir", dir, name, args};
  };
  auto git = [&](Argv args) {
    args.insert(args.begin(), {"git", "-C", repo});
    return args;
  };
  const std::vector<Pair> pairs = {
      {"app_info",
       tavrin("app_info", "{}", data_dir),
       {git({"rev-parse", "HEAD"})},
       "git rev-parse HEAD",
       "under 8 ms",
       8},
      {"repo_status",
       tavrin("repo_status", path, data_dir),
       {git({"status", "--porcelain=v2", "--branch"}), git({"for-each-ref"})},
       "git status --porcelain=v2 --branch + git for-each-ref",
       "at most 1.0x"},
      {"working_changes",
       tavrin("working_changes", path, data_dir),
       {git({"status", "--porcelain"})},
       "git status --porcelain",
       "at most 1.0x"},
      {"open_repository",
       tavrin("open_repository", path, data_dir),
       {git({"for-each-ref"})},
       "git for-each-ref (for scale only)",
       "under 50 ms",
       50},
      {"open_repository, first open",
       tavrin("open_repository", path, ""),
       {git({"for-each-ref"})},
       "git for-each-ref (for scale only)",
       "under 300 ms",
       300,
       true},
      {"commit_log 500, first read",
       tavrin("commit_log", first_page, ""),
       {git({"log", "--topo-order", "-500", "--branches", "--remotes", "--tags", "--format=%H %P %an %at %s"})},
       "git log --topo-order -500 (for scale only)",
       "as fast as it can be",
       0,
       true},
  };
  // Once each, untimed: the data folder's files exist and every answer is an answer.
  int fresh = 0;
  auto fresh_dir = [&] { return data_dir + "/first-" + std::to_string(fresh++); };
  auto ours_for = [&](const Pair& p) {
    Argv a = p.ours;
    if (p.cold) a[2] = fresh_dir();
    return a;
  };
  for (const auto& p : pairs) {
    Run r = run(ours_for(p), true);
    if (r.status != 0) {
      std::fprintf(stderr, "%s failed (%d)\n", p.name.c_str(), r.status);
      return 1;
    }
  }
  for (const auto& p : pairs) {
    std::vector<double> t_ours, t_git, t_answered;
    long rss_ours = 0, rss_git = 0;
    for (int r = 0; r < rounds; ++r) {
      // A first read leaves Tavrin's graph to be written in the background,
      // which the driver finishes before it exits: its answer is timed too.
      Run a;
      if (p.cold) {
        auto timed = bench::run_answered(ours_for(p));
        a = timed.run;
        t_answered.push_back(timed.answered);
      } else {
        a = run(ours_for(p), false);
      }
      double g_time = 0;
      for (const auto& t : p.theirs) {
        Run g = run(t, false);
        g_time += g.seconds;
        rss_git = std::max(rss_git, g.max_rss_kib);
      }
      t_ours.push_back(a.seconds);
      t_git.push_back(g_time);
      rss_ours = std::max(rss_ours, a.max_rss_kib);
    }
    const double mo = median(t_ours), mg = median(t_git);
    const char* verdict = p.under_ms > 0             ? (mo * 1000 < p.under_ms ? "met" : "not met")
                          : p.goal == "at most 1.0x" ? (mo <= mg ? "met" : "not met")
                                                     : "-";
    std::printf(
        "%-28s median %7.1f ms  peak %7ld KiB | %s median %7.1f ms  peak %7ld KiB | ratio %.2fx (goal: %s: %s)\n",
        p.name.c_str(), mo * 1000, rss_ours, p.theirs_name.c_str(), mg * 1000, rss_git, mo / mg, p.goal.c_str(),
        verdict);
    if (!t_answered.empty()) {
      const double ma = median(t_answered) * 1000;
      const char* on_answer = p.under_ms <= 0   ? ""
                              : ma < p.under_ms ? " (goal on the answer: met)"
                                                : " (goal on the answer: not met)";
      std::printf("%-28s answered after %.1f ms; the process then finishes the graph Tavrin keeps%s\n", "", ma,
                  on_answer);
    }
  }
  return 0;
}
