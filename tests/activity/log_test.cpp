// The activity log's store on a temporary folder, with the clock set by the test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "activity/activity.hpp"
#include "support/fake_clock.hpp"
#include "support/support.hpp"

namespace fs = std::filesystem;
using activity::ActivityLog;
using activity::Entry;
using activity::Scope;
using support::read_file;
using support::TempDir;
using support::write_file;

namespace {

// 2025-03-07 00:00:00.000 UTC and the day after.
constexpr int64_t kMarch7 = 1741305600000;
constexpr int64_t kMarch8 = 1741392000000;
constexpr int64_t kDay = 86400000;

class Store : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path dir = tmp / "activity";
  support::FakeClock clock{kMarch7 + 12 * 3600 * 1000};
  int64_t now() { return util::unix_ms(clock.wall()); }
  ActivityLog log = ActivityLog::open(dir, [this] { return now(); });

  std::expected<Entry, std::string> add(const std::string& repo_id, const std::string& text,
                                        std::optional<activity::Agent> agent = std::nullopt,
                                        const std::string& kind = "success") {
    return log.append(repo_id, "name of " + repo_id, kind, text, {}, agent, {});
  }
  // Every file of the folder with its bytes.
  std::map<std::string, std::string> folder() {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename().string()] = read_file(e.path());
    return out;
  }
  static std::vector<std::string> texts(const std::vector<Entry>& es) {
    std::vector<std::string> out;
    for (const auto& e : es) out.push_back(e.text);
    return out;
  }
};

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A day-file line as the log writes it.
std::string line(const std::string& id, const std::string& repo_id, const std::string& text, bool agent = false) {
  const auto dash = id.find('-');
  std::string l = R"({"id":")" + id + R"(","time":)" + id.substr(0, dash) + R"(,"repo_id":")" + repo_id +
                  R"(","repo":"","kind":"info","text":")" + text + R"(","commands":[],"agent":)" +
                  (agent ? "true" : "false");
  if (agent) l += R"(,"agent_name":"bot")";
  return l + "}\n";
}

std::string without_line_feed(std::string s) {
  s.pop_back();
  return s;
}

}  // namespace

TEST_F(Store, FirstAppendMakesAPrivateFolderAndOneLineFile) {
  const uint64_t seq = activity::SEQ.load();
  auto e = log.append("r1", "App", "success", "Committed \"x\"", {"git commit -m x", "git push"},
                      activity::Agent{"claude (2)", 7}, {});
  ASSERT_TRUE(e.has_value()) << e.error();
  const std::string id = std::to_string(now()) + "-" + std::to_string(seq);
  EXPECT_EQ(e->id, id);
  EXPECT_EQ(mode_of(dir), 0700u);
  const auto file = dir / "2025-03-07.jsonl";
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(read_file(file), R"({"id":")" + id + R"(","time":)" + std::to_string(now()) +
                                 R"(,"repo_id":"r1","repo":"App","kind":"success","text":"Committed \"x\"",)" +
                                 R"("commands":["git commit -m x","git push"],"agent":true,)" +
                                 R"x("agent_name":"claude (2)","agent_id":7})x" + "\n");
  EXPECT_EQ(ActivityLog::read_file(file), std::vector<Entry>{*e});

  // The window's own entry carries no agent keys; the folder is made private again.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  clock.advance(std::chrono::milliseconds(1));
  auto w = log.append("r2", "", "error", "Push failed", {}, std::nullopt, {});
  ASSERT_TRUE(w.has_value()) << w.error();
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(json::compact(activity::to_json(*w)),
            R"({"id":")" + w->id + R"(","time":)" + std::to_string(now()) +
                R"(,"repo_id":"r2","repo":"","kind":"error","text":"Push failed","commands":[],"agent":false})");
  EXPECT_EQ(ActivityLog::read_file(file).size(), 2u);
}

TEST_F(Store, UnknownKindTouchesNothingAndTakesNoSeq) {
  for (const char* kind : {"warning", "Info", "", "success "}) {
    const uint64_t seq = activity::SEQ.load();
    auto r = log.append("r1", "App", kind, "t", {}, std::nullopt, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), std::string("not a log kind: ") + kind);
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_EQ(activity::SEQ.load(), seq);
  }
  const uint64_t seq = activity::SEQ.load();
  auto e = add("r1", "after");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->id, std::to_string(now()) + "-" + std::to_string(seq));
}

