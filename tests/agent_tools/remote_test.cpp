// The network, LFS and worktree tools over real remotes: a bare origin with a
// second clone that pushes to it, submodules, the test LFS server, and linked
// worktrees; their checks before the job, their dialogs and their reports.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent_tools/rig.hpp"
#include "lfs/actions/work_tree.hpp"
#include "support/lfs_server.hpp"

namespace {

using namespace agent_tools_test;
using support::git_ok;

// Passed to repo_at and repeated in the expected dialogs and errors, which quote the place word
// for word.
const std::string kPlace = "Work › Web › site";

// Runs git with the file protocol allowed, for submodules cloned from local folders, which Git
// refuses by default. The option goes in front of the arguments because -c is read only before the
// subcommand, and it holds for this one command.
std::string gitf(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "protocol.file.allow=always"});
  return git_ok(dir, args);
}

// `origin` (bare, main and topic), `mine` (where the agent works) and
// `theirs`, another clone that pushes to origin.
struct Remote {
  // The three paths are built from dir, so it has to be declared before them. Members are
  // destroyed in reverse order, so the folder also outlives the backend that works in it.
  support::TempDir dir;
  fs::path origin = dir / "origin.git";
  fs::path mine = dir / "mine";
  fs::path theirs = dir / "theirs";
  FakeBackend b;
  // The mode applies to every guarded tool. With allow no dialog is expected; tests about dialogs
  // pass ask and fill b.answers.
  explicit Remote(Mode mode = Mode::allow) {
    const fs::path seed = dir / "seed";
    support::init_repo(seed);
    // topic has to exist before the bare clone is made, so that origin has it and both later
    // clones get origin/topic.
    git_ok(seed, {"branch", "topic"});
    git_ok(dir.path(), {"clone", "-q", "--bare", seed.string(), origin.string()});
    git_ok(dir.path(), {"clone", "-q", origin.string(), mine.string()});
    git_ok(dir.path(), {"clone", "-q", origin.string(), theirs.string()});
    b.repos = {repo_at(mine, "r1", kPlace, perms(mode))};
  }
  // Calls a tool on `mine`. The arguments are a copy, so the repository id can be added even when
  // the caller passes {}.
  agent_tools::Outcome operator()(std::string_view tool, Json args) {
    args["repo_id"] = "r1";
    return agent_tools::call(b, tool, args);
  }
  // Reads the bare repository itself, so a test sees what really arrived and not what `mine`
  // believes about origin.
  std::string at_origin(const std::string& ref) const { return git_ok(origin, {"rev-parse", ref}); }
  // Gives the short name of the configured upstream, such as "origin/work".
  std::string upstream_of(const std::string& branch) const {
    return git_ok(mine, {"rev-parse", "--abbrev-ref", branch + "@{upstream}"});
  }
};

// Both refusals come from checks before the approval and before any network use: no dialog is
// recorded and the fetch counter stays at 0.
TEST(Push, ADetachedHeadNeedsABranchAndAsksNothing) {
  Remote r(Mode::ask);
  git_ok(r.mine, {"checkout", "-q", "--detach"});
  EXPECT_EQ(err(r("push", {})), "nothing is checked out (a detached HEAD): name the branch to push");
  EXPECT_EQ(err(r("push", {{"branch", "nope"}})), "no such branch: nope");
  EXPECT_TRUE(r.b.dialogs.empty());
  EXPECT_EQ(r.b.fetches, 0);
}

