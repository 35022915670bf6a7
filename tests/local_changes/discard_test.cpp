// Discarding uncommitted work, kept first and restorable.
#include "git/change/kept.hpp"
#include "local_changes/fixture.hpp"

namespace {

using local::Local;
using local::tree_of;
using support::read_file;
using support::write_file;
namespace fs = std::filesystem;

// Throws away uncommitted work with discard_changes and discard_unstaged, and checks that it was
// first kept under a reference from which restore_kept can bring it back. Each test puts files
// into a chosen mix of staged, unstaged, untracked, linked or conflicted states, runs a command,
// then compares the message, the equivalent git lines, the folder and the index. The full discard
// returns to HEAD, while the unstaged one returns to the index. A restore needs a folder without
// uncommitted changes, so it comes after a discard.
class Discard : public Local {
 protected:
  void SetUp() override {
    // The binary content starts with a NUL byte, so its length is given; a plain literal would end
    // at that byte and leave the file empty.
    support::init_repo(
        dir, {{"a.txt", "a\n"}, {"b.txt", "b\n"}, {"gone.txt", "g\n"}, {"bin.dat", std::string("\0\1\2", 3)}});
  }
  json::Json args(std::optional<std::vector<std::string>> paths = std::nullopt) {
    json::Json j{{"path", dir.string()}};
    // Without a list the key is left out and the command takes all changes. An empty list is still
    // sent, and selects nothing.
    if (paths) j["paths"] = *paths;
    return j;
  }
  // Gives the one kept reference, or an empty string when there is none. Several would come back
  // as one text, a name per line, so the tests that use it as a name rely on there being just one.
  std::string kept_ref() { return refs("refs/tavrin/wip/"); }
};

TEST_F(Discard, DiscardThenRestoreBringsTheExactFilesBack) {
  write_file(dir / "a.txt", "a changed\n");
  write_file(dir / "b.txt", "b staged\n");
  git({"add", "b.txt"});
  // b.txt now differs between HEAD, the index and the folder. The folder's version is the one that
  // has to come back.
  write_file(dir / "b.txt", "b staged then changed\n");
  write_file(dir / "staged-new.txt", "sn\n");
  git({"add", "staged-new.txt"});
  write_file(dir / "dir/untracked.txt", "u\n");
  write_file(dir / "bin.dat", std::string("\0\xff\x10 new binary", 14));
  fs::remove(dir / "gone.txt");
  // Taken before the discard, as the bytes the restore must reproduce; gone.txt is missing from it
  // and must be missing again afterwards.
  auto before = tree_of(dir);

  auto done = ok("discard_changes", args());
  auto ref = kept_ref();
  ASSERT_EQ(ref.rfind("refs/tavrin/wip/", 0), 0u);
  EXPECT_EQ(done.message, "Discarded the changes to 6 files. The uncommitted work is kept as " + ref + ".");
  // The reference comes first, so the work is kept before anything is removed. Then the paths are
  // split by what HEAD and the index know: four in HEAD are restored, the staged new file is
  // removed from index and folder, and the untracked one is cleaned.
  EXPECT_EQ(done.commands, (std::vector<std::string>{
                               "git update-ref " + ref + " " + git({"rev-parse", ref}),
                               "git restore --source=HEAD --staged --worktree -- a.txt b.txt bin.dat gone.txt",
                               "git rm -f -q -- staged-new.txt",
                               "git clean -f -q -- dir/untracked.txt",
                           }));
  EXPECT_EQ(git({"status", "--porcelain"}), "");
  EXPECT_EQ(read_file(dir / "a.txt"), "a\n");

  auto listed = call("list_kept", {{"path", dir.string()}});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["refname"], ref);
  EXPECT_EQ((*listed)[0]["kind"], "work");

