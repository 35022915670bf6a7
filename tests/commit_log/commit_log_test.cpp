// The commit log on repositories made with the git CLI.
#include <gtest/gtest.h>

#include <limits>

#include "commands/table/table.hpp"
#include "commands/log_commands.hpp"
#include "commit_log/fixture.hpp"
#include "git/history/commit_log.hpp"
#include "git/core/repo.hpp"
#include "git/core/revwalk_count.hpp"
#include "support/support.hpp"

using fixture::History;
using support::TempDir;

namespace {

// Where a row is expected to sit: its own lane, the lanes that reach it from the row above, those
// that leave it towards its parents, and those that pass it by. In kGraph, M sends out lanes 0 and
// 1 for its two parents. F1, on lane 1, then joins lane 0, where C already leads to the same
// parent, which frees lane 1 for the new tip S.
struct Lanes {
  size_t lane;
  std::vector<size_t> incoming, outgoing, through;
};

// The graph of the fixture, worked out from the layout rules over the walk
// D M F2 C F1 S B A.
const std::vector<std::pair<std::string, Lanes>> kGraph = {
    {"D", {0, {}, {0}, {}}},    {"M", {0, {0}, {0, 1}, {}}}, {"F2", {1, {1}, {1}, {0}}}, {"C", {0, {0}, {0}, {1}}},
    {"F1", {1, {1}, {0}, {0}}}, {"S", {1, {}, {1}, {0}}},    {"B", {0, {0}, {1}, {1}}},  {"A", {1, {1}, {}, {}}},
};

// One repository serves all tests of the suite, because building it takes many git runs. The tests
// must therefore read it without changing it, or the result of one would depend on those run
// before it.
class CommitLog : public ::testing::Test {
 protected:
  // Runs before the first test of the suite. h(), path() and id() dereference history_, so they
  // can't be used earlier, for example in a namespace-scope constant.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    history_ = new History(fixture::make_history(dir_->path() / "repo"));
  }
  static void TearDownTestSuite() {
    delete history_;
    delete dir_;
  }
  static const History& h() { return *history_; }
  static std::string path() { return h().dir.string(); }
  static std::string id(const std::string& name) { return h().id.at(name); }

  // An error is recorded as a test failure and an empty log handed back, so the calling test goes
  // on with no rows.
  static git::CommitLog log(size_t skip, size_t limit, const git::LogFilter& filter = {}) {
    auto r = git::commit_log(path(), skip, limit, filter);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? *r : git::CommitLog{};
  }

  // The names of the rows, in order.
  static std::vector<std::string> names(const git::CommitLog& log) {
    std::vector<std::string> out;
    for (const auto& row : log.rows) {
      // An id the fixture doesn't know stays as "?" and the id, so an unexpected commit shows up
      // in the failed comparison instead of being dropped.
      std::string name = "?" + row.id;
      for (const auto& [n, i] : h().id)
        if (i == row.id) name = n;
      out.push_back(name);
    }
    return out;
  }

  static inline TempDir* dir_ = nullptr;
  static inline History* history_ = nullptr;
};

using Names = std::vector<std::string>;

}  // namespace