TEST(Push, AnUpstreamOnAnotherRemoteGoesToOriginUnderItsOwnName) {
  Remote r;
  const fs::path other = r.dir / "other.git";
  // A second bare repository with the same history, so a branch can track a remote that isn't
  // origin.
  git_ok(r.dir.path(), {"clone", "-q", "--bare", r.origin.string(), other.string()});
  git_ok(r.mine, {"remote", "add", "upstream", other.string()});
  git_ok(r.mine, {"fetch", "-q", "upstream"});
  // Each row holds a branch, the set_upstream argument and the upstream expected afterwards. Left
  // out, the push moves the upstream of work to origin/work; with false, kept goes on tracking
  // upstream/main. The commits reach origin under the branch's own name in both cases.
  for (const auto& [branch, set_upstream, upstream] :
       {std::tuple<std::string, Json, std::string>{"work", nullptr, "origin/work"}, {"kept", false, "upstream/main"}}) {
    SCOPED_TRACE(branch);
    git_ok(r.mine, {"switch", "-q", "-c", branch, "--track", "upstream/main"});
    const std::string tip = support::commit_file(r.mine, branch + ".txt", "x\n", "On " + branch);
    Json args{{"branch", branch}};
    // A null in the table means the argument is left out of the call, not sent as null.
    if (!set_upstream.is_null()) args["set_upstream"] = set_upstream;
    auto got = r("push", args);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(r.at_origin(branch), tip);
    EXPECT_EQ(r.upstream_of(branch), upstream);
  }
}

