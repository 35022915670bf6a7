// The stash list: Git's stash messages turned into branch and message, and the
// list of real stashes made with the git CLI.
#include <gtest/gtest.h>

#include "commands/table/table.hpp"
#include "git/views/stash.hpp"
#include "lib/state/app_state.hpp"
#include "support/support.hpp"
#include "util/json/json.hpp"

namespace fs = std::filesystem;
using support::git_ok;
using support::TempDir;
using support::write_file;

namespace {

// Checks how a stash message is split into branch and text, and how the stashes of real
// repositories are listed. The message rules are tested by calling the parser directly, while the
// list tests first build a repository with the git CLI and then read it back. This helper sends
// the path through the command layer and folds both outcomes into one string, compact JSON or
// "error: " with the text, so a test can compare either with a single check.
std::string listed(const fs::path& dir) {
  lib::AppState state;
  commands::Context ctx{&state, nullptr, nullptr};
  auto a = commands::call(ctx, "list_stashes", json::compact(json::Json{{"path", dir.string()}}));
  return a ? json::compact(*a) : "error: " + a.error();
}

// Expected entries carry this value as their time, so the stashes have to be made through the
// support helpers; a stash made at the clock's time would not match.
constexpr int64_t kTime = 1704110400;  // the fixed date of support::git

}  // namespace

TEST(StashMessage, Rules) {
  struct Case {
    std::string stash_message;
    // No branch and an empty branch are different results: "WIP on : empty branch" gives "", while
    // "Custom: only the rest" gives nullopt.
    std::optional<std::string> branch;
    std::string message;
  };
  // The split is at the first colon followed by a space, so "On feature/x: a: b: c" keeps "a: b:
  // c" whole. Without that pair, as in "WIP on main:no space", the message stays as it is. A
  // prefix other than the exact "On " or "WIP on " is dropped and names no branch.
  const std::vector<Case> cases = {
      {"On main: my work", "main", "my work"},
      {"WIP on main: 1a2b3c4 initial", "main", "WIP: 1a2b3c4 initial"},
      {"WIP on (no branch): 1a2b3c4 initial", "(no branch)", "WIP: 1a2b3c4 initial"},
      {"On feature/x: a: b: c", "feature/x", "a: b: c"},
      {"written by another tool", std::nullopt, "written by another tool"},
      {"Custom: only the rest", std::nullopt, "only the rest"},
      {"on main: lower case", std::nullopt, "lower case"},
      {"wip on main: lower case", std::nullopt, "lower case"},
      {"On  spaced : kept", " spaced ", "kept"},
      {"WIP on : empty branch", "", "WIP: empty branch"},
      {"WIP on main:no space", std::nullopt, "WIP on main:no space"},
      {": leading", std::nullopt, "leading"},
      {"On main: ", "main", ""},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto got = git::parse_stash_message(c.stash_message);
    EXPECT_EQ(got.branch, c.branch) << c.stash_message;
    EXPECT_EQ(got.message, c.message) << c.stash_message;
  }
}

