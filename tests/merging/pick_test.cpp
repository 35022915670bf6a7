// Cherry-pick and revert: landing one commit on HEAD only when it applies cleanly.
#include <gtest/gtest.h>

#include "git/change/pick.hpp"
#include "merging/fixture.hpp"

namespace {

namespace fs = std::filesystem;
using mx::done;
using mx::kEmail;
using mx::kName;
using mx::porcelain;
using mx::Repo;
using mx::rev;
using mx::text;
using support::git_ok;
using support::read_file;
using support::write_file;

// In the cherry-pick line this identity sets only the committer, as git keeps the picked commit's
// author; in the revert line it sets both.
const std::string kIdentity = "git -c user.name=Ann -c user.email=ann@example.com";

// Success and refusal both come back as one string. The identity defaults to the profile's, so
// only the tests for a missing identity pass their own.
std::string pick(const Repo& r, const std::string& id, const std::string& name = kName,
                 const std::string& email = kEmail) {
  return text(git::cherry_pick(r.path(), id, name, email));
}
std::string revert(const Repo& r, const std::string& id, const std::string& name = kName,
                   const std::string& email = kEmail) {
  return text(git::revert(r.path(), id, name, email));
}

// The commit may be given by an abbreviated id, ten characters here. The answer shortens ids to
// seven characters and the command line to twelve, whatever length was passed in.
TEST(CherryPick, CopiesTheCommitWithItsAuthorOntoTheBranch) {
  Repo r;
  const std::string f1 = rev(r.dir, "feature~1");
  const std::string answer = pick(r, f1.substr(0, 10));
  const std::string made = rev(r.dir, "main");
  EXPECT_EQ(answer, done("Cherry-picked " + f1.substr(0, 7) + " \"f1\" onto main as " + made.substr(0, 7) + ".",
                         {kIdentity + " cherry-pick " + f1.substr(0, 12)}));
  // The only parent is main's old tip: the new commit records nothing of where the change came
  // from, and the message is taken over unchanged.
  EXPECT_EQ(git_ok(r.dir, {"log", "-1", "--format=%P|%B", "main"}), r.m1 + "|f1\n");
  // The picked commit's author, date included; the profile as committer.
  EXPECT_EQ(git_ok(r.dir, {"log", "-1", "--format=%an <%ae> %aI|%cn <%ce>", "main"}),
            "Test Author <author@example.com> 2024-01-01T12:00:00+00:00|Ann <ann@example.com>");
  EXPECT_EQ(git_ok(r.dir, {"reflog", "-1", "--format=%gs", "refs/heads/main"}), "the cherry-pick");
  EXPECT_EQ(read_file(r.dir / "x.txt"), "x\n");
  EXPECT_EQ(porcelain(r.dir), "");

  // f1's change is already in HEAD, so applying it again gives the same tree. That is refused, and
  // no empty commit is added.
  EXPECT_EQ(pick(r, f1), "error: Nothing to commit: HEAD already has these changes. Nothing changed.");
  EXPECT_EQ(rev(r.dir, "main"), made);
}

// With no branch to move, HEAD alone takes the new commit. The answer says HEAD where it would
// name the branch, and main stays at m1.
TEST(CherryPick, OntoADetachedHead) {
  Repo r;
  git_ok(r.dir, {"checkout", "-q", "--detach", "main"});
  const std::string f2 = rev(r.dir, "feature");
  // f2 is picked without f1 before it: a pick carries over only the commit's own change against
  // its parent.
  const std::string answer = pick(r, f2);
  const std::string made = rev(r.dir, "HEAD");
  EXPECT_EQ(answer, done("Cherry-picked " + f2.substr(0, 7) + " \"f2\" onto HEAD as " + made.substr(0, 7) + ".",
                         {kIdentity + " cherry-pick " + f2.substr(0, 12)}));
  // With -q, symbolic-ref exits with 1 and prints nothing when HEAD is detached, so the status is
  // checked directly, not through git_ok.
  EXPECT_EQ(support::git(r.dir, {"symbolic-ref", "-q", "HEAD"}).status, 1);
  EXPECT_EQ(git_ok(r.dir, {"log", "-1", "--format=%P", "HEAD"}), r.m1);
  EXPECT_EQ(rev(r.dir, "main"), r.m1);
}

// Three cases in one repository: a conflict, an untracked file in the way, and a local change
// elsewhere. Only the third lets the pick through.
TEST(CherryPick, ConflictOrLocalChangesInTheWayLeaveEverythingAsItWas) {
  Repo r;
  r.conflict_on_main();
  const std::string main_id = rev(r.dir, "main");
  const std::string theirs = rev(r.dir, "theirs");
  EXPECT_EQ(pick(r, theirs),
            "error: the cherry-pick would conflict in a.txt: that needs the conflict picker (merge.md), which isn't "
            "built yet. Nothing changed.");
  EXPECT_EQ(rev(r.dir, "main"), main_id);
  EXPECT_EQ(porcelain(r.dir), "");
  EXPECT_EQ(read_file(r.dir / "a.txt"), "ours\n");
  // git's own cherry-pick would stop half-way and leave CHERRY_PICK_HEAD for the user to continue.
  // Here a conflict must leave no operation in progress and, as the empty cached diff shows,
  // nothing in the index.
  EXPECT_FALSE(fs::exists(r.dir / ".git" / "CHERRY_PICK_HEAD"));
  EXPECT_FALSE(fs::exists(r.dir / ".git" / "MERGE_HEAD"));
  EXPECT_EQ(git_ok(r.dir, {"diff", "--cached", "--name-only"}), "");

  // Applies cleanly in memory, but an untracked file stands where it writes.
  write_file(r.dir / "x.txt", "mine\n");
  EXPECT_EQ(pick(r, rev(r.dir, "feature~1")),
            "error: your local changes would be overwritten by the cherry-pick: x.txt — commit them first");
  EXPECT_EQ(rev(r.dir, "main"), main_id);
  EXPECT_EQ(read_file(r.dir / "x.txt"), "mine\n");
  EXPECT_EQ(porcelain(r.dir), "?? x.txt");
  // Clears the way, because the next pick is of the same commit and writes x.txt.
  fs::remove(r.dir / "x.txt");

  // A dirty file the pick does not touch stays dirty after it.
  write_file(r.dir / "b.txt", "dirty\n");
  // A merge into the checked-out branch refuses over any uncommitted change. A pick objects only
  // to paths it has to write, and f1 leaves b.txt alone.
  ASSERT_TRUE(git::cherry_pick(r.path(), rev(r.dir, "feature~1"), kName, kEmail).has_value());
  // The blank before M means changed on disk but not staged, so the pick has not drawn b.txt into
  // the index or its commit.
  EXPECT_EQ(porcelain(r.dir), " M b.txt");
}

// Unlike a pick, a revert is new work: author and committer are both the profile's. m1 brought
// m.txt, so undoing it removes the file from the disk as well as from the commit.
TEST(Revert, AddsTheUndoingCommitByTheProfile) {
  Repo r;
  const std::string answer = revert(r, r.m1);
  const std::string made = rev(r.dir, "main");
  EXPECT_EQ(answer, done("Reverted " + r.m1.substr(0, 7) + " \"m1\" on main as " + made.substr(0, 7) + ".",
                         {kIdentity + " revert --no-edit " + r.m1.substr(0, 12)}));
  // git's usual revert message, with the full id in the body so that it stays unambiguous; only
  // the answer shortens it.
  EXPECT_EQ(git_ok(r.dir, {"log", "-1", "--format=%B", "main"}),
            "Revert \"m1\"\n\nThis reverts commit " + r.m1 + ".\n");
  EXPECT_EQ(git_ok(r.dir, {"log", "-1", "--format=%an <%ae>|%cn <%ce>", "main"}),
            "Ann <ann@example.com>|Ann <ann@example.com>");
  EXPECT_EQ(git_ok(r.dir, {"reflog", "-1", "--format=%gs", "refs/heads/main"}), "the revert");
  EXPECT_FALSE(fs::exists(r.dir / "m.txt"));
  EXPECT_EQ(porcelain(r.dir), "");
}

TEST(PickSetup, RefusalsBeforeAnythingIsComputed) {
  Repo r;
  // The merge commit is made on a branch of its own and main is checked out again, so HEAD is an
  // ordinary commit and the merge commit comes in only as an argument.
  git_ok(r.dir, {"checkout", "-q", "-b", "merged", "main"});
  git_ok(r.dir, {"merge", "-q", "--no-ff", "-m", "merge feature", "feature"});
  const std::string merge_id = rev(r.dir, "merged");
  git_ok(r.dir, {"checkout", "-q", "main"});
  const fs::path bare = r.t / "bare.git";
  git_ok(r.t.path(), {"clone", "-q", "--bare", r.path(), bare.string()});

  const std::string merge_text = merge_id.substr(0, 7) +
                                 " is a merge commit: {} one needs choosing which parent to compare with, which isn't "
                                 "supported yet";
  // Works on a copy of the template, so each call finds its "{}" again. "picking" gives "… is a
  // merge commit: picking one needs choosing …".
  auto with_verb = [&](const std::string& verb) {
    std::string s = merge_text;
    return "error: " + s.replace(s.find("{}"), 2, verb);
  };
  EXPECT_EQ(pick(r, merge_id), with_verb("picking"));
  EXPECT_EQ(revert(r, merge_id), with_verb("reverting"));
  // A name of one space counts as missing, just like the empty email in the next call.
  EXPECT_EQ(pick(r, r.m1, " ", kEmail), "error: no commit identity: set a name and email on the profile");
  EXPECT_EQ(revert(r, r.m1, kName, ""), "error: no commit identity: set a name and email on the profile");
  // Only commit ids are accepted: three hex digits, a branch name and a well-formed id that
  // matches nothing all get the same answer.
  EXPECT_EQ(pick(r, "abc"), "error: no such commit");
  EXPECT_EQ(pick(r, "main"), "error: no such commit");
  EXPECT_EQ(revert(r, "0000000000"), "error: no such commit");
  EXPECT_EQ(text(git::cherry_pick(bare.string(), r.m1, kName, kEmail)), "error: a bare repository has no working tree");

  r.conflict_on_main();
  // The merge has to stop on its conflict, which git reports with a non-zero status. Otherwise
  // nothing would be in progress and the refusal below would have no cause. This comes last
  // because r is left in that state.
  ASSERT_NE(support::git(r.dir, {"merge", "-q", "theirs"}).status, 0);
  EXPECT_EQ(pick(r, rev(r.dir, "feature")), "error: another operation (merge, rebase, …) is in progress");
}

}  // namespace
