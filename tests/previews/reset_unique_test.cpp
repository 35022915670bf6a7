/*
 * Checks what a branch would lose: how many commits a reset of the current branch leaves behind,
 * how many of them no other reference holds, and how many changed files are at stake. The tests
 * build histories with branches, tags and a remote at known commits, so the counts follow from
 * which reference reaches which commit. branch_unique_commits asks the same question about a whole
 * branch. Both counts stop at 1000. Answers are compared as compact JSON or as error text, partly
 * through the command layer.
 */
#include <gtest/gtest.h>

#include "git/change/previews.hpp"
#include "submodules/fixture.hpp"

namespace {

using support::git_ok;
namespace fs = std::filesystem;

// main: base + c1..c5, pushed to origin up to c2; "keep" at c3; tag "t4" at c4.
struct History {
  support::TempDir tmp;
  fs::path dir = tmp / "repo";
  fs::path origin = tmp / "origin.git";
  std::vector<std::string> c;  // c[0] is base
  // Fills c so that its index is the commit's number: c[3] is the id of c3. The push names the
  // commit by id, which leaves origin at c2 while main stays at c5.
  History() {
    support::init_repo(dir);
    c.push_back(fx::head(dir));
    for (int i = 1; i <= 5; ++i) c.push_back(fx::commit_file(dir, "n.txt", std::to_string(i), "c" + std::to_string(i)));
    git_ok(tmp.path(), {"init", "-q", "--bare", origin.string()});
    git_ok(dir, {"remote", "add", "origin", origin.string()});
    git_ok(dir, {"push", "-q", "origin", c[2] + ":refs/heads/main"});
    git_ok(dir, {"fetch", "-q", "origin"});
    git_ok(dir, {"branch", "keep", c[3]});
    git_ok(dir, {"tag", "-a", "-m", "t", "t4", c[4]});
  }
  std::string path() const { return dir.string(); }
};

// Gives one string for either outcome, the compact JSON or the error text, so that a table can
// list both.
std::string reset(const std::string& path, const std::string& id) {
  auto p = git::reset_preview(path, id);
  return p ? json::compact(git::to_json(*p)) : p.error();
}

TEST(ResetPreview, CountsLeavingAndUniqueCommits) {
  History h;
  struct Case {
    const char* what;
    std::string id;
    std::string expected;
  };
  // Going back to base leaves c1 to c5. origin/main holds c1 and c2, keep holds c3 and the tag t4
  // holds c4, so only c5 is unique. Going back to c3 leaves c4 and c5, of which the tag again
  // holds c4.
  const std::vector<Case> cases = {
      {"HEAD itself", h.c[5], R"({"branch":"main","leaving":0,"unique":0,"changed_files":0})"},
      {"one back: c5 is nowhere else", h.c[4], R"({"branch":"main","leaving":1,"unique":1,"changed_files":0})"},
      {"to base: the tag, keep and origin hold the rest", h.c[0],
       R"({"branch":"main","leaving":5,"unique":1,"changed_files":0})"},
      {"an abbreviated id in upper case", git_ok(h.dir, {"rev-parse", "--short=8", h.c[3]}).substr(0, 8),
       R"({"branch":"main","leaving":2,"unique":1,"changed_files":0})"},
  };
  // Taken by value, because the id is changed in place. All the ids are put in upper case here,
  // the full ones too.
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    // toupper is undefined for negative values, so the character goes through unsigned char first.
    for (auto& ch : c.id) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(reset(h.path(), c.id), c.expected);
  }
}

TEST(ResetPreview, OnlyTheCurrentBranchDoesNotCountAndDetachedHeadCountsEveryBranch) {
  support::TempDir tmp;
  auto dir = tmp / "r";
  support::init_repo(dir);
  std::string base = fx::head(dir);
  for (int i = 0; i < 3; ++i) fx::commit_file(dir, "n.txt", std::to_string(i), "c");
  // main is the branch being reset, so its own reference can't count as holding the three commits.
  EXPECT_EQ(reset(dir.string(), base), R"({"branch":"main","leaving":3,"unique":3,"changed_files":0})");

  git_ok(dir, {"checkout", "-q", "--detach"});
  // With HEAD detached a reset moves no branch: main still holds the three commits and none is
  // unique.
  EXPECT_EQ(reset(dir.string(), base), R"({"branch":null,"leaving":3,"unique":0,"changed_files":0})");
}

TEST(ResetPreview, CountsStopAt1000) {
  support::TempDir tmp;
  auto dir = tmp / "r";
  support::init_repo(dir);
  std::string base = fx::head(dir);
  fx::many_commits(dir, "main", 1500);
  // 1500 commits lie above base, and both counts stop at the limit.
  EXPECT_EQ(reset(dir.string(), base), R"({"branch":"main","leaving":1000,"unique":1000,"changed_files":0})");
  // mid holds all but the newest 700 commits, so unique falls below the limit and is exact, while
  // leaving still stops at 1000.
  git_ok(dir, {"branch", "mid", "main~700"});
  EXPECT_EQ(reset(dir.string(), base), R"({"branch":"main","leaving":1000,"unique":700,"changed_files":0})");
}

