/*
 * Pins the exact output of the JSON and text helpers, and the poisoning of util::Guarded, with
 * literal inputs and expected strings. The JSON tests go both ways, from values to text and from
 * text to typed nodes, and compare the two routes with each other. The cases lean on edges:
 * invalid UTF-8, control characters, empty input and key order.
 */
#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

#include "util/guarded.hpp"
#include "util/json/json.hpp"
#include "util/json/text.hpp"

TEST(Json, WritersMatchStoredForm) {
  json::Json j = json::Json::object();
  // Keys come out in the order they were added, b before a. The slash and é stay as they are,
  // while the control character, quote and backslash are escaped.
  j["b"] = "é\x01\"\\/";
  j["a"] = json::Json::array();
  j["c"] = json::Json::object();
  j["n"] = 1.5;
  j["i"] = -3;
  EXPECT_EQ(json::compact(j), "{\"b\":\"é\\u0001\\\"\\\\/\",\"a\":[],\"c\":{},\"n\":1.5,\"i\":-3}");
  EXPECT_EQ(json::pretty(j),
            "{\n  \"b\": \"é\\u0001\\\"\\\\/\",\n  \"a\": [],\n  \"c\": {},\n  \"n\": 1.5,\n  \"i\": -3\n}");
  // Invalid UTF-8 never throws.
  json::Json bad = std::string("a\xff");
  // The lone byte FF becomes U+FFFD, the three bytes EF BF BD.
  EXPECT_EQ(json::compact(bad), "\"a\xEF\xBF\xBD\"");
}

TEST(Json, ParserKeepsTypesAndPositions) {
  auto n = json::parse(" {\"a\": [1, -2, 3.5, \"x\\u00e9\\ud83d\\ude00\", true, null]}\n ");
  ASSERT_TRUE(n.has_value()) << n.error().text();
  const auto& a = n->find("a")->items;
  EXPECT_EQ(a[0].type, json::Node::Type::UInt);
  EXPECT_EQ(a[1].type, json::Node::Type::Int);
  EXPECT_EQ(a[2].type, json::Node::Type::Float);
  EXPECT_EQ(a[3].s, "xé😀");
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> bad = {
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"[1,\n  nul]", "expected ident at line 2 column 6"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
  };
  for (const auto& c : bad) {
    auto r = json::parse(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().text(), c.error) << c.text;
  }
}

// A value already in memory reads as its text would: the readers of command
// arguments see the same types whichever way the arguments came.
TEST(Json, ValuesInMemoryReadAsTheirText) {
  const std::string text =
      R"({"u":5,"zero":0,"neg":-3,"f":2.0,"s":"é","b":false,"n":null,"a":[1,-1,["x"]],"o":{"k":{"z":1}}})";
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed.has_value());
  json::Json value = json::Json::parse(text);
  value["zero"] = int64_t{0};  // a signed zero in memory is still a count
  json::Node made = json::to_node(value);
  // Walks both trees together; `at` is the path shown on failure, such as /o/k/z. Sizes are
  // asserted before indexing, and a failed ASSERT leaves just the current level.
  std::function<void(const json::Node&, const json::Node&, const std::string&)> same =
      [&](const json::Node& x, const json::Node& y, const std::string& at) {
        ASSERT_EQ(x.type, y.type) << at;
        EXPECT_EQ(json::describe(x), json::describe(y)) << at;
        ASSERT_EQ(x.items.size(), y.items.size()) << at;
        for (size_t i = 0; i < x.items.size(); ++i) same(x.items[i], y.items[i], at + "/" + std::to_string(i));
        ASSERT_EQ(x.members.size(), y.members.size()) << at;
        for (size_t i = 0; i < x.members.size(); ++i) {
          EXPECT_EQ(x.members[i].key, y.members[i].key) << at;
          same(x.members[i].value, y.members[i].value, at + "/" + x.members[i].key);
        }
      };
  same(made, *parsed, "");
  // Writing the node back must give the very same text, so 2.0 keeps its fraction and members keep
  // their order.
  EXPECT_EQ(json::compact(made.to_json()), text);
}

