// Branch and tag pushes and deletions on bare remotes reached as file:// and
// over the loopback sshd (which, unlike the local transport, runs hooks).
#include <gtest/gtest.h>

#include "git/remote/push.hpp"
#include "git/core/repo.hpp"
#include "gitconfig/gitconfig.hpp"
#include "support/sshd.hpp"
#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;
using support::git_ok;

// Google Test runs an environment's SetUp once before the first test and owns the object, so the
// folder held in dir_ stays in place while the tests run. isolate gets that folder before a test
// starts a git command or opens a repository.
class IsolatedGit : public ::testing::Environment {
 public:
  // A fatal failure here stops the run before its first test, so no test goes on without the
  // isolation.
  void SetUp() override { ASSERT_TRUE(gitconfig::isolate(dir_.path())); }

 private:
  support::TempDir dir_;
};
// The initializer registers the environment during static initialization, ahead of RUN_ALL_TESTS.
// The variable exists to make that call happen; the pointer belongs to Google Test and must not be
// deleted.
const auto* isolated = ::testing::AddGlobalTestEnvironment(new IsolatedGit);

// The message also serves as the file's content. Committing to the same file again therefore needs
// a new message, as in the loop that writes "change 0" to "change 24" into f; with the same one
// the file would not change.
void commit(const fs::path& repo, const std::string& file, const std::string& message) {
  support::commit_file(repo, file, message + "\n", message, support::Stage::all);
}

// A bare remote holding main with one commit, and a clone of it.
struct Remote {
  // Must stay the first member: bare and local are built from it, and since members are destroyed
  // in reverse order the folder goes last.
  support::TempDir dir;
  fs::path bare = dir / "remote.git";
  fs::path local = dir / "local";
  hostkeys::KnownHosts hosts;
  // Cloning also creates refs/remotes/origin/main at the seed commit, so a first push to main
  // starts from a known remote tip and counts just the commits added since.
  Remote() {
    support::make_bare_remote(bare, dir / "seed");
    git_ok(dir.path(), {"clone", "-q", "file://" + bare.string(), local.string()});
  }
  std::string remote_rev(const std::string& rev) { return git_ok(bare, {"rev-parse", rev}); }
  std::string local_rev(const std::string& rev) { return git_ok(local, {"rev-parse", rev}); }
  // approved is the tip the push was agreed for. Left empty it sets no condition; when given, it
  // must match the branch's current full id, or the push is refused. upstream asks for the
  // tracking configuration as well.
  std::expected<equiv::Done, std::string> push(const std::string& branch, const std::string& remote_branch,
                                               bool upstream = false, std::optional<std::string> approved = {},
                                               const std::string& remote = "origin") {
    return git::push_branch(local.string(), branch, remote, remote_branch, upstream, std::move(approved),
                            git::RemoteAccess{&hosts, {}, {}, std::nullopt, false});
  }
  std::expected<std::pair<equiv::Done, std::string>, std::string> push_tag(const std::string& tag,
                                                                           const std::string& remote = "origin") {
    return git::push_tag(local.string(), tag, remote, git::RemoteAccess{&hosts, {}, {}, std::nullopt, false});
  }
  // Passes kind and name on unchanged, so that tests can hand in kinds and names that
  // delete_on_remote has to reject by itself.
  std::expected<equiv::Done, std::string> remove(const std::string& kind, const std::string& name) {
    return git::delete_on_remote(local.string(), "origin", kind, name,
                                 git::RemoteAccess{&hosts, {}, {}, std::nullopt, false});
  }
};