TEST_F(Store, DayBoundaryAndPruningOnTheFirstEntryOfADay) {
  clock.set_unix_ms(kMarch8 - 1);  // 23:59:59.999
  ASSERT_TRUE(add("r", "late").has_value());
  // Files past the seven days as seen from March 8, one still inside, one
  // from the future, and a stranger.
  for (const char* name : {"2025-02-20.jsonl", "2025-03-01.jsonl", "2025-03-02.jsonl", "2099-01-01.jsonl", "notes.txt"})
    write_file(dir / name, line("1-0", "r", "old"));
  clock.set_unix_ms(kMarch8 - 1);
  ASSERT_TRUE(add("r", "same day").has_value());
  EXPECT_TRUE(fs::exists(dir / "2025-02-20.jsonl")) << "no pruning while today's file exists";

  clock.set_unix_ms(kMarch8);  // 00:00:00.000 the next day
  ASSERT_TRUE(add("r", "early").has_value());
  auto files = folder();
  EXPECT_EQ(texts(ActivityLog::read_file(dir / "2025-03-07.jsonl")), (std::vector<std::string>{"late", "same day"}));
  EXPECT_EQ(texts(ActivityLog::read_file(dir / "2025-03-08.jsonl")), std::vector<std::string>{"early"});
  EXPECT_FALSE(files.contains("2025-02-20.jsonl"));
  EXPECT_FALSE(files.contains("2025-03-01.jsonl"));
  EXPECT_TRUE(files.contains("2025-03-02.jsonl"));
  EXPECT_TRUE(files.contains("2099-01-01.jsonl"));
  EXPECT_TRUE(files.contains("notes.txt"));
}

TEST_F(Store, DayFilesByName) {
  fs::create_directories(dir);
  for (const char* name : {"2025-03-07.jsonl", "+2025-3-8.jsonl", "2025-03-06.jsonl", "1970-01-01.jsonl",
                           "2025-13-01.jsonl", "2025-03.jsonl", "2025-03-07-x.jsonl", "2025-03-07.json",
                           "settings.json", "x-03-07.jsonl", "2025-03-07.jsonl.tmp", ".2025-03-07.jsonl.tmp"})
    write_file(dir / name, "");
  std::vector<std::pair<int64_t, std::string>> got;
  for (const auto& f : log.files()) got.emplace_back(f.day, f.path.filename().string());
  // 2025-13-01 counts as the first of January 2026, without any check of the month.
  EXPECT_EQ(got, (std::vector<std::pair<int64_t, std::string>>{{20454, "2025-13-01.jsonl"},
                                                               {20155, "+2025-3-8.jsonl"},
                                                               {20154, "2025-03-07.jsonl"},
                                                               {20153, "2025-03-06.jsonl"},
                                                               {0, "1970-01-01.jsonl"}}));
  EXPECT_TRUE(ActivityLog::open(tmp / "missing").files().empty());
}

TEST_F(Store, ReadingLines) {
  fs::create_directories(dir);
  const auto file = dir / "2025-03-07.jsonl";
  write_file(
      file,
      line("10-1", "r", "first") +                                                // good
          "\n" +                                                                  // empty
          R"({"id":"11-0","time":11,"repo_id":"r","repo":"","kind":"i)" + "\n" +  // cut short
          R"({"other":"json"})" + "\n" +                                          // not an entry
          R"([1,2])" + "\n" +                                                     // not an object
          R"({"id":"12-0","time":12,"repo_id":"r","repo":"","kind":"x","text":"minimal"})" + "\n" +
          R"({"id":"13-0","time":13,"repo_id":"r","repo":"","kind":"i","text":"t","text":"u"})" + "\n" +
          R"({"id":"14-0","time":"14","repo_id":"r","repo":"","kind":"i","text":"t"})" + "\n" +
          R"({"id":"15-0","time":15,"repo_id":"r","repo":"","kind":"i","text":"t"} x)" + "\n" +
          R"({"id":"16-0","time":16,"repo_id":"r","repo":"","kind":"i","text":"nulls","agent_name":null,"agent_id":null,"extra":1})" +
          "\n" + without_line_feed(line("17-0", "r", "last, without its line feed")));
  auto entries = ActivityLog::read_file(file);
  EXPECT_EQ(texts(entries), (std::vector<std::string>{"first", "minimal", "nulls", "last, without its line feed"}));
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_TRUE(entries[1].commands.empty());
  EXPECT_FALSE(entries[1].agent);
  EXPECT_EQ(entries[1].kind, "x");
  EXPECT_FALSE(entries[2].agent_name.has_value());
  EXPECT_FALSE(entries[2].agent_id.has_value());
  EXPECT_TRUE(ActivityLog::read_file(dir / "none.jsonl").empty());
}

