// The branch clean-up plan and the bulk delete.
#include "git/change/cleanup.hpp"
#include "local_changes/fixture.hpp"

namespace {

using local::Local;
using support::write_file;
namespace fs = std::filesystem;

// Builds branch layouts with real Git commands and compares the plan as JSON text, so the order of
// branches and the wording of reasons are checked along with the counts.
class Cleanup : public Local {
 protected:
  // Counts commits across all branches of a test, so each commit writes new content and Git has
  // something to record.
  int n = 0;
  // Commits on the branch checked out now and returns the new hash. The file must already be
  // tracked, because -a does not pick up new files. The first call writes "1" and uses the message
  // "c1".
  std::string commit(const std::string& what = "") {
    write_file(dir / "f.txt", std::to_string(++n) + what + "\n");
    git({"commit", "-q", "-am", "c" + std::to_string(n)});
    return git({"rev-parse", "HEAD"});
  }
  // Without an argument it plans for the fixture's folder; another path asks from a worktree or
  // from a second repository.
  std::string plan(std::string path = "") {
    auto r = call("cleanup_plan", {{"path", path.empty() ? dir.string() : path}});
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? json::compact(*r) : "";
  }
  // `count` commits on refs/heads/{branch} from `from`, in one fast-import run.
  void long_branch(const std::string& branch, const std::string& from, int count) {
    std::string stream;
    for (int i = 0; i < count; ++i) {
      const std::string msg = "commit " + std::to_string(i) + "\n";
      stream += "commit refs/heads/" + branch + "\ncommitter T <t@example.com> 1704110400 +0000\n";
      // The length must be the exact byte count, line break included: "commit 7" and its line
      // break make 9.
      stream += "data " + std::to_string(msg.size()) + "\n" + msg;
      // The first commit names its parent; the later ones continue from the branch's tip within
      // the same stream. None lists a file, so they all keep the parent's tree.
      if (i == 0) stream += "from " + from + "\n";
      stream += "\n";
    }
    support::RunOptions o;
    o.input = stream;
    o.extra_env = support::isolated_git_env();
    ASSERT_EQ(support::run({"git", "-C", dir.string(), "fast-import", "--quiet"}, o).status, 0);
  }
  // Imitates a fetched remote without any network: the tracking reference is written by hand, and
  // the symbolic HEAD says which branch is the remote's default.
  void remote(const std::string& name, const std::string& default_branch, const std::string& at) {
    git({"remote", "add", name, (t.path() / name).string()});
    git({"update-ref", "refs/remotes/" + name + "/" + default_branch, at});
    git({"symbolic-ref", "refs/remotes/" + name + "/HEAD", "refs/remotes/" + name + "/" + default_branch});
  }
};

TEST_F(Cleanup, ReasonsAndOrder) {
  support::init_repo(dir, {{"f.txt", "0\n"}});
  const auto base = git({"rev-parse", "HEAD"});
  remote("origin", "main", base);
  // Merged into main, no upstream.
  git({"branch", "at-main"});
  // One commit of its own.
  git({"checkout", "-q", "-b", "one"});
  commit();
  // Two candidates sharing three commits no hidden tip reaches.
  git({"checkout", "-q", "-b", "shared-a", base});
  commit();
  commit();
  commit();
  // shared-b stops at three commits and shared-a goes on to four. Commits shared by two candidates
  // count as unique for both; if other candidates' tips were subtracted, shared-b would show 0 and
  // look harmless to delete.
  git({"branch", "shared-b"});
  commit();
  // On a tag only: nothing unique, not merged, no upstream.
  git({"checkout", "-q", "-b", "tagged", base});
  auto tagged = commit();
  git({"tag", "v1", tagged});
  // Upstream exists and holds everything.
  git({"checkout", "-q", "-b", "feature", base});
  auto feature = commit();
  git({"update-ref", "refs/remotes/origin/feature", feature});
  git({"branch", "-q", "--set-upstream-to=origin/feature"});
  // Fully merged, upstream pruned: gone wins over merged.
  git({"checkout", "-q", "-b", "pruned", base});
  // The upstream is written as configuration, since Git refuses to set one whose tracking
  // reference does not exist.
  git({"config", "branch.pruned.remote", "origin"});
  git({"config", "branch.pruned.merge", "refs/heads/pruned"});
  // 1000 and more commits.
  long_branch("huge", base, 1005);
  // A symbolic branch is in neither list.
  git({"symbolic-ref", "refs/heads/alias", "refs/heads/main"});
  // Returning to main makes it the kept branch and frees the last branch worked on to be a
  // candidate.
  git({"checkout", "-q", "main"});

  // Candidates with nothing unique come first, then those with commits of their own, by name
  // within both groups: huge (1000) precedes one (1). Parsing and compacting removes the layout's
  // spaces so that the texts can be compared.
  EXPECT_EQ(plan(), json::compact(json::Json::parse(R"({"candidates":[
    {"name":"at-main","unique":0,"reason":"merged into main"},
    {"name":"feature","unique":0,"reason":"all on origin/feature"},
    {"name":"pruned","unique":0,"reason":"gone on the server; its commits are elsewhere"},
    {"name":"tagged","unique":0,"reason":"its commits are on other branches or tags"},
    {"name":"huge","unique":1000,"reason":"999+ commits only on this branch"},
    {"name":"one","unique":1,"reason":"1 commit only on this branch"},
    {"name":"shared-a","unique":4,"reason":"4 commits only on this branch"},
    {"name":"shared-b","unique":3,"reason":"3 commits only on this branch"}],
    "kept":[{"name":"main","reason":"checked out here"}]})")));
}

TEST_F(Cleanup, MainBranchNames) {
  support::init_repo(dir, {{"f.txt", "0\n"}});
  const auto base = git({"rev-parse", "HEAD"});
  git({"branch", "master"});
  git({"branch", "develop"});
  git({"checkout", "-q", "-b", "work"});
  // Without remotes: main and master.
  EXPECT_EQ(plan(), R"({"candidates":[{"name":"develop","unique":0,"reason":"merged into main"}],"kept":[)"
                    R"({"name":"main","reason":"the main branch"},{"name":"master","reason":"the main branch"},)"
                    R"({"name":"work","reason":"checked out here"}]})");
  // origin names main, upstream names develop; main's tip is the one tested.
  remote("upstream", "develop", base);
  remote("origin", "main", base);
  // work's commit is on develop only: merged into develop, but main is the one tested.
  git({"branch", "-f", "develop", commit()});
  git({"checkout", "-q", "main"});
  EXPECT_EQ(plan(),
            R"({"candidates":[{"name":"master","unique":0,"reason":"merged into main"},)"
            R"({"name":"work","unique":0,"reason":"its commits are on other branches or tags"}],)"
            R"("kept":[{"name":"develop","reason":"the main branch"},{"name":"main","reason":"checked out here"}]})");

  // Only master exists locally: merged into master.
  auto other = t.path() / "other";
  fs::create_directories(other);
  support::git_ok(other, {"init", "-q", "-b", "master"});
  write_file(other / "x", "x\n");
  support::git_ok(other, {"add", "x"});
  support::git_ok(other, {"commit", "-q", "-m", "x"});
  support::git_ok(other, {"branch", "old"});
  EXPECT_EQ(plan(other.string()), R"({"candidates":[{"name":"old","unique":0,"reason":"merged into master"}],)"
                                  R"("kept":[{"name":"master","reason":"checked out here"}]})");
}

TEST_F(Cleanup, WorktreesFromBothSides) {
  support::init_repo(dir, {{"f.txt", "0\n"}});
  auto wt = t.path() / "wt";
  git({"worktree", "add", "-q", "-b", "side", wt.string()});
  EXPECT_EQ(plan(), R"({"candidates":[],"kept":[{"name":"main","reason":"checked out here"},)"
                    R"({"name":"side","reason":"checked out in )" +
                        wt.string() + R"("}]})");
  // Asked from the linked worktree, the two reasons swap: "here" means the folder asked about, and
  // the other branch gets the path that holds it.
  EXPECT_EQ(plan(wt.string()), R"({"candidates":[],"kept":[{"name":"main","reason":"checked out in )" + dir.string() +
                                   R"("},{"name":"side","reason":"checked out here"}]})");
}

