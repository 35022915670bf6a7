#pragma once
// The history view: one page of commits reachable from every local branch,
// remote-tracking branch and tag, newest first in topological order, with
// reference labels and lanes; or a flat page of commits matching a filter.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/history/lanes.hpp"
#include "util/json/json.hpp"

namespace git {

// Read from JSON (an object, or the array [author, since, until]); never written.
struct LogFilter {
  std::optional<std::string> author;
  std::optional<int64_t> since;  // author time at or after, seconds since the epoch
  std::optional<int64_t> until;  // author time at or before

  // The author text trimmed and lower-cased; none when that leaves nothing.
  std::optional<std::string> needle() const;
  bool empty() const;
};

[[nodiscard]] json::Result<LogFilter> read_log_filter(const json::Node& n);

enum class RefKind { local, remote, tag };

struct RefLabel {
  std::string name;  // the full name without its first two components
  RefKind kind;

  bool operator==(const RefLabel&) const = default;
};

std::string_view kind_text(RefKind kind);
// Local before remote before tag; within a kind by name, byte by byte.
bool label_before(const RefLabel& a, const RefLabel& b);
json::Json to_json(const RefLabel& label);

struct CommitRow {
  std::string id;
  std::string short_id;
  std::string summary;
  std::string author;
  int64_t time = 0;  // author time, seconds since the epoch
  std::vector<std::string> parents;
  std::vector<RefLabel> refs;
  size_t lane = 0;
  std::vector<size_t> incoming;
  std::vector<size_t> outgoing;
  std::vector<size_t> through;
};
json::Json to_json(const CommitRow& row);

struct CommitLog {
  std::vector<CommitRow> rows;
  size_t lane_count = 0;
  bool has_more = false;
};
json::Json to_json(const CommitLog& log);

[[nodiscard]] std::expected<CommitLog, std::string> commit_log(std::string_view path, size_t skip, size_t limit,
                                                               const LogFilter& filter);

// Which walk gives the graph log's rows. `automatic`: the walk of log_walk.hpp
// over a commit-graph (git's, else the one Tavrin keeps), or the Git library's
// own walk where that could answer differently or no graph exists. `library`
// always takes the Git library's walk; `ours` takes log_walk.hpp's even with no
// graph at all (reading every commit object, one after another). `read_all` is
// what commit_log does: `automatic`, except that with no graph at all the
// commits are read on several threads (commit_read.hpp) and walked by
// log_walk.hpp's walk, and the graph Tavrin keeps is written from what was read.
enum class LogWalk { automatic, library, ours, read_all };

struct LogWalkReport {
  bool incremental = false;  // the rows came from log_walk.hpp's walk
  std::string graph;         // "git", "kept" or "none": whose commit-graph that walk read
  bool ordered = false;      // with the commit order kept for that graph
  size_t from_graph = 0;     // commits read from the graph
  size_t from_objects = 0;   // commits read from their objects
  bool read_ahead = false;   // those came from the reads on several threads
  std::string fell_back;     // why the Git library's walk was taken, when it was
};

// commit_log with the walk chosen and reported; for tests and the benchmark.
[[nodiscard]] std::expected<CommitLog, std::string> commit_log_with(std::string_view path, size_t skip, size_t limit,
                                                                    const LogFilter& filter, LogWalk walk,
                                                                    LogWalkReport* report = nullptr);

}  // namespace git
