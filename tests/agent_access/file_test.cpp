#include <gtest/gtest.h>

#include <filesystem>

#include "agent_access/agent_access.hpp"
#include "agent_access/fixture.hpp"
#include "fsutil/fsutil.hpp"
#include "support/support.hpp"

using agent_access::AgentAccess;
using agent_access::Level;
using agent_access::Mode;
using agent_access::RememberedSession;
using agent_access::Rules;
using support::read_file;
using support::TempDir;
using support::write_file;

namespace {

std::string warning(const std::filesystem::path& p, const std::string& message) {
  return "[WARN][tavrin_lib::agent_access] \"" + p.string() + "\" is unreadable (" + message +
         "): no repository is open to agents\n";
}

}  // namespace

// What load makes of each kind of file: the policy, and the warning when the file
// does not decode (the empty policy then).
TEST(AgentAccessFile, LoadTable) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // nullopt: no file
    AgentAccess policy;
    std::string warning;  // the decoder's message; empty: nothing logged
  };
  AgentAccess rules_everywhere;
  rules_everywhere.tavrin = {{"read", Mode::allow}};
  rules_everywhere.profiles = {{"P1", {{"push", Mode::ask}}}};
  rules_everywhere.projects = {{"J1", {{"history", Mode::off}}}};
  rules_everywhere.repos = {{"R1", {{"remote", Mode::allow}, {"fetch", Mode::ask}}}};
  rules_everywhere.sessions = {
      {"s-1", RememberedSession{"Claude Code", "/work/app", 100, 200, {{"R2", {{"commit", Mode::allow}}}}}}};

  AgentAccess older;
  older.repos = {{"R1", agent_access::preset(Level::write_ask)}, {"R2", {{"fetch", Mode::allow}}}};

  AgentAccess bare_session;
  bare_session.sessions = {{"s-2", RememberedSession{"", std::nullopt, 5, 6, {}}}};

  AgentAccess last_wins;
  last_wins.repos = {{"R1", {{"push", Mode::allow}}}};

  const std::vector<Case> cases = {
      {"missing file", std::nullopt, {}, ""},
      {"empty object", "{}", {}, ""},
      {"every key", R"({
        "tavrin": {"read": "allow"},
        "profiles": {"P1": {"push": "ask"}},
        "projects": {"J1": {"history": "off"}},
        "repos": {"R1": {"remote": "allow", "fetch": "ask"}},
        "sessions": {"s-1": {"label": "Claude Code", "folder": "/work/app", "first_seen": 100, "last_seen": 200,
                             "repos": {"R2": {"commit": "allow"}}}}})",
       rules_everywhere, ""},
      {"unknown keys at both levels", R"({"version": 3, "sessions": {"s-2": {"label": "", "first_seen": 5,
        "last_seen": 6, "colour": "red", "folder": null}}})",
       bare_session, ""},
      {"session without folder or repos", R"({"sessions": {"s-2": {"label": "", "first_seen": 5, "last_seen": 6}}})",
       bare_session, ""},
      {"older level string under repos", R"({"repos": {"R1": "write_ask", "R2": {"fetch": "allow"}}})", older, ""},
      {"repeated rule key keeps the last", R"({"repos": {"R1": {"push": "off", "push": "allow"}}})", last_wins, ""},
      {"repeated id keeps the last", R"({"repos": {"R1": {"fetch": "off"}, "R1": {"push": "allow"}}})", last_wins, ""},
      {"empty rule maps are kept as loaded", R"({"profiles": {"P9": {}}})",
       [] {
         AgentAccess a;
         a.profiles = {{"P9", {}}};
         return a;
       }(),
       ""},
      {"empty file", "", {}, "EOF while parsing a value at line 1 column 0"},
      {"not JSON", "agents: none", {}, "expected value at line 1 column 1"},
      {"cut short", "{\"repos\": {", {}, "EOF while parsing an object at line 1 column 11"},
      {"trailing text", "{} {}", {}, "trailing characters at line 1 column 4"},
      {"not an object", "[]", {}, "invalid type: sequence, expected struct AgentAccess at line 1 column 2"},
      {"repeated top-level key", R"({"tavrin": {}, "tavrin": {}})", {}, "duplicate field `tavrin` at line 1 column 23"},
      {"repeated session key",
       R"({"sessions": {"s": {"label": "a", "label": "b", "first_seen": 1, "last_seen": 1}}})",
       {},
       "duplicate field `label` at line 1 column 41"},
      {"session without last_seen",
       R"({"sessions": {"s": {"label": "a", "first_seen": 1}}})",
       {},
       "missing field `last_seen` at line 1 column 50"},
      {"session without label",
       R"({"sessions": {"s": {"first_seen": 1, "last_seen": 1}}})",
       {},
       "missing field `label` at line 1 column 52"},
      {"level string under profiles",
       R"({"profiles": {"P1": "write_ask"}})",
       {},
       "invalid type: string \"write_ask\", expected a map at line 1 column 31"},
      {"level string inside a session",
       R"({"sessions": {"s": {"label": "", "first_seen": 1, "last_seen": 1, "repos": {"R1": "push"}}}})",
       {},
       "invalid type: string \"push\", expected a map at line 1 column 88"},
      {"unknown level under repos",
       R"({"repos": {"R1": "everything"}})",
       {},
       "unknown variant `everything`, expected one of `read`, `fetch`, `write_ask`, `write`, `push`, `push_always` at "
       "line 1 column 29"},
      {"neither level nor rules under repos",
       R"({"repos": {"R1": 3}})",
       {},
       "invalid type: integer `3`, expected a map of rules or a level name at line 1 column 18"},
      {"unknown mode",
       R"({"tavrin": {"read": "sometimes"}})",
       {},
       "unknown variant `sometimes`, expected one of `off`, `ask`, `allow` at line 1 column 31"},
      {"mode not a string",
       R"({"tavrin": {"read": true}})",
       {},
       "invalid type: boolean `true`, expected enum Mode at line 1 column 24"},
      {"tavrin a list", R"({"tavrin": []})", {}, "invalid type: sequence, expected a map at line 1 column 13"},
      {"first_seen a string",
       R"({"sessions": {"s": {"label": "", "first_seen": "1", "last_seen": 1}}})",
       {},
       "invalid type: string \"1\", expected i64 at line 1 column 50"},
      {"folder a number",
       R"({"sessions": {"s": {"label": "", "folder": 1, "first_seen": 1, "last_seen": 1}}})",
       {},
       "invalid type: integer `1`, expected a string at line 1 column 44"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    auto p = t.path() / "agent-access.json";
    if (c.text) write_file(p, *c.text);
    std::string logged;
    AgentAccess got;
    {
      fixture::LogCapture log;
      got = AgentAccess::load(p);
      logged = log.text();
    }
    EXPECT_EQ(got, c.policy);
    if (c.warning.empty()) {
      EXPECT_EQ(logged, "");
    } else {
      // After the time stamp.
      EXPECT_EQ(logged.substr(logged.find(']') + 1), warning(p, c.warning));
    }
  }
}

