#pragma once
// A long history for fast-import with skewed clocks, and what its commits
// reach, worked out from git's parent lists: an oracle that owes nothing to
// any walk's order.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/support.hpp"

namespace support {

// A history shaped like a long-lived project: a main line, topics that fork
// from it, grow and are merged back, and now and then a commit made on a
// machine whose clock ran a day (or, once, two years) behind: older than its
// parent.
inline std::string skewed_history(size_t commits, size_t topics) {
  constexpr int64_t kStart = 1600000000;
  constexpr int64_t kOneDay = 86400;
  uint64_t seed = 20240501;
  auto rnd = [&](uint64_t n) {
    seed = seed * 48271 % 2147483647;
    return seed % n;
  };
  std::string out;
  int64_t time = kStart;
  size_t mark = 0, main = 0;
  std::vector<size_t> tip(topics, 0), len(topics, 0);
  auto commit = [&](const std::string& ref, size_t from, size_t merge) {
    ++mark;
    time += 30 + int64_t(rnd(600));
    int64_t when = mark % 97 == 0 ? time - kOneDay : time;
    if (mark == commits / 2) when = time - 2 * 365 * kOneDay;
    const std::string msg = "c" + std::to_string(mark);
    out += "commit " + ref + "\nmark :" + std::to_string(mark) + "\n";
    out += "committer Cy <cy@example.com> " + std::to_string(when) + " +0000\n";
    out += "data " + std::to_string(msg.size()) + "\n" + msg + "\n";
    if (from) out += "from :" + std::to_string(from) + "\n";
    if (merge) out += "merge :" + std::to_string(merge) + "\n";
    out += "\n";
    return mark;
  };
  main = commit("refs/heads/main", 0, 0);
  while (mark < commits) {
    const uint64_t r = rnd(100);
    const size_t b = size_t(rnd(topics));
    if (r < 30) {
      main = commit("refs/heads/main", main, 0);
    } else if (r < 92) {
      tip[b] = commit("refs/heads/topic-" + std::to_string(b), tip[b] ? tip[b] : main, 0);
      ++len[b];
    } else if (tip[b] && len[b] >= 3) {
      main = commit("refs/heads/main", main, tip[b]);
      len[b] = 0;
      tip[b] = 0;
    }
    // The server's main lags a little behind.
    if (mark % 500 == 0) out += "reset refs/remotes/origin/main\nfrom :" + std::to_string(main) + "\n\n";
  }
  for (size_t b = 0; b < topics; ++b)
    out += "reset refs/heads/topic-" + std::to_string(b) + "\nfrom :" + std::to_string(tip[b] ? tip[b] : main) + "\n\n";
  return out;
}

// Every commit's parents from the lines of `git rev-list --parents`.
inline std::map<std::string, std::vector<std::string>> parent_map(const std::string& text) {
  std::map<std::string, std::vector<std::string>> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::vector<std::string> words;
    for (size_t w = at; w < nl;) {
      size_t sp = text.find(' ', w);
      if (sp == std::string::npos || sp > nl) sp = nl;
      words.push_back(text.substr(w, sp - w));
      w = sp + 1;
    }
    if (!words.empty()) out[words[0]] = std::vector<std::string>(words.begin() + 1, words.end());
    at = nl + 1;
  }
  return out;
}

// The commits `from` are or reach.
inline std::set<std::string> reach_of(const std::map<std::string, std::vector<std::string>>& parents,
                                      const std::vector<std::string>& from) {
  std::set<std::string> seen(from.begin(), from.end());
  std::vector<std::string> stack(from.begin(), from.end());
  while (!stack.empty()) {
    const std::string c = stack.back();
    stack.pop_back();
    for (const auto& p : parents.at(c))
      if (seen.insert(p).second) stack.push_back(p);
  }
  return seen;
}

// A new repository at `dir` holding skewed_history(commits, topics).
inline void import_skewed_history(const std::filesystem::path& dir, size_t commits, size_t topics) {
  std::filesystem::create_directories(dir);
  git_ok(dir, {"init", "-q", "-b", "main"});
  RunOptions o;
  o.extra_env = git_env();
  o.input = skewed_history(commits, topics);
  if (auto r = run({"git", "-C", dir.string(), "fast-import", "--quiet"}, o); r.status != 0)
    throw std::runtime_error("git fast-import failed: " + r.err);
}

}  // namespace support