TEST(ResetPreview, ChangedFilesCountEachUntrackedFileAndNoIgnoredOne) {
  support::TempDir tmp;
  auto dir = tmp / "r";
  support::init_repo(dir, {{"a.txt", "a\n"}, {"b.txt", "b\n"}, {".gitignore", "*.log\nbuild/\n"}});
  support::write_file(dir / "a.txt", "changed\n");
  support::write_file(dir / "b.txt", "staged\n");
  git_ok(dir, {"add", "b.txt"});
  // b.txt now differs both in the index and in the working tree, but it is one file and counts
  // once.
  support::write_file(dir / "b.txt", "staged and changed again\n");
  for (const char* f : {"new/one", "new/two", "new/deep/three"}) support::write_file(dir / f, "x\n");
  support::write_file(dir / "debug.log", "ignored\n");
  support::write_file(dir / "build/out.o", "ignored\n");
  // git's own count of the same entries
  auto lines = git_ok(dir, {"status", "--porcelain", "--untracked-files=all"});
  // git_ok drops the last newline, so the entries are the newlines plus one: a.txt, b.txt and the
  // three files under new make five.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n') + 1, 5);
  EXPECT_EQ(reset(dir.string(), fx::head(dir)), R"({"branch":"main","leaving":0,"unique":0,"changed_files":5})");
}

TEST(ResetPreview, ErrorsInTheirOrder) {
  support::TempDir tmp;
  auto empty = tmp / "empty";
  fs::create_directories(empty);
  git_ok(empty, {"init", "-q"});
  // zzzz is no id at all, yet the answer is about the missing commits: that check comes first.
  EXPECT_EQ(reset(empty.string(), "zzzz"), "this repository has no commits yet");
  auto dir = tmp / "r";
  support::init_repo(dir);
  std::string tree = git_ok(dir, {"rev-parse", "HEAD^{tree}"});
  // Four ids with the same answer: three hex digits, text that is not hex, the id of a tree, and
  // digits that match no object.
  for (const std::string& bad : std::vector<std::string>{"abc", "zzzz", tree, "0000000000"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(reset(dir.string(), bad), "no such commit");
  }
  EXPECT_EQ(reset("", "abcd"), "path must not be empty");
  EXPECT_TRUE(reset((tmp / "none").string(), "abcd").starts_with("could not open "));
}

TEST(BranchUniqueCommits, CountsWhatNoOtherReferenceHolds) {
  History h;
  git_ok(h.dir, {"branch", "pushed", h.c[2]});
  // solo starts at base, so the three commits made on it are reachable from nowhere else.
  git_ok(h.dir, {"checkout", "-q", "-b", "solo", h.c[0]});
  for (int i = 0; i < 3; ++i) fx::commit_file(h.dir, "s.txt", std::to_string(i), "solo");
  git_ok(h.dir, {"checkout", "-q", "main"});

  struct Case {
    std::string branch;
    std::string expected;
  };
  // pushed lies within origin/main and main, and keep within main, so neither has a commit of its
  // own. main has only c5, as the tag holds the rest. Remote-tracking names, tags and malformed
  // names get the answer for a missing branch.
  for (const auto& c : std::vector<Case>{{"pushed", "0"},
                                         {"solo", "3"},
                                         {"keep", "0"},  // main holds it
                                         {"main", "1"},
                                         {"origin/main", "no such branch: origin/main"},
                                         {"t4", "no such branch: t4"},
                                         {"nope", "no such branch: nope"},
                                         {"bad..name", "no such branch: bad..name"}}) {
    SCOPED_TRACE(c.branch);
    auto a = fx::call("branch_unique_commits", {{"path", h.path()}, {"branch", c.branch}});
    EXPECT_EQ(a ? json::compact(*a) : a.error(), c.expected);
  }
}

TEST(BranchUniqueCommits, StopsAt1000) {
  support::TempDir tmp;
  auto dir = tmp / "r";
  support::init_repo(dir);
  fx::many_commits(dir, "main", 1200);
  auto n = git::branch_unique_commits(dir.string(), "main");
  ASSERT_TRUE(n) << n.error();
  // main is the only reference, so all 1200 new commits are its own and the count stops at the
  // limit.
  EXPECT_EQ(*n, 1000u);
}

TEST(ResetPreview, Command) {
  History h;
  auto a = fx::call("reset_preview", {{"path", h.path()}, {"id", h.c[4]}});
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(json::compact(*a), R"({"branch":"main","leaving":1,"unique":1,"changed_files":0})");
  // Without an id the command fails on its arguments, before any repository is looked at.
  auto missing = fx::call("reset_preview", {{"path", h.path()}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `id` for command `reset_preview`: command reset_preview missing required key id");
}

}  // namespace
