/*
 * Checks the three-way split of texts into regions: each case gives a base, an ours and a theirs
 * text, and the exact region list that conflicts::regions must return. The same result is checked
 * a second way, by joining its regions back into the three texts, so an expectation that drops or
 * doubles lines fails too. Small builders keep the case table short, and a printer turns regions
 * into readable failure output. Two further tests pin how texts are cut into lines and joined
 * again, and the JSON form of a region.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conflicts/regions.hpp"

using conflicts::Region;
using conflicts::RegionKind;
using L = std::vector<std::string>;

namespace conflicts {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in Region's namespace. A
// region with base b, ours B and no theirs prints as its kind's name followed by {["b"] ["B"] []}.
inline void PrintTo(const Region& r, std::ostream* os) {
  auto list = [&](const std::vector<std::string>& l) {
    *os << "[";
    // The separator goes before each line but the first. The quotes keep a list holding one empty
    // line, [""], apart from an empty list, [].
    for (size_t i = 0; i < l.size(); ++i) *os << (i ? ", " : "") << '"' << l[i] << '"';
    *os << "]";
  };
  *os << name_of(r.kind) << "{";
  list(r.base);
  *os << " ";
  list(r.ours);
  *os << " ";
  list(r.theirs);
  *os << "}";
}
}  // namespace conflicts

namespace {

// A same region carries its lines once, in base; the other two lists stay empty and must not be
// read as deletions.
Region same(L lines) { return {RegionKind::same, std::move(lines), {}, {}}; }
// For the other kinds each list is spelled out, even where a side left the base alone: ours
// changing a to A is r(OURS, {"a"}, {"A"}, {"a"}).
Region r(RegionKind k, L base, L ours, L theirs) { return {k, std::move(base), std::move(ours), std::move(theirs)}; }
constexpr auto OURS = RegionKind::ours;
constexpr auto THEIRS = RegionKind::theirs;
constexpr auto BOTH = RegionKind::both;
constexpr auto CONFLICT = RegionKind::conflict;

// The three texts are whole file contents with their line ends, while want holds lines without
// them. The name goes into each failure message, because the cases share one loop.
struct Case {
  const char* name;
  std::string base, ours, theirs;
  std::vector<Region> want;
};

// Every side can be rebuilt from the regions: base from every `base`, a side
// from `same` regions' base and the other regions' own list.
void expect_sides_rebuilt(const Case& c, const std::vector<Region>& got) {
  L base, ours, theirs;
  for (const auto& g : got) {
    base.insert(base.end(), g.base.begin(), g.base.end());
    // A same region has empty side lists, so both sides take its base here; reading g.ours would
    // lose the untouched lines.
    const bool s = g.kind == RegionKind::same;
    const L& o = s ? g.base : g.ours;
    const L& t = s ? g.base : g.theirs;
    ours.insert(ours.end(), o.begin(), o.end());
    theirs.insert(theirs.end(), t.begin(), t.end());
  }
  // The comparison is by lines, not bytes: a base "a\nb\n" and an ours "a\r\nb\n" both give a, b,
  // so a change of line ends alone has to be caught by the wanted kind.
  EXPECT_EQ(base, conflicts::lines_of(c.base)) << c.name;
  EXPECT_EQ(ours, conflicts::lines_of(c.ours)) << c.name;
  EXPECT_EQ(theirs, conflicts::lines_of(c.theirs)) << c.name;
}

}  // namespace

// Changes whose base ranges touch form one group: with base a, b, c, ours changing b and theirs
// changing c gives one conflict over b and c. Put an untouched line between them and they stay two
// one-sided regions.
TEST(Regions, ThreeWayMergeCases) {
  // A conflict is refined by comparing its two sides. For A, m, B against X, m, Y the single
  // agreeing line is too short to split on, as up to three lines join conflicts; four agreeing
  // lines become a both region of their own. The ancestor line then belongs to the first piece
  // alone, since repeating it would break the rebuilt base.
  const std::vector<Case> cases = {
      {"neighbouring lines form one group and refine to one conflict",
       "a\nb\nc\n",
       "a\nB\nc\n",
       "a\nb\nC\n",
       {same({"a"}), r(CONFLICT, {"b", "c"}, {"B", "c"}, {"b", "C"})}},
      {"one untouched line keeps the changes apart",
       "a\nb\nc\n",
       "A\nb\nc\n",
       "a\nb\nC\n",
       {r(OURS, {"a"}, {"A"}, {"a"}), same({"b"}), r(THEIRS, {"c"}, {"c"}, {"C"})}},
      {"the identical change on both sides",
       "a\nb\nc\n",
       "a\nX\nY\nc\n",
       "a\nX\nY\nc\n",
       {same({"a"}), r(BOTH, {"b"}, {"X", "Y"}, {"X", "Y"}), same({"c"})}},
      {"empty ancestor, identical texts", "", "x\ny\n", "x\ny\n", {r(BOTH, {}, {"x", "y"}, {"x", "y"})}},
      {"empty ancestor, different texts refine into agreeing and conflicting runs",
       "",
       "x\ny\nz\n",
       "x\nQ\nz\n",
       {r(BOTH, {}, {"x"}, {"x"}), r(CONFLICT, {}, {"y"}, {"Q"}), r(BOTH, {}, {"z"}, {"z"})}},
      {"empty ancestor, empty theirs", "", "x\ny\n", "", {r(OURS, {}, {"x", "y"}, {})}},
      {"empty ancestor, empty ours", "", "", "x\n", {r(THEIRS, {}, {}, {"x"})}},
      {"three untouched lines between conflicts join them",
       "a\n1\n2\n3\nb\n",
       "A\n1\n2\n3\nB\n",
       "X\n1\n2\n3\nY\n",
       {r(CONFLICT, {"a", "1", "2", "3", "b"}, {"A", "1", "2", "3", "B"}, {"X", "1", "2", "3", "Y"})}},
      {"four untouched lines keep conflicts apart",
       "a\n1\n2\n3\n4\nb\n",
       "A\n1\n2\n3\n4\nB\n",
       "X\n1\n2\n3\n4\nY\n",
       {r(CONFLICT, {"a"}, {"A"}, {"X"}), same({"1", "2", "3", "4"}), r(CONFLICT, {"b"}, {"B"}, {"Y"})}},
      {"agreeing lines of a refinement join its conflicts; the ancestor travels with the first",
       "a\n",
       "A\nm\nB\n",
       "X\nm\nY\n",
       {r(CONFLICT, {"a"}, {"A", "m", "B"}, {"X", "m", "Y"})}},
      {"four agreeing lines of a refinement keep its conflicts apart; later ones have no base",
       "a\n",
       "A\n1\n2\n3\n4\nB\n",
       "X\n1\n2\n3\n4\nY\n",
       {r(CONFLICT, {"a"}, {"A"}, {"X"}), r(BOTH, {}, {"1", "2", "3", "4"}, {"1", "2", "3", "4"}),
        r(CONFLICT, {}, {"B"}, {"Y"})}},
      {"a one-sided change between conflicts keeps them apart",
       "a\nb\nc\nd\ne\n",
       "A\nb\nC\nd\nE\n",
       "X\nb\nc\nd\nY\n",
       {r(CONFLICT, {"a"}, {"A"}, {"X"}), same({"b"}), r(OURS, {"c"}, {"C"}, {"c"}), same({"d"}),
        r(CONFLICT, {"e"}, {"E"}, {"Y"})}},
      {"a change by both sides between conflicts keeps them apart",
       "a\nb\nc\nd\ne\n",
       "A\nb\nS\nd\nE\n",
       "X\nb\nS\nd\nY\n",
       {r(CONFLICT, {"a"}, {"A"}, {"X"}), same({"b"}), r(BOTH, {"c"}, {"S"}, {"S"}), same({"d"}),
        r(CONFLICT, {"e"}, {"E"}, {"Y"})}},
      {"both sides delete the same lines",
       "a\nb\nc\nd\n",
       "a\nd\n",
       "a\nd\n",
       {same({"a"}), r(BOTH, {"b", "c"}, {}, {}), same({"d"})}},
      {"a deletion against a change is an unrefined conflict",
       "a\nb\nc\n",
       "a\nc\n",
       "a\nB\nc\n",
       {same({"a"}), r(CONFLICT, {"b"}, {}, {"B"}), same({"c"})}},
      {"an insertion where the other side's range ends joins it",
       "a\nb\nc\n",
       "a\nB\nc\n",
       "a\nb\nI\nc\n",
       {same({"a"}), r(CONFLICT, {"b"}, {"B"}, {"b", "I"}), same({"c"})}},
      {"an insertion where the other side's range starts joins it",
       "a\nb\nc\n",
       "a\nB\nc\n",
       "a\nI\nb\nc\n",
       {same({"a"}), r(CONFLICT, {"b"}, {"B"}, {"I", "b"}), same({"c"})}},
      {"two insertions at one place conflict with an empty base",
       "a\nb\n",
       "a\nX\nb\n",
       "a\nY\nb\n",
       {same({"a"}), r(CONFLICT, {}, {"X"}, {"Y"}), same({"b"})}},
      {"line ends only: a changed line whose region lines look equal",
       "a\nb\n",
       "a\r\nb\n",
       "a\nb\n",
       {r(OURS, {"a"}, {"a"}, {"a"}), same({"b"})}},
      {"line ends only on both sides",
       "a\nb\n",
       "a\r\nb\r\n",
       "a\r\nb\r\n",
       {r(BOTH, {"a", "b"}, {"a", "b"}, {"a", "b"})}},
      {"a last line without a line feed", "a\nb", "a\nB", "a\nb", {same({"a"}), r(OURS, {"b"}, {"B"}, {"b"})}},
      {"a line feed added to the last line", "a\nb", "a\nb\n", "a\nb", {same({"a"}), r(OURS, {"b"}, {"b"}, {"b"})}},
      {"nothing changed", "a\nb\n", "a\nb\n", "a\nb\n", {same({"a", "b"})}},
      {"three empty texts", "", "", "", {}},
      {"both sides empty the file", "a\nb\n", "", "", {r(BOTH, {"a", "b"}, {}, {})}},
      {"changes on both sides spread over one group by a chain of touching ranges",
       "a\nb\nc\nd\ne\n",
       "a\nB\nc\nD\ne\n",
       "a\nb\nC\nd\ne\n",
       {same({"a"}), r(CONFLICT, {"b", "c", "d"}, {"B", "c", "D"}, {"b", "C", "d"}), same({"e"})}},
  };
  for (const auto& c : cases) {
    auto got = conflicts::regions(c.base, c.ours, c.theirs);
    // An assertion, because the lines below dereference got; an error therefore ends the test at
    // that case, while a wrong list lets the later cases run.
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.name;
    expect_sides_rebuilt(c, *got);
  }
}

// Carriage returns are dropped only at the end of a line: "a\r\r\nb\rc\r" gives a and b\rc. A
// final line feed opens no further line, so "\n" is one empty line and "" is none.
TEST(Regions, LinesAreCutAtLineFeedsWithoutTrailingCarriageReturns) {
  const std::vector<std::pair<std::string, L>> cases = {
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\n\n", {"a", ""}},
      {"a\r\r\nb\rc\r", {"a", "b\rc"}},
      {"\r\n\r\n", {"", ""}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(conflicts::lines_of(text), want) << text;
  // Joining ends each line with a line feed, the last one included, so a text that lacked one
  // gains it. No lines give an empty text, not a lone line feed.
  EXPECT_EQ(conflicts::joined({"a", "", "b"}), "a\n\nb\n");
  EXPECT_EQ(conflicts::joined({}), "");
}

TEST(Regions, JsonKeepsTheFieldOrder) {
  // Compared as text, because comparing parsed values need not notice a changed key order. The
  // empty side is still written, as [].
  EXPECT_EQ(json::compact(conflicts::to_json(r(CONFLICT, {"b"}, {"B"}, {}))),
            R"({"kind":"conflict","base":["b"],"ours":["B"],"theirs":[]})");
}
