// Reset in its three modes and undoing the last commit.
#include <gtest/gtest.h>

#include "git/change/reset.hpp"
#include "merging/fixture.hpp"

namespace {

namespace fs = std::filesystem;
using mx::done;
using mx::porcelain;
using mx::Repo;
using mx::rev;
using mx::text;
using support::git_ok;
using support::read_file;
using support::write_file;

// The resets build on each other: soft back to the base, mixed forward to m1, hard across to
// feature, and soft again with HEAD detached. Each expected status depends on the step before.
TEST(Reset, ModesMoveWhatTheySay) {
  Repo r;
  const std::string b = r.base;
  write_file(r.dir / "untracked.txt", "stays\n");
  EXPECT_EQ(text(git::reset(r.path(), b.substr(0, 8), "soft")),
            done("Reset main to " + b.substr(0, 7) + " (soft).", {"git reset --soft " + b.substr(0, 12)}));
  // Soft moves only the branch. The index still holds m1's tree, so m.txt, which the base does not
  // have, shows as a staged addition.
  EXPECT_EQ(porcelain(r.dir), "A  m.txt\n?? untracked.txt");
  EXPECT_EQ(text(git::reset(r.path(), r.m1, "mixed")),
            done("Reset main to " + r.m1.substr(0, 7) + " (mixed).", {"git reset --mixed " + r.m1.substr(0, 12)}));
  // Mixed puts the index back to m1 as well. The files never changed during either reset, so they
  // match again and only the untracked one is left.
  EXPECT_EQ(porcelain(r.dir), "?? untracked.txt");
  // Not an ancestor: any commit will do. Tracked files follow, untracked stay.
  write_file(r.dir / "a.txt", "dirty\n");
  const std::string f = rev(r.dir, "feature");
  // Hard discards the local change to a.txt without asking, and drops m.txt because feature's tree
  // does not have it.
  EXPECT_EQ(text(git::reset(r.path(), f, "hard")),
            done("Reset main to " + f.substr(0, 7) + " (hard).", {"git reset --hard " + f.substr(0, 12)}));
  EXPECT_EQ(rev(r.dir, "main"), f);
  EXPECT_EQ(read_file(r.dir / "a.txt"), "a\n");
  EXPECT_FALSE(fs::exists(r.dir / "m.txt"));
  EXPECT_EQ(read_file(r.dir / "y.txt"), "y\n");
  EXPECT_EQ(porcelain(r.dir), "?? untracked.txt");

  git_ok(r.dir, {"checkout", "-q", "--detach", "main"});
  // With HEAD detached the answer names HEAD, and main must stay where the hard reset put it.
  EXPECT_EQ(text(git::reset(r.path(), b, "soft")),
            done("Reset HEAD to " + b.substr(0, 7) + " (soft).", {"git reset --soft " + b.substr(0, 12)}));
  EXPECT_EQ(rev(r.dir, "main"), f);
}

// Soft needs nothing but a ref to move, so it works in a bare repository, while mixed is refused
// there.
TEST(Reset, RefusalsAndTheBareRepository) {
  Repo r;
  const fs::path bare = r.t / "bare.git";
  git_ok(r.t.path(), {"clone", "-q", "--bare", r.path(), bare.string()});
  EXPECT_EQ(text(git::reset(bare.string(), r.base, "soft")),
            done("Reset main to " + r.base.substr(0, 7) + " (soft).", {"git reset --soft " + r.base.substr(0, 12)}));
  EXPECT_EQ(rev(bare, "main"), r.base);
  EXPECT_EQ(text(git::reset(bare.string(), r.base, "mixed")), "error: a bare repository has no working tree");

  // Modes are matched exactly, including case. An empty mode is an error too, although plain git
  // reset would take mixed as its default.
  EXPECT_EQ(text(git::reset(r.path(), r.base, "Hard")), "error: not a reset mode: Hard");
  EXPECT_EQ(text(git::reset(r.path(), r.base, "")), "error: not a reset mode: ");
  // HEAD~1 would name the base, but only commit ids are accepted. Had it been resolved, the hard
  // reset would have moved main, which the next check rules out.
  EXPECT_EQ(text(git::reset(r.path(), "HEAD~1", "hard")), "error: no such commit");
  EXPECT_EQ(rev(r.dir, "main"), r.m1);

  const fs::path empty = r.t / "empty";
  git_ok(r.t.path(), {"init", "-q", "-b", "main", empty.string()});
  // The base commit does not exist in this repository either, yet the answer is about having no
  // commits, so that check comes before the id is looked up.
  EXPECT_EQ(text(git::reset(empty.string(), r.base, "soft")), "error: this repository has no commits yet");

  r.conflict_on_main();
  ASSERT_NE(support::git(r.dir, {"merge", "-q", "theirs"}).status, 0);
  // git's own reset --hard would drop the pending merge without a word. Here it is refused until
  // the merge is finished or aborted.
  EXPECT_EQ(text(git::reset(r.path(), r.base, "hard")), "error: another operation (merge, rebase, …) is in progress");
}

// Undoing is a mixed reset to the parent: the branch and index step back while the files stay. The
// earlier change to b.txt is not in the way and survives.
TEST(UndoCommit, StepsBackKeepingTheChangesUnstaged) {
  Repo r;
  write_file(r.dir / "b.txt", "dirty\n");
  EXPECT_EQ(text(git::undo_commit(r.path())),
            done("Cancelled " + r.m1.substr(0, 7) + " \"m1\": main is back at " + r.base.substr(0, 7) +
                     ", and its changes are in your files, unstaged.",
                 {"git reset --mixed HEAD~1"}));
  EXPECT_EQ(rev(r.dir, "main"), r.base);
  EXPECT_EQ(read_file(r.dir / "m.txt"), "m\n");
  // m.txt was new in the cancelled commit, so without an index entry it shows as untracked. A soft
  // reset would have left it staged as "A".
  EXPECT_EQ(porcelain(r.dir), " M b.txt\n?? m.txt");
}

TEST(UndoCommit, RefusesSharedFirstAndMidMergeCommits) {
  Repo r;
  const fs::path clone = r.t / "clone";
  // A clone has remote-tracking branches, and these decide whether a commit counts as shared. The
  // steps below change the answer by editing those refs alone.
  git_ok(r.t.path(), {"clone", "-q", r.path(), clone.string()});
  // Only one remote-tracking branch holds HEAD's commit at a time, so the first one found is the one named.
  git_ok(clone, {"remote", "set-head", "origin", "-d"});
  // ahead and theirs both contain m1. old and feature don't, so they can stay.
  for (const char* gone : {"ahead", "theirs"})
    git_ok(clone, {"update-ref", "-d", std::string("refs/remotes/origin/") + gone});
  EXPECT_EQ(text(git::undo_commit(clone.string())),
            "error: " + r.m1.substr(0, 7) +
                " is already on origin/main: revert it instead, so the history there stays as it is");
  // An older commit that a remote-tracking branch has moved past.
  git_ok(clone, {"update-ref", "-d", "refs/remotes/origin/main"});
  // m1 is now the parent of the remote-tracking branch's tip, not the tip itself, so the check has
  // to look through the history and not just compare tips.
  git_ok(clone, {"update-ref", "refs/remotes/origin/ahead", rev(r.dir, "ahead")});
  EXPECT_EQ(text(git::undo_commit(clone.string())),
            "error: " + r.m1.substr(0, 7) +
                " is already on origin/ahead: revert it instead, so the history there stays as it is");
  EXPECT_EQ(rev(clone, "HEAD"), r.m1);
  EXPECT_EQ(porcelain(clone), "");

  const fs::path single = r.t / "single";
  // The new repository has a single commit, so HEAD has no parent to step back to.
  support::init_repo(single);
  const std::string only = rev(single, "HEAD");
  EXPECT_EQ(text(git::undo_commit(single.string())),
            "error: " + only.substr(0, 7) + " is the first commit: there's nothing to go back to");

  r.conflict_on_main();
  // Leaves r in the middle of a conflicting merge, so this has to remain the last case.
  ASSERT_NE(support::git(r.dir, {"merge", "-q", "theirs"}).status, 0);
  EXPECT_EQ(text(git::undo_commit(r.path())), "error: another operation (merge, rebase, …) is in progress");
}

}  // namespace