// The steps share one Remote and build on each other, so their order matters. feature is branched
// at commit "one", which the first step sends through main; that is why publishing it later counts
// 0 commits although topic is new on the server.
TEST(BranchPush, MessagesAndLinesFollowWhatTheRemoteHadBefore) {
  Remote r;
  commit(r.local, "a", "one");
  git_ok(r.local, {"branch", "feature"});
  // before runs ahead of the push and may be empty, in which case it is skipped. An empty commands
  // list means that the push had no git command to report.
  struct Step {
    const char* name;
    std::string branch, remote_branch;
    bool upstream;
    std::function<void()> before;
    std::string message;
    std::vector<std::string> commands;
  };
  const std::vector<Step> steps = {
      {"a known tip, one commit",
       "main",
       "main",
       false,
       {},
       "Pushed 1 commit to origin/main.",
       {"git push origin main"}},
      {"a known tip, nothing new", "main", "main", false, {}, "Nothing to push: origin/main already has main.", {}},
      {"nothing new but the upstream asked for",
       "main",
       "main",
       true,
       {},
       "Nothing to push: origin/main already has main.",
       {"git push -u origin main"}},
      {"a new remote branch under another name: zero commits still publish",
       "feature",
       "topic",
       true,
       {},
       "Published feature to origin as topic: 0 commits.",
       {"git push -u origin feature:topic"}},
      {"a tracked branch with two commits",
       "feature",
       "topic",
       true,
       [&] {
         // commit works on the checked-out branch, so feature has to be switched to first. The two
         // commits then put it two ahead of origin/topic, which the previous step created.
         git_ok(r.local, {"switch", "-q", "feature"});
         commit(r.local, "b", "two");
         commit(r.local, "c", "three");
       },
       "feature now tracks origin/topic; pushed 2 commits.",
       {"git push -u origin feature:topic"}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.before) s.before();
    auto done = r.push(s.branch, s.remote_branch, s.upstream);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->message, s.message);
    EXPECT_EQ(done->commands, s.commands);
    // Holds for the steps that send nothing too: the server's branch, the tracking branch and the
    // local branch must end on the same commit.
    EXPECT_EQ(r.remote_rev("refs/heads/" + s.remote_branch), r.local_rev(s.branch));
    EXPECT_EQ(r.local_rev("refs/remotes/origin/" + s.remote_branch), r.local_rev(s.branch));
  }
  // The merge entry holds the name on the server, topic, and not the local name feature. A later
  // step that pushed without the upstream flag would not prove this, so both feature steps ask for
  // it.
  EXPECT_EQ(git_ok(r.local, {"config", "branch.feature.remote"}), "origin");
  EXPECT_EQ(git_ok(r.local, {"config", "branch.feature.merge"}), "refs/heads/topic");
}

