// The history view against git, as whole processes side by side, and the lane
// layout alone over a million synthetic rows.
//
//   bench_commit_log page --repo DIR --cmd TAVRIN_CMD [--data-dir DIR] [--skip N] [--limit N]
//                         [--rounds N] [--fresh-data 1] [--today LOG_PAGE_CMD] [--label L --record FILE]
//   bench_commit_log prepare --repo DIR --data-dir DIR
//   bench_commit_log lanes [--rows N] [--rounds N]
//
// "page" first checks that the page is exactly the one the Git library's own
// walk gives (--today: the stand-in driver with --library-walk, the commit
// log as it was before it walked the history itself), then times the programs
// alternately and prints medians, peak memory and the ratios. Exit status 1
// when the check fails. "prepare" reads the repository once in-process and
// waits for the background work that follows (the graph Tavrin keeps, the
// commit order), as a running application would have done.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "git/history/commit_graph.hpp"
#include "git/history/commit_log.hpp"
#include "git/history/kept_graph.hpp"
#include "git/history/lanes.hpp"
#include "util/json/json.hpp"

#include "bench/process.hpp"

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
  const std::string skip = o.count("--skip") ? o.at("--skip") : "0";
  const std::string data = o.count("--data-dir") ? o.at("--data-dir") : "/tmp/tavrin-bench-data";
  // A fresh data folder before every run of ours: the first request, before any graph is kept.
  const bool fresh = o.count("--fresh-data") && o.at("--fresh-data") == "1";
  const std::string today = o.count("--today") ? o.at("--today") : "";
  // Also time the stand-in driver with the log as it is and as it was, so the
  // two differ only in the walk.
  const bool time_today = !today.empty() && o.count("--time-today") && o.at("--time-today") == "1";
  const std::string label = o.count("--label") ? o.at("--label") : "";
  const std::string record = o.count("--record") ? o.at("--record") : "";

  json::Json args = {{"path", repo}, {"skip", std::stoul(skip)}, {"limit", std::stoul(limit)}};
  const std::vector<std::string> ours = {cmd, "--data-dir", data, "commit_log", json::compact(args)};
  const std::vector<std::string> before = {today,        "--library-walk",   "--data-dir", data + "-before",
                                           "commit_log", json::compact(args)};
  const std::vector<std::string> now = {today, "commit_log", json::compact(args)};
  const std::vector<std::string> theirs = {"git",
                                           "-C",
                                           repo,
                                           "log",
                                           "--topo-order",
                                           "--branches",
                                           "--remotes",
                                           "--tags",
                                           "--skip",
                                           skip,
                                           "-n",
                                           limit,
                                           "--format=%H %P %an %at %s"};
  auto clear = [&] {
    if (fresh) std::filesystem::remove_all(std::filesystem::path(data) / "git" / "commit-graphs");
  };

  // The same rows as the Git library's own walk (what the log showed before), before anything is timed.
  clear();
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
  if (!today.empty()) {
    Run reference = run(before, true);
    if (reference.status != 0 || reference.out != answer.out) {
      std::fprintf(stderr, "the page differs from the Git library's walk (%zu bytes against %zu)\n", answer.out.size(),
                   reference.out.size());
      return 1;
    }
  }
  Run oracle = run(
      {"git", "-C", repo, "rev-list", "--date-order", "--branches", "--remotes", "--tags", "--skip", skip, "-n", limit},
      true);
  std::printf("page (skip %s, limit %s): %zu rows, lane_count %s, has_more %s; %s; %s git rev-list --date-order\n",
              skip.c_str(), limit.c_str(), got.size(), parsed["lane_count"].dump().c_str(),
              parsed["has_more"].dump().c_str(),
              today.empty() ? "not compared with the library's walk" : "equal to the Git library's walk",
              oracle.status == 0 && lines(oracle.out) == got ? "same commits as" : "other commits than");

  clear();
  run(ours, false);  // warm the page cache for all
  run(theirs, false);
  if (time_today) run(before, false);
  std::vector<double> t_ours, t_git, t_today, t_now;
  long rss_ours = 0, rss_git = 0, rss_today = 0;
  for (int i = 0; i < rounds; ++i) {
    clear();
    Run a = run(ours, false);
    Run b = run(theirs, false);
    Run c = time_today ? run(before, false) : Run{.status = 0};
    Run d = time_today ? run(now, false) : Run{.status = 0};
    if (a.status != 0 || b.status != 0 || c.status != 0 || d.status != 0) {
      std::fprintf(stderr, "a timed run failed (%d, %d, %d, %d)\n", a.status, b.status, c.status, d.status);
      return 1;
    }
    t_ours.push_back(a.seconds);
    t_git.push_back(b.seconds);
    t_today.push_back(c.seconds);
    t_now.push_back(d.seconds);
    rss_ours = std::max(rss_ours, a.max_rss_kib);
    rss_git = std::max(rss_git, b.max_rss_kib);
    rss_today = std::max(rss_today, c.max_rss_kib);
  }
  const double mo = median(t_ours), mg = median(t_git), mt = median(t_today), mn = median(t_now);
  std::printf("  %-34s median %8.1f ms   peak memory %7.1f MiB\n", "tavrin commit_log", mo * 1e3,
              static_cast<double>(rss_ours) / 1024.0);
  std::printf("  %-34s median %8.1f ms   peak memory %7.1f MiB\n", "git log --topo-order", mg * 1e3,
              static_cast<double>(rss_git) / 1024.0);
  if (time_today) {
    std::printf("  %-34s median %8.1f ms   peak memory %7.1f MiB\n", "stand-in driver, the log before", mt * 1e3,
                static_cast<double>(rss_today) / 1024.0);
    std::printf("  %-34s median %8.1f ms\n", "stand-in driver, the log now", mn * 1e3);
  }
  std::printf("  time ratio to git %.2fx, memory ratio to git %.2fx", mo / mg,
              static_cast<double>(rss_ours) / static_cast<double>(rss_git));
  if (time_today) std::printf(", now against before %.2fx", mn / mt);
  std::printf("  (%d rounds)\n", rounds);
  if (!record.empty()) {
    if (FILE* f = std::fopen(record.c_str(), "a")) {
      std::fprintf(f, "%s %s %.3f %.3f %.3f %.3f\n", label.empty() ? "-" : label.c_str(), skip.c_str(), mo * 1e3,
                   mg * 1e3, mt * 1e3, mn * 1e3);
      std::fclose(f);
    }
  }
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
  std::printf("layout_lanes over %zu rows: median %.1f ms, best %.1f ms (%zu lanes, at most %zu passing a row)\n",
              count, m * 1e3, *std::min_element(times.begin(), times.end()) * 1e3, lane_count, widest);
  if (count == 1000000) std::printf("goal under 500 ms: %s\n", m < 0.5 ? "met" : "missed");
  return 0;
}