  auto restored = ok("restore_kept", {{"path", dir.string()}, {"refname", ref}});
  EXPECT_EQ(restored.message, "Restored the uncommitted work kept as " + ref + ": 6 files back, unstaged.");
  // The kept commit's difference from its parent is the uncommitted work; --binary lets bin.dat
  // travel in it too.
  EXPECT_EQ(restored.commands, std::vector<std::string>{"git diff --binary " + ref + "^ " + ref + " | git apply"});
  EXPECT_EQ(tree_of(dir), before);
  // Everything comes back unstaged; the kept reference stays.
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "");
  EXPECT_EQ(kept_ref(), ref);

  // A second restore meets the first one's changes.
  EXPECT_EQ(err("restore_kept", {{"path", dir.string()}, {"refname", ref}}),
            "6 files are uncommitted: commit, stash or discard first, so the kept work doesn't mix with it. Nothing "
            "was changed.");
}

TEST_F(Discard, NothingSelectedLeavesNoNewReference) {
  write_file(dir / "a.txt", "changed\n");
  git({"update-ref", "refs/tavrin/wip/1000", git({"rev-parse", "HEAD"})});  // pruned by the brief keeping
  struct Case {
    const char* command;
    std::optional<std::vector<std::string>> paths;
    std::string message;
  };
  // Paths without a change to discard are passed over without an error, be they unchanged (b.txt),
  // unknown (nope.txt) or differing in case only (A.TXT).
  const std::vector<Case> cases = {
      {"discard_changes", std::vector<std::string>{}, "Nothing to discard."},
      {"discard_changes", std::vector<std::string>{"b.txt", "nope.txt", "A.TXT"}, "Nothing to discard."},
      {"discard_unstaged", std::vector<std::string>{}, "Nothing unstaged to discard."},
      {"discard_unstaged", std::vector<std::string>{"b.txt"}, "Nothing unstaged to discard."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto done = ok(c.command, args(c.paths));
    EXPECT_EQ(done.message, c.message);
    EXPECT_TRUE(done.commands.empty());
    // No reference at all is expected, so the planted one has to go as well, although nothing was
    // discarded.
    EXPECT_EQ(kept_ref(), "");
  }
  EXPECT_EQ(read_file(dir / "a.txt"), "changed\n");
}

// Read as a glob, pages/[id].vue would match pages/i.vue and not itself, so i.vue is the file that
// would suffer if the path weren't taken literally.
TEST_F(Discard, ChosenPathsAreLiteral) {
  write_file(dir / "pages/[id].vue", "1\n");
  write_file(dir / "pages/i.vue", "1\n");
  git({"add", "pages"});
  git({"commit", "-q", "-m", "pages"});
  for (const char* command : {"discard_changes", "discard_unstaged"}) {
    SCOPED_TRACE(command);
    write_file(dir / "pages/[id].vue", "2\n");
    write_file(dir / "pages/i.vue", "2\n");
    git({"add", "pages/i.vue"});
    // i.vue holds "2" in the index and "3" in the folder, so a change to either version would show
    // below.
    write_file(dir / "pages/i.vue", "3\n");
    ok(command, args(std::vector<std::string>{"pages/[id].vue"}));
    EXPECT_EQ(read_file(dir / "pages/[id].vue"), "1\n");
    EXPECT_EQ(read_file(dir / "pages/i.vue"), "3\n");
    EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "pages/i.vue");
    // Puts index and folder back to HEAD for both pages, so the second command starts from the
    // same state as the first.
    git({"checkout", "-q", "HEAD", "--", "pages"});
  }
}

TEST_F(Discard, NewLinksGoAsLinks) {
  support::TempDir outside;
  write_file(outside / "keep/file.txt", "outside\n");
  // All three links lead out of the repository: to a folder, to a file and to nothing. Following
  // one while deleting would reach the outside file, whose content is checked afterwards.
  fs::create_directory_symlink(outside / "keep", dir / "to-folder");
  fs::create_symlink(outside / "keep/file.txt", dir / "to-file");
  fs::create_symlink(outside / "nowhere", dir / "dangling");
  git({"add", "to-file"});
  auto done = ok("discard_changes", args());
  // Entry 0 is the update-ref line. Only to-file was staged, so it alone goes through git rm, and
  // the other two count as untracked.
  EXPECT_EQ(done.commands.at(1), "git rm -f -q -- to-file");
  EXPECT_EQ(done.commands.at(2), "git clean -f -q -- dangling to-folder");
  // is_symlink looks at the link itself. exists would follow it and report the dangling one as
  // absent even if it were still there.
  for (const char* l : {"to-folder", "to-file", "dangling"}) EXPECT_FALSE(fs::is_symlink(dir / l)) << l;
  EXPECT_EQ(read_file(outside / "keep/file.txt"), "outside\n");

  fs::create_directory_symlink(outside / "keep", dir / "again");
  auto unstaged = ok("discard_unstaged", args());
  EXPECT_EQ(unstaged.commands.at(1), "git clean -f -- again");
  EXPECT_FALSE(fs::is_symlink(dir / "again"));
  EXPECT_EQ(read_file(outside / "keep/file.txt"), "outside\n");
}

