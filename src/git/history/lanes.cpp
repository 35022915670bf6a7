#include "git/history/lanes.hpp"

#include <algorithm>
#include <cstring>

namespace git {

namespace {

bool same(const git_oid& a, const git_oid& b) { return std::memcmp(a.id, b.id, sizeof a.id) == 0; }

bool waits_for(const std::optional<git_oid>& lane, const git_oid& id) { return lane && same(*lane, id); }

// The lowest free lane, or a new one at the end.
size_t free_lane(LaneTable& table) {
  for (size_t i = 0; i < table.size(); ++i)
    if (!table[i]) return i;
  table.emplace_back();
  return table.size() - 1;
}

}  // namespace

std::vector<size_t> lanes_awaiting(const LaneTable& table, const git_oid& id) {
  std::vector<size_t> out;
  for (size_t i = 0; i < table.size(); ++i)
    if (waits_for(table[i], id)) out.push_back(i);
  return out;
}

std::vector<LaneSlot> layout_lanes(const std::vector<LaneRow>& rows) {
  std::vector<LaneSlot> slots(rows.size());
  LaneTable table;
  size_t waiting = 0;  // lanes of the table that wait for a commit
  for (size_t r = 0; r < rows.size(); ++r) {
    const LaneRow& row = rows[r];
    LaneSlot& slot = slots[r];
    // One pass gives both lists: the lanes waiting for this commit (what
    // lanes_awaiting returns) and every other waiting lane. Sized once: a row
    // can pass dozens of lanes, and regrowing would dominate the layout.
    slot.through.reserve(waiting);
    for (size_t i = 0; i < table.size(); ++i) {
      if (!table[i]) continue;
      if (same(*table[i], row.id))
        slot.incoming.push_back(i);
      else
        slot.through.push_back(i);
    }
    slot.lane = slot.incoming.empty() ? free_lane(table) : slot.incoming.front();
    for (size_t i : slot.incoming) table[i].reset();
    waiting -= slot.incoming.size();

    slot.outgoing.reserve(row.parents.size());
    for (size_t j = 0; j < row.parents.size(); ++j) {
      const git_oid& parent = row.parents[j];
      size_t taken = table.size();
      for (size_t i = 0; i < table.size(); ++i)
        if (waits_for(table[i], parent)) {
          taken = i;
          break;
        }
      if (taken == table.size()) taken = j == 0 ? slot.lane : free_lane(table);
      if (!table[taken]) ++waiting;
      table[taken] = parent;
      if (std::find(slot.outgoing.begin(), slot.outgoing.end(), taken) == slot.outgoing.end())
        slot.outgoing.push_back(taken);
    }
  }
  return slots;
}

size_t lane_count(const std::vector<LaneSlot>& slots) {
  size_t count = 0;
  auto see = [&](size_t lane) { count = std::max(count, lane + 1); };
  for (const auto& s : slots) {
    see(s.lane);
    for (size_t l : s.incoming) see(l);
    for (size_t l : s.outgoing) see(l);
    for (size_t l : s.through) see(l);
  }
  return count;
}

}  // namespace git