TEST_F(Store, PagesNewestFirstAcrossPagesOldestFirstWithin) {
  for (int i = 0; i < 3; ++i) {
    clock.advance(std::chrono::milliseconds(1000));
    ASSERT_TRUE(add("r", "entry " + std::to_string(i)).has_value());
  }
  auto page = log.read(Scope{}, std::nullopt, 2);
  EXPECT_EQ(texts(page.entries), (std::vector<std::string>{"entry 1", "entry 2"}));
  EXPECT_TRUE(page.more);
  auto rest = log.read(Scope{}, page.entries.front().id, 2);
  EXPECT_EQ(texts(rest.entries), std::vector<std::string>{"entry 0"});
  EXPECT_FALSE(rest.more);
  EXPECT_EQ(json::compact(activity::to_json(rest)),
            R"({"entries":[)" + json::compact(activity::to_json(rest.entries[0])) + R"(],"more":false})");

  // A cursor without digits is (0, 0): nothing is older.
  for (const char* before : {"abc", "", "-"}) {
    auto none = log.read(Scope{}, std::string(before), 10);
    EXPECT_TRUE(none.entries.empty()) << before;
    EXPECT_FALSE(none.more) << before;
  }
  // Exactly as many as the limit: no more.
  auto all = log.read(Scope{}, std::nullopt, 3);
  EXPECT_EQ(all.entries.size(), 3u);
  EXPECT_FALSE(all.more);
}