// Commit "one" is left unpushed, so tip and before differ. A case that sent something in spite of
// its error would show up as a changed main on the server.
TEST(BranchPush, RefusesBeforeSendingAnything) {
  Remote r;
  commit(r.local, "a", "one");
  const std::string tip = r.local_rev("main");
  const std::string before = r.remote_rev("main");
  struct Case {
    const char* name;
    std::string branch, remote_branch, remote;
    std::optional<std::string> approved;
    std::string error;
  };
  // The approved tip is compared as text with the full lower-case id: seven digits or capitals are
  // refused although they denote the same commit. Remote branch names are trimmed before they are
  // checked, so " -f " is reported as -f and two spaces count as empty.
  const Case cases[] = {
      {"the branch moved after approval", "main", "main", "origin", std::string(40, '0'),
       "main moved since this push was approved. Nothing was pushed."},
      {"an approved tip given as a short id", "main", "main", "origin", tip.substr(0, 7),
       "main moved since this push was approved. Nothing was pushed."},
      {"an approved tip in capitals", "main", "main", "origin",
       [&] {
         std::string up = tip;
         for (auto& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         return up;
       }(),
       "main moved since this push was approved. Nothing was pushed."},
      {"no such branch", "nope", "main", "origin", std::nullopt, "no such branch: nope"},
      {"a blank remote branch", "main", "  ", "origin", std::nullopt, "a branch name must not be empty"},
      {"a remote branch beginning with a dash", "main", " -f ", "origin", std::nullopt, "not a valid branch name: -f"},
      {"a remote branch with a pattern", "main", "a*", "origin", std::nullopt, "not a valid branch name: a*"},
      {"a remote branch with a second refspec", "main", "x:refs/heads/y", "origin", std::nullopt,
       "not a valid branch name: x:refs/heads/y"},
      {"no such remote", "main", "main", "upstream", std::nullopt, "no remote named upstream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = r.push(c.branch, c.remote_branch, false, c.approved, c.remote);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
    EXPECT_EQ(r.remote_rev("main"), before);
  }
  // The counterpart of the cases above: the full id is accepted and the padded name trimmed to
  // main. It has to follow the loop, because it moves the server's main away from before.
  auto done = r.push("main", " main ", false, tip);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(r.remote_rev("main"), tip);
}

// Covers both ways a push can fail to fast-forward. In the first the server's commit is unknown to
// the local repository, so ancestry can't be computed from local objects; in the second it has
// been fetched and the histories can be compared. The answer must be the same.
TEST(BranchPush, ADivergedRemoteAsksToPullFirstAndTheTrackingBranchStays) {
  Remote r;
  support::TempDir other;
  git_ok(other.path(), {"clone", "-q", "file://" + r.bare.string(), "o"});
  commit(other / "o", "theirs", "theirs");
  // The other clone has to push before r does; otherwise its own push would be the one refused and
  // the server would not hold a foreign commit.
  git_ok(other / "o", {"push", "-q", "origin", "main"});
  commit(r.local, "mine", "mine");
  const std::string tracking = r.local_rev("refs/remotes/origin/main");
  const std::string expected = "origin refused: origin/main has commits main doesn't — pull first. Nothing was pushed.";

  auto unseen = r.push("main", "main");  // their commit is not here at all
  ASSERT_FALSE(unseen);
  EXPECT_EQ(unseen.error(), expected);
  git_ok(r.local, {"fetch", "-q"});
  const std::string fetched = r.local_rev("refs/remotes/origin/main");
  // Makes sure that the fetch brought the foreign commit in, since the second push would otherwise
  // repeat the first situation.
  ASSERT_NE(fetched, tracking);
  auto seen = r.push("main", "main");  // here, but not an ancestor
  ASSERT_FALSE(seen);
  EXPECT_EQ(seen.error(), expected);
  // The refused push must leave the tracking branch where the fetch put it, and not advance it to
  // the local tip.
  EXPECT_EQ(r.local_rev("refs/remotes/origin/main"), fetched);
  EXPECT_EQ(r.remote_rev("main"), fetched);
}

TEST(BranchPush, ThePlanCountsWhatTheRemoteLacks) {
  Remote r;
  // Twenty-five commits are more than the ten the plan lists, so the total and the length of the
  // list can be told apart. The newest is "change 24".
  for (int i = 0; i < 25; ++i) commit(r.local, "f", "change " + std::to_string(i));
  // push_plan gets no RemoteAccess, unlike push_branch: it works from the repository's own
  // references. A commit that someone else pushed shows up in behind once it has been fetched.
  auto plan = git::push_plan(r.local.string(), "main", "origin", "main");
  ASSERT_TRUE(plan) << plan.error();
  // The full id, which is the form push_branch accepts as an approved tip.
  EXPECT_EQ(plan->tip, r.local_rev("main"));
  EXPECT_EQ(plan->count, 25u);
  ASSERT_EQ(plan->commits.size(), 10u);
  EXPECT_EQ(plan->commits[0], r.local_rev("main").substr(0, 7) + " change 24");
  EXPECT_EQ(plan->behind, 0u);
  EXPECT_FALSE(plan->is_new);

  // Two commits on the server that the branch lacks, as fetched.
  support::TempDir other;
  // Nothing has been pushed from r so far, so this clone starts at the seed commit. Adding x and y
  // makes the histories diverge there: 25 commits on one side, 2 on the other.
  git_ok(other.path(), {"clone", "-q", "file://" + r.bare.string(), "o"});
  commit(other / "o", "x", "x");
  commit(other / "o", "y", "y");
  git_ok(other / "o", {"push", "-q", "origin", "main"});
  git_ok(r.local, {"fetch", "-q"});
  plan = git::push_plan(r.local.string(), "main", "origin", "main");
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->count, 25u);
  EXPECT_EQ(plan->behind, 2u);

  // A new remote branch: everything that no remote-tracking branch reaches.
  git_ok(r.local, {"switch", "-q", "-c", "feature"});
  // feature starts at main, whose 25 commits are still on no tracking branch, and adds one, which
  // gives 26. The seed commit is reached by origin/main and is left out. With no origin/feature to
  // compare with, behind is 0.
  commit(r.local, "g", "on feature");
  plan = git::push_plan(r.local.string(), "feature", "origin", "feature");
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_TRUE(plan->is_new);
  EXPECT_EQ(plan->count, 26u);
  EXPECT_EQ(plan->behind, 0u);

  auto missing = git::push_plan(r.local.string(), "gone", "origin", "gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no such branch: gone");
}

// A repository with the submodule "lib" whose server is lib.git.
struct WithSubmodule : Remote {
  // The base class is constructed first, so dir and local are ready for use here, and the clone
  // already exists when the constructor body adds the submodule to it.
  fs::path lib_bare = dir / "lib.git";
  fs::path lib = local / "lib";
  WithSubmodule() {
    support::make_bare_remote(lib_bare, dir / "lib-seed");
    git_ok(local, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", "file://" + lib_bare.string(), "lib"});
    git_ok(local, {"commit", "-q", "-m", "add lib"});
    // Puts the commit that adds lib on origin, and so into origin/main. A test then starts with no
    // unpushed submodule entry but those it records itself.
    git_ok(local, {"push", "-q", "origin", "main"});
  }
  // A new commit in lib, recorded by the repository (and not pushed from lib).
  std::string record_lib_commit(const std::string& message) {
    // Needs lib checked out. The commit is made inside the submodule, then staging lib records its
    // new id in the outer repository. The id returned is the submodule's, not that of the
    // recording commit.
    commit(lib, "l", message);
    git_ok(local, {"add", "lib"});
    git_ok(local, {"commit", "-q", "-m", "record " + message});
    return git_ok(lib, {"rev-parse", "HEAD"});
  }
  // Calls the check directly, without a push or a connection. known names the revisions whose
  // history counts as already on the remote; commits reachable from tip but not from these are
  // examined.
  std::expected<void, std::string> guard(const std::string& tip_rev, const std::vector<std::string>& known) {
    auto repo = git::open_repo(local.string());
    EXPECT_TRUE(repo);
    git_oid tip;
    git_oid_fromstr(&tip, r_rev(tip_rev).c_str());
    std::vector<git_oid> ids;
    for (const auto& k : known) {
      git_oid id;
      git_oid_fromstr(&id, r_rev(k).c_str());
      ids.push_back(id);
    }
    return git::guard_submodules(repo->get(), tip, ids);
  }
  std::string r_rev(const std::string& rev) { return local_rev(rev); }
};

// Goes from refusal to success by changing only what lib's own server has. The first refusal comes
// through push_branch, which shows that a push runs the check; the direct calls then vary the
// recorded commits.
TEST(SubmoduleGuard, ACommitOnNoRemoteTrackingBranchOfTheSubmoduleRefusesThePush) {
  WithSubmodule w;
  const std::string first = w.record_lib_commit("first");
  const std::string refusal =
      "lib at " + first.substr(0, 7) +
      " isn't on its server yet: push it first (open it from Submodules), then push this. Nothing was pushed.";
  auto refused = w.push("main", "main");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), refusal);

  // Two recorded lib commits, neither on the server: the walk meets the newer first.
  const std::string second = w.record_lib_commit("second");
  auto both = w.guard("main", {"refs/remotes/origin/main"});
  ASSERT_FALSE(both);
  EXPECT_NE(both.error().find("lib at " + second.substr(0, 7) + " "), std::string::npos) << both.error();

  // The second commit on lib's server (as fetched there): the first, its ancestor, passes too.
  git_ok(w.lib, {"push", "-q", "origin", "HEAD:main"});
  git_ok(w.lib, {"fetch", "-q"});
  EXPECT_TRUE(w.guard("main", {"refs/remotes/origin/main"}));
  auto pushed = w.push("main", "main");
  EXPECT_TRUE(pushed) << pushed.error();
}

