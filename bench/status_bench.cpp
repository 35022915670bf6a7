// "repo_status" against `git status --porcelain=v2` on the same working tree,
// as whole processes side by side.
//
//   bench_status --repo DIR --cmd TAVRIN_CMD --data-dir DIR [--rounds N]
//
// First checks that the status is exactly what git sees (the changed-file
// count, the branch, the one worktree with its own count), then runs both
// programs alternately and prints median wall times, peak memory and the
// ratios. Exit status 1 when the check fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/process.hpp"

using bench::median;
using bench::run;
using bench::Run;

namespace {

// Git ends its output with a newline and the JSON value has none, so the branch would never
// compare equal untrimmed. Every trailing CR and LF goes: "main\r\n" becomes "main", and an empty
// string stays empty.
std::string trim_nl(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Runs each command once with its output captured and compares the two. A command that fails or an
// unreadable answer ends the check at once; mismatched values are all reported before it returns
// false.
bool check(const std::string& repo, const std::vector<std::string>& ours, const std::vector<std::string>& theirs) {
  Run a = run(ours, true);
  if (a.status != 0) {
    std::fprintf(stderr, "repo_status failed (%d): %s\n", a.status, a.out.c_str());
    return false;
  }
  Run g = run(theirs, true);
  if (g.status != 0) {
    std::fprintf(stderr, "git status failed (%d)\n", g.status);
    return false;
  }
  size_t git_count = 0;
  // Porcelain v2 without --branch prints one line per entry and no branch headers, so newlines
  // count entries: "1 ... a\n? b\n" gives 2, and a clean tree gives 0.
  for (size_t p = 0; (p = g.out.find('\n', p)) != std::string::npos; ++p) ++git_count;
  // On a detached HEAD this git command prints no branch name, so the comparison is then with an
  // empty string.
  std::string branch = trim_nl(run({"git", "-C", repo, "symbolic-ref", "--short", "HEAD"}, true).out);

  // The last argument turns exceptions off; bad JSON comes back as a discarded value, tested next.
  auto j = nlohmann::json::parse(a.out, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    std::fprintf(stderr, "repo_status answered no status: %s\n", a.out.c_str());
    return false;
  }
  bool ok = true;
  auto expect = [&](bool cond, const char* what) {
    if (!cond) {
      std::fprintf(stderr, "check failed: %s\nanswer: %s\n", what, a.out.c_str());
      ok = false;
    }
  };
  expect(j["changed_files"] == git_count, "changed_files equals git's entry count");
  expect(j["current_branch"] == branch, "current_branch equals git's branch");
  expect(j["worktrees"].is_array() && j["worktrees"].size() == 1, "one worktree");
  // Indexing the first worktree relies on the array and size test above having passed.
  if (ok) {
    expect(j["worktrees"][0]["is_current"] == true, "the worktree is current");
    expect(j["worktrees"][0]["changed_files"] == git_count, "the worktree's own count equals git's");
  }
  if (ok) std::printf("check: status matches git (%zu changed files, branch %s)\n", git_count, branch.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string repo, cmd, data_dir;
  int rounds = 10;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Steps i past the value so the loop does not read it as an option. An option at the very end
    // yields "", which the emptiness test below rejects for the three required ones and which
    // becomes 1 for --rounds.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--repo")
      repo = next();
    else if (a == "--cmd")
      cmd = next();
    else if (a == "--data-dir")
      data_dir = next();
    else if (a == "--rounds")
      rounds = std::max(1, std::atoi(next().c_str()));
    else {
      std::fprintf(stderr, "usage: %s --repo DIR --cmd TAVRIN_CMD --data-dir DIR [--rounds N]\n", argv[0]);
      return 2;
    }
  }
  if (repo.empty() || cmd.empty() || data_dir.empty()) {
    std::fprintf(stderr, "usage: %s --repo DIR --cmd TAVRIN_CMD --data-dir DIR [--rounds N]\n", argv[0]);
    return 2;
  }
  std::string args = nlohmann::json{{"path", repo}}.dump();
  std::vector<std::string> ours = {cmd, "--data-dir", data_dir, "repo_status", args};
  std::vector<std::string> theirs = {"git", "-C", repo, "status", "--porcelain=v2"};
  // Timing a wrong answer would mean nothing, so the comparison comes first. It also runs both
  // programs once, which warms the file cache before the first timed round.
  if (!check(repo, ours, theirs)) return 1;

  std::vector<double> t_ours, t_git;
  long rss_ours = 0, rss_git = 0;
  // Alternating the programs spreads any drift in machine load over both. Output is discarded
  // here, so reading it is no part of the time.
  for (int r = 0; r < rounds; ++r) {
    Run a = run(ours, false);
    Run g = run(theirs, false);
    if (a.status != 0 || g.status != 0) {
      std::fprintf(stderr, "a run failed (repo_status %d, git %d)\n", a.status, g.status);
      return 1;
    }
    // Reached only when both runs succeeded, so the two lists stay the same length, and with at
    // least one round neither is empty.
    t_ours.push_back(a.seconds);
    t_git.push_back(g.seconds);
    rss_ours = std::max(rss_ours, a.max_rss_kib);
    rss_git = std::max(rss_git, g.max_rss_kib);
  }
  double mo = median(t_ours), mg = median(t_git);
  std::printf("repo_status            median %8.1f ms  peak %7ld KiB\n", mo * 1000, rss_ours);
  std::printf("git status --porcelain=v2 median %5.1f ms  peak %7ld KiB\n", mg * 1000, rss_git);
  // Below 1 means less time than git: 12 ms against 10 ms prints 1.20x. Time compares medians,
  // memory the highest peak of any round.
  std::printf("ratio (time)   %.2fx  (goal: at most 1.0x)\n", mo / mg);
  std::printf("ratio (memory) %.2fx  (goal: at most 1.0x)\n",
              static_cast<double>(rss_ours) / static_cast<double>(rss_git));
  return 0;
}