TEST_F(Store, OrderWithinAFileIsBySortKeyNotByLineOrText) {
  fs::create_directories(dir);
  // Same millisecond: seq decides, as a number (9 before 10).
  write_file(dir / "2025-03-07.jsonl", line("500-10", "r", "c") + line("500-9", "r", "b") + line("400-99", "r", "a"));
  write_file(dir / "2025-03-08.jsonl", line("600-0", "q", "d") + line("700-0", "r", "e"));
  auto page = log.read(Scope{}, std::nullopt, 10);
  EXPECT_EQ(texts(page.entries), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  auto repo = log.read(Scope{Scope::Kind::Repo, "r"}, std::nullopt, 2);
  EXPECT_EQ(texts(repo.entries), (std::vector<std::string>{"c", "e"}));
  EXPECT_TRUE(repo.more);
  EXPECT_EQ(texts(log.read(Scope{Scope::Kind::Repo, "r"}, "500-10", 10).entries), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(texts(log.read(Scope{}, "500-9", 10).entries), std::vector<std::string>{"a"});
}

TEST(ActivityOrder, SortKeysOfIds) {
  struct Case {
    const char* id;
    int64_t time;
    uint64_t seq;
  };
  const std::vector<Case> cases = {
      {"1741305600000-3", 1741305600000, 3},
      {"12", 12, 0},
      {"+7-+2", 7, 2},
      {"7-x", 7, 0},
      {"x-7", 0, 7},
      {"abc", 0, 0},
      {"", 0, 0},
      {"-5-3", 0, 0},  // split at the first "-": an empty time and "5-3"
      {"9223372036854775807-18446744073709551615", 9223372036854775807, 18446744073709551615u},
      {"9223372036854775808-18446744073709551616", 0, 0},
      {"5--1", 5, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(activity::order(c.id), std::make_pair(c.time, c.seq)) << c.id;
}

TEST(ActivityScope, Parse) {
  struct Case {
    const char* text;
    std::optional<std::string> repo;
    std::optional<Scope::Kind> kind;  // nullopt: refused with `error`
    const char* error;
  };
  const std::vector<Case> cases = {
      {"all", "ignored", Scope::Kind::All, ""},
      {"agents", std::nullopt, Scope::Kind::Agents, ""},
      {"repo", "r1", Scope::Kind::Repo, ""},
      {"repo", std::nullopt, std::nullopt, "the repository scope needs a repository id"},
      {"repo", "", std::nullopt, "the repository scope needs a repository id"},
      {"Repo", "r1", std::nullopt, "unknown log scope: Repo"},
      {"", std::nullopt, std::nullopt, "unknown log scope: "},
  };
  for (const auto& c : cases) {
    auto s = Scope::parse(c.text, c.repo);
    if (c.kind) {
      ASSERT_TRUE(s.has_value()) << c.text;
      EXPECT_EQ(s->kind, *c.kind);
      if (*c.kind == Scope::Kind::Repo) {
        EXPECT_EQ(s->repo_id, *c.repo);
      }
    } else {
      ASSERT_FALSE(s.has_value()) << c.text;
      EXPECT_EQ(s.error(), c.error);
    }
  }
}

TEST_F(Store, ClearByScope) {
  const std::string mixed = line("10-0", "r1", "r1 agent", true) + line("11-0", "r2", "r2 window") +
                            line("12-0", "r1", "r1 window") + line("13-0", "r2", "r2 agent", true);
  // Odd bytes that only a rewrite would change.
  const std::string only_r2 = line("20-0", "r2", "r2 window") + "cut sh\n" + " " + line("21-0", "r2", "r2 window");
  const std::string only_r1_agents = line("30-0", "r1", "r1 agent", true) + line("31-0", "r1", "r1 agent", true);
  const std::string unreadable = "not an entry\n";
  const std::string settings = R"({"days":7})";

  struct Case {
    Scope scope;
    std::map<std::string, std::string> after;
  };
  const std::vector<Case> cases = {
      {Scope{Scope::Kind::All, ""}, {{"2025-03-04.jsonl", unreadable}, {"settings.json", settings}}},
      {Scope{Scope::Kind::Agents, ""},
       {{"2025-03-01.jsonl", line("11-0", "r2", "r2 window") + line("12-0", "r1", "r1 window")},
        {"2025-03-02.jsonl", only_r2},
        {"2025-03-04.jsonl", unreadable},
        {"settings.json", settings}}},
      {Scope{Scope::Kind::Repo, "r1"},
       {{"2025-03-01.jsonl", line("11-0", "r2", "r2 window") + line("13-0", "r2", "r2 agent", true)},
        {"2025-03-02.jsonl", only_r2},
        {"2025-03-04.jsonl", unreadable},
        {"settings.json", settings}}},
      {Scope{Scope::Kind::Repo, "nowhere"},
       {{"2025-03-01.jsonl", mixed},
        {"2025-03-02.jsonl", only_r2},
        {"2025-03-03.jsonl", only_r1_agents},
        {"2025-03-04.jsonl", unreadable},
        {"settings.json", settings}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.scope.kind));
    fs::remove_all(dir);
    fs::create_directories(dir);
    write_file(dir / "2025-03-01.jsonl", mixed);
    write_file(dir / "2025-03-02.jsonl", only_r2);
    write_file(dir / "2025-03-03.jsonl", only_r1_agents);
    write_file(dir / "2025-03-04.jsonl", unreadable);
    write_file(dir / "settings.json", settings);
    auto r = log.clear(c.scope);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(folder(), c.after);
  }
}

TEST_F(Store, Retention) {
  fs::create_directories(dir);
  for (const char* name : {"2025-03-07.jsonl", "2025-03-06.jsonl", "2025-02-01.jsonl"})
    write_file(dir / name, line("1-0", "r", "x"));
  for (uint32_t bad : {0u, 366u, 100000u}) {
    auto r = log.set_days(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error(), "keep logs for 1 to 365 days");
    EXPECT_EQ(log.days(), 7u);
    EXPECT_FALSE(fs::exists(dir / "settings.json"));
  }
  EXPECT_EQ(folder().size(), 3u) << "a refusal prunes nothing";

  ASSERT_TRUE(log.set_days(1).has_value());
  EXPECT_EQ(log.days(), 1u);
  EXPECT_EQ(read_file(dir / "settings.json"), R"({"days":1})");
  EXPECT_EQ(folder().size(), 2u);
  EXPECT_TRUE(fs::exists(dir / "2025-03-07.jsonl"));
  EXPECT_EQ(ActivityLog::open(dir).days(), 1u);

  ASSERT_TRUE(log.set_days(365).has_value());
  EXPECT_EQ(ActivityLog::open(dir).days(), 365u);
}

TEST_F(Store, FailuresToWrite) {
  {
    SCOPED_TRACE("folder cannot be made: the seq still moves on");
    write_file(dir, "a file where the folder goes");
    const uint64_t seq = activity::SEQ.load();
    auto r = add("r", "t");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().rfind("could not create \"" + dir.string() + "\": ", 0), 0u) << r.error();
    EXPECT_EQ(activity::SEQ.load(), seq + 1);
    auto d = log.set_days(3);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().rfind("could not create ", 0), 0u) << d.error();
    EXPECT_EQ(log.days(), 7u);
    fs::remove(dir);
  }
  {
    SCOPED_TRACE("day file cannot be opened");
    fs::create_directories(dir / "2025-03-07.jsonl");
    auto r = add("r", "t");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().rfind("could not open \"" + (dir / "2025-03-07.jsonl").string() + "\": ", 0), 0u) << r.error();
    EXPECT_TRUE(log.read(Scope{}, std::nullopt, 10).entries.empty());
  }
}

TEST_F(Store, InvalidUtf8LineIsSkippedNotTheRestOfTheFile) {
  fs::create_directories(dir);
  const auto file = dir / "2025-03-07.jsonl";
  const std::string bad = std::string(R"({"id":"11-0","time":11,"repo_id":"r1","repo":"","kind":"info","text":")") +
                          "\xff\xfe" + R"(","commands":[],"agent":false})" + "\n";
  write_file(file, line("10-0", "r1", "before") + bad + line("12-0", "r2", "other repo after") +
                       line("13-0", "r1", "same repo after") + line("14-0", "r3", "third after", true));
  EXPECT_EQ(texts(ActivityLog::read_file(file)),
            (std::vector<std::string>{"before", "other repo after", "same repo after", "third after"}));

  ASSERT_TRUE(log.clear(Scope{Scope::Kind::Repo, "r1"}).has_value());
  EXPECT_EQ(read_file(file), line("12-0", "r2", "other repo after") + line("14-0", "r3", "third after", true));
}

