// Kept references: names, pruning, the snapshot of uncommitted work, backups
// and the listing.
#include "git/change/kept.hpp"
#include "git/core/repo.hpp"
#include "local_changes/fixture.hpp"
#include "support/fake_clock.hpp"

namespace {

using local::Local;
using support::write_file;
namespace fs = std::filesystem;

// Checks, under a clock that the test sets, how commits are kept as references: a prefix and the
// clock's milliseconds make the name, and keeping another commit prunes those that are too old.
// The fixture gives each test a repository with one commit; a test sets the time with at, calls
// the Git layer and checks the outcome mostly through the git CLI. Since names derive from the
// clock, at has to run before a call whose reference name is compared.
constexpr int64_t kDay = 86'400'000;

class Kept : public Local {
 protected:
  void SetUp() override { support::init_repo(dir, {{"a.txt", "a\n"}}); }
  support::FakeCalendar calendar;
  void at(int64_t ms) { calendar.set(ms); }
  // Each call opens the repository anew. The temporary in repo().get() lives until the end of the
  // full expression, long enough for the call that uses the pointer.
  git::Repo repo() {
    auto r = git::open_repo(dir.string());
    EXPECT_TRUE(r.has_value());
    return std::move(*r);
  }
  git_oid head() {
    git_oid id;
    git_oid_fromstr(&id, git({"rev-parse", "HEAD"}).c_str());
    return id;
  }
  // A failure gives back an empty name, which matches no expected reference, so the caller's
  // comparison fails as well.
  std::string keep(const std::string& prefix = "refs/tavrin/wip/") {
    auto k = git::keep_commit(repo().get(), prefix, head(), "test keeping");
    EXPECT_TRUE(k) << (k ? "" : k.error());
    return k ? k->refname : "";
  }
};

TEST_F(Kept, NamesWithCountersAndTheLine) {
  git({"config", "core.logAllRefUpdates", "always"});
  at(1'700'000'000'123);
  auto k = git::keep_commit(repo().get(), "refs/tavrin/wip/", head(), "tavrin: uncommitted work, before discarding");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->refname, "refs/tavrin/wip/1700000000123");
  EXPECT_EQ(k->command, "git update-ref refs/tavrin/wip/1700000000123 " + git({"rev-parse", "HEAD"}));
  // The clock has not moved, so the plain name is taken and a counter is added, starting at 2.
  EXPECT_EQ(keep(), "refs/tavrin/wip/1700000000123-2");
  EXPECT_EQ(keep(), "refs/tavrin/wip/1700000000123-3");
  EXPECT_EQ(git({"reflog", "show", "--format=%gs", "refs/tavrin/wip/1700000000123"}),
            "tavrin: uncommitted work, before discarding");
}

// With git's default logging, which leaves refs/tavrin/ out, the message is kept
// all the same; a repository that turned logging off gets none.
TEST_F(Kept, TheLogMessageIsKeptUnderGitsDefaultLogging) {
  at(1'700'000'000'000);
  auto wip = git::keep_commit(repo().get(), "refs/tavrin/wip/", head(), "tavrin: uncommitted work, before discarding");
  ASSERT_TRUE(wip) << wip.error();
  EXPECT_EQ(git({"reflog", "show", "--format=%gs", wip->refname}), "tavrin: uncommitted work, before discarding");
  // Without a branch name the backup is of what is checked out. The two asserts tell an error from
  // a success that made no backup.
  auto backup = git::backup_branch(dir.string(), std::nullopt);
  ASSERT_TRUE(backup) << backup.error();
  ASSERT_TRUE(*backup);
  EXPECT_EQ(git({"reflog", "show", "--format=%gs", (*backup)->refname}), "tavrin: backup before an agent's operation");

  git({"config", "core.logAllRefUpdates", "false"});
  at(1'700'000'000'500);
  auto quiet = git::keep_commit(repo().get(), "refs/tavrin/wip/", head(), "not logged");
  ASSERT_TRUE(quiet) << quiet.error();
  EXPECT_EQ(git({"reflog", "show", "--format=%gs", quiet->refname}), "");
}