TEST_F(CommitLog, RowsLabelsAndLanesOfTheWholeHistory) {
  // The limit is far above the eight commits, so the answer holds the whole walk and has_more must
  // be false.
  auto l = log(0, 100);
  // An assertion that ends the test, since the loop and the fixed row numbers below index into
  // rows.
  ASSERT_EQ(l.rows.size(), kGraph.size());
  EXPECT_EQ(l.lane_count, 2u);
  EXPECT_FALSE(l.has_more);
  for (size_t i = 0; i < kGraph.size(); ++i) {
    const auto& [name, lanes] = kGraph[i];
    const auto& row = l.rows[i];
    SCOPED_TRACE("row " + std::to_string(i) + " " + name);
    EXPECT_EQ(row.id, id(name));
    EXPECT_EQ(row.short_id, id(name).substr(0, 7));
    EXPECT_EQ(row.lane, lanes.lane);
    EXPECT_EQ(row.incoming, lanes.incoming);
    EXPECT_EQ(row.outgoing, lanes.outgoing);
    EXPECT_EQ(row.through, lanes.through);
    EXPECT_EQ(row.time, h().author_time.at(name));
  }
  // Row 1 is the merge M. Its parents come in git's order, the branch merged into (C) before the
  // one merged in (F2). Row 7 is the root A, with no parents.
  const auto& m = l.rows[1];
  EXPECT_EQ(m.summary, "Merge branch 'feature'");
  EXPECT_EQ(m.author, "Test Author");
  EXPECT_EQ(m.parents, (std::vector<std::string>{id("C"), id("F2")}));
  EXPECT_EQ(l.rows[7].parents, std::vector<std::string>{});
  // The author time without its offset, not the committer time.
  EXPECT_EQ(l.rows[5].time, fixture::kBase + 50);
  EXPECT_EQ(l.rows[5].author, "Ana María Lopez");

  using K = git::RefKind;
  // Local, then remote, then tag; names byte by byte (release-1.10 before release-1.2).
  // No label for origin/HEAD, the tag of a tree, the stash, the note or kept work.
  const std::vector<std::vector<git::RefLabel>> refs = {
      {{"main", K::local}},
      {{"base", K::local},
       {"zz-local", K::local},
       {"origin/main", K::remote},
       {"release-1.10", K::tag},
       {"release-1.2", K::tag},
       {"v1.0", K::tag}},
      {{"feature", K::local}},
      {},
      {},
      {{"side", K::local}},
      {},
      {},
  };
  // Whole lists are compared, so an extra label or another order fails too, and a row with an
  // empty list must carry no label. Row 1 shows the order: two local names, one remote, then three
  // tags. The byte '1' sorts before '2', which puts release-1.10 ahead of release-1.2.
  for (size_t i = 0; i < refs.size(); ++i) EXPECT_EQ(l.rows[i].refs, refs[i]) << "row " << i;
}

TEST_F(CommitLog, OnlyBranchesRemotesAndTagsStartTheWalk) {
  // The stash, the note, the kept-work commit and the detached HEAD are all
  // newer than D, yet none of them is listed.
  EXPECT_EQ(names(log(0, 100)), (Names{"D", "M", "F2", "C", "F1", "S", "B", "A"}));
  // Confirms the premise: HEAD really stands on X, so its absence from the rows shows that HEAD
  // does not start the walk.
  EXPECT_EQ(support::git_ok(h().dir, {"rev-parse", "HEAD"}), id("X"));
  // git's date order is the same rule: parents after all their children, else newest first.
  std::string want;
  // Builds the text rev-list prints, one id per line. The last newline goes because git_ok's
  // result is compared without one.
  for (const auto& row : log(0, 100).rows) want += row.id + "\n";
  want.pop_back();
  EXPECT_EQ(support::git_ok(h().dir, {"rev-list", "--date-order", "--branches", "--remotes", "--tags"}), want);
}

