// Putting a kept branch tip back from a bare repository whose linked worktree
// holds the branch.
#include <memory>

#include "git/change/kept.hpp"
#include "git/core/repo.hpp"
#include "local_changes/fixture.hpp"
#include "support/fake_clock.hpp"

namespace {

using local::Local;
namespace fs = std::filesystem;

// Covers kept refs where the repository layout or the branch name makes their owner hard to tell.
// One test restores into a bare repository whose linked worktree has the branch checked out. The
// others use names such as issue/12-login and stash/42-fix, whose backups lie under the prefix of
// issue or of dropped stashes, and check that pruning, listing and restoring assign each ref to
// the right branch.
TEST_F(Local, RestoreIntoABareRepositoryRefusesABranchItsWorktreeHolds) {
  support::init_repo(dir, {{"a.txt", "1\n"}});
  auto first = git({"rev-parse", "HEAD"});
  support::write_file(dir / "a.txt", "2\n");
  git({"commit", "-q", "-am", "second"});
  auto second = git({"rev-parse", "HEAD"});
  auto bare = t.path() / "bare.git";
  // The clone brings both commits along, so the bare repository can hold a backup at second while
  // its worktree's branch stays at first.
  support::git_ok(t.path(), {"clone", "-q", "--bare", dir.string(), bare.string()});
  auto wt = t.path() / "wt";
  support::git_ok(bare, {"worktree", "add", "-q", "-b", "held", wt.string(), first});
  support::git_ok(bare, {"update-ref", "refs/tavrin/backup/held/1000", second});

  auto path = bare.string();
  EXPECT_EQ(err("restore_kept", {{"path", path}, {"refname", "refs/tavrin/backup/held/1000"}}),
            "held is checked out in another worktree, " + wt.string() + ": put it back there. Nothing was changed.");
  EXPECT_EQ(support::git_ok(bare, {"rev-parse", "held"}), first);
  // Only the handmade ref may be listed: a refused restore must not leave a backup of the tip it
  // didn't move.
  EXPECT_EQ(support::git_ok(bare, {"for-each-ref", "--format=%(refname)", "refs/tavrin/"}),
            "refs/tavrin/backup/held/1000");
}

}  // namespace

namespace {

// The backups of a branch below another branch's name (issue/12-login below
// issue) lie inside that name's prefix; pruning the one never deletes the other's.
TEST_F(Local, PruningABranchsBackupsLeavesTheBackupsOfBranchesBelowItsName) {
  support::init_repo(dir, {{"a.txt", "1\n"}});
  const auto id = git({"rev-parse", "HEAD"});
  const int64_t now = 1'700'000'000'000;
  // Only the last ref is a backup of issue itself. The others belong to issue/12-login, issue/7
  // and stash/42-fix, where the part after the shared prefix starts with a digit or is a number,
  // much like a time.
  for (const char* ref : {"refs/tavrin/backup/issue/12-login/1000", "refs/tavrin/backup/issue/7/1000",
                          "refs/tavrin/backup/stash/42-fix/1000", "refs/tavrin/backup/issue/1000"})
    git({"update-ref", ref, id});
  // Held by pointer so it can be destroyed before the refs are compared. Refs made while it is set
  // end in now.
  auto calendar = std::make_unique<support::FakeCalendar>();
  calendar->set(now);
  auto issue = git::backup_branch(dir.string(), std::string("main"));
  ASSERT_TRUE(issue && *issue);
  git({"branch", "issue"});
  issue = git::backup_branch(dir.string(), std::string("issue"));
  ASSERT_TRUE(issue && *issue);
  auto repo = git::open_repo(dir.string());
  ASSERT_TRUE(repo);
  git_oid oid;
  git_oid_fromstr(&oid, id.c_str());
  // Keeping a commit under the stash prefix is the counterpart to backing up issue:
  // stash/42-fix/1000 lies below that prefix and must survive.
  ASSERT_TRUE(git::keep_commit(repo->get(), "refs/tavrin/backup/stash/", oid, "tavrin: a stash, before dropping it"));
  calendar.reset();
  // Refs are listed in text order, so 12-login comes before 1700000000000, and that before 7. The
  // one missing is issue/1000, the old backup of issue itself.
  EXPECT_EQ(refs("refs/tavrin/backup/"),
            "refs/tavrin/backup/issue/12-login/1000\n"
            "refs/tavrin/backup/issue/" +
                std::to_string(now) +
                "\n"
                "refs/tavrin/backup/issue/7/1000\n"
                "refs/tavrin/backup/main/" +
                std::to_string(now) +
                "\n"
                "refs/tavrin/backup/stash/" +
                std::to_string(now) +
                "\n"
                "refs/tavrin/backup/stash/42-fix/1000");
}

}  // namespace

namespace {

// A backup of a branch stash/42-fix is that branch's, though "42" reads as a
// number under the stash prefix: listed and put back as stash/42-fix.
TEST_F(Local, BackupsOfABranchBelowStashWithANumberFirstAreThatBranchs) {
  support::init_repo(dir, {{"a.txt", "1\n"}});
  const auto id = git({"rev-parse", "HEAD"});
  git({"update-ref", "refs/tavrin/backup/stash/42-fix/1000", id});
  auto listed = git::list_kept(dir.string());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].kind, "branch");
  EXPECT_EQ((*listed)[0].branch, std::optional<std::string>("stash/42-fix"));
  // The name's 1000 milliseconds are listed as 1 second.
  EXPECT_EQ((*listed)[0].time, 1);

  auto done = ok("restore_kept", {{"path", dir.string()}, {"refname", "refs/tavrin/backup/stash/42-fix/1000"}});
  EXPECT_EQ(done.message, "Made stash/42-fix again, at " + id.substr(0, 7) + " (initial).");
  EXPECT_EQ(git({"rev-parse", "stash/42-fix"}), id);
  // The pattern has no wildcard and matches just a branch named stash, so the empty result shows
  // the name wasn't cut short at 42.
  EXPECT_EQ(git({"branch", "--list", "stash"}), "");
}

}  // namespace
