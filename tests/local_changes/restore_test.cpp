// Restoring each kind of kept work, and dropping kept references.
#include "git/change/kept.hpp"
#include "local_changes/fixture.hpp"

namespace {

using local::Local;
using support::read_file;
using support::write_file;
namespace fs = std::filesystem;

// Runs restore_kept, drop_kept and drop_kept_many on a small repository whose main has two
// commits: first, with a.txt holding 1, and second, checked out, with a.txt holding 2. Tests get
// their kept refs from a real discard, stash drop or backup, or write them by hand, then compare
// the command's message, its list of git commands and the refs left afterwards. A refusal is
// tested together with the state it must leave alone, so a changed message and a changed side
// effect show up separately.
class Restore : public Local {
 protected:
  std::string first, second;
  void SetUp() override {
    support::init_repo(dir, {{"a.txt", "1\n"}});
    first = git({"rev-parse", "HEAD"});
    write_file(dir / "a.txt", "2\n");
    git({"commit", "-q", "-am", "second"});
    second = git({"rev-parse", "HEAD"});
  }
  json::Json args(const std::string& refname) { return {{"path", dir.string()}, {"refname", refname}}; }
  // A kept branch tip made by hand at `id`.
  std::string kept_branch(const std::string& branch, const std::string& id, const std::string& number = "1000") {
    // The last part is a time in milliseconds, so the default 1000 is one second after the epoch.
    // Two backups of one branch need different numbers, or the second update-ref would overwrite
    // the first.
    auto ref = "refs/tavrin/backup/" + branch + "/" + number;
    // Writing the ref directly lets a backup point at a commit the branch itself isn't on, which
    // is what gives a restore something to move.
    git({"update-ref", ref, id});
    return ref;
  }
};

TEST_F(Restore, WorkIntoADirtyFolderIsRefused) {
  write_file(dir / "a.txt", "work\n");
  // The discard puts a.txt back to 2 and keeps the work under refs/tavrin/wip/, which is where the
  // ref to restore comes from.
  ok("discard_changes", {{"path", dir.string()}});
  auto ref = refs("refs/tavrin/wip/");
  // An untracked file is enough to count as uncommitted, even though the kept work only touches
  // a.txt.
  write_file(dir / "stray.txt", "s\n");
  EXPECT_EQ(err("restore_kept", args(ref)),
            "1 file is uncommitted: commit, stash or discard first, so the kept work doesn't mix with it. Nothing was "
            "changed.");
  EXPECT_EQ(read_file(dir / "a.txt"), "2\n");

  // Changes that no longer fit.
  fs::remove(dir / "stray.txt");
  // The kept work changes 2 into work. With 3 committed on that same line, it has nothing to apply
  // to, though the folder is clean again.
  write_file(dir / "a.txt", "3\n");
  git({"commit", "-q", "-am", "third"});
  auto e = err("restore_kept", args(ref));
  // The reason in the parentheses isn't pinned down, only the text around it and that no class=
  // detail gets into it.
  EXPECT_EQ(e.rfind("the kept work doesn't fit what is checked out now (", 0), 0u) << e;
  EXPECT_EQ(e.find("class="), std::string::npos) << e;
  EXPECT_TRUE(e.ends_with("). Nothing was changed; it is still kept.")) << e;
  // An empty status shows that the failed attempt left neither conflict markers nor staged entries
  // behind.
  EXPECT_EQ(git({"status", "--porcelain"}), "");
  EXPECT_EQ(err("restore_kept", args("refs/tavrin/wip/nope")), "nothing kept as refs/tavrin/wip/nope");
}

TEST_F(Restore, AStashGoesBackOnTop) {
  for (const char* content : {"s1\n", "s2\n"}) {
    write_file(dir / "a.txt", content);
    // Each stash sets a.txt back to 2, so the next write is a change again and can be stashed in
    // turn.
    git({"stash", "-q", "-m", content});
  }
  write_file(dir / "a.txt", "kept\n");
  git({"stash", "-q", "-m", "the kept one"});
  auto kept_id = git({"rev-parse", "refs/stash"});
  // Index 0 is the newest stash, the kept one. Dropping it leaves s2 at 0 and s1 at 1, and
  // restoring must push both down again.
  ok("stash_drop", {{"path", dir.string()}, {"index", 0}});
  auto ref = refs("refs/tavrin/backup/stash/");
  auto done = ok("restore_kept", args(ref));
  EXPECT_EQ(done.message, "Put the stash back as stash@{0} (On main: the kept one).");
  EXPECT_EQ(done.commands, std::vector<std::string>{"git stash store -m 'On main: the kept one' " + kept_id});
  EXPECT_EQ(git({"stash", "list", "--format=%gs"}), "On main: the kept one\nOn main: s2\nOn main: s1");
  // The same commit id shows that the stash was stored again as it was, not rebuilt from its
  // changes.
  EXPECT_EQ(git({"rev-parse", "stash@{0}"}), kept_id);
  // Restoring doesn't use up the backup: the ref is still there.
  EXPECT_EQ(refs("refs/tavrin/backup/stash/"), ref);
}

TEST_F(Restore, BranchTips) {
  git({"branch", "side", first});
  git({"branch", "deleted-later", first});
  // The backup is at second while the branch was at first, so the remade branch proves the tip
  // came from the backup.
  auto made = kept_branch("deleted-later", second);
  git({"branch", "-D", "deleted-later"});
  auto done = ok("restore_kept", args(made));
  auto s7 = second.substr(0, 7), f7 = first.substr(0, 7);
  EXPECT_EQ(done.message, "Made deleted-later again, at " + s7 + " (second).");
  EXPECT_EQ(done.commands, std::vector<std::string>{"git branch deleted-later " + s7});
  EXPECT_EQ(git({"rev-parse", "deleted-later"}), second);

  auto there = kept_branch("side", first);
  done = ok("restore_kept", args(there));
  EXPECT_EQ(done.message, "side is at " + f7 + " already.");
  EXPECT_TRUE(done.commands.empty());
  // With nothing to move, no further backup is made, so the handmade ref is still the only one.
  EXPECT_EQ(refs("refs/tavrin/backup/side/"), there);

  // Not checked out: moved without touching the folder, its old tip kept first.
  auto back = kept_branch("side", second, "2000");
  done = ok("restore_kept", args(back));
  auto backup = refs("refs/tavrin/backup/side/");
  backup = backup.substr(backup.rfind('\n') + 1);
  EXPECT_EQ(done.message,
            "Put side back at " + s7 + " (second), without checking it out. Where it was is kept as " + backup + ".");
  EXPECT_EQ(done.commands,
            (std::vector<std::string>{"git update-ref " + backup + " " + first, "git branch -f side " + s7}));
  EXPECT_EQ(git({"rev-parse", "side"}), second);
  EXPECT_EQ(git({"rev-parse", backup}), first);

  // The checked-out branch: with changes refused, clean reset hard.
  auto main_back = kept_branch("main", first);
  write_file(dir / "a.txt", "dirty\n");
  EXPECT_EQ(err("restore_kept", args(main_back)),
            "main is checked out with uncommitted changes: commit, stash or discard them first. Nothing was changed.");
  git({"checkout", "-q", "--", "a.txt"});
  done = ok("restore_kept", args(main_back));
  // The backup's name ends in a time the test doesn't know, so only the part before it is
  // compared.
  EXPECT_NE(done.message.find(", and the working tree with it. Where it was is kept as refs/tavrin/backup/main/"),
            std::string::npos)
      << done.message;
  EXPECT_EQ(done.commands.at(1), "git reset --hard " + f7);
  // The file going from 2 to 1 shows the working tree followed the branch. Moving the ref alone
  // would have left it at 2.
  EXPECT_EQ(read_file(dir / "a.txt"), "1\n");
  EXPECT_EQ(git({"rev-parse", "main"}), first);
}

TEST_F(Restore, ABranchHeldByAnotherWorktreeAndADetachedBackup) {
  auto wt = t.path() / "wt";
  git({"worktree", "add", "-q", "-b", "held", wt.string(), first});
  auto ref = kept_branch("held", second);
  EXPECT_EQ(err("restore_kept", args(ref)),
            "held is checked out in another worktree, " + wt.string() + ": put it back there. Nothing was changed.");
  EXPECT_EQ(git({"rev-parse", "held"}), first);

  // Without a branch name, backup_branch keeps the detached HEAD. No branch belongs to such a
  // backup, so restoring it must fail and not create a branch called HEAD.
  git({"checkout", "-q", "--detach"});
  auto detached = git::backup_branch(dir.string(), std::nullopt);
  // The outer check is that the call succeeded, the inner one that it made a backup. Both must
  // hold before refname is read.
  ASSERT_TRUE(detached && *detached);
  git({"checkout", "-q", "main"});
  auto e = err("restore_kept", args((*detached)->refname));
  EXPECT_NE(e.find("HEAD"), std::string::npos) << e;
  EXPECT_EQ(git({"branch", "--list", "HEAD"}), "");
}

TEST_F(Restore, BackupsOfBranchesNamedStashGoBackAsBranches) {
  git({"branch", "stash", first});
  auto plain = git::backup_branch(dir.string(), std::string("stash"));
  ASSERT_TRUE(plain && *plain);
  // Backups of a branch named stash share their prefix with dropped stashes, so the prefix alone
  // can't tell how to restore one.
  EXPECT_EQ((*plain)->refname.rfind("refs/tavrin/backup/stash/", 0), 0u);
  git({"branch", "-D", "stash"});
  auto done = ok("restore_kept", args((*plain)->refname));
  EXPECT_EQ(done.message, "Made stash again, at " + first.substr(0, 7) + " (initial).");
  EXPECT_EQ(git({"rev-parse", "refs/heads/stash"}), first);
  // rev-parse --verify fails for a ref that doesn't exist, so a nonzero status means nothing went
  // onto the stash list.
  EXPECT_NE(support::git(dir, {"rev-parse", "--verify", "-q", "refs/stash"}).status, 0);

  // Git can't hold refs/heads/stash and refs/heads/stash/x together, so the first has to go before
  // the second is made.
  git({"branch", "-D", "stash"});
  git({"branch", "stash/x", second});
  auto nested = git::backup_branch(dir.string(), std::string("stash/x"));
  ASSERT_TRUE(nested && *nested);
  git({"branch", "-D", "stash/x"});
  auto rows = git::list_kept(dir.string());
  ASSERT_TRUE(rows);
  auto row =
      std::find_if(rows->begin(), rows->end(), [&](const git::KeptRef& k) { return k.refname == (*nested)->refname; });
  ASSERT_NE(row, rows->end());
  EXPECT_EQ(row->kind, "branch");
  EXPECT_EQ(row->branch, "stash/x");
  done = ok("restore_kept", args((*nested)->refname));
  EXPECT_EQ(done.message, "Made stash/x again, at " + second.substr(0, 7) + " (second).");
}

TEST_F(Restore, Drops) {
  auto a = kept_branch("main", first, "1000");
  auto b = kept_branch("main", first, "2000");
  EXPECT_EQ(err("drop_kept", args("refs/heads/main")), "refs/heads/main isn't something Tavrin kept");
  EXPECT_EQ(err("drop_kept", args("refs/tavrin/wip/1")), "nothing kept as refs/tavrin/wip/1");
  auto done = ok("drop_kept", args(a));
  EXPECT_EQ(done.message, "Deleted " + a + ".");
  EXPECT_EQ(done.commands, std::vector<std::string>{"git update-ref -d " + a});
  EXPECT_EQ(refs(), b);

  auto many = [&](std::vector<std::string> names) { return json::Json{{"path", dir.string()}, {"refnames", names}}; };
  a = kept_branch("main", first, "1000");
  EXPECT_EQ(err("drop_kept_many", many({})), "nothing chosen");
  // The names around the bad one are valid, yet neither may be deleted: the whole list is refused.
  // The refs are compared after the next refusal, which covers both.
  EXPECT_EQ(err("drop_kept_many", many({a, "refs/heads/main", b})), "refs/heads/main isn't something Tavrin kept");
  EXPECT_EQ(err("drop_kept_many", many({a, b, "refs/tavrin/wip/7"})), "nothing kept as refs/tavrin/wip/7");
  EXPECT_EQ(refs(), a + "\n" + b);
  // A repeated name passes as kept but is gone by its second turn, so the call reports an error
  // although a has been deleted and only b remains.
  EXPECT_EQ(err("drop_kept_many", many({a, a})), "nothing kept as " + a);
  EXPECT_EQ(refs(), b);
  a = kept_branch("main", first, "1000");
  done = ok("drop_kept_many", many({a, b}));
  EXPECT_EQ(done.message, "Deleted 2 kept refs.");
  EXPECT_EQ(done.commands, (std::vector<std::string>{"git update-ref -d " + a, "git update-ref -d " + b}));
  EXPECT_EQ(refs(), "");
}

}  // namespace