TEST_F(CommitLog, Paging) {
  struct Case {
    size_t skip, limit;
    Names rows;
    size_t lane_count;
    bool has_more;
  };
  // With this limit a plain skip + limit would wrap: 2 + huge becomes 1, fewer than the rows to
  // skip, and the page would come out empty. The last two cases expect such a limit to mean "to
  // the end".
  const size_t huge = std::numeric_limits<size_t>::max();
  // lane_count covers the rows walked to reach the page, not just those shown. Skip 7 with limit 0
  // shows nothing, yet answers 2 because the skipped rows used both lanes, while skip 0 with limit
  // 0 walks no row and answers 0. has_more asks for a commit beyond skip + limit: with skip 3 and
  // limit 2 that is S, the sixth of eight.
  const std::vector<Case> cases = {
      {0, 8, {"D", "M", "F2", "C", "F1", "S", "B", "A"}, 2, false},  // exactly skip + limit commits
      {0, 7, {"D", "M", "F2", "C", "F1", "S", "B"}, 2, true},        // one more
      {1, 7, {"M", "F2", "C", "F1", "S", "B", "A"}, 2, false},
      {3, 2, {"C", "F1"}, 2, true},
      {0, 1, {"D"}, 1, true},  // only lane 0 in use among the walked rows
      {0, 0, {}, 0, true},     // limit 0: does the history hold more than skip commits?
      {7, 0, {}, 2, true},
      {8, 0, {}, 2, false},
      {10, 5, {}, 2, false},  // beyond the end: the walked rows still count their lanes
      {huge, huge, {}, 2, false},
      {2, huge, {"F2", "C", "F1", "S", "B", "A"}, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("skip " + std::to_string(c.skip) + " limit " + std::to_string(c.limit));
    auto l = log(c.skip, c.limit);
    EXPECT_EQ(names(l), c.rows);
    EXPECT_EQ(l.lane_count, c.lane_count);
    EXPECT_EQ(l.has_more, c.has_more);
  }
  // A later page shows exactly the lanes of one long page.
  auto page = log(3, 2);
  // The page starts at row 3 of the walk, so its rows are C and F1 and are compared with kGraph[3]
  // and kGraph[4]. Their lanes depend on the rows before them, so the skipped rows must take part
  // in the layout.
  ASSERT_EQ(page.rows.size(), 2u);
  EXPECT_EQ(page.rows[0].lane, kGraph[3].second.lane);
  EXPECT_EQ(page.rows[0].through, kGraph[3].second.through);
  EXPECT_EQ(page.rows[1].outgoing, kGraph[4].second.outgoing);
}

TEST_F(CommitLog, Filters) {
  using F = git::LogFilter;
  const int64_t b = fixture::kBase;
  struct Case {
    std::string name;
    F filter;
    size_t skip, limit;
    Names rows;
    bool has_more;
  };
  // With a filter, skip and limit count matching commits, not walked ones. Bob has two, F2 then
  // F1: skip 1 and limit 1 give F1 with nothing after it, and limit 0 answers has_more true at
  // skip 0 but false at skip 2. The dates test the author time, so S, authored at b + 50, passes
  // "until b + 100". Adding "since b + 401" to bob leaves F2 alone.
  const std::vector<Case> cases = {
      {"author trimmed, any case", F{"  BoB  ", {}, {}}, 0, 10, {"F2", "F1"}, false},
      {"author with a space", F{"BOB STONE", {}, {}}, 0, 10, {"F2", "F1"}, false},
      {"e-mail address", F{"Builder@", {}, {}}, 0, 10, {"F2", "F1"}, false},
      {"non-ASCII capitals", F{" MARÍA ", {}, {}}, 0, 10, {"S"}, false},
      {"matches nobody", F{"carol", {}, {}}, 0, 10, {}, false},
      {"since and until inclusive", F{{}, b + 500, b + 600}, 0, 10, {"F2", "C"}, false},
      {"since alone", F{{}, b + 700, {}}, 0, 10, {"D", "M"}, false},
      {"until alone, author time", F{{}, {}, b + 100}, 0, 10, {"S", "A"}, false},
      {"author and dates together", F{"bob", b + 401, {}}, 0, 10, {"F2"}, false},
      {"page full, one more match", F{"bob", {}, {}}, 0, 1, {"F2"}, true},
      {"exactly skip + limit matches", F{"bob", {}, {}}, 1, 1, {"F1"}, false},
      {"limit 0", F{"bob", {}, {}}, 0, 0, {}, true},
      {"limit 0 after every match", F{"bob", {}, {}}, 2, 0, {}, false},
      {"skip beyond the matches", F{"bob", {}, {}}, 5, 10, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = log(c.skip, c.limit, c.filter);
    EXPECT_EQ(names(l), c.rows);
    EXPECT_EQ(l.has_more, c.has_more);
    // A filtered list leaves out commits between its rows, so no edges are drawn. Each row sits on
    // lane 0, and the count is 1, or 0 when nothing matched.
    EXPECT_EQ(l.lane_count, l.rows.empty() ? 0u : 1u);
    for (const auto& row : l.rows) {
      EXPECT_EQ(row.lane, 0u);
      EXPECT_TRUE(row.incoming.empty() && row.outgoing.empty() && row.through.empty());
    }
  }
  // Labels stay on filtered rows.
  auto bob = log(0, 10, F{"bob", {}, {}});
  // Guards the index below, F2 being the first of the two matches.
  ASSERT_EQ(bob.rows.size(), 2u);
  EXPECT_EQ(bob.rows[0].refs, (std::vector<git::RefLabel>{{"feature", git::RefKind::local}}));
}

// An author that is missing, empty or made of white space, including the wide space U+3000, counts
// as no author. A lane_count of 2 and M's two outgoing lanes prove that the graph was answered,
// since a filtered list would have one lane and no edges.
TEST_F(CommitLog, BlankAuthorWithoutDatesIsTheGraph) {
  for (const auto& author : std::vector<std::optional<std::string>>{std::nullopt, "", "   ", "\u3000\t"}) {
    git::LogFilter f{author, {}, {}};
    EXPECT_TRUE(f.empty());
    auto l = log(0, 3, f);
    EXPECT_EQ(names(l), (Names{"D", "M", "F2"}));
    EXPECT_EQ(l.lane_count, 2u);
    EXPECT_EQ(l.rows[1].outgoing, (std::vector<size_t>{0, 1}));
  }
}

// The command as the page calls it: argument keys, the filter's two JSON forms
// and the answer's field order.
TEST_F(CommitLog, CommandArgumentsAndAnswer) {
  commands::Context ctx;
  // Takes the arguments as JSON text, so each call also goes through the command's own parsing and
  // key checks.
  auto call = [&](const json::Json& args) { return commands::call(ctx, "commit_log", json::compact(args)); };
  auto ids = [](const json::Json& answer) {
    std::vector<std::string> out;
    for (const auto& r : answer["rows"]) out.push_back(r["id"].get<std::string>());
    return out;
  };

  auto first = call({{"path", path()}, {"skip", 0}, {"limit", 1}});
  ASSERT_TRUE(first.has_value()) << first.error();
  const std::string d = id("D");
  // Compared as text rather than as parsed JSON, because that also pins the order of the fields.
  // With limit 1 just D is walked: its line to M goes down lane 0, one lane is in use and has_more
  // is true.
  EXPECT_EQ(json::compact(*first),
            "{\"rows\":[{\"id\":\"" + d + "\",\"short_id\":\"" + d.substr(0, 7) +
                "\",\"summary\":\"fourth\",\"author\":\"Test Author\",\"time\":" +
                std::to_string(fixture::kBase + 800) + ",\"parents\":[\"" + id("M") +
                "\"],\"refs\":[{\"name\":\"main\",\"kind\":\"local\"}],\"lane\":0,\"incoming\":[],\"outgoing\":[0],"
                "\"through\":[]}],\"lane_count\":1,\"has_more\":true}");

  const std::vector<std::string> bob = {id("F2"), id("F1")};
  const std::vector<std::string> window = {id("F2"), id("C")};
  const int64_t b = fixture::kBase;
  struct Case {
    json::Json filter;
    std::vector<std::string> want;
  };
  // The filter may be an object or an array of author, since and until in that order. In an
  // object, null means the same as a missing key and an unknown key such as "other" is passed
  // over. In an array, null holds the place of a value not given.
  const std::vector<Case> cases = {
      {json::Json::parse(R"({"author":" bob "})"), bob},
      {json::Json::parse(R"({"author":"bob","since":null,"until":null,"other":[1]})"), bob},
      {json::Json{{"since", b + 500}, {"until", b + 600}}, window},
      {json::Json::array({" Bob ", nullptr, nullptr}), bob},
      {json::Json::array({nullptr, b + 500, b + 600}), window},
      {json::Json::array({"bob", b + 401, nullptr}), {id("F2")}},
  };
  for (const auto& c : cases) {
    auto r = call({{"path", path()}, {"skip", 0}, {"limit", 10}, {"filter", c.filter}});
    ASSERT_TRUE(r.has_value()) << json::compact(c.filter) << ": " << r.error();
    EXPECT_EQ(ids(*r), c.want) << json::compact(c.filter);
    // One lane tells a filtered answer from the graph, which has two lanes for D and M alone.
    EXPECT_EQ((*r)["lane_count"], 1);
  }
  // No filter, null or an empty object: the graph log.
  for (const auto& args : {json::Json{{"path", path()}, {"skip", 0}, {"limit", 2}},
                           json::Json{{"path", path()}, {"skip", 0}, {"limit", 2}, {"filter", nullptr}},
                           json::Json{{"path", path()}, {"skip", 0}, {"limit", 2}, {"filter", json::Json::object()}}}) {
    auto r = call(args);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(ids(*r), (std::vector<std::string>{id("D"), id("M")}));
    EXPECT_EQ((*r)["lane_count"], 2);
  }
}

TEST(CommitLogFilter, ReaderErrors) {
  struct Case {
    std::string json;
    std::string error;
  };
  // The array form must have exactly three elements, so both 2 and 4 are refused. The messages
  // name the kind and value of what was found, and a fractional number is refused as a date, not
  // rounded.
  const std::vector<Case> cases = {
      {R"({"author":5})", "invalid type: integer `5`, expected a string"},
      {R"({"since":"yesterday"})", "invalid type: string \"yesterday\", expected i64"},
      {R"({"until":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"author":"a","author":"b"})", "duplicate field `author`"},
      {R"(["bob", null])", "invalid length 2, expected struct LogFilter with 3 elements"},
      {R"(["bob", null, null, null])", "invalid length 4, expected struct LogFilter with 3 elements"},
      {R"([1, null, null])", "invalid type: integer `1`, expected a string"},
      {R"("bob")", "invalid type: string \"bob\", expected struct LogFilter"},
      {R"(true)", "invalid type: boolean `true`, expected struct LogFilter"},
  };
  for (const auto& c : cases) {
    auto node = json::parse(c.json);
    // Parsing must accept each text, even the object with two "author" keys, so that the refusal
    // tested below comes from read_log_filter.
    ASSERT_TRUE(node.has_value()) << c.json;
    auto r = git::read_log_filter(*node);
    ASSERT_FALSE(r.has_value()) << c.json;
    EXPECT_EQ(r.error().message, c.error) << c.json;
  }
  // Dates may be negative and reach the largest 64-bit value. Going through a double would turn
  // 9223372036854775807 into 9223372036854775808, which no longer fits.
  auto node = json::parse(R"({"since": -5, "until": 9223372036854775807})");
  auto r = git::read_log_filter(*node);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->since, -5);
  EXPECT_EQ(r->until, std::numeric_limits<int64_t>::max());
  EXPECT_FALSE(r->empty());
}

TEST(CommitLogCommand, ArgumentAndOpeningErrors) {
  TempDir t;
  commands::Context ctx;
  struct Case {
    std::string args;
    std::string error;
  };
  const std::string plain = t.path().string();
  // The path "x" never gets as far as being opened: a missing key or a wrong type is reported
  // first, with the name of the argument. An empty path has the right type, so it gets a message
  // of its own without that prefix.
  const std::vector<Case> cases = {
      {R"({"skip":0,"limit":1})",
       "invalid args `path` for command `commit_log`: command commit_log missing required key path"},
      {R"({"path":"x","limit":1})",
       "invalid args `skip` for command `commit_log`: command commit_log missing required key skip"},
      {R"({"path":"x","skip":-1,"limit":1})",
       "invalid args `skip` for command `commit_log`: invalid value: integer `-1`, expected u64"},
      {R"({"path":"x","skip":0,"limit":1,"filter":"bob"})",
       "invalid args `filter` for command `commit_log`: invalid type: string \"bob\", expected struct LogFilter"},
      {R"({"path":"","skip":0,"limit":1})", "path must not be empty"},
  };
  for (const auto& c : cases) {
    auto r = commands::call(ctx, "commit_log", c.args);
    ASSERT_FALSE(r.has_value()) << c.args;
    EXPECT_EQ(r.error(), c.error) << c.args;
  }
  // An existing folder that is not a repository gets past the argument checks and fails on
  // opening. Just the beginning and the end of the text are compared, which leaves the library
  // free in how it writes the path between them.
  auto r = commands::call(ctx, "commit_log", json::compact({{"path", plain}, {"skip", 0}, {"limit", 1}}));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("could not open \"" + plain + "\": could not find repository at")) << r.error();
  EXPECT_TRUE(r.error().ends_with("; class=Repository (6); code=NotFound (-3)")) << r.error();
}