TEST_F(Discard, MessagesAndLinesOfTheFullDiscard) {
  write_file(dir / "new.txt", "n\n");
  git({"add", "new.txt"});
  auto one = ok("discard_changes", args(std::vector<std::string>{"new.txt"}));
  auto ref = kept_ref();
  // A single file is named in the message; from two on, the message gives their number.
  EXPECT_EQ(one.message, "Discarded the changes to new.txt. The uncommitted work is kept as " + ref + ".");
  EXPECT_EQ(one.commands.size(), 2u);
  EXPECT_EQ(one.commands.at(1), "git rm -f -q -- new.txt");
  EXPECT_FALSE(fs::exists(dir / "new.txt"));
  EXPECT_EQ(git({"ls-files", "new.txt"}), "");

  write_file(dir / "a.txt", "staged\n");
  git({"add", "a.txt"});
  write_file(dir / "a.txt", "and changed\n");
  write_file(dir / "u.txt", "u\n");
  auto two = ok("discard_changes", args(std::vector<std::string>{"u.txt", "a.txt"}));
  EXPECT_EQ(two.message.rfind("Discarded the changes to 2 files. The uncommitted work is kept as ", 0), 0u);
  // The first line is left out because it carries the reference name and commit id, which differ
  // from run to run. The others follow the kind of change, not the order of the request, which had
  // u.txt first.
  EXPECT_EQ(
      std::vector<std::string>(two.commands.begin() + 1, two.commands.end()),
      (std::vector<std::string>{"git restore --source=HEAD --staged --worktree -- a.txt", "git clean -f -q -- u.txt"}));
  EXPECT_EQ(git({"status", "--porcelain"}), "");
}