TEST(Text, QuotedLossyTrimLower) {
  EXPECT_EQ(util::quoted(std::string_view("a\"b\\c\nd\te\x01")), "\"a\\\"b\\\\c\\nd\\te\\u{1}\"");
  EXPECT_EQ(util::quoted(std::string_view("é\xff")), "\"é\\xff\"");
  // C3 opens a two-byte character, but "(" cannot continue it: C3 alone is replaced and the
  // bracket survives.
  EXPECT_EQ(util::lossy_utf8(std::string_view("a\xff\xc3(b")), "a\xEF\xBF\xBD\xEF\xBF\xBD(b");
  // Trimming covers Unicode blanks too, here the ideographic space and the no-break space.
  EXPECT_EQ(util::trim("\u3000 \t x y \u00a0\n"), "x y");
  EXPECT_EQ(util::trim_end("  x  "), "  x");
  EXPECT_EQ(util::to_lower("ÄBC Straße ΣΑ"), "äbc straße σα");
  EXPECT_EQ(util::os_error(2), "No such file or directory (os error 2)");
  auto id = util::uuid_v4();
  EXPECT_EQ(id.size(), 36u);
  // Index 14 follows 8 digits, a dash, 4 digits and a dash; it holds the version digit.
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(id, util::uuid_v4());
}

// Commit-graph file names and LFS object ids are both spelled by util::hex;
// bytes with the high bit set must not sign-extend.
TEST(Text, HexAndJoined) {
  // The length is given because the text starts with a zero byte, which would otherwise end it at
  // once.
  EXPECT_EQ(util::hex(std::string_view("\x00\x0f\xa5\xff", 4)), "000fa5ff");
  EXPECT_EQ(util::hex(""), "");

  const std::vector<std::string> none, one{"a"}, three{"a", "", "c"};
  EXPECT_EQ(util::joined(none, ", "), "");
  EXPECT_EQ(util::joined(one, ", "), "a");
  // An empty element still gets its separators, so the count of parts stays readable.
  EXPECT_EQ(util::joined(three, "; "), "a; ; c");
  const std::string_view words[] = {"true", "false"};
  EXPECT_EQ(util::joined(words, ", "), "true, false");
}

TEST(Guarded, PoisonedAfterHolderUnwinds) {
  util::Guarded<int> g("library", 1);
  try {
    // `l` is destroyed while the exception unwinds, and that marks the guard: later locks return
    // an error instead of the value. Leaving a scope normally, as with `fine` below, does not.
    auto l = g.lock();
    ASSERT_TRUE(l.has_value());
    **l = 2;
    throw std::runtime_error("boom");
  } catch (const std::exception&) {
  }
  auto again = g.lock();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "library lock poisoned");
  util::Guarded<int> fine("job", 0);
  { auto l = fine.lock(); }
  EXPECT_TRUE(fine.lock().has_value());
}

TEST(Json, SortedObjectsOrderTheirOwnLevelOnly) {
  json::Json record = json::Json::object();
  record["z"] = 1;
  record["a"] = 2;  // a record keeps its field order
  // Order is by UTF-8 bytes: B (42) comes before a (61), then é (C3) and later the emoji (F0). The
  // nested record keeps z before a, as sorting does not descend.
  json::Json o = json::sorted({{"b", 1}, {"\xC3\xA9", 2}, {"B", 3}, {"rec", record}, {"a", 4}});
  EXPECT_EQ(json::compact(o), R"({"B":3,"a":4,"b":1,"rec":{"z":1,"a":2},"é":2})");
  // New keys go to their sorted place, ab between a and b.
  json::put_sorted(o, "ab", 5);
  json::put_sorted(o, "b", 6);  // replaced where it stands
  json::put_sorted(o, "\xF0\x9F\x98\x80", 7);
  EXPECT_EQ(json::compact(o), R"({"B":3,"a":4,"ab":5,"b":6,"rec":{"z":1,"a":2},"é":2,"😀":7})");
}

TEST(Text, ForDialogShowsLayoutControlsAsReplacements) {
  const std::string r = "\xEF\xBF\xBD";
  // Replacement is per character, not per byte: CR and tab give two marks, the two-byte U+0085
  // gives one. Direction embeddings, overrides and isolates are replaced, but the plain marks
  // U+200E and U+200F pass through.
  const std::pair<std::string, std::string> cases[] = {
      {"plain › text, ü", "plain › text, ü"},
      {"a\nb\r\tc", "a" + r + "b" + r + r + "c"},
      {std::string("nul\0x", 5), "nul" + r + "x"},
      {"del\x7F c1\xC2\x85", "del" + r + " c1" + r},
      {"line\u2028para\u2029", "line" + r + "para" + r},
      {"\u202Aembed\u202Boverride\u202Dpop\u202C\u202E", r + "embed" + r + "override" + r + "pop" + r + r},
      {"\u2066iso\u2067\u2068\u2069", r + "iso" + r + r + r},
      {"\u200Ekeep marks\u200F", "\u200Ekeep marks\u200F"},
      {"bad \xFF byte", "bad " + r + " byte"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(util::for_dialog(in), out) << in;
}