TEST_F(Store, AppendAfterALineCutShortStaysReadable) {
  ASSERT_TRUE(add("r", "whole").has_value());
  const auto file = dir / "2025-03-07.jsonl";
  const std::string before = read_file(file);
  const std::string cut = R"({"id":"1-0","time":1,"repo_id":"r","re)";
  {
    std::ofstream f(file, std::ios::app | std::ios::binary);
    f << cut;
  }
  clock.advance(std::chrono::milliseconds(5));
  auto e = add("r", "after the cut");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(texts(ActivityLog::read_file(file)), (std::vector<std::string>{"whole", "after the cut"}));
  EXPECT_EQ(read_file(file), before + cut + "\n" + json::compact(activity::to_json(*e)) + "\n");

  // A file that ends cleanly gets no empty line.
  clock.advance(std::chrono::milliseconds(5));
  auto next = add("r", "next");
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(read_file(file), before + cut + "\n" + json::compact(activity::to_json(*e)) + "\n" +
                                 json::compact(activity::to_json(*next)) + "\n");
}

TEST(ActivityNoteKind, FirstWord) {
  struct Case {
    const char* text;
    const char* kind;
  };
  const std::vector<Case> cases = {
      {"No", "info"},
      {"No changes to commit.", "info"},
      {"No, nothing", "info"},
      {"Already up to date.", "info"},
      {"Nothing was pushed.", "info"},
      {"No\u2014really", "info"},  // a dash ends the word
      {"Notable change", "success"},
      {"Not pushed", "success"},
      {"no changes", "success"},
      {"Nothingness", "success"},
      {"No\u00e9 changed", "success"},  // letters of any script continue the word
      {"No\u0661 items", "success"},    // so do digits of any script
      {"No2", "success"},
      {" No changes", "success"},
      {"-No changes", "success"},
      {"", "success"},
      {"Committed 3 files", "success"},
  };
  for (const auto& c : cases) EXPECT_EQ(activity::note_kind(c.text), c.kind) << c.text;
}

