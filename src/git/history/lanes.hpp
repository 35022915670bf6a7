#pragma once
// Lane layout of the history graph: one lane record per walked commit, computed
// from commit ids alone.
#include <git2.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace git {

// A commit in walk order (newest first) with its parents, first parent first.
struct LaneRow {
  git_oid id;
  std::vector<git_oid> parents;
};

struct LaneSlot {
  std::vector<size_t> incoming;  // lanes that waited for this commit, ascending
  std::vector<size_t> outgoing;  // lanes that wait for the parents, in parent order
  std::vector<size_t> through;   // lanes waiting for other commits, ascending
  size_t lane = 0;

  bool operator==(const LaneSlot&) const = default;
};

// Each lane is free (empty) or waits for exactly one commit; lanes are never removed.
using LaneTable = std::vector<std::optional<git_oid>>;

std::vector<size_t> lanes_awaiting(const LaneTable& table, const git_oid& id);

std::vector<LaneSlot> layout_lanes(const std::vector<LaneRow>& rows);

// One more than the highest lane index any slot uses; 0 for no slots.
size_t lane_count(const std::vector<LaneSlot>& slots);

}  // namespace git