TEST_F(Kept, PruningAtTheCutOffAndOneMillisecondEitherSide) {
  // The cut-off is 1,700,000,000,000 - 30 * 86,400,000 = 1,697,408,000,000. A name whose number is
  // below it goes, with or without a counter: cutoff - 1 is pruned, while cutoff itself stays.
  const int64_t now = 1'700'000'000'000, cutoff = now - 30 * kDay;
  const auto id = git({"rev-parse", "HEAD"});
  for (const auto& name :
       std::vector<std::string>{std::to_string(cutoff - 1), std::to_string(cutoff), std::to_string(cutoff + 1),
                                std::to_string(cutoff - 1) + "-2", "+" + std::to_string(cutoff - 5), "1000", "1000-2",
                                "abc", "-5", "99999999999999999999999"})
    git({"update-ref", "refs/tavrin/wip/" + name, id});
  git({"update-ref", "refs/tavrin/backup/main/1000", id});  // another prefix
  at(now);
  EXPECT_EQ(keep(), "refs/tavrin/wip/" + std::to_string(now));
  // The names left, in byte order. "-5", "abc" and the number too large for 64 bits do not count
  // as times, so pruning leaves them alone, whereas a "+" before an old number did not save that
  // one.
  EXPECT_EQ(refs("refs/tavrin/wip/"), "refs/tavrin/wip/-5\nrefs/tavrin/wip/" + std::to_string(cutoff) +
                                          "\nrefs/tavrin/wip/" + std::to_string(cutoff + 1) + "\nrefs/tavrin/wip/" +
                                          std::to_string(now) +
                                          "\nrefs/tavrin/wip/99999999999999999999999\nrefs/tavrin/wip/abc");
  EXPECT_EQ(refs("refs/tavrin/backup/"), "refs/tavrin/backup/main/1000");
}

TEST_F(Kept, AClockBeforeTheEpochNamesZeroAndPrunesNothing) {
  git({"update-ref", "refs/tavrin/wip/5", git({"rev-parse", "HEAD"})});
  // The name stops at 0 instead of going negative, and the cut-off lies before the epoch, so even
  // the reference named 5 is too new to prune.
  at(-5000);
  EXPECT_EQ(keep(), "refs/tavrin/wip/0");
  EXPECT_EQ(refs("refs/tavrin/wip/"), "refs/tavrin/wip/0\nrefs/tavrin/wip/5");
}

TEST_F(Kept, SnapshotKeepsTheWorkingFolderAndLeavesTheIndexAlone) {
  write_file(dir / ".gitignore", "*.log\n");
  git({"add", ".gitignore"});
  git({"commit", "-q", "-m", "ignore logs"});
  // An ignored file alone is no work to keep: the call succeeds with an empty result and makes no
  // reference.
  write_file(dir / "debug.log", "only ignored\n");
  auto none = git::snapshot_work(dir.string());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(refs(), "");

  // a.txt ends up different in HEAD, in the index and in the folder, so the content checked below
  // shows which version the snapshot took.
  write_file(dir / "a.txt", "staged\n");
  git({"add", "a.txt"});
  write_file(dir / "a.txt", "staged then changed\n");
  write_file(dir / "new.txt", "untracked\n");
  write_file(dir / "staged-new.txt", "s\n");
  git({"add", "staged-new.txt"});
  auto index_before = index_bytes();
  auto status_before = git({"status", "--porcelain"});
  at(1'700'000'000'000);
  auto kept = git::snapshot_work(dir.string());
  ASSERT_TRUE(kept) << kept.error();
  ASSERT_TRUE(*kept);
  EXPECT_EQ((*kept)->refname, "refs/tavrin/wip/1700000000000");
  EXPECT_EQ(index_bytes(), index_before);
  EXPECT_EQ(git({"status", "--porcelain"}), status_before);
  auto ref = (*kept)->refname;
  EXPECT_EQ(git({"ls-tree", "-r", "--name-only", ref}), ".gitignore\na.txt\nnew.txt\nstaged-new.txt");
  EXPECT_EQ(git({"show", ref + ":a.txt"}), "staged then changed");
  // HEAD is the only parent, unlike in a stash commit, which records the index as a second one.
  EXPECT_EQ(git({"log", "-1", "--format=%an <%ae>|%cn <%ce>|%P", ref}),
            "Tavrin <tavrin@localhost>|Tavrin <tavrin@localhost>|" + git({"rev-parse", "HEAD"}));
  auto raw = git({"cat-file", "commit", ref});
  EXPECT_EQ(raw.substr(raw.find("\n\n") + 2), "Uncommitted work, kept by Tavrin before it was discarded");
  // The git helper strips the final line break, so only the raw output can show that the message
  // ends without one.
  auto full = support::run({"git", "-C", dir.string(), "cat-file", "commit", ref});
  EXPECT_EQ(full.out.back(), 'd');  // no line break after the message

  fs::create_directories(t.path() / "empty");
  support::git_ok(t.path() / "empty", {"init", "-q"});
  write_file(t.path() / "empty/x", "x\n");
  // x is untracked work, but a repository without commits has no HEAD to serve as parent; the
  // answer is empty, not an error.
  auto unborn = git::snapshot_work((t.path() / "empty").string());
  ASSERT_TRUE(unborn);
  EXPECT_FALSE(*unborn);
}

