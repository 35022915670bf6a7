#pragma once
// Whole-process timing shared by the benchmark drivers, on the tests' process runner.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace bench {

using Run = support::RunResult;

// Runs argv with stdout captured (or thrown away) and stderr kept; measures
// wall time and the child's peak resident memory.
inline Run run(const std::vector<std::string>& argv, bool capture) {
  support::RunOptions o;
  o.stdin_from = support::Stream::inherit;
  o.stdout_to = capture ? support::Stream::pipe : support::Stream::null;
  o.stderr_to = support::Stream::inherit;
  auto child = support::Child::start(argv, o);
  if (!child) {
    std::fprintf(stderr, "cannot start %s: %s\n", argv.at(0).c_str(), child.error().c_str());
    return {};
  }
  return child->finish();
}

// The same with standard output read, also timing its first line (the
// answer): the driver may go on after it with work it left in the background.
struct Answered {
  Run run;
  double answered = 0;  // seconds from the start to the answer's line
};
inline Answered run_answered(const std::vector<std::string>& argv) {
  support::RunOptions o;
  o.stdin_from = support::Stream::inherit;
  o.stdout_to = support::Stream::pipe;
  o.stderr_to = support::Stream::inherit;
  const auto t0 = std::chrono::steady_clock::now();
  auto child = support::Child::start(argv, o);
  if (!child) {
    std::fprintf(stderr, "cannot start %s: %s\n", argv.at(0).c_str(), child.error().c_str());
    return {};
  }
  auto line = child->read_line(120'000);
  Answered a;
  a.answered = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  a.run = child->finish();
  if (!line) a.run.status = -1;
  return a;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace bench