TEST(SubmoduleGuard, PassesOverASubmoduleThatIsNotCheckedOut) {
  WithSubmodule w;
  // Has to come before the deinit, which empties the folder the commit is made in. With lib still
  // checked out, this same state is refused.
  w.record_lib_commit("first");
  // Not checked out: nothing to judge by, the pair is passed over.
  git_ok(w.local, {"submodule", "deinit", "-q", "-f", "lib"});
  EXPECT_TRUE(w.guard("main", {"refs/remotes/origin/main"}));
}

// An annotated tag is an object of its own, so its id differs from the commit's. The answer
// carries the commit the tag leads to, while the server's reference must hold the id of the tag
// object.
TEST(TagPush, SendsTheTagAndAnswersTheCommitItNames) {
  Remote r;
  commit(r.local, "a", "one");
  git_ok(r.local, {"push", "-q", "origin", "main"});
  git_ok(r.local, {"tag", "-a", "v1", "-m", "release"});
  auto done = r.push_tag("v1");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->first.message, "Pushed tag v1 to origin.");
  EXPECT_EQ(done->first.commands, std::vector<std::string>{"git push origin tag v1"});
  EXPECT_EQ(done->second, r.local_rev("main"));
  EXPECT_EQ(r.remote_rev("refs/tags/v1"), r.local_rev("refs/tags/v1"));  // the tag object itself
  // Again: the server already has exactly this tag.
  EXPECT_TRUE(r.push_tag("v1"));
}