// What Tavrin leaves in its data folder after reading the repository once and
// letting the background work finish: its own commit-graph when the repository
// has none, and the commit order of whichever graph the log reads.
int prepare(const std::map<std::string, std::string>& o) {
  if (!o.count("--repo") || !o.count("--data-dir")) {
    std::fprintf(stderr, "prepare needs --repo DIR and --data-dir DIR\n");
    return 2;
  }
  git_libgit2_init();
  git::set_commit_graph_cache(std::filesystem::path(o.at("--data-dir")) / "git" / "commit-graphs");
  for (int round = 0; round < 2; ++round) {
    git::LogWalkReport report;
    auto log = git::commit_log_with(o.at("--repo"), 0, 1, git::LogFilter{}, git::LogWalk::automatic, &report);
    if (!log) {
      std::fprintf(stderr, "commit_log failed: %s\n", log.error().c_str());
      return 1;
    }
    git::wait_for_kept_graphs();
    if (round == 1)
      std::printf("prepared: graph %s, commit order %s\n", report.graph.empty() ? "none" : report.graph.c_str(),
                  report.ordered ? "kept" : "none");
  }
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
  if (what == "prepare") return prepare(o);
  std::fprintf(stderr, "unknown benchmark %s\n", what.c_str());
  return 2;
}
