// Lane layout over synthetic commit ids: every expected slot is worked out by
// hand from the layout rules, row by row.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "git/history/lanes.hpp"

namespace {

git_oid oid(const std::string& name) {
  git_oid id;
  std::memset(&id, 0, sizeof id);
  std::memcpy(id.id, name.data(), std::min(name.size(), sizeof id.id));
  return id;
}

struct In {
  std::string id;
  std::vector<std::string> parents;
};

struct Want {
  size_t lane;
  std::vector<size_t> incoming, outgoing, through;
};

struct Case {
  std::string name;
  std::vector<In> rows;
  std::vector<Want> slots;
  size_t lane_count;
};

std::vector<git::LaneRow> rows_of(const std::vector<In>& in) {
  std::vector<git::LaneRow> rows;
  for (const auto& r : in) {
    git::LaneRow row{oid(r.id), {}};
    for (const auto& p : r.parents) row.parents.push_back(oid(p));
    rows.push_back(row);
  }
  return rows;
}

std::string show(const std::vector<size_t>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
  return s + "]";
}

std::vector<In> linear(size_t n) {
  std::vector<In> rows;
  for (size_t i = 0; i < n; ++i) {
    In r{"c" + std::to_string(i), {}};
    if (i + 1 < n) r.parents.push_back("c" + std::to_string(i + 1));
    rows.push_back(r);
  }
  return rows;
}

std::vector<Want> linear_slots(size_t n) {
  std::vector<Want> slots;
  for (size_t i = 0; i < n; ++i) {
    Want w{0, {}, {}, {}};
    if (i > 0) w.incoming = {0};
    if (i + 1 < n) w.outgoing = {0};
    slots.push_back(w);
  }
  return slots;
}

}  // namespace

TEST(Lanes, LayoutTable) {
  const std::vector<Case> cases = {
      {"worked example",
       {{"M", {"D", "F"}}, {"G", {"F"}}, {"D", {"C"}}, {"F", {"C"}}, {"H", {"C"}}, {"C", {}}},
       {{0, {}, {0, 1}, {}},
        {2, {}, {1}, {0, 1}},
        {0, {0}, {0}, {1}},
        {1, {1}, {0}, {0}},
        {1, {}, {0}, {0}},
        {0, {0}, {}, {}}},
       3},
      {"no rows", {}, {}, 0},
      {"single root", {{"A", {}}}, {{0, {}, {}, {}}}, 1},
      {"linear history", linear(5), linear_slots(5), 1},
      // A and B keep lanes 0 and 1 busy, so tip T appends lane 2; after A's parent
      // X arrives lane 0 is free and tip U takes it rather than a new lane.
      {"tip takes a new lane only when none is free",
       {{"A", {"X"}}, {"B", {"Y"}}, {"T", {"Y"}}, {"X", {}}, {"U", {"Y"}}},
       {{0, {}, {0}, {}}, {1, {}, {1}, {0}}, {2, {}, {1}, {0, 1}}, {0, {0}, {}, {1}}, {0, {}, {1}, {1}}},
       3},
      // The merge sits on lane 1 and its second parent already waits on lane 0.
      {"merge outgoing in parent order",
       {{"T", {"P"}}, {"M", {"Q", "P"}}},
       {{0, {}, {0}, {}}, {1, {}, {1, 0}, {0}}},
       2},
      {"same parent twice", {{"C", {"P", "P"}}}, {{0, {}, {0}, {}}}, 1},
      {"octopus with no free lane", {{"O", {"P1", "P2", "P3"}}}, {{0, {}, {0, 1, 2}, {}}}, 3},
      // A further parent reuses the lane the row's own commit just freed: the
      // first parent joins lane 0, the second takes lane 1.
      {"second parent takes the freed own lane",
       {{"T", {"P"}}, {"M", {"P", "Q"}}},
       {{0, {}, {0}, {}}, {1, {}, {0, 1}, {0}}},
       2},
      // Parents outside the rows keep their lanes busy to the end.
      {"parents never walked",
       {{"A", {"Z"}}, {"B", {"Y"}}, {"C", {}}, {"D", {"A"}}},
       {{0, {}, {0}, {}}, {1, {}, {1}, {0}}, {2, {}, {}, {0, 1}}, {2, {}, {2}, {0, 1}}},
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto slots = git::layout_lanes(rows_of(c.rows));
    ASSERT_EQ(slots.size(), c.slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
      const auto& got = slots[i];
      const auto& want = c.slots[i];
      EXPECT_EQ(got.lane, want.lane) << "row " << i;
      EXPECT_EQ(got.incoming, want.incoming) << "row " << i << " incoming " << show(got.incoming);
      EXPECT_EQ(got.outgoing, want.outgoing) << "row " << i << " outgoing " << show(got.outgoing);
      EXPECT_EQ(got.through, want.through) << "row " << i << " through " << show(got.through);
    }
    EXPECT_EQ(git::lane_count(slots), c.lane_count);
  }
}

TEST(Lanes, AwaitingScansTheWholeTable) {
  git::LaneTable table = {oid("P"), std::nullopt, oid("Q"), oid("P")};
  EXPECT_EQ(git::lanes_awaiting(table, oid("P")), (std::vector<size_t>{0, 3}));
  EXPECT_EQ(git::lanes_awaiting(table, oid("Q")), (std::vector<size_t>{2}));
  EXPECT_TRUE(git::lanes_awaiting(table, oid("R")).empty());
  EXPECT_TRUE(git::lanes_awaiting({}, oid("P")).empty());
}

// A page laid out from the first row equals the same rows of a longer layout:
// layout is a prefix function of the walk.
TEST(Lanes, PrefixOfLongerLayoutIsUnchanged) {
  std::vector<In> rows = {{"M", {"D", "F"}}, {"G", {"F"}}, {"D", {"C"}}, {"F", {"C"}}, {"H", {"C"}}, {"C", {}}};
  auto full = git::layout_lanes(rows_of(rows));
  for (size_t n = 0; n <= rows.size(); ++n) {
    auto part = git::layout_lanes(rows_of({rows.begin(), rows.begin() + static_cast<long>(n)}));
    ASSERT_EQ(part.size(), n);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(part[i], full[i]) << n << " rows, row " << i;
  }
}