// A staged rename is one status entry; both of its paths go back to HEAD.
TEST_F(Discard, AStagedRenameReturnsWhole) {
  git({"mv", "a.txt", "moved.txt"});
  // Only the old name is chosen, yet moved.txt goes too. Restoring a.txt alone would leave the
  // content under both names.
  auto done = ok("discard_changes", args(std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(std::vector<std::string>(done.commands.begin() + 1, done.commands.end()),
            (std::vector<std::string>{"git restore --source=HEAD --staged --worktree -- a.txt",
                                      "git rm -f -q -- moved.txt"}));
  EXPECT_EQ(read_file(dir / "a.txt"), "a\n");
  EXPECT_FALSE(fs::exists(dir / "moved.txt"));
  EXPECT_EQ(git({"status", "--porcelain"}), "");
}

TEST_F(Discard, WithoutCommitsNothingIsKeptAndEverythingGoes) {
  auto fresh = t.path() / "fresh";
  fs::create_directories(fresh);
  support::git_ok(fresh, {"init", "-q", "-b", "main"});
  write_file(fresh / "s.txt", "s\n");
  write_file(fresh / "u.txt", "u\n");
  support::git_ok(fresh, {"add", "s.txt"});
  // Without a commit there is no HEAD to restore from or to base kept work on. So both files are
  // removed, no update-ref line is given, and the message doesn't mention a reference.
  auto done = ok("discard_changes", {{"path", fresh.string()}});
  EXPECT_EQ(done.message, "Discarded the changes to 2 files.");
  EXPECT_EQ(done.commands, (std::vector<std::string>{"git rm -f -q -- s.txt", "git clean -f -q -- u.txt"}));
  EXPECT_EQ(tree_of(fresh).size(), 0u);
  EXPECT_EQ(support::git_ok(fresh, {"ls-files"}), "");
}

TEST_F(Discard, UnstagedGoesBackToTheIndex) {
  write_file(dir / "a.txt", "staged\n");
  git({"add", "a.txt"});
  write_file(dir / "a.txt", "staged then changed\n");
  // Gone from the index but present in the folder, b.txt counts as untracked there, so this
  // command cleans it.
  git({"rm", "-q", "--cached", "b.txt"});  // staged as deleted, still in the folder
  fs::remove(dir / "gone.txt");
  auto done = ok("discard_unstaged", args());
  auto ref = kept_ref();
  EXPECT_EQ(
      done.message,
      "Discarded the unstaged changes to 3 files; what is staged stays. The uncommitted work is kept as " + ref + ".");
  // Without --source, git restore takes the content from the index: a.txt returns to "staged", not
  // to HEAD's "a".
  EXPECT_EQ(std::vector<std::string>(done.commands.begin() + 1, done.commands.end()),
            (std::vector<std::string>{"git restore --worktree -- a.txt gone.txt", "git clean -f -- b.txt"}));
  EXPECT_EQ(read_file(dir / "a.txt"), "staged\n");
  EXPECT_EQ(read_file(dir / "gone.txt"), "g\n");
  EXPECT_FALSE(fs::exists(dir / "b.txt"));
  // The first column is the index against HEAD, the second the folder against the index. The blank
  // second column shows that only staged changes are left, the deletion of b.txt among them.
  EXPECT_EQ(git({"status", "--porcelain"}), "M  a.txt\nD  b.txt");

  write_file(dir / "a.txt", "again\n");
  auto one = ok("discard_unstaged", args(std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(one.message.rfind("Discarded the unstaged changes to a.txt; what is staged stays. ", 0), 0u);
}

TEST_F(Discard, AMergeInProgressIsRefusedAndKeepsNothing) {
  git({"checkout", "-q", "-b", "topic"});
  write_file(dir / "a.txt", "theirs\n");
  git({"commit", "-q", "-am", "t"});
  git({"checkout", "-q", "main"});
  write_file(dir / "a.txt", "ours\n");
  git({"commit", "-q", "-am", "o"});
  EXPECT_NE(support::git(dir, {"merge", "topic"}).status, 0);
  write_file(dir / "b.txt", "changed\n");
  for (const char* command : {"discard_changes", "discard_unstaged"}) {
    // create_commit can finish a merge, but both discards refuse it. The refusal comes before the
    // keeping, so no reference is left behind either.
    EXPECT_EQ(err(command, args()), "another operation (merge, rebase, \u2026) is in progress");
    EXPECT_EQ(kept_ref(), "");
  }
  EXPECT_EQ(read_file(dir / "b.txt"), "changed\n");
}

TEST_F(Discard, AConflictedIndexOutsideAMergeIsKeptBeforeTheDiscard) {
  write_file(dir / "a.txt", "stashed\n");
  git({"stash", "-q"});
  write_file(dir / "a.txt", "committed\n");
  git({"commit", "-q", "-am", "other"});
  // A conflicting stash apply leaves unmerged index entries but no MERGE_HEAD, so the discard
  // isn't refused as it is during a merge.
  EXPECT_NE(support::git(dir, {"stash", "apply"}).status, 0);
  auto work = read_file(dir / "a.txt");
  auto done = ok("discard_changes", args());
  EXPECT_EQ(read_file(dir / "a.txt"), "committed\n");
  // Lists unmerged entries; none may remain, or the path would still count as conflicted.
  EXPECT_EQ(git({"ls-files", "-u"}), "");
  auto ref = kept_ref();
  ASSERT_NE(ref, "");
  ok("restore_kept", {{"path", dir.string()}, {"refname", ref}});
  // The file comes back as it stood after the failed apply, conflict markers included.
  EXPECT_EQ(read_file(dir / "a.txt"), work);
}

}  // namespace
