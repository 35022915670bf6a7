// The reads a repository screen sends at once, each as a whole process, side
// by side with the git commands that read the same, alternately:
//
//   bench_reads --repo DIR --cmd TAVRIN_CMD --data-dir DIR [--rounds N]
//
// Prints median wall times, peak memory and the ratios. The data folder is
// used once before timing, so that the runs meet it as a second start does.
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
  auto tavrin = [&](const char* name, const std::string& args) {
    return Argv{cmd, "--data-dir", data_dir, name, args};
  };
  auto git = [&](Argv args) {
    args.insert(args.begin(), {"git", "-C", repo});
    return args;
  };
  const std::vector<Pair> pairs = {
      {"app_info", tavrin("app_info", "{}"), {git({"rev-parse", "HEAD"})}, "git rev-parse HEAD", "under 8 ms"},
      {"repo_status",
       tavrin("repo_status", path),
       {git({"status", "--porcelain=v2", "--branch"})},
       "git status --porcelain=v2 --branch",
       "at most 1.0x"},
      {"working_changes",
       tavrin("working_changes", path),
       {git({"status", "--porcelain=v2"}), git({"diff", "--cached", "--numstat"})},
       "git status --porcelain=v2 + git diff --cached --numstat",
       "at most 1.0x"},
      {"open_repository",
       tavrin("open_repository", path),
       {git({"for-each-ref"})},
       "git for-each-ref (for scale only)",
       "under 80 ms"},
  };
  // Once each, untimed: the data folder's files exist and every answer is an answer.
  for (const auto& p : pairs) {
    Run r = run(p.ours, true);
    if (r.status != 0) {
      std::fprintf(stderr, "%s failed (%d)\n", p.name.c_str(), r.status);
      return 1;
    }
  }
  for (const auto& p : pairs) {
    std::vector<double> t_ours, t_git;
    long rss_ours = 0, rss_git = 0;
    for (int r = 0; r < rounds; ++r) {
      Run a = run(p.ours, false);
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
    std::printf("%-16s median %7.1f ms  peak %7ld KiB | %s median %7.1f ms  peak %7ld KiB | ratio %.2fx (goal: %s)\n",
                p.name.c_str(), mo * 1000, rss_ours, p.theirs_name.c_str(), mg * 1000, rss_git, mo / mg,
                p.goal.c_str());
  }
  return 0;
}