TEST(ActivityDescribeFetch, Lines) {
  struct Case {
    const char* summary;  // JSON
    const char* text;
  };
  const std::vector<Case> cases = {
      {"null", "Fetched."},
      {R"({"new_commits":3,"updated_refs":[],"new_refs":["main","dev"],"deleted_refs":["old"]})",
       "Fetched \u2014 3 new commits \u00b7 new: main, dev \u00b7 gone: old"},
      {R"({"new_commits":0,"updated_refs":[],"new_refs":[],"deleted_refs":[]})", "Fetched \u2014 already up to date."},
      {R"({"new_commits":1})", "Fetched \u2014 1 new commit"},
      {R"({"new_commits":2,"updated_refs":["origin/main"]})", "Fetched \u2014 2 new commits \u00b7 moved: origin/main"},
      {R"({"deleted_refs":["a"],"updated_refs":["b"],"new_refs":["c"]})",
       "Fetched \u2014 new: c \u00b7 moved: b \u00b7 gone: a"},
      {R"({"new_commits":-4,"new_refs":[1,null,{}]})", "Fetched \u2014 already up to date."},
      {R"({"new_commits":2.0,"new_refs":[1,"x",2]})", "Fetched \u2014 new: x"},
      {R"({"new_commits":"5","updated_refs":"main"})", "Fetched \u2014 already up to date."},
      {R"({})", "Fetched \u2014 already up to date."},
  };
  for (const auto& c : cases) EXPECT_EQ(activity::describe_fetch(json::Json::parse(c.summary)), c.text) << c.summary;
}

TEST(ActivityRedact, SecretsHidden) {
  struct Case {
    const char* text;
    std::vector<std::string> hide;
    const char* out;
  };
  const std::vector<Case> cases = {
      {"key /home/me/.ssh/id_work failed, retry /home/me/.ssh/id_work",
       {"/home/me/.ssh/id_work"},
       "key [redacted] failed, retry [redacted]"},
      {"GIT_SSH_COMMAND='ssh -i /k/a -o IdentitiesOnly=yes' git fetch",
       {""},
       "GIT_SSH_COMMAND='ssh -i [redacted] -o IdentitiesOnly=yes' git fetch"},
      {"nothing to hide", {"", "absent"}, "nothing to hide"},
      {"fetch from https://user:token@example.com/repo.git failed",
       {},
       "fetch from https://[redacted]@example.com/repo.git failed"},
      {"push to https://ghp_secret@host failed; key /k/b",
       {"/k/b"},
       "push to https://[redacted]@host failed; key [redacted]"},
      {"a then b", {"a then", "then b"}, "[redacted] b"},  // in list order, on the text so far
      {"red", {"red"}, "[redacted]"},                      // a replacement is not searched again
      {"red", {"red", "redacted"}, "[[redacted]]"},        // but the next text to hide sees it
  };
  for (const auto& c : cases) EXPECT_EQ(activity::redact(c.text, c.hide), c.out) << c.text;
}

TEST_F(Store, AppendRedactsTextAndCommands) {
  auto e = log.append("r", "App", "error", "could not read /keys/id: https://me:tok@host/x",
                      {"GIT_SSH_COMMAND='ssh -i /keys/id -o IdentitiesOnly=yes' git push https://me:tok@host/x"},
                      std::nullopt, {"/keys/id"});
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->text, "could not read [redacted]: https://[redacted]@host/x");
  EXPECT_EQ(e->commands,
            std::vector<std::string>{
                "GIT_SSH_COMMAND='ssh -i [redacted] -o IdentitiesOnly=yes' git push https://[redacted]@host/x"});
  const std::string stored = read_file(dir / "2025-03-07.jsonl");
  EXPECT_EQ(stored.find("/keys/id"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("tok"), std::string::npos) << stored;
}