// A tag on the server stays as it is even where a branch would be allowed to move. The three cases
// change what the local v1 points at: to a descendant, which would be a fast-forward for a branch,
// to a new tag object around the same commit, and to a commit without parents.
TEST(TagPush, NeverMovesATagTheRemoteHasOnAnotherCommit) {
  Remote r;
  commit(r.local, "a", "one");
  git_ok(r.local, {"tag", "v1"});
  ASSERT_TRUE(r.push_tag("v1"));
  const std::string on_server = r.remote_rev("refs/tags/v1");
  const std::string refusal = "origin refused tag v1: it has a tag of that name on another commit. Nothing was pushed.";
  struct Case {
    const char* name;
    // A function and not a ready list, because the orphan commit's id comes from running git, and
    // that should happen when its own case is reached.
    std::function<std::vector<std::string>()> retag;
  };
  const Case cases[] = {
      {"a descendant of the remote's commit",
       [] {
         return std::vector<std::string>{"tag", "-f", "v1", "HEAD"};
       }},
      {"an annotated tag on the same commit",
       [] { return std::vector<std::string>{"tag", "-f", "-a", "v1", "-m", "now annotated", "HEAD~1"}; }},
      {"an unrelated commit",
       [&] {
         return std::vector<std::string>{"tag", "-f", "v1",
                                         git_ok(r.local, {"commit-tree", "-m", "orphan", "HEAD^{tree}"})};
       }},
  };
  // Moves HEAD on to "two", so that HEAD in the cases is a descendant of the tagged commit and
  // HEAD~1 is the tagged commit "one" itself. It must run before the loop.
  commit(r.local, "b", "two");
  git_ok(r.local, {"push", "-q", "origin", "main"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The -f lets each case replace the local tag left by the one before it; the server's v1 is
    // still the lightweight tag from the start.
    git_ok(r.local, c.retag());
    auto done = r.push_tag("v1");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), refusal);
    EXPECT_EQ(r.remote_rev("refs/tags/v1"), on_server);
  }
}