// The headless driver answers the opening error and exits 1.
TEST(CommitLogCommand, ThroughTheHeadlessDriver) {
  const std::string bin = support::tavrin_cmd_bin();
  // A build may leave out the driver, so the test is skipped then instead of failing.
  if (bin.empty() || !std::filesystem::exists(bin)) GTEST_SKIP() << "tavrin-cmd is not part of this build";
  TempDir t;
  std::filesystem::create_directories(t / "plain");
  const std::string plain = (t / "plain").string();
  auto r = support::run({bin, "--data-dir", (t / "data").string(), "commit_log",
                         json::compact({{"path", plain}, {"skip", 0}, {"limit", 200}})});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // Both streams are joined because this test checks that the message is printed, not where.
  const std::string printed = r.out + r.err;
  EXPECT_NE(printed.find("could not open \"" + plain + "\": could not find repository at"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("; class=Repository (6); code=NotFound (-3)"), std::string::npos) << printed;
}

TEST(CommitLogEdges, EmptyRepository) {
  TempDir t;
  // HEAD names main, but no commit exists yet. The graph and the filtered list must both answer
  // that with an empty log, not an error.
  support::git_ok(t.path(), {"init", "-q", "-b", "main", (t / "e").string()});
  for (const auto& f : {git::LogFilter{}, git::LogFilter{"x", {}, {}}}) {
    auto l = git::commit_log((t / "e").string(), 0, 10, f);
    ASSERT_TRUE(l.has_value()) << l.error();
    EXPECT_TRUE(l->rows.empty());
    EXPECT_EQ(l->lane_count, 0u);
    EXPECT_FALSE(l->has_more);
  }
}

TEST(CommitLogEdges, InvalidUtf8TextAndReferenceNames) {
  TempDir t;
  const auto dir = t / "r";
  support::init_repo(dir);
  const std::string tree = support::git_ok(dir, {"rev-parse", "HEAD^{tree}"});
  const std::string parent = support::git_ok(dir, {"rev-parse", "HEAD"});
  // Written as a raw object: git commit-tree would re-encode the bytes as Latin-1.
  const std::string stamp = std::to_string(fixture::kBase + 10) + " +0000";
  support::RunOptions raw;
  // The bytes 0xff and 0xfe don't occur in valid UTF-8. The space after each escape matters in
  // C++: a hex digit directly behind it would be read as part of the escape.
  raw.input = "tree " + tree + "\nparent " + parent + "\nauthor Bad\xff Name <bad@example.com> " + stamp +
              "\ncommitter C <c@example.com> " + stamp + "\n\nbad \xfe summary\n\nbody\n";
  auto hashed =
      support::run({"git", "-C", dir.string(), "hash-object", "-t", "commit", "-w", "--literally", "--stdin"}, raw);
  ASSERT_EQ(hashed.status, 0) << hashed.err;
  // hash-object prints the new id and a newline, and update-ref below needs the id alone.
  const std::string bad = hashed.out.substr(0, hashed.out.find('\n'));
  support::git_ok(dir, {"update-ref", "refs/heads/main", bad});
  // A commit reached only through a reference whose name is not UTF-8 is not listed.
  const std::string hidden =
      fixture::git_at_ok(dir, {"commit-tree", "-p", bad, "-m", "hidden", tree}, fixture::kBase + 20);
  // Uses git() instead of git_ok() because git or the file system may refuse such a name. The
  // other checks hold either way, and a refusal is printed below.
  auto made = support::git(dir, {"update-ref", "refs/heads/odd\xff", hidden});
  const bool odd_ref = made.status == 0;

  auto l = git::commit_log(dir.string(), 0, 10, {});
  ASSERT_TRUE(l.has_value()) << l.error();
  // Two rows are the damaged commit and its parent. A third would mean that the commit behind the
  // odd reference had been listed.
  ASSERT_EQ(l->rows.size(), 2u);
  EXPECT_EQ(l->rows[0].id, bad);
  // Text that is not UTF-8 comes back empty as a whole, without the readable part or replacement
  // characters.
  EXPECT_EQ(l->rows[0].summary, "");
  EXPECT_EQ(l->rows[0].author, "");
  EXPECT_EQ(l->rows[0].refs, (std::vector<git::RefLabel>{{"main", git::RefKind::local}}));
  if (!odd_ref) std::cerr << "git refused a non-UTF-8 reference name; that case was not checked\n";

  // A name that is not UTF-8 never matches; its valid e-mail address still can.
  auto by_mail = git::commit_log(dir.string(), 0, 10, {"BAD@", {}, {}});
  ASSERT_TRUE(by_mail.has_value());
  ASSERT_EQ(by_mail->rows.size(), 1u);
  EXPECT_EQ(by_mail->rows[0].id, bad);
  // The stored bytes do contain "Name", so a search over the raw bytes would find this commit.
  auto by_name = git::commit_log(dir.string(), 0, 10, {"name", {}, {}});
  ASSERT_TRUE(by_name.has_value());
  EXPECT_TRUE(by_name->rows.empty());
}

namespace {

// A linear history of `n` commits on main, written by git fast-import.
void linear_history(const std::filesystem::path& dir, size_t n) {
  support::git_ok(dir.parent_path(), {"init", "-q", "-b", "main", dir.string()});
  std::string stream;
  for (size_t i = 0; i < n; ++i) {
    // A commit without a "from" line continues the branch's current tip, which makes the history
    // linear. "data 2" counts the message's bytes, the letter c and its newline, so another
    // message needs another number. Each commit is one second newer than the last, which gives the
    // walk a definite order.
    stream += "commit refs/heads/main\ncommitter C <c@example.com> " + std::to_string(fixture::kBase + i) +
              " +0000\ndata 2\nc\n\n";
  }
  support::RunOptions o;
  o.input = stream;
  auto r = support::run({"git", "-C", dir.string(), "fast-import", "--quiet"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
}

// The returned Revwalk owns the raw walk, while the repository stays with the caller and must
// outlive it. A name given as `hide` takes that commit and all its ancestors out of the walk.
git::Revwalk walk_from(git_repository* repo, const std::string& push, const std::string& hide = "") {
  git_revwalk* raw = nullptr;
  EXPECT_EQ(git_revwalk_new(&raw, repo), 0);
  git::Revwalk walk(raw);
  git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME);
  EXPECT_EQ(git_revwalk_push_ref(walk.get(), push.c_str()), 0);
  if (!hide.empty()) {
    EXPECT_EQ(git_revwalk_hide_ref(walk.get(), hide.c_str()), 0);
  }
  return walk;
}

}  // namespace

TEST(RevwalkCount, StopsAtTheCap) {
  TempDir t;
  linear_history(t / "long", 2500);
  linear_history(t / "short", 7);
  // main~5 leaves 2495 commits reachable from old, still above the cap, and five that main alone
  // reaches.
  support::git_ok(t / "long", {"branch", "old", "main~5"});
  auto long_repo = git::open_repo((t / "long").string());
  auto short_repo = git::open_repo((t / "short").string());
  ASSERT_TRUE(long_repo && short_repo);
  // 2500 commits are reachable but the count stops at 1000, so a result of 1000 means "at least
  // 1000". The seven commits of the short history are counted exactly.
  EXPECT_EQ(git::count_walk(walk_from(long_repo->get(), "refs/heads/main")), 1000u);
  EXPECT_EQ(git::count_walk(walk_from(short_repo->get(), "refs/heads/main")), 7u);
  // The caller's set-up holds: hiding main~5 and older leaves five commits.
  EXPECT_EQ(git::count_walk(walk_from(long_repo->get(), "refs/heads/main", "refs/heads/old")), 5u);
  EXPECT_EQ(git::count_walk(walk_from(long_repo->get(), "refs/heads/old")), 1000u);
  // A Revwalk that holds no walk counts as zero instead of being handed to the library.
  EXPECT_EQ(git::count_walk(git::Revwalk()), 0u);
}
