/*
 * Exercises the file that keeps remote check results by repository path and remote name. Checks
 * are built in memory with record, written with save, read back with load and looked up with of.
 * The load tests compare either the resulting value or the whole error text, down to line and
 * column; the save tests compare exact bytes. Tests that touch the disk work in a temporary folder
 * of their own, so they share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "git/views/remote_checks.hpp"
#include "support/support.hpp"

using support::read_file;
using support::TempDir;
using support::write_file;

namespace {

// at may be negative, for a clock set before 1970. For tags, nullopt and an empty map are
// different values: the first is saved as null, the second as {}.
git::RemoteCheck check(int64_t at, std::map<std::string, std::string> missing,
                       std::optional<std::map<std::string, std::string>> tags) {
  return git::RemoteCheck{at, std::move(missing), std::move(tags)};
}

}  // namespace

// What load makes of each kind of file: the value, or the exact message.
TEST(RemoteChecksFile, LoadTable) {
  // A case with a value must load and equal it, and corrupt is then unused. Without a value the
  // load must fail, and corrupt gives the end of the message.
  struct Case {
    const char* name;
    std::optional<std::string> text;  // nullopt: no file at all
    std::optional<git::RemoteChecks> value;
    std::string corrupt;  // the reader's message after "{path} is corrupt: "
  };
  git::RemoteChecks one;
  one.record("/src/app", "origin",
             check(1700000000, {{"gone", "abc"}}, std::map<std::string, std::string>{{"v1", "def"}}));
  git::RemoteChecks no_tags;
  // The expected value for several spellings: tags absent, tags null, unknown keys, and a remote
  // given twice where the last one wins.
  no_tags.record("/src/app", "origin", check(-5, {}, std::nullopt));

  // Columns count from 1 and mark how far the reader got: in {"repos":{}} {} the object ends at
  // column 12 and the stray brace is at 14. Repeated names are treated by level: a repeated field
  // such as repos is an error, while a repeated remote is a map key and replaces the earlier
  // entry.
  const std::vector<Case> cases = {
      {"missing file", std::nullopt, git::RemoteChecks{}, ""},
      {"empty object of repos", R"({"repos":{}})", git::RemoteChecks{}, ""},
      {"full",
       R"({"repos":{"/src/app":{"origin":{"checked_at":1700000000,"missing":{"gone":"abc"},"tags":{"v1":"def"}}}}})",
       one, ""},
      {"tags absent, clock before 1970", R"({"repos":{"/src/app":{"origin":{"checked_at":-5,"missing":{}}}}})", no_tags,
       ""},
      {"tags null", R"({"repos":{"/src/app":{"origin":{"checked_at":-5,"missing":{},"tags":null}}}})", no_tags, ""},
      {"unknown keys at both levels",
       R"({"version":2,"repos":{"/src/app":{"origin":{"later":[1],"checked_at":-5,"missing":{}}}}})", no_tags, ""},
      {"repeated remote keeps the last",
       R"({"repos":{"/src/app":{"origin":{"checked_at":1,"missing":{}},"origin":{"checked_at":-5,"missing":{}}}}})",
       no_tags, ""},
      {"empty file", "", std::nullopt, "EOF while parsing a value at line 1 column 0"},
      {"not JSON", "remote checks\n", std::nullopt, "expected value at line 1 column 1"},
      {"cut short", "{\"repos\":{", std::nullopt, "EOF while parsing an object at line 1 column 10"},
      {"trailing text", "{\"repos\":{}} {}", std::nullopt, "trailing characters at line 1 column 14"},
      {"missing repos", "{}", std::nullopt, "missing field `repos` at line 1 column 2"},
      {"repeated repos", R"({"repos":{},"repos":{}})", std::nullopt, "duplicate field `repos` at line 1 column 19"},
      {"repeated checked_at", R"({"repos":{"r":{"o":{"checked_at":1,"checked_at":2,"missing":{}}}}})", std::nullopt,
       "duplicate field `checked_at` at line 1 column 47"},
      {"missing checked_at", R"({"repos":{"r":{"o":{"missing":{}}}}})", std::nullopt,
       "missing field `checked_at` at line 1 column 33"},
      {"missing missing", R"({"repos":{"r":{"o":{"checked_at":1}}}})", std::nullopt,
       "missing field `missing` at line 1 column 35"},
      {"top level not an object", "[]", std::nullopt,
       "invalid type: sequence, expected struct RemoteChecks at line 1 column 2"},
      {"check not an object", R"({"repos":{"r":{"o":7}}})", std::nullopt,
       "invalid type: integer `7`, expected struct RemoteCheck at line 1 column 20"},
      {"repos a list", R"({"repos":[]})", std::nullopt, "invalid type: sequence, expected a map at line 1 column 11"},
      {"checked_at a float", R"({"repos":{"r":{"o":{"checked_at":1.5,"missing":{}}}}})", std::nullopt,
       "invalid type: floating point `1.5`, expected i64 at line 1 column 36"},
      {"commit id a number", R"({"repos":{"r":{"o":{"checked_at":1,"missing":{"b":1}}}}})", std::nullopt,
       "invalid type: integer `1`, expected a string at line 1 column 51"},
      {"tags a list", R"({"repos":{"r":{"o":{"checked_at":1,"missing":{},"tags":[]}}}})", std::nullopt,
       "invalid type: sequence, expected a map at line 1 column 57"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    auto p = t.path() / "remote-checks.json";
    // No file and an empty file are different cases: the first loads as empty checks, the second
    // is corrupt.
    if (c.text) write_file(p, *c.text);
    auto got = git::RemoteChecks::load(p);
    if (c.value) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, *c.value);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), "\"" + p.string() + "\" is corrupt: " + c.corrupt);
    }
  }
}

// A folder can be there under the file's name, so this is not the missing-file case that loads as
// empty. The failure comes from reading and not from parsing, and so has neither the path nor "is
// corrupt" in it.
TEST(RemoteChecksFile, FolderInPlaceFailsWithTheSystemTextAlone) {
  TempDir t;
  auto p = t.path() / "remote-checks.json";
  std::filesystem::create_directory(p);
  auto got = git::RemoteChecks::load(p);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "Is a directory (os error 21)");
}

TEST(RemoteChecksFile, PathInMessageIsDebugQuoted) {
  TempDir t;
  auto p = t.path() / "odd \"name\".json";
  // A lone brace is incomplete JSON, which forces the message that contains the path.
  write_file(p, "{");
  auto got = git::RemoteChecks::load(p);
  ASSERT_FALSE(got.has_value());
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the parser's own text open.
  EXPECT_EQ(got.error().rfind("\"" + t.path().string() + "/odd \\\"name\\\".json\" is corrupt: ", 0), 0u)
      << got.error();
}

// The bytes that save writes: keys in ascending byte order at every level,
// fields in declared order, two-space indent, no final newline, non-ASCII raw.
TEST(RemoteChecksFile, SaveWritesTheGoldenForm) {
  // Recorded out of order on purpose at the remote and branch levels: upstream before origin,
  // feature/x before Main. In bytes, M (0x4D) sorts before f (0x66), and the first byte of Ä in
  // UTF-8 (0xC3) sorts after z (0x7A), which puts /src/zeta first.
  git::RemoteChecks c;
  c.record("/src/zeta", "origin", check(1700000001, {}, std::map<std::string, std::string>{}));
  c.record("/src/Äpp", "upstream", check(0, {}, std::nullopt));
  c.record("/src/Äpp", "origin",
           check(1700000000,
                 {{"feature/x", "1111111111111111111111111111111111111111"},
                  {"Main", "2222222222222222222222222222222222222222"}},
                 std::map<std::string, std::string>{{"v1.0", "3333333333333333333333333333333333333333"}}));
  const std::string golden = R"({
  "repos": {
    "/src/zeta": {
      "origin": {
        "checked_at": 1700000001,
        "missing": {},
        "tags": {}
      }
    },
    "/src/Äpp": {
      "origin": {
        "checked_at": 1700000000,
        "missing": {
          "Main": "2222222222222222222222222222222222222222",
          "feature/x": "1111111111111111111111111111111111111111"
        },
        "tags": {
          "v1.0": "3333333333333333333333333333333333333333"
        }
      },
      "upstream": {
        "checked_at": 0,
        "missing": {},
        "tags": null
      }
    }
  }
})";
  TempDir t;
  auto p = t.path() / "remote-checks.json";
  ASSERT_TRUE(c.save(p).has_value());
  EXPECT_EQ(read_file(p), golden);
  // save writes through a temporary file next to the target, and a successful save must not leave
  // it behind.
  EXPECT_FALSE(std::filesystem::exists(t.path() / ".remote-checks.json.tmp"));

  // Loading what was saved gives the same checks, and saving again the same bytes.
  auto back = git::RemoteChecks::load(p);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, c);
  // This time the target exists already, so it also shows that save replaces an earlier file
  // completely.
  ASSERT_TRUE(back->save(p).has_value());
  EXPECT_EQ(read_file(p), golden);
}

TEST(RemoteChecksFile, EmptyChecksSaveAsAnEmptyRepoMap) {
  TempDir t;
  auto p = t.path() / "remote-checks.json";
  ASSERT_TRUE(git::RemoteChecks{}.save(p).has_value());
  EXPECT_EQ(read_file(p), "{\n  \"repos\": {}\n}");
}

// save does not create the parent folder. The message names the temporary file and not the target,
// because creating that file is the step that fails.
TEST(RemoteChecksFile, SaveIntoAMissingFolderFailsWithTheWritersText) {
  TempDir t;
  auto p = t.path() / "gone" / "remote-checks.json";
  auto r = git::RemoteChecks{}.save(p);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "could not create \"" + (t.path() / "gone" / ".remote-checks.json.tmp").string() +
                           "\": No such file or directory (os error 2)");
}

TEST(RemoteChecks, RecordReplacesOneRemoteAndOfLooksUpByExactKey) {
  git::RemoteChecks c;
  EXPECT_EQ(c.of("/src/app"), nullptr);
  c.record("/src/app", "origin", check(1, {{"a", "x"}}, std::nullopt));
  c.record("/src/app", "fork", check(2, {}, std::nullopt));
  // Replaces the first origin check as a whole: the missing entry a is gone and not merged into
  // the new one, and fork is untouched.
  c.record("/src/app", "origin", check(3, {}, std::map<std::string, std::string>{}));
  const auto* checks = c.of("/src/app");
  ASSERT_NE(checks, nullptr);
  ASSERT_EQ(checks->size(), 2u);
  EXPECT_EQ(checks->at("origin"), check(3, {}, std::map<std::string, std::string>{}));
  EXPECT_EQ(checks->at("fork").checked_at, 2);
  // The key is the path as the window sent it, not a canonical form.
  EXPECT_EQ(c.of("/src/app/"), nullptr);
}