TEST(AgentAccessFile, FolderInPlaceIsTheEmptyPolicyWithoutAMessage) {
  TempDir t;
  auto p = t.path() / "agent-access.json";
  std::filesystem::create_directory(p);
  fixture::LogCapture log;
  EXPECT_EQ(AgentAccess::load(p), AgentAccess{});
  EXPECT_EQ(log.text(), "");
}

TEST(AgentAccessFile, EmptyPolicySavesFiveEmptyObjects) {
  TempDir t;
  auto p = t.path() / "agent-access.json";
  auto loaded = AgentAccess::load(p);
  ASSERT_TRUE(loaded.save(p).has_value());
  EXPECT_EQ(read_file(p),
            "{\n  \"tavrin\": {},\n  \"profiles\": {},\n  \"projects\": {},\n  \"repos\": {},\n  \"sessions\": {}\n}");
}

// Every key is written, in order, ids and rule keys sorted by byte order,
// a session's folder as null when unknown.
TEST(AgentAccessFile, SaveWritesTheGoldenForm) {
  AgentAccess a;
  a.tavrin = {{"read", Mode::allow}, {"fetch", Mode::ask}};
  a.profiles = {{"p-b", {{"remote", Mode::off}}}, {"P-a", {{"push_tag", Mode::allow}}}};
  a.repos = {{"r1", {{"history", Mode::ask}, {"commit", Mode::allow}}}};
  a.sessions = {{"sess-2", RememberedSession{"Codex", std::nullopt, 1700000000, 1700000500, {{"r1", {}}}}},
                {"sess-1", RememberedSession{"Claude Code · main",
                                             "/home/zoë/app",
                                             -1,
                                             0,
                                             {{"r2", {{"destructive", Mode::ask}}}, {"r1", {{"read", Mode::off}}}}}}};
  const std::string golden = R"({
  "tavrin": {
    "fetch": "ask",
    "read": "allow"
  },
  "profiles": {
    "P-a": {
      "push_tag": "allow"
    },
    "p-b": {
      "remote": "off"
    }
  },
  "projects": {},
  "repos": {
    "r1": {
      "commit": "allow",
      "history": "ask"
    }
  },
  "sessions": {
    "sess-1": {
      "label": "Claude Code · main",
      "folder": "/home/zoë/app",
      "first_seen": -1,
      "last_seen": 0,
      "repos": {
        "r1": {
          "read": "off"
        },
        "r2": {
          "destructive": "ask"
        }
      }
    },
    "sess-2": {
      "label": "Codex",
      "folder": null,
      "first_seen": 1700000000,
      "last_seen": 1700000500,
      "repos": {
        "r1": {}
      }
    }
  }
})";
  TempDir t;
  auto p = t.path() / "agent-access.json";
  ASSERT_TRUE(a.save(p).has_value());
  EXPECT_EQ(read_file(p), golden);
  EXPECT_FALSE(std::filesystem::exists(t.path() / ".agent-access.json.tmp"));
  EXPECT_EQ(AgentAccess::load(p), a);
}