TEST(StashList, StashesMadeByGit) {
  TempDir t;
  const fs::path r = t / "r";
  support::init_repo(r);
  // A repository without a stash gives an empty array, not an error.
  EXPECT_EQ(listed(r), "[]");
  // Git puts the abbreviated commit and its subject in the message of a stash pushed without -m,
  // so the expected text needs this hash.
  const std::string head = git_ok(r, {"log", "-1", "--format=%h"});

  write_file(r / "README", "one\n");
  git_ok(r, {"stash", "push", "-q", "-m", "first: with colon"});
  write_file(r / "README", "two\n");
  write_file(r / "new.txt", "untracked\n");
  // With -u git keeps the untracked file in a third parent of the stash commit, which is what
  // untracked_commit must name.
  git_ok(r, {"stash", "push", "-q", "-u"});
  // On a detached HEAD git writes "(no branch)" where the branch name would be. The commit stays
  // the same, so the hash in head still fits.
  git_ok(r, {"checkout", "-q", "--detach"});
  write_file(r / "README", "three\n");
  git_ok(r, {"stash", "push", "-q"});

  auto id = [&](const std::string& rev) { return git_ok(r, {"rev-parse", rev}); };
  json::Json want = json::Json::array();
  // Index 0 is the newest stash, so the entries are expected in the reverse order of the pushes
  // above.
  want.push_back({{"index", 0},
                  {"id", id("stash@{0}")},
                  {"message", "WIP: " + head + " initial"},
                  {"branch", "(no branch)"},
                  {"time", kTime},
                  {"untracked", false},
                  {"untracked_commit", nullptr}});
  want.push_back({{"index", 1},
                  {"id", id("stash@{1}")},
                  {"message", "WIP: " + head + " initial"},
                  {"branch", "main"},
                  {"time", kTime},
                  {"untracked", true},
                  {"untracked_commit", id("stash@{1}^3")}});
  want.push_back({{"index", 2},
                  {"id", id("stash@{2}")},
                  {"message", "first: with colon"},
                  {"branch", "main"},
                  {"time", kTime},
                  {"untracked", false},
                  {"untracked_commit", nullptr}});
  EXPECT_EQ(listed(r), json::compact(want));
}

TEST(StashList, MessagesOtherToolsWrote) {
  TempDir t;
  const fs::path r = t / "r";
  support::init_repo(r);
  // The bytes ff and e9 are not valid UTF-8 here; each one must come back as the three bytes ef bf
  // bd.
  std::vector<std::string> stored = {"made elsewhere", "Tool: saved by a tool", std::string("On br\xff: caf\xe9")};
  for (const auto& m : stored) {
    write_file(r / "README", m + "\n");
    // Creating a stash this way leaves the working tree changed and records no list entry; the
    // store command below adds the entry with the message exactly as given.
    const std::string c = git_ok(r, {"stash", "create"});
    git_ok(r, {"stash", "store", "-m", m, c});
    git_ok(r, {"checkout", "-q", "--", "README"});
  }
  auto list = git::list_stashes(r.string());
  ASSERT_TRUE(list.has_value()) << list.error();
  ASSERT_EQ(list->size(), 3u);
  // Newest first; a message that is not UTF-8 is listed with replacement characters.
  EXPECT_EQ((*list)[0].branch, "br\xef\xbf\xbd");
  EXPECT_EQ((*list)[0].message, "caf\xef\xbf\xbd");
  EXPECT_EQ((*list)[1].branch, std::nullopt);
  EXPECT_EQ((*list)[1].message, "saved by a tool");
  EXPECT_EQ((*list)[2].branch, std::nullopt);
  EXPECT_EQ((*list)[2].message, "made elsewhere");
  for (size_t i = 0; i < list->size(); ++i) EXPECT_EQ((*list)[i].index, i);
}

TEST(StashList, Errors) {
  TempDir t;
  // The folder exists but holds no repository, so the error comes from opening it and not from a
  // missing path.
  fs::create_directories(t / "plain");
  const std::string e = listed(t / "plain");
  EXPECT_TRUE(e.starts_with("error: could not open \"" + (t / "plain").string() + "\": could not find repository at"))
      << e;
  EXPECT_EQ(git::list_stashes("").error(), "path must not be empty");
  lib::AppState state;
  commands::Context ctx{&state, nullptr, nullptr};
  EXPECT_EQ(commands::call(ctx, "list_stashes", R"({"path":7})").error(),
            "invalid args `path` for command `list_stashes`: invalid type: integer `7`, expected a string");
  // A bare repository has no stash and lists none.
  support::init_repo(t / "src");
  git_ok(t.path(), {"clone", "-q", "--bare", (t / "src").string(), (t / "b.git").string()});
  EXPECT_EQ(listed(t / "b.git"), "[]");
}
