/*
 * Builds real repositories in temporary folders with the git command and compares what the status
 * code answers with fixed values or with git's own output. The first tests turn the status into
 * JSON and check branches, upstreams, last activity, submodules and worktrees. The ChangedCount
 * tests then hold the counting in parts, the counting by stat data and the general count to one
 * number. The last ones read a tree of 30000 files and go through the repo_status command. That
 * command reports to a callback set for the whole process, so the test that sets one takes it off
 * again.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <sstream>

#include "git/core/repo.hpp"
#include "git/status/status.hpp"
#include "git/views/submodules.hpp"
#include "worktrees/worktrees.hpp"
#include "submodules/fixture.hpp"

namespace {

using support::git;
using support::git_ok;
namespace fs = std::filesystem;

// git with the committer (and author) date set, for last_activity.
void git_dated(const fs::path& dir, std::vector<std::string> args, const std::string& date) {
  std::vector<std::string> argv = {"git", "-C", dir.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  support::RunOptions o;
  // The dates go in through the environment, so commands that create commits on the side, such as
  // stash and notes, take them too.
  o.extra_env = support::git_env({.author_date = date, .committer_date = date});
  auto r = support::run(argv, o);
  // A failed assertion leaves only this helper. The test is marked as failed, but the caller goes
  // on with its next step.
  ASSERT_EQ(r.status, 0) << r.err;
}

// A clone of a bare origin whose main has two commits; the clone has origin/main.
struct Cloned {
  // `seed` stays usable after the clones: a case can commit there and push to `origin`, which puts
  // `dir` behind once it fetches.
  fs::path seed, origin, dir;
  explicit Cloned(const fs::path& base) : seed(base / "seed"), origin(base / "origin.git"), dir(base / "clone") {
    support::init_repo(seed);
    fx::commit_file(seed, "two.txt", "2\n", "second");
    git_ok(base, {"clone", "-q", "--bare", seed.string(), origin.string()});
    git_ok(base, {"clone", "-q", origin.string(), dir.string()});
  }
};

// An error becomes a JSON string and a status becomes an object. One comparison covers both, and
// callers tell them apart with is_object or is_string.
json::Json status_json(const fs::path& dir) {
  auto s = git::repo_status(dir.string());
  if (!s) return json::Json(s.error());
  return git::to_json(*s);
}

// The fields the table checks; the worktree list is checked on its own.
json::Json summary(const fs::path& dir) {
  json::Json j = status_json(dir);
  // An error string has no keys to erase, so it passes through unchanged and its text shows up in
  // the failed comparison.
  if (j.is_object()) j.erase("worktrees");
  return j;
}

// The two names are JSON values rather than strings so that a case can expect null for a missing
// branch or upstream.
struct Expect {
  json::Json current_branch, upstream;
  uint64_t changed_files, ahead, behind, unpushed;
};

json::Json expected(const Expect& e, json::Json last_activity) {
  // submodules_out is fixed at 0 because no case in the table has a submodule. A case with one
  // would need a field of its own in Expect.
  return {{"current_branch", e.current_branch},
          {"upstream", e.upstream},
          {"changed_files", e.changed_files},
          {"ahead", e.ahead},
          {"behind", e.behind},
          {"unpushed_branches", e.unpushed},
          {"submodules_out", 0},
          {"last_activity", last_activity}};
}

// The cases share one temporary folder, so each Cloned needs a base of its own: cloned1, cloned2
// and so on.
int serial = 0;

// In seconds since 1970 this is 2024-01-01 12:00 UTC. Commits made through the fixture share it,
// so adding one does not move last_activity.
constexpr int64_t kFixedTime = 1704110400;  // the fixture's commit time

TEST(RepoStatus, EdgeCases) {
  struct Case {
    const char* what;
    std::function<fs::path(const fs::path& tmp)> make;
    Expect want;
    // Only the repository without commits overrides this, with null, since it has no tip to take a
    // date from.
    json::Json last_activity = kFixedTime;
  };
  const std::vector<Case> cases = {
      {"a fresh repository without commits",
       [](const fs::path& tmp) {
         // HEAD names main, but main has no commit yet, so the branch is reported as null. The two
         // untracked files are counted all the same.
         auto d = tmp / "fresh";
         fs::create_directories(d);
         git_ok(d, {"init", "-q", "-b", "main"});
         support::write_file(d / "a.txt", "a\n");
         support::write_file(d / "b.txt", "b\n");
         return d;
       },
       {nullptr, nullptr, 2, 0, 0, 0},
       nullptr},
      {"commits on main and no remote",
       [](const fs::path& tmp) {
         // With no remote there is no remote-tracking branch that could hold main's commit, so
         // main counts as unpushed.
         auto d = tmp / "local";
         support::init_repo(d);
         return d;
       },
       {"main", nullptr, 0, 0, 0, 1}},
      {"branches without upstream: equal to, behind and ahead of origin/main",
       [](const fs::path& tmp) {
         Cloned c(tmp / ("cloned" + std::to_string(++serial)));
         // --no-track is needed because a branch started from origin/main would otherwise get it
         // as upstream. `same` and `older` are contained in origin/main, so only `extra`, with its
         // own commit, counts.
         git_ok(c.dir, {"branch", "--no-track", "same", "origin/main"});
         git_ok(c.dir, {"branch", "--no-track", "older", "origin/main~1"});
         git_ok(c.dir, {"checkout", "-q", "--no-track", "-b", "extra", "origin/main"});
         fx::commit_file(c.dir, "e.txt", "e\n", "extra");
         git_ok(c.dir, {"checkout", "-q", "main"});
         return c.dir;
       },
       {"main", "origin/main", 0, 0, 0, 1}},
      {"an upstream whose remote-tracking branch is gone counts like none",
       [](const fs::path& tmp) {
         Cloned c(tmp / ("cloned" + std::to_string(++serial)));
         git_ok(c.dir, {"checkout", "-q", "-b", "pruned"});
         // The configuration names an upstream, but refs/remotes/origin/pruned does not exist.
         // `pruned` is then judged like a branch without upstream: it stands at origin/main and
         // does not count, while `pruned-ahead`, one commit further, does.
         git_ok(c.dir, {"config", "branch.pruned.remote", "origin"});
         git_ok(c.dir, {"config", "branch.pruned.merge", "refs/heads/pruned"});
         git_ok(c.dir, {"branch", "--no-track", "pruned-ahead", "main"});
         git_ok(c.dir, {"config", "branch.pruned-ahead.remote", "origin"});
         git_ok(c.dir, {"config", "branch.pruned-ahead.merge", "refs/heads/pruned-ahead"});
         git_ok(c.dir, {"checkout", "-q", "pruned-ahead"});
         fx::commit_file(c.dir, "p.txt", "p\n", "ahead of everything");
         git_ok(c.dir, {"checkout", "-q", "pruned"});
         return c.dir;
       },
       {"pruned", nullptr, 0, 0, 0, 1}},
      {"behind its upstream by two, ahead by none",
       [](const fs::path& tmp) {
         Cloned c(tmp / ("cloned" + std::to_string(++serial)));
         // The fetch moves origin/main by two commits and leaves main alone, which gives behind 2
         // and ahead 0. A branch that is only behind is not unpushed.
         fx::commit_file(c.seed, "3.txt", "3\n", "third");
         fx::commit_file(c.seed, "4.txt", "4\n", "fourth");
         git_ok(c.seed, {"push", "-q", c.origin.string(), "main"});
         git_ok(c.dir, {"fetch", "-q"});
         return c.dir;
       },
       {"main", "origin/main", 0, 0, 2, 0}},
      {"ahead of its upstream by one",
       [](const fs::path& tmp) {
         Cloned c(tmp / ("cloned" + std::to_string(++serial)));
         // The one local commit shows twice in the answer: as ahead 1 for the current branch, and
         // as one unpushed branch.
         fx::commit_file(c.dir, "mine.txt", "m\n", "mine");
         return c.dir;
       },
       {"main", "origin/main", 0, 1, 0, 1}},
      {"a detached HEAD still counts the branches",
       [](const fs::path& tmp) {
         auto d = tmp / "detached";
         support::init_repo(d);
         // The checkout below leaves no current branch, so its name and upstream are null. main
         // and other are still there and make 2.
         git_ok(d, {"branch", "other"});
         git_ok(d, {"checkout", "-q", "--detach"});
         return d;
       },
       {nullptr, nullptr, 0, 0, 0, 2}},
      {"untracked files one by one, ignored ones not, a conflict once",
       [](const fs::path& tmp) {
         auto d = tmp / "changes";
         support::init_repo(d, {{"c.txt", "base\n"}, {".gitignore", "*.log\n"}});
         // Both branches change the only line of c.txt, so that the merge below cannot be
         // resolved.
         git_ok(d, {"checkout", "-q", "-b", "side"});
         fx::commit_file(d, "c.txt", "side\n", "side");
         git_ok(d, {"checkout", "-q", "main"});
         fx::commit_file(d, "c.txt", "main\n", "main");
         // The merge has to fail, or there would be no conflict to count. c.txt once and the three
         // files under new make 4; the two .log files are ignored.
         EXPECT_NE(git(d, {"merge", "-q", "side"}).status, 0);
         for (const char* f : {"new/1", "new/2", "new/sub/3"}) support::write_file(d / f, "x\n");
         support::write_file(d / "debug.log", "ignored\n");
         support::write_file(d / "new/also.log", "ignored\n");
         return d;
       },
       {"main", nullptr, 4, 0, 0, 2}},
      {"a staged file changed again counts once",
       [](const fs::path& tmp) {
         auto d = tmp / "twice";
         support::init_repo(d, {{"a.txt", "a\n"}});
         // The file differs from HEAD in the index and from the index in the folder. Adding the
         // results of those two comparisons would give 2 instead of 1.
         support::write_file(d / "a.txt", "staged\n");
         git_ok(d, {"add", "a.txt"});
         support::write_file(d / "a.txt", "again\n");
         return d;
       },
       {"main", nullptr, 1, 0, 0, 1}},
      {"a bare repository",
       [](const fs::path& tmp) {
         // A bare clone takes the branches over as its own and makes no remote-tracking ones, so
         // main counts as unpushed. Without a working tree there is nothing to change.
         auto seed = tmp / "bare-seed";
         support::init_repo(seed);
         git_ok(tmp, {"clone", "-q", "--bare", seed.string(), (tmp / "bare.git").string()});
         return tmp / "bare.git";
       },
       {"main", nullptr, 0, 0, 0, 1}},
  };
  support::TempDir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases run in one temporary folder and nothing is removed in between, so a new case needs
    // a folder name no other case uses.
    fs::path dir = c.make(tmp.path());
    EXPECT_EQ(summary(dir), expected(c.want, c.last_activity));
  }
}

// Branches without an upstream are judged together: each is pushed when some
// remote-tracking branch (of any remote) is at it or past it, however many
// share a tip and wherever in the history they stand.
TEST(RepoStatus, BranchesWithoutUpstreamAreJudgedAgainstEveryRemoteTip) {
  support::TempDir t;
  Cloned c(t.path());
  // The first of the two commits lies behind origin/main, so a branch put there is already pushed.
  const std::string first = git_ok(c.dir, {"rev-parse", "HEAD~1"});
  // A second remote ahead of origin on a side line.
  git_ok(c.dir, {"checkout", "-q", "-b", "side", first});
  fx::commit_file(c.dir, "s.txt", "s\n", "side");
  const std::string side = git_ok(c.dir, {"rev-parse", "HEAD"});
  fx::commit_file(c.dir, "s2.txt", "s2\n", "side 2");
  git_ok(t.path(), {"init", "-q", "--bare", (t / "other.git").string()});
  git_ok(c.dir, {"remote", "add", "other", (t / "other.git").string()});
  // The push creates other/side and, without -u, gives side no upstream. `on-side` is then one
  // commit behind a tip that only this second remote has, so looking at origin alone would count
  // it.
  git_ok(c.dir, {"push", "-q", "other", "side"});
  git_ok(c.dir, {"checkout", "-q", "main"});
  // main (tracking origin/main) and side are not counted: neither is ahead of what a remote has.
  for (const auto& [name, at] : std::vector<std::pair<std::string, std::string>>{
           {"at-first", first}, {"at-first-too", first}, {"on-side", side}})
    git_ok(c.dir, {"branch", name, at});
  // Two of its own: one off main, one off side.
  git_ok(c.dir, {"checkout", "-q", "-b", "own-a"});
  // own-a is now one commit past origin/main, and no remote-tracking branch contains it.
  fx::commit_file(c.dir, "a.txt", "a\n", "own a");
  git_ok(c.dir, {"checkout", "-q", "-b", "own-b", side});
  // own-b leaves the side line at its first commit, so other/side, which went on to another
  // commit, does not contain it either. The two together make the 2 expected below.
  fx::commit_file(c.dir, "b.txt", "b\n", "own b");
  git_ok(c.dir, {"checkout", "-q", "main"});
  EXPECT_EQ(summary(c.dir)["unpushed_branches"], 2) << status_json(c.dir).dump();
  // Without any remote-tracking branch every branch without upstream counts, main stays tracked.
  git_ok(c.dir, {"branch", "-q", "--unset-upstream", "main"});
  git_ok(c.dir, {"remote", "remove", "other"});
  git_ok(c.dir, {"remote", "remove", "origin"});
  // Removing a remote deletes its remote-tracking branches, and main's upstream was unset before.
  // The seven are main, side, at-first, at-first-too, on-side, own-a and own-b.
  EXPECT_EQ(summary(c.dir)["unpushed_branches"], 7) << status_json(c.dir).dump();
}

TEST(RepoStatus, LastActivityIsTheNewestTipOfBranchesRemotesAndTags) {
  support::TempDir tmp;
  auto d = tmp / "r";
  fs::create_directories(d);
  git_ok(d, {"init", "-q", "-b", "main"});
  support::write_file(d / "a", "a\n");
  git_ok(d, {"add", "a"});
  git_dated(d, {"commit", "-q", "-m", "old"}, "2020-01-01T00:00:00+0500");
  // Midnight at +0500 is 19:00 UTC on the day before: 1577836800 - 18000 = 1577818800.
  EXPECT_EQ(summary(d)["last_activity"], 1577818800);  // the instant, offset not applied

  // A tag on a newer commit that no branch holds.
  git_dated(d, {"commit", "-q", "--allow-empty", "-m", "tagged"}, "2022-06-01T00:00:00Z");
  // The tag has to be set before the reset, which takes the commit off main. From then on only the
  // tag leads to it.
  git_ok(d, {"tag", "newest"});
  git_ok(d, {"reset", "-q", "--hard", "HEAD~1"});
  EXPECT_EQ(summary(d)["last_activity"], 1654041600);

  // Notes and the stash are not looked at.
  git_dated(d, {"notes", "add", "-m", "note", "HEAD"}, "2030-01-01T00:00:00Z");
  // The stash needs a change to save. It also takes the change away again, so the folder is clean
  // for the steps below.
  support::write_file(d / "a", "changed\n");
  git_dated(d, {"stash", "-q"}, "2031-01-01T00:00:00Z");
  // The note and the stash carry the dates 2030 and 2031, so reading either of them would raise
  // this number.
  EXPECT_EQ(summary(d)["last_activity"], 1654041600);

  // A remote-tracking branch newer still.
  git_dated(d, {"commit", "-q", "--allow-empty", "-m", "remote"}, "2024-03-01T00:00:00Z");
  // Writing the ref directly gives a remote-tracking branch without a remote to fetch from. After
  // the reset below it alone holds the commit of 2024-03-01.
  git_ok(d, {"update-ref", "refs/remotes/origin/main", "HEAD"});
  git_ok(d, {"reset", "-q", "--hard", "HEAD~1"});
  EXPECT_EQ(summary(d)["last_activity"], 1709251200);
}

TEST(RepoStatus, SubmodulesOutCountsEveryDepth) {
  fx::Nested n;
  EXPECT_EQ(summary(n.top)["submodules_out"], 0);
  // The middle repository does not look into leaf, so it stays in sync while leaf moves.
  git_ok(n.mid_wt(), {"config", "-f", ".gitmodules", "submodule.leaf.ignore", "all"});
  // This commit moves mid past what top has recorded. The commit in top below records the new
  // position, which brings the count back to 0 before the real steps start.
  git_ok(n.mid_wt(), {"commit", "-qam", "ignore leaf"});
  git_ok(n.top, {"commit", "-qam", "record mid"});
  EXPECT_EQ(summary(n.top)["submodules_out"], 0);

  // leaf is now one commit past what mid records. Because mid ignores leaf, mid itself does not
  // look changed from top, and exactly one of the two is out.
  fx::commit_file(n.leaf_wt(), "l2.txt", "2\n", "leaf ahead");
  auto list = git::list_submodules(n.top.string());
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].state, "in_sync");
  EXPECT_EQ((*list)[1].state, "moved");
  EXPECT_EQ(summary(n.top)["submodules_out"], 1);

  // Both out once the middle one moves as well.
  fx::commit_file(n.mid_wt(), "m2.txt", "2\n", "mid ahead");
  // mid has left the commit top records, and leaf is still ahead from the step before, so a
  // submodule that is out does not hide the one inside it.
  EXPECT_EQ(summary(n.top)["submodules_out"], 2);
}

TEST(RepoStatus, WorktreesCarryTheirOwnCounts) {
  support::TempDir tmp;
  auto d = tmp / "main";
  support::init_repo(d);
  support::write_file(d / "u1", "x\n");
  support::write_file(d / "u2", "x\n");
  auto j = status_json(d);
  ASSERT_TRUE(j.is_object()) << j;
  ASSERT_EQ(j["worktrees"].size(), 1u);
  // A repository without linked worktrees still lists itself, as both main and current, and the
  // entry carries the same count as the status as a whole.
  const auto& w = j["worktrees"][0];
  EXPECT_EQ(w["is_current"], true);
  EXPECT_EQ(w["is_main"], true);
  EXPECT_EQ(w["changed_files"], 2);
  EXPECT_EQ(j["changed_files"], 2);
  // The keys are collected in the order the answer gives them, so the comparison fixes their order
  // as well as their presence. A field added to either answer has to be added here too.
  std::vector<std::string> keys;
  for (auto it = w.begin(); it != w.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "is_main", "is_current", "branch", "head", "changed_files",
                                            "locked", "missing"}));
  keys.clear();
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"current_branch", "upstream", "changed_files", "ahead", "behind",
                                            "unpushed_branches", "submodules_out", "last_activity", "worktrees"}));
}

TEST(RepoStatus, EveryWorktreeCountsItsOwnChanges) {
  support::TempDir tmp;
  auto main = tmp / "main";
  auto linked = tmp / "linked";
  support::init_repo(main);
  // The linked worktree shares the history but has its own index and folder. One new file here and
  // three there keep the two counts apart.
  git_ok(main, {"worktree", "add", "-q", linked.string(), "-b", "side"});
  support::write_file(main / "m1", "x\n");
  for (const char* f : {"l1", "l2", "dir/l3"}) support::write_file(linked / f, "x\n");

  auto from_main = status_json(main);
  ASSERT_TRUE(from_main.is_object()) << from_main;
  ASSERT_EQ(from_main["worktrees"].size(), 2u);
  EXPECT_EQ(from_main["changed_files"], 1);
  // The main worktree comes first in this list, and is_current follows the folder that was asked
  // about.
  EXPECT_EQ(from_main["worktrees"][0]["is_current"], true);
  EXPECT_EQ(from_main["worktrees"][0]["changed_files"], 1);
  EXPECT_EQ(from_main["worktrees"][1]["is_current"], false);
  EXPECT_EQ(from_main["worktrees"][1]["branch"], "side");
  EXPECT_EQ(from_main["worktrees"][1]["changed_files"], 3);

  // Asked from the linked folder, the branch and the count outside the list have to be those of
  // that folder, not those of the main one.
  auto from_linked = status_json(linked);
  ASSERT_TRUE(from_linked.is_object()) << from_linked;
  EXPECT_EQ(from_linked["current_branch"], "side");
  EXPECT_EQ(from_linked["changed_files"], 3);
  // The same list as the worktree module gives with its own counts.
  auto listed = worktrees::list(linked.string(), true);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(from_linked["worktrees"], worktrees::to_json(*listed));

  // A worktree whose folder is gone is listed as missing, without a count.
  fs::remove_all(linked);
  // git keeps its record of a linked worktree when the folder is deleted, so the entry stays in
  // the list. Its count is null because 0 would read as a folder without changes.
  auto after = status_json(main);
  ASSERT_EQ(after["worktrees"].size(), 2u);
  EXPECT_EQ(after["worktrees"][1]["missing"], true);
  EXPECT_EQ(after["worktrees"][1]["changed_files"], nullptr);
}

// A worktree whose folder name is not valid UTF-8 is still counted: the
// list shows its name lossily, but the count reads the folder itself.
TEST(RepoStatus, AWorktreeInAFolderWithANonUtf8NameKeepsItsCount) {
  support::TempDir tmp;
  auto main = tmp / "main";
  // The byte 0xff occurs in no valid UTF-8 text. A folder path taken back from the displayed name
  // would therefore not lead to this folder.
  auto linked = tmp / "dir\xff" / "linked";
  support::init_repo(main);
  git_ok(main, {"worktree", "add", "-q", linked.string(), "-b", "side"});
  support::write_file(linked / "l1", "x\n");

  auto listed = worktrees::list(main.string(), true);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  // Checked before the comparison below, which would also hold if both lists had lost the count.
  ASSERT_EQ((*listed)[1].changed_files, 1u);
  auto j = status_json(main);
  ASSERT_TRUE(j.is_object()) << j;
  EXPECT_EQ(j["worktrees"], worktrees::to_json(*listed));
}

TEST(RepoStatus, AFailingWorktreeListingStillAnswersTheStatus) {
  // Listing from a linked worktree of a bare repository fails: there is no main folder.
  support::TempDir tmp;
  support::init_repo(tmp / "seed");
  git_ok(tmp.path(), {"clone", "-q", "--bare", (tmp / "seed").string(), (tmp / "bare.git").string()});
  git_ok(tmp / "bare.git", {"worktree", "add", "-q", (tmp / "wt").string(), "-b", "work"});
  // This is the condition the test rests on: if the listing succeeded here, the checks below would
  // say nothing about a failed one.
  ASSERT_FALSE(worktrees::list((tmp / "wt").string(), true));
  support::write_file(tmp / "wt/new", "x\n");
  auto j = status_json(tmp / "wt");
  ASSERT_TRUE(j.is_object()) << j;
  EXPECT_EQ(j["current_branch"], "work");
  EXPECT_EQ(j["changed_files"], 1);
  // A failed listing leaves an empty array, not null and not an error, while branch and count are
  // filled in as usual.
  EXPECT_EQ(j["worktrees"], json::Json::array());
}

TEST(RepoStatus, Errors) {
  EXPECT_EQ(status_json(""), "path must not be empty");
  support::TempDir tmp;
  auto missing = status_json(tmp / "none");
  ASSERT_TRUE(missing.is_string());
  // Only the part up to the colon is fixed; the reason that follows it is left open.
  EXPECT_TRUE(missing.get<std::string>().starts_with("could not open \"" + (tmp / "none").string() + "\": "))
      << missing;
  // No upward search: a folder inside a working tree is no repository.
  support::init_repo(tmp / "r");
  fs::create_directories(tmp / "r/sub");
  // A search upwards would find the .git of the folder above and give an object. A string shows
  // that an error came back.
  EXPECT_TRUE(status_json(tmp / "r/sub").is_string());
}

// Every status path lies below exactly one of the literal paths of one part.
TEST(ChangedCount, PartsCountExactlyWhatOneStatusCounts) {
  support::TempDir tmp;
  auto d = tmp / "r";
  std::map<std::string, std::string> files;
  // i % 8 spreads the 40 files over mod0 to mod7, five in each, so f1 lies in src/mod1. Most of
  // the tree is under src, which gives the split a reason to go inside that folder.
  for (int i = 0; i < 40; ++i) files["src/mod" + std::to_string(i % 8) + "/f" + std::to_string(i)] = "x\n";
  files["src/lib/keep.o"] = "tracked inside an ignored folder\n";
  files["src/typed/file"] = "a folder that becomes a file\n";
  // "a", "a.txt" and "a b" begin alike. A part for "a" that matched by plain prefix would take in
  // the other two and count them again.
  files["a"] = "a\n";
  files["a.txt"] = "a.txt\n";
  files["a b"] = "space\n";
  files["docs/gone.md"] = "deleted\n";
  files[".gitignore"] = "*.o\nsrc/lib/\n";
  support::init_repo(d, files);
  // The .gitignore covers this file, so -f is needed to track it. Its later change must count,
  // while other.o beside it stays ignored.
  git_ok(d, {"add", "-f", "src/lib/keep.o"});
  git_ok(d, {"commit", "-q", "-m", "tracked ignored file"});
  support::init_repo(tmp / "lib");
  fx::gitf(d, {"submodule", "add", "-q", (tmp / "lib").string(), "src/ext"});
  git_ok(d, {"commit", "-q", "-m", "submodule"});

  support::write_file(d / "src/mod1/f1", "changed\n");
  support::write_file(d / "src/lib/keep.o", "changed\n");
  support::write_file(d / "src/lib/other.o", "ignored\n");
  support::write_file(d / "src/mod2/new/deep/file", "untracked\n");
  support::write_file(d / "src/mod3/build.o", "ignored\n");
  // HEAD has a folder here and the disk gets a file of the same name. That gives two paths, the
  // deleted src/typed/file and the new src/typed, and both have to be counted with one part.
  fs::remove_all(d / "src/typed");
  support::write_file(d / "src/typed", "now a file\n");
  fs::remove_all(d / "docs");
  git_ok(d, {"rm", "-q", "--cached", "a.txt"});
  support::write_file(d / "src/staged/new.txt", "staged\n");
  git_ok(d, {"add", "src/staged/new.txt"});
  support::init_repo(d / "src/mod4/nested");  // an untracked repository inside
  fx::commit_file(d / "src/ext", "moved.txt", "m\n", "submodule moved");
  support::write_file(d / "top-new", "untracked\n");
  support::write_file(d / "a b", "changed\n");

  // With renames on, git could join a deleted and a new file into one line with two paths.
  // Switched off, each line names a single path.
  auto porcelain = git_ok(d, {"-c", "status.renames=false", "status", "--porcelain", "-uall"});
  // git lists a path deleted from the index and back as an untracked file
  // twice; a status entry is one path.
  std::set<std::string> paths;
  std::istringstream lines(porcelain);
  for (std::string line; std::getline(lines, line);) paths.insert(line.substr(3));
  size_t git_count = paths.size();

  auto repo = git::open_repo(d.string());
  ASSERT_TRUE(repo) << repo.error();
  // One part means one status over the whole tree. It is checked against git first and then serves
  // as the measure for each split.
  auto whole = git::changed_count_in_parts(repo->get(), d.string(), 1);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(*whole, git_count) << porcelain;
  for (size_t parts : {size_t{2}, size_t{3}, size_t{4}, size_t{8}, size_t{16}}) {
    SCOPED_TRACE(parts);
    auto split = git::changed_count_in_parts(repo->get(), d.string(), parts);
    ASSERT_TRUE(split) << split.error();
    EXPECT_EQ(*split, *whole);
  }

  auto groups = git::status_parts(repo->get(), 4);
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 4u);
  // insert reports whether the path was new, so a path that stands in two groups, or twice in one,
  // fails here.
  std::set<std::string> all;
  for (const auto& g : *groups)
    for (const auto& p : g) EXPECT_TRUE(all.insert(p).second) << p;
  // The large folder is read in pieces; what it holds never stands beside it.
  EXPECT_FALSE(all.count("src"));
  // The names come from more than one place: src/staged is in the index but not in HEAD. On the
  // next line docs is gone from the folder, and top-new is in the folder alone.
  EXPECT_TRUE(all.count("src/mod1") && all.count("src/typed") && all.count("src/staged") && all.count("src/ext"));
  EXPECT_TRUE(all.count("a") && all.count("a.txt") && all.count("a b") && all.count("docs") && all.count("top-new"));
  EXPECT_FALSE(all.count(".git"));

  // A name that is not plain as a literal path keeps the tree whole, with the same count.
  support::write_file(d / "!odd*", "untracked\n");
  EXPECT_FALSE(git::status_parts(repo->get(), 4));
  // Four parts are asked for, but status_parts gives none, so the count has to come from a reading
  // of the whole tree. The new file itself adds the 1.
  auto odd = git::changed_count_in_parts(repo->get(), d.string(), 4);
  ASSERT_TRUE(odd) << odd.error();
  EXPECT_EQ(*odd, *whole + 1);

  // A repository without commits has no HEAD tree to split by.
  auto fresh = tmp / "fresh";
  fs::create_directories(fresh);
  git_ok(fresh, {"init", "-q"});
  support::write_file(fresh / "x/1", "1\n");
  support::write_file(fresh / "y/2", "2\n");
  git_ok(fresh, {"add", "x/1"});
  auto fr = git::open_repo(fresh.string());
  ASSERT_TRUE(fr) << fr.error();
  // x/1 is staged and y/2 untracked. With no commit to compare against, both count as new.
  auto fresh_count = git::changed_count_in_parts(fr->get(), fresh.string(), 4);
  ASSERT_TRUE(fresh_count) << fresh_count.error();
  EXPECT_EQ(*fresh_count, 2u);
}

// git's own count of uncommitted paths, each path once.
size_t git_changed_paths(const fs::path& d) {
  auto porcelain = git_ok(d, {"-c", "status.renames=false", "status", "--porcelain", "-uall"});
  std::set<std::string> paths;
  std::istringstream lines(porcelain);
  for (std::string line; std::getline(lines, line);) paths.insert(line.substr(3));
  return paths.size();
}

TEST(ChangedCount, TheStatCheckCountsWhatOneStatusCounts) {
  support::TempDir tmp;
  auto d = tmp / "r";
  std::map<std::string, std::string> files;
  // 80 folders of 12 files make 960, and folder d5 lies in pkg1 because 5 % 4 = 1. The changes
  // below rely on this: a path with the wrong pkg would create a new file instead of changing a
  // tracked one.
  for (int dir = 0; dir < 80; ++dir)
    for (int f = 0; f < 12; ++f)
      files["pkg" + std::to_string(dir % 4) + "/d" + std::to_string(dir) + "/f" + std::to_string(f)] =
          "file " + std::to_string(f) + "\n";
  files["top.txt"] = "top\n";
  files["docs/a.md"] = "a\n";
  files["docs/b.md"] = "b\n";
  files["gone/only.txt"] = "only\n";
  files["run.sh"] = "#!/bin/sh\n";
  files[".gitignore"] = "*.o\n";
  support::init_repo(d, files);
  support::init_repo(tmp / "lib");
  fx::gitf(d, {"submodule", "add", "-q", (tmp / "lib").string(), "pkg1/ext"});
  git_ok(d, {"commit", "-q", "-m", "submodule"});
  // Let every timestamp fall before the index is written again, so that no
  // entry is racy and the clean slices are really taken on trust.
  support::set_times_back(d);
  // read-tree builds the index from HEAD without any stat data. The refresh on the next line
  // compares the files and stores their times and sizes, so the order of the two matters.
  git_ok(d, {"read-tree", "HEAD"});
  git_ok(d, {"update-index", "-q", "--really-refresh"});
  // Kept for the case that leaves size and mtime alone, which must write in a later second than
  // this.
  const auto refreshed = std::chrono::system_clock::now();

  auto repo = git::open_repo(d.string());
  ASSERT_TRUE(repo) << repo.error();
  auto clean = git::changed_count_by_stat(repo->get(), 4);
  // The result has two layers. An empty outer one means that the stat check does not suit this
  // tree, the inner one holds either an error or the number, and `**clean` is that number.
  ASSERT_TRUE(clean) << "a clean tree suits the stat check";
  ASSERT_TRUE(*clean) << clean->error();
  EXPECT_EQ(**clean, 0u);

  struct Change {
    const char* what;
    std::function<void()> make;
  };
  // The changes pile up: each runs on the tree the earlier ones left. For that reason none states
  // a number, and every step is measured against git.
  const std::vector<Change> changes = {
      {"a modified file", [&] { support::write_file(d / "pkg0/d0/f1", "changed\n"); }},
      {"staged, then clean in the folder",
       [&] {
         // The file matches the index, so comparing the folder with the index finds nothing. Only
         // comparing the index with HEAD shows the change.
         support::write_file(d / "pkg0/d4/f2", "staged\n");
         git_ok(d, {"add", "pkg0/d4/f2"});
       }},
      {"a file deleted from index and folder",
       [&] {
         // Neither the index nor the folder has a trace of the file any more; HEAD alone still
         // names it.
         git_ok(d, {"rm", "-q", "pkg2/d2/f3"});
       }},
      {"a whole folder deleted",
       [&] {
         // only.txt was the one file in this folder, so the index has no entry left below `gone`.
         git_ok(d, {"rm", "-rq", "gone"});
       }},
      {"an untracked file among tracked ones", [&] { support::write_file(d / "pkg3/d3/new", "n\n"); }},
      {"an ignored file among tracked ones", [&] { support::write_file(d / "pkg1/d5/x.o", "o\n"); }},
      {"an untracked folder", [&] { support::write_file(d / "pkg2/d6/sub/deep/n", "n\n"); }},
      {"an empty untracked folder", [&] { fs::create_directories(d / "pkg0/d8/empty"); }},
      {"a folder replaced by a link to its moved self",
       [&] {
         // The link is resolved from pkg3, so "../moved" leads to the renamed folder. The twelve
         // tracked files can still be reached through it with the same contents, yet git counts
         // them as deleted, and the link and the files in `moved` as new.
         fs::rename(d / "pkg3/d7", d / "moved");
         fs::create_directory_symlink("../moved", d / "pkg3/d7");
       }},
      {"a mode change", [&] { fs::permissions(d / "run.sh", fs::perms::owner_exec, fs::perm_options::add); }},
      {"same size, old mtime",
       [&] {
         // git, the oracle, compares change times in whole seconds: let the
         // write fall in a later second than the refresh, or git misses it.
         // File times come from a coarse clock that lags by a tick: a margin.
         std::this_thread::sleep_until(std::chrono::floor<std::chrono::seconds>(refreshed) + std::chrono::seconds(1) +
                                       std::chrono::milliseconds(50));
         // "file 4" and "FILE 4" have the same length, and the old mtime is put back after the
         // write. Size and mtime then match the index, which leaves the change time to give the
         // edit away.
         auto when = fs::last_write_time(d / "pkg1/d9/f4");
         support::write_file(d / "pkg1/d9/f4", "FILE 4\n");
         fs::last_write_time(d / "pkg1/d9/f4", when);
       }},
      {"the submodule moved", [&] { fx::commit_file(d / "pkg1/ext", "m.txt", "m\n", "moved"); }},
      {"a nested repository inside a tracked folder", [&] { support::init_repo(d / "pkg2/d10/nested"); }},
      {"a file that became a folder",
       [&] {
         // As with a folder that turns into a file, two paths result: the deleted f5 and the new
         // f5/inside.
         fs::remove(d / "pkg0/d12/f5");
         support::write_file(d / "pkg0/d12/f5/inside", "i\n");
       }},
  };
  size_t step = 0;
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    c.make();
    ++step;
    // The repository is opened anew in each step, because several changes let the git command
    // rewrite the index.
    auto r = git::open_repo(d.string());
    ASSERT_TRUE(r) << r.error();
    auto whole = git::changed_count_in_parts(r->get(), d.string(), 1);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(*whole, git_changed_paths(d));
    auto by_stat = git::changed_count_by_stat(r->get(), 4);
    ASSERT_TRUE(by_stat) << "a few changes still suit the stat check";
    ASSERT_TRUE(*by_stat) << by_stat->error();
    EXPECT_EQ(**by_stat, *whole);
    // changed_count has to return this number whichever way it reads the tree.
    auto counted = git::changed_count(r->get(), d.string(), 4);
    ASSERT_TRUE(counted) << counted.error();
    EXPECT_EQ(*counted, *whole);
  }
  EXPECT_EQ(step, changes.size());

  // Index entries newer than the index file itself are racy: never taken on trust.
  auto old = fs::last_write_time(d / ".git/index") - std::chrono::hours(24);
  fs::last_write_time(d / ".git/index", old);
  auto r = git::open_repo(d.string());
  ASSERT_TRUE(r) << r.error();
  auto whole = git::changed_count_in_parts(r->get(), d.string(), 1);
  auto racy = git::changed_count_by_stat(r->get(), 4);
  ASSERT_TRUE(whole) << whole.error();
  // The check may decline here or end in an error. If it does give a number, that number has to be
  // right.
  if (racy && *racy) {
    EXPECT_EQ(**racy, *whole);
  }
}

TEST(ChangedCount, MuchChangedLeavesTheStatCheck) {
  support::TempDir tmp;
  auto d = tmp / "r";
  std::map<std::string, std::string> files;
  for (int i = 0; i < 40; ++i) files["d" + std::to_string(i % 8) + "/f" + std::to_string(i)] = "x\n";
  support::init_repo(d, files);
  // The paths follow the same i % 8 rule as above, so each write changes a tracked file: 20 of the
  // 40, in d0, d2, d4 and d6.
  for (int i = 0; i < 40; i += 2)
    support::write_file(d / ("d" + std::to_string(i % 8) + "/f" + std::to_string(i)), "y\n");
  auto repo = git::open_repo(d.string());
  ASSERT_TRUE(repo) << repo.error();
  // With half of the files changed the stat check declines, which is an empty result and not an
  // error. changed_count below must still arrive at 20.
  EXPECT_FALSE(git::changed_count_by_stat(repo->get(), 4));
  auto counted = git::changed_count(repo->get(), d.string(), 4);
  ASSERT_TRUE(counted) << counted.error();
  EXPECT_EQ(*counted, 20u);
}

// A tree large enough to be read in slices: its index is over 2 MiB.
void make_large_tree(const fs::path& d) {
  fs::create_directories(d);
  git_ok(d, {"init", "-q", "-b", "main"});
  std::string stream = "commit refs/heads/main\ncommitter T <t@example.com> 1700000000 +0000\ndata 5\nlarge\n";
  // 300 folders of 100 files make 30000 index entries. 2 MiB is about 70 bytes for each of them,
  // and the fixed fields of an entry take 62 before its path is added.
  for (int dir = 0; dir < 300; ++dir)
    for (int f = 0; f < 100; ++f) {
      // The import format wants the exact number of bytes before each body. File 7 of folder 12 is
      // area2/folder12/file7.txt with the body "12/7" and a newline, so its count is 5.
      std::string body = std::to_string(dir) + "/" + std::to_string(f) + "\n";
      stream += "M 100644 inline area" + std::to_string(dir % 10) + "/folder" + std::to_string(dir) + "/file" +
                std::to_string(f) + ".txt\ndata " + std::to_string(body.size()) + "\n" + body + "\n";
    }
  support::RunOptions o;
  o.input = stream;
  o.extra_env = support::isolated_git_env();
  auto r = support::run({"git", "-C", d.string(), "fast-import", "--quiet"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  // fast-import writes objects and the branch only. This checkout fills the index and the folder.
  git_ok(d, {"checkout", "-q", "-f", "main"});
  // Written again once the files' timestamps lie in the past, so that no entry is racy.
  support::set_times_back(d);
  git_ok(d, {"read-tree", "HEAD"});
  git_ok(d, {"update-index", "-q", "--really-refresh"});
  // Only the outer layer matters here: a value means that the stat check accepts the tree, so the
  // tests built on it do read it that way.
  auto repo = git::open_repo(d.string());
  ASSERT_TRUE(repo) << repo.error();
  EXPECT_TRUE(git::changed_count_by_stat(repo->get(), 2)) << "the tree is read by its stat data";
}

TEST(RepoStatus, LargeTreesCountSubmodulesFromEverySource) {
  support::TempDir tmp;
  auto d = tmp / "large";
  make_large_tree(d);
  ASSERT_GE(fs::file_size(d / ".git/index"), 2u << 20);
  auto submodules_listed = [&] {
    auto list = git::list_submodules(d.string());
    EXPECT_TRUE(list) << list.error();
    uint64_t out = 0;
    for (const auto& sm : *list) out += sm.state != "in_sync";
    return out;
  };
  // Three measures at once: the submodule count against the full listing and against the number
  // given, and the changed paths against git. The last one shows that a gitlink is also counted as
  // a path where it is a change.
  auto check = [&](const char* what, uint64_t expected_out) {
    SCOPED_TRACE(what);
    auto j = summary(d);
    ASSERT_TRUE(j.is_object()) << j;
    EXPECT_EQ(j["submodules_out"], submodules_listed());
    EXPECT_EQ(j["submodules_out"], expected_out);
    EXPECT_EQ(j["changed_files"], git_changed_paths(d));
  };
  check("none", 0);

  // A gitlink in the index with no .gitmodules anywhere.
  std::string head = fx::head(d);
  // The entry points at the repository's own HEAD, and no folder area3/vendor is created. The
  // staged gitlink is already a submodule that is out.
  git_ok(d, {"update-index", "--add", "--cacheinfo", "160000," + head + ",area3/vendor"});
  check("a staged gitlink", 1);
  git_ok(d, {"commit", "-q", "-m", "gitlink"});
  check("a committed gitlink", 1);
  // Only HEAD's tree still has it.
  git_ok(d, {"rm", "-q", "--cached", "area3/vendor"});
  check("a gitlink only in HEAD", 1);
  // The removal is committed, so neither the index nor HEAD has the gitlink and the count returns
  // to 0.
  git_ok(d, {"commit", "-q", "-m", "no gitlink"});
  check("gone again", 0);

  // A .gitmodules of the working tree alone: an entry without a gitlink is no submodule.
  support::write_file(d / ".gitmodules", "[submodule \"x\"]\n\tpath = area1/x\n\turl = /nowhere\n");
  // The file itself is an untracked path and raises changed_files, but the submodule count stays
  // at 0.
  check("a .gitmodules entry", 0);
  // The same file staged and then gone from the working tree, and committed.
  git_ok(d, {"add", ".gitmodules"});
  fs::remove(d / ".gitmodules");
  // The number passed in comes from the listing itself, so this step asks for agreement only and
  // fixes no value.
  check("a .gitmodules only in the index", submodules_listed());
  // The commit takes .gitmodules from the index, so HEAD has it now while the folder still does
  // not.
  git_ok(d, {"commit", "-q", "-m", "modules"});
  check("a .gitmodules only in HEAD", submodules_listed());
}

TEST(RepoStatusCommand, ReportsOnlySuccessfulReadsWithThePathAsSent) {
  // `reports` is read and written only while `m` is held, both in the reporter and in the checks
  // at the end.
  struct Seen {
    std::mutex m;
    std::vector<std::pair<std::string, uint64_t>> reports;
  } seen;
  // The reporter keeps a reference to the local `seen`, so it must not stay set once this test is
  // over. It is replaced further down and then cleared with nullptr.
  git::set_status_reporter([&seen](const std::string& path, const git::RepoStatus& s) {
    std::lock_guard l(seen.m);
    seen.reports.emplace_back(path, s.changed_files);
  });
  support::TempDir tmp;
  auto d = tmp / "r";
  support::init_repo(d);
  support::write_file(d / "new", "x\n");
  std::string sent = d.string() + "/";  // not normalised on the way

  auto a = fx::call("repo_status", {{"path", sent}});
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ((*a)["changed_files"], 1);
  // This call and the two after it fail in different ways: a folder that does not exist, an empty
  // path, and a path that is not a string. None of them may leave a report.
  auto failed = fx::call("repo_status", {{"path", (tmp / "none").string()}});
  EXPECT_FALSE(failed);
  auto empty = fx::call("repo_status", {{"path", ""}});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "path must not be empty");
  auto mistyped = fx::call("repo_status", {{"path", 5}});
  EXPECT_FALSE(mistyped);
  // A reporter that throws changes nothing in the answer.
  git::set_status_reporter([](const std::string&, const git::RepoStatus&) { throw std::runtime_error("boom"); });
  // The read itself succeeds, so the caller must get its answer although the reporter threw.
  auto still = fx::call("repo_status", {{"path", d.string()}});
  EXPECT_TRUE(still) << still.error();
  git::set_status_reporter(nullptr);

  std::lock_guard l(seen.m);
  // Of the five calls only the first both succeeded and ran with the recording reporter; the last
  // one had the throwing reporter in its place.
  ASSERT_EQ(seen.reports.size(), 1u);
  EXPECT_EQ(seen.reports[0].first, sent);
  EXPECT_EQ(seen.reports[0].second, 1u);
}

}  // namespace
