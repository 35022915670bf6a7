// Committing what is staged, with the profile's identity and merge heads.
#include <sys/stat.h>

#include "git/change/commit.hpp"
#include "local_changes/fixture.hpp"

namespace {

using local::Local;
using support::write_file;
namespace fs = std::filesystem;

// Runs create_commit through the command table on a real repository and compares its answer with
// what the git CLI reads back from the same folder. Commit builds the JSON arguments, and
// MergeCommit extends it by leaving a conflicted merge in place before its tests start. The tests
// go from the message, identity and parent of a plain commit, through the refusals, to merge
// commits and the merge files that go with them. Neither Local nor Commit makes the repository, so
// a plain Commit test has to create one in dir before it calls git there.
class Commit : public Local {
 protected:
  json::Json args(const std::string& summary, const std::string& description, const std::string& name = "Ann Author",
                  const std::string& email = "ann@example.com", std::string path = "") {
    // An empty path stands for the fixture's repository, so this helper can't send an empty path
    // to the command.
    return {{"path", path.empty() ? dir.string() : path},
            {"summary", summary},
            {"description", description},
            {"authorName", name},
            {"authorEmail", email}};
  }
};

TEST_F(Commit, MessageBytesIdentityAndTheAnswer) {
  struct Case {
    std::string summary, description, message;
  };
  const std::vector<Case> cases = {
      {"  Fix  ", "", "Fix\n"},
      {"  Fix  ", " Why\n", "Fix\n\nWhy\n"},
      {"Fix", " \n\t", "Fix\n"},
      {"Fix\n", "a\n\nb  ", "Fix\n\na\n\nb\n"},
  };
  support::init_repo(dir, {{"a.txt", "0\n"}});
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary + "|" + c.description);
    // The counter gives the index a real difference from HEAD in each round: "1" over the
    // committed "0", then "2" over "1". With equal content the commit would be refused as nothing
    // staged.
    write_file(dir / "a.txt", std::to_string(++n) + "\n");
    git({"add", "a.txt"});
    // Read before the commit, because HEAD moves with it and this id is then expected as the
    // parent.
    auto parent = git({"rev-parse", "HEAD"});
    auto done = ok("create_commit", args(c.summary, c.description, "  Ann Author ", " ann@example.com "));
    EXPECT_EQ(done.message, git({"rev-parse", "HEAD"}));
    EXPECT_EQ(done.message.size(), 40u);
    // The first blank line of a raw commit ends its headers, so the message starts two bytes after
    // it. The git helper returns output without its final line feed, which is why one is added
    // back before comparing.
    EXPECT_EQ(git({"cat-file", "commit", "HEAD"}).substr(git({"cat-file", "commit", "HEAD"}).find("\n\n") + 2) + "\n",
              c.message);
    // Author and committer both have to be the profile's identity, with the outer blanks sent
    // above trimmed off.
    EXPECT_EQ(git({"log", "-1", "--format=%an|%ae|%cn|%ce|%P"}),
              "Ann Author|ann@example.com|Ann Author|ann@example.com|" + parent);
    EXPECT_EQ(git({"rev-parse", "--abbrev-ref", "HEAD"}), "main");
    ASSERT_EQ(done.commands.size(), 1u);
    EXPECT_EQ(done.commands[0], git::commit_command(c.summary, c.description, "  Ann Author ", " ann@example.com "));
  }
  // Only arguments that need it are quoted: "user.name=Ann Author" has a space, the email setting
  // has none. An empty description adds no second -m.
  EXPECT_EQ(git::commit_command("  Fix it ", "", " Ann Author", "ann@example.com "),
            "git -c 'user.name=Ann Author' -c user.email=ann@example.com commit -m 'Fix it'");
  EXPECT_EQ(git::commit_command("Fix", " Why ", "Ann", "a@b"),
            "git -c user.name=Ann -c user.email=a@b commit -m Fix -m Why");
}