TEST(TagPush, RefusesTagsThatNameNoCommitAndUnknownRemotes) {
  Remote r;
  // A tag may name any object. This one exists but leads to a tree and not to a commit, and gets
  // the same answer as a tag that is missing.
  git_ok(r.local, {"tag", "tree", "HEAD^{tree}"});
  git_ok(r.local, {"tag", "v1"});
  struct Case {
    std::string tag, remote, error;
  };
  const Case cases[] = {
      {"tree", "origin", "no such tag: tree"},
      {"missing", "origin", "no such tag: missing"},
      {"v1", "upstream", "no remote named upstream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag + " " + c.remote);
    auto done = r.push_tag(c.tag, c.remote);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
  }
}

TEST(TagPush, OnlyTheChosenRemotesTrackingBranchesHideRecordedSubmoduleCommits) {
  WithSubmodule w;
  // The lib commit stays unpushed, so a walk that meets the recording commit must refuse. What
  // differs between the two pushes below is which references hide that commit.
  w.record_lib_commit("first");
  // Another remote's tracking branch reaches the recording commit; origin's does not.
  git_ok(w.local, {"update-ref", "refs/remotes/mirror/main", "HEAD"});
  git_ok(w.local, {"tag", "v1"});
  auto tag = w.push_tag("v1");
  ASSERT_FALSE(tag);
  EXPECT_NE(tag.error().find("isn't on its server yet"), std::string::npos) << tag.error();
  // A branch push without a tracking branch hides what every remote-tracking reference reaches.
  git_ok(w.local, {"branch", "feature"});
  auto branch = w.push("feature", "feature");
  EXPECT_TRUE(branch) << branch.error();
}

TEST(RemoteDeletion, DeletesBranchesAndTagsAndRefusesAnythingElse) {
  Remote r;
  // Creates the branch on the server from main's commit without a local branch feature, so that
  // the deletion has a server branch and a tracking branch to remove.
  git_ok(r.local, {"push", "-q", "origin", "main:feature"});
  git_ok(r.local, {"fetch", "-q"});
  git_ok(r.local, {"tag", "v1"});
  git_ok(r.local, {"push", "-q", "origin", "v1"});

  auto branch = r.remove("branch", "feature");
  ASSERT_TRUE(branch) << branch.error();
  EXPECT_EQ(branch->message, "Deleted branch feature on origin.");
  EXPECT_EQ(branch->commands, std::vector<std::string>{"git push origin --delete feature"});
  // Uses git and not git_ok, because a failing exit status is the expected outcome: rev-parse
  // --verify fails when the reference is gone.
  EXPECT_NE(support::git(r.bare, {"rev-parse", "--verify", "-q", "refs/heads/feature"}).status, 0);
  EXPECT_NE(support::git(r.local, {"rev-parse", "--verify", "-q", "refs/remotes/origin/feature"}).status, 0);

  auto tag = r.remove("tag", "v1");
  ASSERT_TRUE(tag) << tag.error();
  EXPECT_EQ(tag->message, "Deleted tag v1 on origin.");
  // The tag is spelled with its full reference name: with a short name, git could not tell it from
  // a branch called v1 on the same server.
  EXPECT_EQ(tag->commands, std::vector<std::string>{"git push origin --delete refs/tags/v1"});
  EXPECT_NE(support::git(r.bare, {"rev-parse", "--verify", "-q", "refs/tags/v1"}).status, 0);
  // Deleting a tag on the remote leaves the local tag of that name in place, whereas the tracking
  // branch above goes along with its branch.
  EXPECT_EQ(support::git(r.local, {"rev-parse", "--verify", "-q", "refs/tags/v1"}).status, 0);

  // A branch without a local tracking reference still goes.
  git_ok(r.local, {"push", "-q", "origin", "main:untracked"});
  EXPECT_TRUE(r.remove("branch", "untracked"));

  // Names from outside: one valid reference name, nothing more.
  struct Case {
    std::string kind, name, error;
  };
  // Kinds are matched by case, so Tag is not tag. The names show what must not reach a refspec: a
  // pattern could match several references, a colon would add a destination, and a leading dash
  // could be read as an option.
  const Case cases[] = {
      {"Tag", "v1", "can't delete a Tag on a remote"},
      {"remote", "origin", "can't delete a remote on a remote"},
      {"branch", "*", "not a valid branch name: *"},
      {"branch", "main:refs/heads/x", "not a valid branch name: main:refs/heads/x"},
      {"branch", "refs/heads/*", "not a valid branch name: refs/heads/*"},
      {"tag", "-v1", "not a valid tag name: -v1"},
      {"branch", " ", "a branch name must not be empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.name);
    auto done = r.remove(c.kind, c.name);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
  }
  EXPECT_EQ(r.remote_rev("main"), r.local_rev("main"));
}

// The remote-tracking branch's reflog names the push, as git's own does.
TEST(BranchPush, TheTrackingBranchsReflogSaysPush) {
  Remote r;
  commit(r.local, "a", "one");
  git_ok(r.local, {"checkout", "-q", "-b", "topic"});
  commit(r.local, "b", "two");
  auto first = r.push("topic", "topic", true);
  ASSERT_TRUE(first) << first.error();
  // The second push needs something to send. Without a new commit the tracking branch would not
  // move, and its reflog would gain no entry.
  commit(r.local, "c", "three");
  auto second = r.push("topic", "topic");
  ASSERT_TRUE(second) << second.error();
  // The %gs format prints the subject of a reflog entry, one per line. The first entry comes from
  // creating the tracking branch and the second from moving it.
  EXPECT_EQ(git_ok(r.local, {"reflog", "--format=%gs", "refs/remotes/origin/topic"}), "push\npush");
  EXPECT_EQ(r.remote_rev("topic"), r.local_rev("topic"));
}

// A name the server does not have is no deletion: git says "remote ref does not exist".
TEST(RemoteDeletion, ANameTheServerLacksIsRefused) {
  Remote r;
  git_ok(r.local, {"tag", "local-only"});
  // Lists the server's references with their ids, so one comparison at the end shows that the
  // refusals neither removed nor moved one of them.
  const std::string before = git_ok(r.bare, {"for-each-ref"});
  struct Case {
    std::string kind, name, error;
  };
  const Case cases[] = {
      {"branch", "no-such-branch",
       "origin has no branch no-such-branch: remote ref does not exist. Nothing was deleted."},
      {"tag", "local-only", "origin has no tag local-only: remote ref does not exist. Nothing was deleted."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = r.remove(c.kind, c.name);
    ASSERT_FALSE(done) << done->message;
    EXPECT_EQ(done.error(), c.error);
  }
  EXPECT_EQ(git_ok(r.bare, {"for-each-ref"}), before);
  EXPECT_EQ(support::git(r.local, {"rev-parse", "--verify", "-q", "refs/tags/local-only"}).status, 0);
}

// Over the sshd: the server's own refusals come back as statuses.
class OverSsh : public ::testing::Test {
 protected:
  // The clone is made through the plain path, which needs no server. A test starts its Sshd with
  // the keys made here and then calls point_at, which switches origin over to ssh.
  void SetUp() override {
    keys = support::make_user_keys(dir / "keys");
    support::make_bare_remote(bare, dir / "seed");
    git_ok(dir.path(), {"clone", "-q", bare.string(), local.string()});
  }
  // Needs a running server, whose address and host key are read here. Recording that key as
  // trusted beforehand lets the tests get past the host check to the push itself.
  void point_at(const support::Sshd& server) {
    git_ok(local, {"remote", "set-url", "origin", server.url(bare)});
    hosts.record(
        {hostkeys::Change{hostkeys::Change::Trust{1, hostkeys::How::you(), server.address(), server.host_key_type(),
                                                  server.host_key_base64(), server.host_key_fingerprint()}}});
    hosts.changes.clear();
  }
  // A pre-receive hook that exits with 1 makes git reject the whole push. git ignores a hook that
  // isn't executable, hence the permissions.
  void refuse_everything() {
    support::write_file(bare / "hooks" / "pre-receive", "#!/bin/sh\nexit 1\n");
    fs::permissions(bare / "hooks" / "pre-receive", fs::perms::owner_all);
  }
  support::TempDir dir;
  support::UserKeys keys;
  fs::path bare = dir / "remote.git";
  fs::path local = dir / "local";
  hostkeys::KnownHosts hosts;
};

TEST_F(OverSsh, PushesWithAKeyAndTurnsServerStatusesIntoSentences) {
  support::Sshd server(keys);
  support::NoAgent no_agent;
  point_at(server);
  commit(local, "a", "one");
  git_ok(local, {"tag", "v1"});
  // Must be pushed before the hook is installed, since the git command line would run it for a
  // plain path as well. Pushing to a path updates no tracking branch of origin, so the next line
  // creates one by hand.
  git_ok(local, {"push", "-q", bare.string(), "main:doomed"});
  git_ok(local, {"update-ref", "refs/remotes/origin/doomed", "main~1"});

  auto done = git::push_branch(local.string(), "main", "origin", "main", false, std::nullopt,
                               git::RemoteAccess{&hosts, {}, {}, keys.plain, false});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->message, "Pushed 1 commit to origin/main.");
  EXPECT_EQ(done->commands, std::vector<std::string>{equiv::ssh_prefix(keys.plain, false) + "git push origin main"});

  // Comes after one push has gone through, which shows that connection and key work and that the
  // refusals below are the hook's doing.
  refuse_everything();
  commit(local, "b", "two");
  auto branch = git::push_branch(local.string(), "main", "origin", "main", false, std::nullopt,
                                 git::RemoteAccess{&hosts, {}, {}, keys.plain, false});
  ASSERT_FALSE(branch);
  EXPECT_EQ(branch.error(), "origin refused main: pre-receive hook declined. Nothing was pushed.");
  // With "two" committed, main~1 is "one", the commit of the push that succeeded. The refused push
  // must not have moved the tracking branch past it.
  EXPECT_EQ(git_ok(local, {"rev-parse", "refs/remotes/origin/main"}), git_ok(local, {"rev-parse", "main~1"}));

  auto tag = git::push_tag(local.string(), "v1", "origin", git::RemoteAccess{&hosts, {}, {}, keys.plain, false});
  ASSERT_FALSE(tag);
  EXPECT_EQ(tag.error(), "origin refused tag v1: pre-receive hook declined. Nothing was pushed.");

  auto deletion = git::delete_on_remote(local.string(), "origin", "branch", "doomed",
                                        git::RemoteAccess{&hosts, {}, {}, keys.plain, false});
  ASSERT_FALSE(deletion);
  EXPECT_EQ(deletion.error(), "origin refused to delete branch doomed: pre-receive hook declined.");
  // The server kept the branch, so the tracking branch has to survive too.
  EXPECT_EQ(support::git(local, {"rev-parse", "--verify", "-q", "refs/remotes/origin/doomed"}).status, 0);
}

// Nothing new has been committed, so a working connection would find nothing to push. The test
// thus also shows that the server is contacted before that answer is given.
TEST_F(OverSsh, AFailedConnectionIsAPushFailure) {
  support::Sshd server(keys);
  support::NoAgent no_agent;
  point_at(server);
  auto done = git::push_branch(local.string(), "main", "origin", "main", false, std::nullopt,
                               git::RemoteAccess{&hosts, {}, {}, keys.stranger, false});
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("push failed: ")) << done.error();
  EXPECT_EQ(done.error().find("class="), std::string::npos) << done.error();
}

}  // namespace