// When the upstream is on origin already, the push goes to the upstream's name and not to the
// local one: local ends up in origin's topic. Even set_upstream true must not repoint it.
TEST(Push, ABranchTrackingOriginKeepsItsUpstream) {
  Remote r;
  git_ok(r.mine, {"switch", "-q", "-c", "local", "--track", "origin/topic"});
  const std::string tip = support::commit_file(r.mine, "l.txt", "l\n", "Local work");
  auto got = r("push", {{"set_upstream", true}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(r.at_origin("topic"), tip);
  EXPECT_EQ(r.upstream_of("local"), "origin/topic");
  // Plain git is used in place of git_ok because the command is meant to fail: a non-zero status
  // shows that no branch named local was created on origin.
  EXPECT_FALSE(support::git(r.origin, {"rev-parse", "--verify", "-q", "refs/heads/local"}).status == 0);
}

// Each side has one commit the other lacks, so the push can't be a fast-forward. That is found
// before the user is asked, since approving it would lead nowhere.
TEST(Push, BehindOriginIsRefusedWithoutAsking) {
  Remote r(Mode::ask);
  commit_file(r.theirs, "t.txt", "t\n", "Theirs");
  git_ok(r.theirs, {"push", "-q", "origin", "main"});
  git_ok(r.mine, {"fetch", "-q"});  // already looked: the origin check finds nothing new
  commit_file(r.mine, "m.txt", "m\n", "Mine");
  const std::string before = r.at_origin("main");
  EXPECT_EQ(err(r("push", {})), "origin/main has 1 commit main doesn't: merge or pull first. Nothing was pushed.");
  EXPECT_TRUE(r.b.dialogs.empty());
  EXPECT_EQ(r.at_origin("main"), before);
}

// With nothing to send the call succeeds with an empty command list. It leaves no dialog even in
// ask mode, no report and no push job.
TEST(Push, NothingToPushIsNoChange) {
  Remote r(Mode::ask);
  auto got = r("push", {});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(json::compact(*got), R"({"commands":[],"message":"Nothing to push: origin/main already has main."})");
  EXPECT_TRUE(r.b.dialogs.empty());
  EXPECT_TRUE(r.b.reports.empty());
  EXPECT_EQ(r.b.pushes, 0);
}

TEST(Push, TheUserSeesTheCommitsAndDecides) {
  Remote r(Mode::ask);
  commit_file(r.mine, "m.txt", "m\n", "Mine");
  // The dialog lists commits by seven-character id, so the expected text needs the same length.
  const std::string short_tip = git_ok(r.mine, {"rev-parse", "--short=7", "HEAD"});
  const std::string before = r.at_origin("main");
  // The whole dialog is compared, because it is all the user has to decide by: the number of
  // commits, source and target, and a line for each commit.
  const Dialog shown{
      "Push requested by an agent",
      "An agent asks to push in " + kPlace + ":\n\nPush 1 commit from main to origin/main.\n  " + short_tip + " Mine",
      "Push"};

  // One scripted answer for one dialog. After the refusal origin must be unchanged and the push
  // job never started.
  r.b.answers = {false};
  EXPECT_EQ(err(r("push", {})), "The user declined. Nothing was pushed.");
  ASSERT_EQ(r.b.dialogs.size(), 1u);
  EXPECT_EQ(r.b.dialogs[0], shown);
  EXPECT_EQ(r.at_origin("main"), before);
  EXPECT_EQ(r.b.pushes, 0);

  r.b.answers = {true};
  // Clears what the refused call left, so the count below belongs to the approved push.
  r.b.reports.clear();
  auto got = r("push", {});
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(r.b.dialogs.size(), 2u);
  // The refusal isn't remembered: the second request shows the same dialog again.
  EXPECT_EQ(r.b.dialogs[1], shown);
  EXPECT_EQ(r.at_origin("main"), git_ok(r.mine, {"rev-parse", "HEAD"}));
  EXPECT_EQ(keys_of(*got), (std::vector<std::string>{"commands", "message"}));
  ASSERT_EQ(r.b.reports.size(), 1u);
  EXPECT_EQ(r.b.reports[0].payload["tool"], "push");
  // The report repeats the message and commands of the answer, so the user reads the same as the
  // agent.
  EXPECT_EQ(r.b.reports[0].payload["message"], (*got)["message"]);
  EXPECT_EQ(r.b.reports[0].payload["commands"], (*got)["commands"]);
}

TEST(Push, ACommitAddedAfterTheApprovalIsNotPushed) {
  Remote r(Mode::ask);
  commit_file(r.mine, "m.txt", "m\n", "Mine");
  const std::string before = r.at_origin("main");
  r.b.answers = {true};
  // The hook runs after the dialog has been recorded and before the answer is returned. The new
  // commit thus lands between what the user was shown and the push, and the approval must not
  // cover it.
  r.b.while_asking = [&] { commit_file(r.mine, "late.txt", "late\n", "Not approved"); };
  EXPECT_EQ(err(r("push", {})), "main moved since this push was approved. Nothing was pushed.");
  EXPECT_EQ(r.at_origin("main"), before);
}

TEST(PushTag, OnlyATagThatIsHere) {
  Remote r(Mode::ask);
  // v9 is on origin and in the other clone, but `mine` hasn't fetched it. A tag has to exist
  // locally to be pushed, and a missing one is refused before any dialog.
  git_ok(r.theirs, {"tag", "v9"});
  git_ok(r.theirs, {"push", "-q", "origin", "v9"});
  EXPECT_EQ(err(r("push_tag", {{"tag", "v9"}})), "no such tag: v9");
  EXPECT_TRUE(r.b.dialogs.empty());

  git_ok(r.mine, {"tag", "v1"});
  r.b.answers = {true};
  auto got = r("push_tag", {{"tag", "v1"}});
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(r.b.dialogs.size(), 1u);
  EXPECT_EQ(r.b.dialogs[0], (Dialog{"Push requested by an agent",
                                    "An agent asks to push in " + kPlace + ":\n\nPush tag v1 to origin.", "Push"}));
  // The full ref name makes sure that a tag was created on origin and not a branch of the same
  // name.
  EXPECT_EQ(r.at_origin("refs/tags/v1"), git_ok(r.mine, {"rev-parse", "v1"}));
  ASSERT_FALSE(r.b.reports.empty());
  EXPECT_EQ(r.b.reports.back().payload["tool"], "push_tag");
}

TEST(Fetch, WhatCameInIsReportedAndAnswered) {
  Remote r;
  commit_file(r.theirs, "t.txt", "t\n", "Theirs");
  git_ok(r.theirs, {"push", "-q", "origin", "main"});
  auto got = r("fetch", {});
  ASSERT_TRUE(got) << got.error();
  // One commit came in and moved one ref that was known already, so the lists of new and deleted
  // refs stay empty.
  EXPECT_EQ(json::compact((*got)["summary"]),
            R"({"new_commits":1,"updated_refs":["origin/main"],"new_refs":[],"deleted_refs":[]})");
  ASSERT_EQ(r.b.reports.size(), 1u);
  EXPECT_EQ(r.b.reports[0].payload["tool"], "fetch");
  EXPECT_EQ(r.b.reports[0].payload["summary"], (*got)["summary"]);
  // The remote-tracking branch really moved: it is now at the commit the other clone pushed.
  EXPECT_EQ(git_ok(r.mine, {"rev-parse", "origin/main"}), git_ok(r.theirs, {"rev-parse", "HEAD"}));
}

TEST(UpdateSubmodules, WithoutPathsEverySubmodule) {
  support::TempDir dir;
  const fs::path sa = dir / "sa", sb = dir / "sb", top = dir / "top";
  support::init_repo(sa, {{"a.txt", "a\n"}});
  support::init_repo(sb, {{"b.txt", "b\n"}});
  support::init_repo(top);
  // Two submodules are needed to tell "every one" from "the one named": the second round passes
  // the string "a" and still expects b.
  gitf(top, {"submodule", "add", "-q", sa.string(), "a"});
  gitf(top, {"submodule", "add", "-q", sb.string(), "b"});
  git_ok(top, {"commit", "-q", "-m", "add a and b"});
  int n = 0;
  for (const Json& paths : {Json(nullptr), Json("a")}) {  // a string is no list: every one
    SCOPED_TRACE(json::compact(paths));
    // Each round gets a clone of its own, because the first update would leave the submodules
    // filled for the second.
    const fs::path mine = dir / fmt::format("mine{}", ++n);
    git_ok(dir.path(), {"clone", "-q", top.string(), mine.string()});
    // A plain clone leaves submodule folders empty. Checking that first proves that the files
    // found later came from the tool.
    ASSERT_FALSE(fs::exists(mine / "a" / "a.txt"));
    FakeBackend b;
    b.repos = {repo_at(mine)};
    auto got = agent_tools::call(b, "update_submodules", Json{{"repo_id", "r1"}, {"paths", paths}});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(support::read_file(mine / "a" / "a.txt"), "a\n");
    EXPECT_EQ(support::read_file(mine / "b" / "b.txt"), "b\n");
    ASSERT_FALSE(b.reports.empty());
    EXPECT_EQ(b.reports.back().payload["tool"], "update_submodules");
    EXPECT_EQ(b.reports.back().payload["message"], (*got)["message"]);
  }
}

TEST(LfsPull, StubsBecomeTheFiles) {
  support::TempDir dir;
  const fs::path upstream = dir / "upstream", mine = dir / "mine";
  const std::string content = "the real content\n";
  support::init_repo(upstream, {{"plain.txt", "plain\n"}});
  // Sets up the LFS filters in this repository's own configuration. Together with the track line,
  // which has to come before the add, this makes Git commit a pointer in place of the content.
  git_ok(upstream, {"lfs", "install", "--local"});
  git_ok(upstream, {"lfs", "track", "*.bin"});
  support::write_file(upstream / "a.bin", content);
  git_ok(upstream, {"add", "-A"});
  git_ok(upstream, {"commit", "-q", "-m", "LFS file"});
  git_ok(dir.path(), {"clone", "-q", upstream.string(), mine.string()});
  support::LfsServer server;
  // The object is stored under the SHA-256 of its content, which is the id the committed pointer
  // carries.
  server.put_object(support::sha256_hex(content), content);
  // Set after the clone and in `mine` only, so that the pull asks the test server for the object.
  git_ok(mine, {"config", "lfs.url", server.http_base() + "/team/repo.git/info/lfs"});
  // The clone has to start with the stub; if it already held the content, the pull would prove
  // nothing.
  ASSERT_NE(support::read_file(mine / "a.bin"), content);
  FakeBackend b;
  b.repos = {repo_at(mine)};
  auto got = agent_tools::call(b, "lfs_pull", Json{{"repo_id", "r1"}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(support::read_file(mine / "a.bin"), content);
  EXPECT_EQ(lfs::state(mine.string()), (lfs::LfsState{true, 0, 1}));
  ASSERT_EQ(b.reports.size(), 1u);
  EXPECT_EQ(b.reports[0].payload["tool"], "lfs_pull");
}

TEST(Locks, LockAndUnlockButNeverForce) {
  support::LfsServer server;
  support::TempDir dir;
  const fs::path repo = dir / "repo";
  support::init_repo(repo, {{".gitattributes", "*.psd lockable\n"}, {"a.psd", "A"}, {"b.psd", "B"}});
  // Names under .invalid never resolve, so the lock requests can only succeed through the lfsurl
  // set on the next line.
  git_ok(repo, {"remote", "add", "origin", "https://example.invalid/team/repo.git"});
  git_ok(repo, {"config", "remote.origin.lfsurl", server.http_base() + "/team/repo.git/info/lfs"});
  // A lock held by another owner, for the refusals below.
  server.add_lock("b.psd", "Somebody");
  FakeBackend b;
  // Sends lock actions through the application's real job and the test server; without it the
  // backend answers with a fixed error.
  b.real_locks = true;
  b.repos = {repo_at(repo)};
  auto call = [&](const char* tool, const char* path) {
    return agent_tools::call(b, tool, Json{{"repo_id", "r1"}, {"path", path}});
  };

  auto locked = call("lock_file", "a.psd");
  ASSERT_TRUE(locked) << locked.error();
  EXPECT_EQ((*locked)["message"], "Locked a.psd.");
  std::vector<std::string> listed;
  for (const auto& l : (*locked)["locks"])
    listed.push_back(l["path"].get<std::string>() + (l["mine"] ? " (mine)" : ""));
  // Sorted because the order in which the server lists its locks isn't part of the test.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"a.psd (mine)", "b.psd"}));
  EXPECT_EQ(b.reports.back().payload["tool"], "lock_file");

  EXPECT_EQ(err(call("lock_file", "b.psd")), "b.psd is locked already, by Somebody");
  // The tool refuses another owner's lock and names the owner, where forcing would have removed
  // it.
  EXPECT_EQ(err(call("unlock_file", "b.psd")), "b.psd is locked by Somebody: unlocking it means forcing it");
  // The refusal text alone doesn't prove that nothing happened, so the server's own list is
  // searched for the lock.
  bool theirs_stays = false;
  for (const auto& l : server.locks())
    if (l["path"] == "b.psd") theirs_stays = true;
  EXPECT_TRUE(theirs_stays) << server.locks().dump();

  auto unlocked = call("unlock_file", "a.psd");
  ASSERT_TRUE(unlocked) << unlocked.error();
  EXPECT_EQ((*unlocked)["message"], "Unlocked a.psd.");
}

// The main folder `site` with branches main and feature.
struct Worktrees {
  support::TempDir dir;
  fs::path site = dir / "site";
  FakeBackend b;
  explicit Worktrees(Mode mode = Mode::ask) {
    support::init_repo(site);
    // feature is checked out nowhere at first, so a linked worktree can take it.
    git_ok(site, {"branch", "feature"});
    b.repos = {repo_at(site, "r1", kPlace, perms(mode))};
  }
  agent_tools::Outcome operator()(std::string_view tool, Json args) {
    // As in Remote, the id goes into a copy of the arguments.
    args["repo_id"] = "r1";
    return agent_tools::call(b, tool, args);
  }
  // The folder with symbolic links resolved, as the dialogs show it. The temporary folder may
  // itself be reached through a link.
  std::string main() const { return fs::canonical(site).string(); }
};

TEST(AddWorktree, TheFolderTheUserIsShownIsTheOneMade) {
  Worktrees w;
  // Taken in order, one for each dialog: the first two worktrees are approved, the third is
  // declined.
  w.b.answers = {true, true, false};
  // Without a folder the worktree goes to .worktrees/<branch> inside the main folder.
  auto fresh = w("add_worktree", {{"branch", "side"}, {"create_at", "main"}});
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_TRUE((*fresh)["backup"].is_null());
  EXPECT_TRUE(fs::is_directory(w.site / ".worktrees" / "side"));
  EXPECT_EQ(git_ok(w.site / ".worktrees" / "side", {"rev-parse", "--abbrev-ref", "HEAD"}), "side");

  // A relative folder is the main folder's, not this process's working folder.
  auto relative = w("add_worktree", {{"branch", "feature"}, {"folder", "wt/feature"}});
  ASSERT_TRUE(relative) << relative.error();
  EXPECT_TRUE(fs::is_directory(w.site / "wt" / "feature"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "wt" / "feature"));

  // An absolute folder outside the main one. Since the user declines, it must not be created.
  auto declined = w("add_worktree", {{"branch", "main2"}, {"create_at", "HEAD"}, {"folder", (w.dir / "x").string()}});
  EXPECT_EQ(err(declined), "The user declined. Nothing was added.");
  EXPECT_FALSE(fs::exists(w.dir / "x"));

  const std::string asks = "An agent asks to add a worktree in " + kPlace + ":\n\n";
  ASSERT_EQ(w.b.dialogs.size(), 3u);
  // With create_at the dialog speaks of a new branch and its start; without it, as in the second
  // dialog, it names an existing branch. The folder is shown in full, even when the agent gave a
  // relative one or none.
  EXPECT_EQ(w.b.dialogs[0], (Dialog{"Worktree requested by an agent",
                                    asks + "a new branch side at main, checked out in " + w.main() + "/.worktrees/side",
                                    "Add worktree"}));
  EXPECT_EQ(w.b.dialogs[1].message, asks + "branch feature, checked out in " + w.main() + "/wt/feature");
  EXPECT_EQ(w.b.dialogs[2].message, asks + "a new branch main2 at HEAD, checked out in " + (w.dir / "x").string());
  // Added worktrees are reported; the refusal is reported by its dialog.
  ASSERT_EQ(w.b.reports.size(), 3u);
  EXPECT_EQ(w.b.reports[0].payload["tool"], "add_worktree");
  EXPECT_EQ(w.b.reports[2].payload["tool"], "request");
}

TEST(RemoveWorktree, ChangesRefuseItAndTheDialogNamesTheBranch) {
  Worktrees w;
  // Three cases: busy gets changes, loose is detached and so has no branch, and feat holds a
  // branch that existed before.
  git_ok(w.site, {"worktree", "add", "-q", "-b", "busy", (w.dir / "busy").string()});
  git_ok(w.site, {"worktree", "add", "-q", "--detach", (w.dir / "loose").string()});
  git_ok(w.site, {"worktree", "add", "-q", (w.dir / "feat").string(), "feature"});
  // One untracked file and one changed tracked file; either would be lost with the folder.
  support::write_file(w.dir / "busy" / "one.txt", "1\n");
  support::write_file(w.dir / "busy" / "README", "changed\n");

  EXPECT_EQ(err(w("remove_worktree", {{"worktree", "busy"}})),
            "worktree busy has uncommitted changes: commit or stash them there first. Nothing was removed.");
  EXPECT_EQ(err(w("remove_worktree", {{"worktree", "nope"}})),
            kPlace + " has no worktree nope: list_worktrees lists them");
  // Changes and an unknown name are both found before the user is asked.
  EXPECT_TRUE(w.b.dialogs.empty());

  w.b.answers = {false, true};
  EXPECT_EQ(err(w("remove_worktree", {{"worktree", "loose"}})), "The user declined. Nothing was removed.");
  EXPECT_TRUE(fs::exists(w.dir / "loose"));
  auto removed = w("remove_worktree", {{"worktree", "feat"}});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(fs::exists(w.dir / "feat"));
  // Removing the worktree deletes its folder only; the branch it had checked out is still there.
  EXPECT_EQ(git_ok(w.site, {"rev-parse", "--abbrev-ref", "feature"}), "feature");

  const std::string asks = "An agent asks to remove a worktree in " + kPlace + ":\n\n";
  const std::string folder = fs::canonical(w.dir.path()).string();
  ASSERT_EQ(w.b.dialogs.size(), 2u);
  // A detached worktree has no branch to keep, so the dialog says "(none)" in the branch's place.
  EXPECT_EQ(w.b.dialogs[0],
            (Dialog{"Worktree removal requested by an agent",
                    asks + "loose, at " + folder + "/loose (its folder is deleted; branch (none) stays)", "Remove"}));
  EXPECT_EQ(w.b.dialogs[1].message,
            asks + "feat, at " + folder + "/feat (its folder is deleted; branch feature stays)");
}

}  // namespace