// The older level string is read as its rules, and the next save writes them out.
TEST(AgentAccessFile, OlderLevelStringIsSavedAsItsRules) {
  TempDir t;
  auto p = t.path() / "agent-access.json";
  write_file(p, R"({"repos": {"R1": "write_ask"}})");
  auto a = AgentAccess::load(p);
  ASSERT_TRUE(a.save(p).has_value());
  EXPECT_EQ(read_file(p), R"({
  "tavrin": {},
  "profiles": {},
  "projects": {},
  "repos": {
    "R1": {
      "add_worktree": "ask",
      "branches": "ask",
      "destructive": "off",
      "fetch": "allow",
      "history": "ask",
      "lfs_pull": "ask",
      "lock_file": "off",
      "read": "allow",
      "remote": "off",
      "remove_worktree": "off",
      "unlock_file": "off",
      "update_submodules": "ask",
      "working_tree": "ask"
    }
  },
  "sessions": {}
})");
}

// A save whose last step fails keeps the old file whole and answers the writer's text;
// the policy in memory is untouched.
TEST(AgentAccessFile, SaveIsAtomic) {
  TempDir t;
  auto p = t.path() / "agent-access.json";
  AgentAccess first;
  first.tavrin = {{"read", Mode::allow}};
  ASSERT_TRUE(first.save(p).has_value());
  auto old_bytes = read_file(p);

  AgentAccess second = first;
  second.repos = {{"R1", agent_access::preset(Level::push_always)}};
  std::expected<void, std::string> r;
  {
    util::Override hooks(fsutil::rename_hooks(), {[](const char*, const char*) {
                                                    errno = EACCES;
                                                    return -1;
                                                  },
                                                  [](int) {}});
    r = second.save(p);
  }
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "could not rename \"" + (t.path() / ".agent-access.json.tmp").string() + "\" to \"" +
                           p.string() + "\": Permission denied (os error 13)");
  EXPECT_EQ(read_file(p), old_bytes);
  EXPECT_EQ(second.repos.size(), 1u);

  // With the rename working, the new content replaces the old one whole.
  ASSERT_TRUE(second.save(p).has_value());
  EXPECT_EQ(AgentAccess::load(p), second);
}

TEST(AgentAccessFile, SaveIntoAMissingFolderFailsWithTheWritersText) {
  TempDir t;
  auto r = AgentAccess{}.save(t.path() / "gone" / "agent-access.json");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "could not create \"" + (t.path() / "gone" / ".agent-access.json.tmp").string() +
                           "\": No such file or directory (os error 2)");
}
