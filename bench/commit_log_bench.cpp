// The history view against git, as whole processes side by side, and the lane
// layout alone over a million synthetic rows.
//
//   bench_commit_log page --repo DIR --cmd TAVRIN_CMD [--rounds N] [--limit N]
//   bench_commit_log lanes [--rows N] [--rounds N]
//
// "page" first checks that the page holds exactly the commits git lists in
// date order (the same rule: parents after all their children, otherwise newest
// first), then times both programs alternately and prints medians, peak
// memory and the ratios. Exit status 1 when the check fails.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "git/lanes.hpp"
#include "util/json.hpp"

#include "process.hpp"

using bench::median;
using bench::run;
using bench::Run;

namespace {

std::map<std::string, std::string> options(int argc, char** argv, int from) {
  std::map<std::string, std::string> o;
  for (int i = from; i + 1 < argc; i += 2) o[argv[i]] = argv[i + 1];
  return o;
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t nl = s.find('\n', pos);
    if (nl == std::string::npos) nl = s.size();
    if (nl > pos) out.push_back(s.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

int page(const std::map<std::string, std::string>& o) {
  if (!o.count("--repo") || !o.count("--cmd")) {
    std::fprintf(stderr, "page needs --repo DIR and --cmd PATH\n");
    return 2;
  }
  const std::string repo = o.at("--repo");
  const std::string cmd = o.at("--cmd");
  const int rounds = o.count("--rounds") ? std::stoi(o.at("--rounds")) : 10;
  const std::string limit = o.count("--limit") ? o.at("--limit") : "200";
  const std::string data = o.count("--data-dir") ? o.at("--data-dir") : "/tmp/tavrin-bench-data";

  json::Json args = {{"path", repo}, {"skip", 0}, {"limit", std::stoul(limit)}};
  const std::vector<std::string> ours = {cmd, "--data-dir", data, "commit_log", json::compact(args)};
  const std::vector<std::string> theirs = {"git", "-C", repo, "log", "--topo-order", "--branches", "--remotes",
                                           "--tags", "-n", limit, "--format=%H %P %an %at %s"};

  // The same rows as git's date order, before anything is timed.
  Run answer = run(ours, true);
  if (answer.status != 0) {
    std::fprintf(stderr, "%s failed: %s\n", cmd.c_str(), answer.out.c_str());
    return 1;
  }
  auto parsed = json::Json::parse(answer.out, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("rows")) {
    std::fprintf(stderr, "unexpected answer: %.200s\n", answer.out.c_str());
    return 1;
  }
  std::vector<std::string> got;
  for (const auto& row : parsed["rows"]) got.push_back(row["id"].get<std::string>());
  Run oracle = run({"git", "-C", repo, "rev-list", "--date-order", "--branches", "--remotes", "--tags", "-n", limit},
                   true);
  if (oracle.status != 0 || lines(oracle.out) != got) {
    std::fprintf(stderr, "the page differs from git's date order (%zu rows against %zu)\n", got.size(),
                 lines(oracle.out).size());
    return 1;
  }
  std::printf("first page: %zu rows, lane_count %s, has_more %s; same commits as git rev-list --date-order\n",
              got.size(), parsed["lane_count"].dump().c_str(), parsed["has_more"].dump().c_str());

  run(ours, false);  // warm the page cache for both
  run(theirs, false);
  std::vector<double> t_ours, t_git;
  long rss_ours = 0, rss_git = 0;
  for (int i = 0; i < rounds; ++i) {
    Run a = run(ours, false);
    Run b = run(theirs, false);
    if (a.status != 0 || b.status != 0) {
      std::fprintf(stderr, "a timed run failed (%d, %d)\n", a.status, b.status);
      return 1;
    }
    t_ours.push_back(a.seconds);
    t_git.push_back(b.seconds);
    rss_ours = std::max(rss_ours, a.max_rss_kib);
    rss_git = std::max(rss_git, b.max_rss_kib);
  }
  const double mo = median(t_ours), mg = median(t_git);
  std::printf("%-28s median %8.1f ms   peak memory %8.1f MiB\n", "tavrin commit_log", mo * 1e3, static_cast<double>(rss_ours) / 1024.0);
  std::printf("%-28s median %8.1f ms   peak memory %8.1f MiB\n", "git log --topo-order", mg * 1e3, static_cast<double>(rss_git) / 1024.0);
  const double time_ratio = mo / mg;
  const double mem_ratio = static_cast<double>(rss_ours) / static_cast<double>(rss_git);
  std::printf("time ratio   %.2fx  (goal at most 1.5x: %s)\n", time_ratio, time_ratio <= 1.5 ? "met" : "missed");
  std::printf("memory ratio %.2fx  (goal at most 2x: %s)\n", mem_ratio, mem_ratio <= 2.0 ? "met" : "missed");
  return 0;
}

uint32_t seed = 20240501;
uint32_t rnd(uint32_t n) {
  seed = static_cast<uint32_t>((static_cast<uint64_t>(seed) * 48271u) % 2147483647u);
  return seed % n;
}

git_oid synthetic_id(uint64_t n) {
  git_oid id;
  std::memset(&id, 0, sizeof id);
  std::memcpy(id.id, &n, sizeof n);
  id.id[19] = 0x5a;
  return id;
}

// The same shape as the generated history: a main line and 50 topics that fork,
// grow and are merged back; built oldest first, then reversed into walk order.
std::vector<git::LaneRow> synthetic_rows(size_t count) {
  const uint32_t topics = 50;
  std::vector<git::LaneRow> rows;
  rows.reserve(count);
  std::vector<uint64_t> tip(topics, 0), len(topics, 0);
  uint64_t main = 0, next = 0;
  auto add = [&](uint64_t first, uint64_t second) {
    git::LaneRow r{synthetic_id(++next), {}};
    if (first) r.parents.push_back(synthetic_id(first));
    if (second) r.parents.push_back(synthetic_id(second));
    rows.push_back(std::move(r));
    return next;
  };
  main = add(0, 0);
  while (rows.size() < count) {
    uint32_t r = rnd(100), b = rnd(topics);
    if (r < 30) {
      main = add(main, 0);
    } else if (r < 92) {
      tip[b] = add(tip[b] ? tip[b] : main, 0);
      ++len[b];
    } else if (tip[b] && len[b] >= 3) {
      main = add(main, tip[b]);
      len[b] = 0;
      tip[b] = 0;
    }
  }
  std::reverse(rows.begin(), rows.end());
  return rows;
}

int lanes(const std::map<std::string, std::string>& o) {
  const size_t count = o.count("--rows") ? std::stoul(o.at("--rows")) : 1000000;
  const int rounds = o.count("--rounds") ? std::stoi(o.at("--rounds")) : 5;
  auto rows = synthetic_rows(count);
  std::vector<double> times;
  size_t lane_count = 0, widest = 0;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto slots = git::layout_lanes(rows);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    lane_count = git::lane_count(slots);
    widest = 0;
    for (const auto& s : slots) widest = std::max(widest, s.through.size());
  }
  const double m = median(times);
  std::printf("layout_lanes over %zu rows: median %.1f ms, best %.1f ms (%zu lanes, at most %zu passing a row)\n", count,
              m * 1e3, *std::min_element(times.begin(), times.end()) * 1e3, lane_count, widest);
  if (count == 1000000) std::printf("goal under 500 ms: %s\n", m < 0.5 ? "met" : "missed");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s page --repo DIR --cmd PATH [--rounds N] | lanes [--rows N]\n", argv[0]);
    return 2;
  }
  const std::string what = argv[1];
  auto o = options(argc, argv, 2);
  if (what == "page") return page(o);
  if (what == "lanes") return lanes(o);
  std::fprintf(stderr, "unknown benchmark %s\n", what.c_str());
  return 2;
}