TEST_F(Cleanup, BulkDelete) {
  support::init_repo(dir, {{"f.txt", "0\n"}});
  for (const char* b : {"a", "b", "c", "d"}) git({"branch", b});
  auto names = [&](std::vector<std::string> v) { return json::Json{{"path", dir.string()}, {"names", v}}; };
  // An empty list is a success that runs no command, not an error.
  auto done = ok("delete_branches", names({}));
  EXPECT_EQ(done.message, "No branches to delete.");
  EXPECT_TRUE(done.commands.empty());
  // The names are all checked before the first deletion, so "a" survives although it stands before
  // the refused one.
  EXPECT_EQ(err("delete_branches", names({"a", "main", "b"})),
            "main isn't cleaned up: checked out here. Nothing was deleted.");
  EXPECT_EQ(err("delete_branches", names({"a", "zz"})), "no such branch: zz. Nothing was deleted.");
  EXPECT_EQ(git({"branch", "--format=%(refname:short)"}), "a\nb\nc\nd\nmain");
  EXPECT_EQ(refs(), "");

  // The third of four fails: its backup name is taken by a reference.
  git({"update-ref", "refs/tavrin/backup/c", "HEAD"});
  // A failure midway is not undone: a and b stay deleted with their backups, c is kept because its
  // backup failed, and d is not reached.
  auto e = err("delete_branches", names({"a", "b", "c", "d"}));
  EXPECT_EQ(e.rfind("c: ", 0), 0u) << e;
  EXPECT_TRUE(e.ends_with(". Deleted before it: a, b.")) << e;
  EXPECT_EQ(git({"branch", "--format=%(refname:short)"}), "c\nd\nmain");
  // The last part of a backup's name is stripped, since the test cannot know it beforehand.
  EXPECT_EQ(git({"for-each-ref", "--format=%(refname:rstrip=1)", "refs/tavrin/backup/a/", "refs/tavrin/backup/b/"}),
            "refs/tavrin/backup/a\nrefs/tavrin/backup/b");
  git({"update-ref", "-d", "refs/tavrin/backup/c"});

  done = ok("delete_branches", names({"d"}));
  auto backup = refs("refs/tavrin/backup/d/");
  EXPECT_EQ(done.message, "Deleted branch d. Each is kept 30 days as refs/tavrin/backup/<branch>/\u2026");
  // The backup reference is created before the branch is deleted, so the commits stay reachable
  // throughout. HEAD stands for d's tip, as neither has moved since d was created.
  EXPECT_EQ(done.commands, (std::vector<std::string>{"git update-ref " + backup + " " + git({"rev-parse", "HEAD"}),
                                                     "git branch -D d"}));
  done = ok("delete_branches", names({"c"}));
  git({"branch", "x"});
  git({"branch", "y"});
  // The names are given out of alphabetical order to show that deletions and message follow the
  // request.
  done = ok("delete_branches", names({"y", "x"}));
  EXPECT_EQ(done.message, "Deleted 2 branches: y, x. Each is kept 30 days as refs/tavrin/backup/<branch>/\u2026");
  // Two commands per branch, backup then delete, which puts the deletions at indexes 1 and 3.
  EXPECT_EQ(done.commands.size(), 4u);
  EXPECT_EQ(done.commands[1], "git branch -D y");
  EXPECT_EQ(done.commands[3], "git branch -D x");
  EXPECT_EQ(git({"branch", "--format=%(refname:short)"}), "main");
}

}  // namespace