TEST_F(Commit, RefusalsInTheirOrder) {
  // A folder that doesn't exist shows the order of the checks: as long as the summary or identity
  // is at fault, the answer says nothing of the path.
  auto nowhere = (t.path() / "nowhere").string();
  // Before the path is opened: the summary, then the identity.
  EXPECT_EQ(err("create_commit", args(" \t", "", "", "", nowhere)), "the commit summary must not be empty");
  EXPECT_EQ(err("create_commit", args("S", "", " ", "e@x", nowhere)),
            "no commit identity: set a name and email on the profile");
  EXPECT_EQ(err("create_commit", args("S", "", "N", " ", nowhere)),
            "no commit identity: set a name and email on the profile");
  // Only the start is compared, since the text after the colon is the reason for the failure and
  // isn't pinned here.
  EXPECT_EQ(err("create_commit", args("S", "", "N", "e@x", nowhere)).rfind("could not open \"" + nowhere + "\": ", 0),
            0u);

  auto bare = t.path() / "bare.git";
  support::run({"git", "init", "-q", "--bare", bare.string()});
  EXPECT_EQ(err("create_commit", args("S", "", "N", "e@x", bare.string())), "a bare repository has no working tree");

  // A new repository: an empty index has nothing to commit.
  fs::create_directories(dir);
  git({"init", "-q", "-b", "main"});
  EXPECT_EQ(err("create_commit", args("S", "")), "nothing staged to commit");
  write_file(dir / "a.txt", "a\n");
  git({"add", "a.txt"});
  auto first = ok("create_commit", args("First", ""));
  // The first commit of a repository has no parent, so %P prints nothing.
  EXPECT_EQ(git({"log", "-1", "--format=%P"}), "");
  EXPECT_EQ(git({"rev-parse", "main"}), first.message);
  EXPECT_EQ(err("create_commit", args("Again", "")), "nothing staged to commit");

  // Other tools' operations in progress.
  for (const char* file : {"CHERRY_PICK_HEAD", "REVERT_HEAD"}) {
    SCOPED_TRACE(file);
    // The index still equals HEAD here, so this answer also shows that the check for a running
    // operation comes before the one for staged content.
    write_file(dir / ".git" / file, first.message + "\n");
    EXPECT_EQ(err("create_commit", args("S", "")), "another operation (merge, rebase, \u2026) is in progress");
    fs::remove(dir / ".git" / file);
  }
  // The folder alone, with nothing in it, counts as a rebase in progress.
  fs::create_directories(dir / ".git/rebase-merge");
  EXPECT_EQ(err("create_commit", args("S", "")), "another operation (merge, rebase, \u2026) is in progress");
}

// main and topic both change c.txt; merging topic stops on the conflict.
class MergeCommit : public Commit {
 protected:
  std::string topic, main_tip;
  void SetUp() override {
    support::init_repo(dir, {{"c.txt", "base\n"}});
    git({"checkout", "-q", "-b", "topic"});
    write_file(dir / "c.txt", "theirs\n");
    git({"commit", "-q", "-am", "topic side"});
    topic = git({"rev-parse", "HEAD"});
    git({"checkout", "-q", "main"});
    write_file(dir / "c.txt", "ours\n");
    git({"commit", "-q", "-am", "main side"});
    main_tip = git({"rev-parse", "HEAD"});
    // The conflict makes git exit with an error, so the status is read through support::git. The
    // merge stays open, with MERGE_HEAD written and c.txt unmerged in the index.
    EXPECT_NE(support::git(dir, {"merge", "topic"}).status, 0);
  }
};

TEST_F(MergeCommit, MergeHeadsBecomeParentsAndTheStateClears) {
  // A merge isn't refused as another operation, unlike a cherry-pick or rebase; only its
  // unresolved paths stand in the way.
  EXPECT_EQ(err("create_commit", args("Merge topic", "")), "resolve the conflicts first");
  EXPECT_TRUE(fs::exists(dir / ".git/MERGE_HEAD"));
  // Resolved to our own content: the unchanged tree is committed all the same.
  write_file(dir / "c.txt", "ours\n");
  git({"add", "c.txt"});
  auto done = ok("create_commit", args("Merge topic", ""));
  // Parent order matters: the branch's own tip first, then the merged head.
  EXPECT_EQ(git({"log", "-1", "--format=%P"}), main_tip + " " + topic);
  EXPECT_FALSE(fs::exists(dir / ".git/MERGE_HEAD"));
  EXPECT_FALSE(fs::exists(dir / ".git/MERGE_MSG"));
  EXPECT_EQ(support::git(dir, {"merge", "HEAD"}).status, 0);  // no merge in progress
}

TEST_F(MergeCommit, AMergeStateThatWillNotClearStillAnswersTheCommit) {
  write_file(dir / "c.txt", "merged\n");
  git({"add", "c.txt"});
  auto mode = dir / ".git/MERGE_MODE";
  write_file(mode, "");
  // An immutable file can't be deleted, which forces the cleanup after the commit to fail. Setting
  // the attribute needs privileges and a file system that knows it, so the test is skipped where
  // chattr fails.
  if (support::run({"chattr", "+i", mode.string()}).status != 0) GTEST_SKIP() << "no immutable files here";
  support::LogCapture log;
  auto r = call("create_commit", args("Merge topic", ""));
  // Lifted before any assertion can end the test, since otherwise the temporary folder would keep
  // a file that can't be removed.
  support::run({"chattr", "-i", mode.string()});
  // The commit exists by the time the cleanup fails, so the answer has to be a success; the
  // failure goes to the log only.
  ASSERT_TRUE(r) << r.error();
  auto id = (*r)["message"].get<std::string>();
  EXPECT_EQ(id, git({"rev-parse", "HEAD"}));
  EXPECT_EQ(git({"log", "-1", "--format=%P"}), main_tip + " " + topic);
  EXPECT_NE(log.lines().find("commit " + id + " made, but the merge state stays: "), std::string::npos) << log.lines();
}

}  // namespace
