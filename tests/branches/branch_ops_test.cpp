// Creating, renaming, deleting, tracking and untracking local branches.
#include <gtest/gtest.h>

#include "branches/fixture.hpp"
#include "git/change/branch_ops.hpp"
#include "git/core/repo.hpp"

namespace {

namespace fs = std::filesystem;
using bx::Cloned;
using support::git_ok;

// Flattens a result into one comparable string: a failure becomes "error: " plus its message, a
// success the compact JSON of the whole record. Message and command list are thus compared
// together, and a call that succeeds with the wrong command still fails the test.
std::string text(const std::expected<equiv::Done, std::string>& d) {
  if (!d) return "error: " + d.error();
  return json::compact(json::Json(*d));
}

// Builds the expected side with the same conversion text() uses, so these tests don't depend on
// how the record's keys are spelled. An empty command list stands for a request that needed no
// change.
std::string done(const std::string& message, std::vector<std::string> commands) {
  return json::compact(json::Json(equiv::Done{message, std::move(commands)}));
}

// create_branch answers with the name it really used, not a Done record, so it needs its own
// flattening.
std::string created(const std::string& path, const std::string& name, const std::string& at) {
  auto r = git::create_branch(path, name, at);
  return r ? *r : "error: " + r.error();
}

// for-each-ref sorts by reference name, so expected lists are written in that order. Comparing the
// whole list catches a leftover branch as well as a missing one.
std::string heads(const fs::path& dir) {
  return git_ok(dir, {"for-each-ref", "--format=%(refname:short)", "refs/heads"});
}

TEST(CreateBranch, TrimsChecksAndLeavesHeadAlone) {
  Cloned c;
  const std::string p = c.path();
  EXPECT_EQ(created(p, " feature ", "HEAD"), "feature");
  // The displayed command trims its start point too, so it matches what create_branch ran for the
  // same request.
  EXPECT_EQ(git::create_branch_command("feature", " HEAD "), "git branch feature HEAD");
  EXPECT_EQ(bx::rev(c.work, "feature"), c.main_id);
  // Creating must not switch: HEAD still names main although feature now exists on the same
  // commit.
  EXPECT_EQ(git_ok(c.work, {"symbolic-ref", "HEAD"}), "refs/heads/main");
  EXPECT_EQ(bx::config_of(c.work, "branch.feature.merge"), "<unset>");
  // The start point may be a remote-tracking name. Here the remote is origin and the branch is
  // topic/login, slash included.
  EXPECT_EQ(created(p, "from-remote", " origin/topic/login "), "from-remote");
  EXPECT_EQ(bx::rev(c.work, "from-remote"), c.login_id);

  struct Case {
    std::string name, at, want;
  };
  const std::vector<Case> cases = {
      {"", "HEAD", "a branch name must not be empty"},
      {" \t\u3000", "HEAD", "a branch name must not be empty"},
      {"-x", "HEAD", "not a valid branch name: -x"},
      {" @ ", "HEAD", "not a valid branch name: @"},
      {"a..b", "HEAD", "not a valid branch name: a..b"},
      {"x.lock", "HEAD", "not a valid branch name: x.lock"},
      {"has space", "HEAD", "not a valid branch name: has space"},
      {"main", "HEAD", "a branch named main already exists"},
      {" feature", "nope", "a branch named feature already exists"},
      {"new", "", "no such commit"},
      {"new", "nope", "no such commit"},
      {"new", "HEAD^{tree}", "no such commit"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name + " at " + k.at);
    EXPECT_EQ(created(p, k.name, k.at), "error: " + k.want);
  }
  // Just main and the two branches made above remain, so no refused call left a reference behind.
  EXPECT_EQ(heads(c.work), "feature\nfrom-remote\nmain");
}

TEST(RenameBranch, MessagesUpstreamAndHead) {
  Cloned c;
  const std::string p = c.path();
  git_ok(c.work, {"branch", "--track", "feature", "origin/feature"});
  git_ok(c.work, {"branch", "plain", "main"});

  // The new name is trimmed before it is compared. This must be settled before the search for an
  // existing branch, or main would be refused as already taken by itself.
  EXPECT_EQ(text(git::rename_branch(p, "main", " main ")), done("main already has that name.", {}));
  EXPECT_EQ(text(git::rename_branch(p, "feature", "login")),
            done("Renamed feature to login. It still tracks origin/feature, whose name on the server is unchanged.",
                 {"git branch -m feature login"}));
  // Upstream settings live under the branch's own name in the config, so the rename has to carry
  // them from branch.feature to branch.login. The merge value stays refs/heads/feature because it
  // names the branch on the server.
  EXPECT_EQ(bx::config_of(c.work, "branch.login.merge"), "refs/heads/feature");
  EXPECT_EQ(bx::config_of(c.work, "branch.login.remote"), "origin");
  EXPECT_EQ(bx::config_of(c.work, "branch.feature.merge"), "<unset>");
  // The branch checked out here may be renamed; HEAD follows.
  EXPECT_EQ(text(git::rename_branch(p, "main", "trunk")),
            done("Renamed main to trunk. It still tracks origin/main, whose name on the server is unchanged.",
                 {"git branch -m main trunk"}));
  EXPECT_EQ(git_ok(c.work, {"symbolic-ref", "HEAD"}), "refs/heads/trunk");

  struct Case {
    std::string path, branch, name, want;
  };
  // The branch to rename is matched exactly, unlike the new name: " plain" is not trimmed, hence
  // the two spaces in its message. The login row relies on the rename above having taken that
  // name.
  const std::vector<Case> cases = {
      // The new name is judged before the repository is even opened.
      {"", "plain", " ", "a branch name must not be empty"},
      {p, "plain", "-p", "not a valid branch name: -p"},
      {"", "plain", "ok", "path must not be empty"},
      {p, "nope", "ok", "no such branch: nope"},
      {p, " plain", "ok", "no such branch:  plain"},
      {p, "plain", "login", "a branch named login already exists"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.branch + " -> " + k.name);
    EXPECT_EQ(text(git::rename_branch(k.path, k.branch, k.name)), "error: " + k.want);
  }
  EXPECT_EQ(heads(c.work), "login\nplain\ntrunk");
}

TEST(DeleteBranch, ReportsTheTipAndRefusesTheCheckedOutOne) {
  Cloned c;
  const std::string p = c.path();
  // Puts one commit on lonely that main can't reach, then returns to main, since a checked-out
  // branch can't be deleted.
  git_ok(c.work, {"checkout", "-q", "-b", "lonely"});
  const std::string tip = bx::commit_file(c.work, "only-here.txt", "x\n", "only here");
  git_ok(c.work, {"checkout", "-q", "main"});

  EXPECT_EQ(text(git::delete_branch(p, "main")), "error: main is checked out here: switch to another branch first");
  EXPECT_EQ(text(git::delete_branch(p, "nope")), "error: no such branch: nope");
  // Deletion looks among local branches, so a remote-tracking name counts as unknown even though
  // that reference exists.
  EXPECT_EQ(text(git::delete_branch(p, "origin/feature")), "error: no such branch: origin/feature");
  // Commits on no other branch are no obstacle.
  EXPECT_EQ(text(git::delete_branch(p, "lonely")),
            done("Deleted branch lonely (it was at " + tip.substr(0, 7) + ").", {"git branch -D lonely"}));
  EXPECT_EQ(heads(c.work), "main");
  // Just the reference went. The commit is still in the object database, so the id in the message
  // is enough to make the branch again while the object is kept.
  EXPECT_EQ(git_ok(c.work, {"cat-file", "-t", tip}), "commit");
}

TEST(TrackBranch, SetsAndRemovesTheUpstream) {
  Cloned c;
  const std::string p = c.path();
  git_ok(c.work, {"branch", "--no-track", "work", "main"});

  EXPECT_EQ(text(git::track_branch(p, "work", "origin/feature")),
            done("work now tracks origin/feature.", {"git branch --set-upstream-to=origin/feature work"}));
  EXPECT_EQ(bx::config_of(c.work, "branch.work.remote"), "origin");
  EXPECT_EQ(bx::config_of(c.work, "branch.work.merge"), "refs/heads/feature");
  EXPECT_EQ(git_ok(c.work, {"rev-parse", "--abbrev-ref", "work@{upstream}"}), "origin/feature");

  // main exists, but locally; an upstream has to be a remote-tracking branch.
  EXPECT_EQ(text(git::track_branch(p, "work", "main")), "error: no such remote branch: main");
  EXPECT_EQ(text(git::track_branch(p, "nope", "origin/main")), "error: no such branch: nope");
  EXPECT_EQ(text(git::track_branch(p, "work", "origin/nope")), "error: no such remote branch: origin/nope");
  // The refused attempts left the earlier upstream in place.
  EXPECT_EQ(bx::config_of(c.work, "branch.work.merge"), "refs/heads/feature");

  EXPECT_EQ(text(git::untrack_branch(p, "work")),
            done("work no longer tracks origin/feature.", {"git branch --unset-upstream work"}));
  EXPECT_EQ(bx::config_of(c.work, "branch.work.remote"), "<unset>");
  EXPECT_EQ(bx::config_of(c.work, "branch.work.merge"), "<unset>");
  // Untracking twice is no error: the second call succeeds with no command to show. A missing
  // branch is still refused.
  EXPECT_EQ(text(git::untrack_branch(p, "work")), done("work tracks nothing.", {}));
  EXPECT_EQ(text(git::untrack_branch(p, "nope")), "error: no such branch: nope");

  // The upstream's remote-tracking branch is gone: the keys still go.
  git_ok(c.work, {"branch", "--track", "gone", "origin/topic/login"});
  // Removes the reference but not the config keys that point to it. The upstream can then no
  // longer be resolved to a name, which is why the message below says "anything".
  git_ok(c.work, {"update-ref", "-d", "refs/remotes/origin/topic/login"});
  EXPECT_EQ(text(git::untrack_branch(p, "gone")),
            done("gone no longer tracks anything.", {"git branch --unset-upstream gone"}));
  EXPECT_EQ(bx::config_of(c.work, "branch.gone.remote"), "<unset>");
  EXPECT_EQ(bx::config_of(c.work, "branch.gone.merge"), "<unset>");
}

TEST(BranchGuards, BranchesOfOtherWorktreesAreRefusedWithTheirFolder) {
  Cloned c;
  git_ok(c.work, {"branch", "side", "main"});
  const fs::path side = c.t / "wt-side";
  git_ok(c.work, {"worktree", "add", "-q", side.string(), "side"});
  const std::string p = c.path();
  EXPECT_EQ(text(git::rename_branch(p, "side", "other")),
            "error: side is checked out in another worktree, " + side.string() + ": rename it there");
  EXPECT_EQ(text(git::delete_branch(p, "side")), "error: side is checked out in another worktree, " + side.string() +
                                                     ": remove that worktree, or switch it, first");
  // Seen from the linked worktree, its own branch is checked out "here".
  EXPECT_EQ(text(git::delete_branch(side.string(), "side")),
            "error: side is checked out here: switch to another branch first");
  // The guard works in both directions: the main folder's branch is protected from the linked
  // worktree as well.
  EXPECT_EQ(text(git::rename_branch(side.string(), "main", "trunk")),
            "error: main is checked out in another worktree, " + p + ": rename it there");
  EXPECT_EQ(heads(c.work), "main\nside");

  // Linked worktrees of a bare repository guard each other too, and the bare
  // repository itself sees both.
  const fs::path bare = c.t / "bare.git";
  git_ok(c.t.path(), {"clone", "-q", "--bare", c.up.string(), bare.string()});
  const fs::path a = c.t / "bare-main", b = c.t / "bare-feature";
  git_ok(bare, {"worktree", "add", "-q", a.string(), "main"});
  git_ok(bare, {"worktree", "add", "-q", b.string(), "feature"});
  EXPECT_EQ(text(git::delete_branch(a.string(), "feature")), "error: feature is checked out in another worktree, " +
                                                                 b.string() +
                                                                 ": remove that worktree, or switch it, first");
  EXPECT_EQ(text(git::rename_branch(a.string(), "feature", "f2")),
            "error: feature is checked out in another worktree, " + b.string() + ": rename it there");
  EXPECT_EQ(text(git::delete_branch(bare.string(), "feature")), "error: feature is checked out in another worktree, " +
                                                                    b.string() +
                                                                    ": remove that worktree, or switch it, first");
  // The branch is held by the very worktree that asks, so the rename is allowed. The message has
  // no upstream sentence because a bare clone sets up no tracking.
  EXPECT_EQ(text(git::rename_branch(a.string(), "main", "trunk")),
            done("Renamed main to trunk.", {"git branch -m main trunk"}));
  EXPECT_EQ(git_ok(a, {"symbolic-ref", "HEAD"}), "refs/heads/trunk");
  // A bare clone copies the server's branches straight into refs/heads, so topic/login is listed
  // without having been created here.
  EXPECT_EQ(heads(bare), "feature\ntopic/login\ntrunk");
}

}  // namespace