// A stash applied by git with a conflict leaves conflicts in the index but no merge.
TEST_F(Kept, AConflictedIndexOutsideAMergeIsKeptToo) {
  write_file(dir / "a.txt", "stashed\n");
  git({"stash", "-q"});
  write_file(dir / "a.txt", "committed\n");
  git({"commit", "-q", "-am", "other"});
  EXPECT_NE(support::git(dir, {"stash", "apply"}).status, 0);
  ASSERT_NE(git({"ls-files", "-u"}), "");
  ASSERT_FALSE(fs::exists(dir / ".git/MERGE_HEAD"));
  auto index_before = index_bytes();
  auto work = support::read_file(dir / "a.txt");
  // An index with unmerged entries cannot be written as a tree, so the snapshot has to take a.txt
  // as it stands in the folder, conflict markers included, and still leave those entries in place.
  auto kept = git::snapshot_work(dir.string());
  ASSERT_TRUE(kept) << kept.error();
  ASSERT_TRUE(*kept);
  EXPECT_EQ(index_bytes(), index_before);
  EXPECT_EQ(git({"show", (*kept)->refname + ":a.txt"}) + "\n", work);
}

TEST_F(Kept, ListingClassifiesAndSorts) {
  const auto main_id = git({"rev-parse", "HEAD"});
  git({"branch", "feature/x"});
  git({"branch", "stash/y"});
  at(2'000'000);
  ASSERT_TRUE(git::backup_branch(dir.string(), std::string("stash/y")));
  // A branch named stash cannot exist beside stash/y, because refs/heads/stash would have to be a
  // reference and a folder at once.
  git({"branch", "-D", "stash/y"});
  git({"branch", "stash"});
  at(3'000'000);
  ASSERT_TRUE(git::backup_branch(dir.string(), std::string("feature/x")));
  at(3'000'500);  // the same second as the one above
  ASSERT_TRUE(git::backup_branch(dir.string(), std::string("stash")));
  git({"checkout", "-q", "--detach"});
  // The clock goes back, so the backup made last carries the earliest time of the four: the
  // listing has to go by the time in the name, not by the order of creation.
  at(1'000'000);
  auto detached = git::backup_branch(dir.string(), std::nullopt);
  ASSERT_TRUE(detached && *detached);
  EXPECT_EQ((*detached)->refname, "refs/tavrin/backup/HEAD/1000000");
  git({"checkout", "-q", "main"});
  write_file(dir / "a.txt", "work\n");
  git({"stash", "-q", "-m", "saved"});
  auto stash_id = git({"rev-parse", "refs/stash"});
  git({"update-ref", "refs/tavrin/backup/stash/5999", stash_id});
  git({"update-ref", "refs/tavrin/backup/stash/5999-2", stash_id});
  git({"update-ref", "refs/tavrin/wip/4000-7", main_id});
  // Not kept names: skipped.
  for (const char* other : {"refs/tavrin/wip/abc", "refs/tavrin/backup/nobranch", "refs/tavrin/other/1"})
    git({"update-ref", other, main_id});
  git({"tag", "-a", "-m", "t", "annotated"});
  git({"update-ref", "refs/tavrin/wip/7000", git({"rev-parse", "annotated"})});  // peels to the commit

  auto rows = git::list_kept(dir.string());
  ASSERT_TRUE(rows) << rows.error();
  std::vector<std::string> seen;
  for (const auto& r : *rows)
    seen.push_back(r.refname + " " + r.kind + " " + r.branch.value_or("-") + " " + std::to_string(r.time));
  // Latest first by the milliseconds in the name, while the time shown is in whole seconds, cut
  // and not rounded: 5999 gives 5. So 3000500 precedes 3000000 although both show 3000. Below
  // backup/, exactly "stash" before the number lists as a stash without a branch, whereas stash/y
  // is a branch.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "refs/tavrin/backup/stash/3000500 stash - 3000",
                      "refs/tavrin/backup/feature/x/3000000 branch feature/x 3000",
                      "refs/tavrin/backup/stash/y/2000000 branch stash/y 2000",
                      "refs/tavrin/backup/HEAD/1000000 branch HEAD 1000",
                      "refs/tavrin/wip/7000 work - 7",
                      "refs/tavrin/backup/stash/5999-2 stash - 5",
                      "refs/tavrin/backup/stash/5999 stash - 5",
                      "refs/tavrin/wip/4000-7 work - 4",
                  }));
  EXPECT_EQ(rows->at(7).id, main_id);
  EXPECT_EQ(rows->at(4).id, main_id);
  EXPECT_EQ(rows->at(5).summary, "On main: saved");
  EXPECT_EQ(json::compact(git::to_json(rows->at(7))),
            R"({"refname":"refs/tavrin/wip/4000-7","kind":"work","branch":null,"time":4,"id":")" + main_id +
                R"(","summary":"initial"})");
  // The command has to answer with the same JSON that to_json makes from the rows.
  auto listed = call("list_kept", {{"path", dir.string()}});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, git::to_json(*rows));
  EXPECT_EQ(git::backup_branch(dir.string(), std::string("nope")).error(), "no such branch: nope");
}

}  // namespace
