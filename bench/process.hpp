#pragma once
// Whole-process timing shared by the benchmark drivers, on the tests' process runner.
#include <algorithm>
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

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace bench
