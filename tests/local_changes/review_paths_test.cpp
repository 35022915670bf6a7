// Discards whose paths lie below a link: nothing outside the working folder is
// ever deleted or written through it.
#include <functional>

#include "local_changes/fixture.hpp"

namespace {

using local::Local;
using support::read_file;
using support::write_file;
namespace fs = std::filesystem;

class ThroughLinks : public Local {
 protected:
  fs::path outside = t.path() / "outside";
  void SetUp() override { write_file(outside / "f", "not yours\n"); }
  // d/f committed or staged, then d replaced by a link to a folder outside
  // the repository that holds an f of its own.
  void link_d() {
    fs::remove_all(dir / "d");
    fs::create_directory_symlink(outside, dir / "d");
  }
};

TEST_F(ThroughLinks, ADiscardBelowALinkLeavesTheFileOutsideAlone) {
  struct Case {
    const char* command;
    bool committed;  // d/f in HEAD, else only staged
  };
  for (const Case& c : {Case{"discard_changes", false}, Case{"discard_changes", true}, Case{"discard_unstaged", false},
                        Case{"discard_unstaged", true}}) {
    SCOPED_TRACE(std::string(c.command) + (c.committed ? " committed" : " staged"));
    fs::remove_all(dir);
    write_file(outside / "f", "not yours\n");
    support::init_repo(dir, {{"a.txt", "a\n"}});
    write_file(dir / "d/f", "in the repository\n");
    git({"add", "d/f"});
    if (c.committed) git({"commit", "-q", "-m", "d"});
    link_d();
    auto index = index_bytes();
    EXPECT_EQ(err(c.command, {{"path", dir.string()}, {"paths", std::vector<std::string>{"d/f"}}}),
              "not a path inside the repository: d/f");
    EXPECT_EQ(read_file(outside / "f"), "not yours\n");
    EXPECT_EQ(index_bytes(), index);
    EXPECT_EQ(refs(), "");
  }
}

TEST_F(ThroughLinks, DiscardingEverythingRemovesTheLinkBeforeRestoringBelowIt) {
  support::init_repo(dir, {{"a.txt", "a\n"}, {"d/f", "committed\n"}});
  link_d();
  auto done = ok("discard_changes", {{"path", dir.string()}});
  ASSERT_EQ(done.commands.size(), 2u);  // the kept work, then HEAD's folder d back in place of the link
  EXPECT_EQ(done.commands[1], "git restore --source=HEAD --staged --worktree -- d d/f");
  EXPECT_EQ(read_file(outside / "f"), "not yours\n");
  EXPECT_FALSE(fs::is_symlink(dir / "d"));
  EXPECT_EQ(read_file(dir / "d/f"), "committed\n");
  EXPECT_EQ(git({"status", "--porcelain"}), "");
}

}  // namespace

namespace {

TEST_F(ThroughLinks, DiscardingAllUnstagedRemovesTheNewLinkBeforeRestoringBelowIt) {
  support::init_repo(dir, {{"a.txt", "a\n"}, {"d/f", "committed\n"}});
  link_d();
  auto done = ok("discard_unstaged", {{"path", dir.string()}});
  ASSERT_EQ(done.commands.size(), 3u);
  EXPECT_EQ(done.commands[1], "git restore --worktree -- d/f");
  EXPECT_EQ(done.commands[2], "git clean -f -- d");
  EXPECT_EQ(read_file(outside / "f"), "not yours\n");
  EXPECT_FALSE(fs::is_symlink(dir / "d"));
  EXPECT_EQ(read_file(dir / "d/f"), "committed\n");
  EXPECT_EQ(git({"status", "--porcelain"}), "");
}

}  // namespace

namespace {

// Kept work with a file d/f, put back after a commit made d a link to a
// folder outside: the restore refuses instead of writing through the link.
TEST_F(ThroughLinks, RestoringKeptWorkNeverWritesThroughALinkedFolder) {
  support::init_repo(dir, {{"a.txt", "a\n"}});
  write_file(dir / "d/f", "kept\n");
  ok("discard_changes", {{"path", dir.string()}});
  auto ref = refs("refs/tavrin/wip/");
  ASSERT_FALSE(ref.empty());
  fs::remove_all(dir / "d");  // the discard leaves the empty folder
  fs::create_directory_symlink(outside, dir / "d");
  git({"add", "d"});
  git({"commit", "-q", "-m", "d is a link"});
  EXPECT_EQ(err("restore_kept", {{"path", dir.string()}, {"refname", ref}}),
            "the kept work doesn't fit what is checked out now (not a path inside the repository: d/f). Nothing was "
            "changed; it is still kept.");
  EXPECT_EQ(read_file(outside / "f"), "not yours\n");
  EXPECT_EQ(git({"status", "--porcelain"}), "");
}

}  // namespace

namespace {

// A stash with d/f applied after a commit made d a link to a folder outside.
TEST_F(ThroughLinks, ApplyingAStashNeverWritesThroughALinkedFolder) {
  support::init_repo(dir, {{"a.txt", "a\n"}});
  write_file(dir / "d/f", "stashed\n");
  git({"add", "d/f"});
  git({"stash", "-q"});
  fs::remove_all(dir / "d");
  fs::create_directory_symlink(outside, dir / "d");
  git({"add", "d"});
  git({"commit", "-q", "-m", "d is a link"});
  call("stash_apply", {{"path", dir.string()}, {"index", 0}, {"pop", false}});
  EXPECT_EQ(read_file(outside / "f"), "not yours\n");
}

}  // namespace

namespace {

// Untracked files stashed away: a link to a folder outside goes as a link,
// and what it points at stays.
TEST_F(ThroughLinks, StashingUntrackedFilesRemovesALinkNotWhatItPointsAt) {
  support::init_repo(dir, {{"a.txt", "a\n"}});
  fs::create_directory_symlink(outside, dir / "d");
  auto done = ok(
      "stash_save",
      {{"path", dir.string()}, {"message", ""}, {"includeUntracked", true}, {"authorName", ""}, {"authorEmail", ""}});
  EXPECT_EQ(done.message, "Stashed 1 file as stash@{0}.");
  EXPECT_FALSE(fs::is_symlink(dir / "d"));
  EXPECT_EQ(read_file(outside / "f"), "not yours\n");
  ok("stash_apply", {{"path", dir.string()}, {"index", 0}, {"pop", true}});
  EXPECT_TRUE(fs::is_symlink(dir / "d"));
  EXPECT_EQ(read_file(outside / "f"), "not yours\n");
}

}  // namespace

namespace {

// A tracked file replaced by a link to a file outside: both discards put the
// file back in place of the link and leave the link's target alone.
TEST_F(ThroughLinks, ALinkInPlaceOfATrackedFileIsReplacedNotWrittenThrough) {
  for (const char* command : {"discard_changes", "discard_unstaged"}) {
    SCOPED_TRACE(command);
    fs::remove_all(dir);
    support::init_repo(dir, {{"a.txt", "a\n"}});
    fs::remove(dir / "a.txt");
    fs::create_symlink(outside / "f", dir / "a.txt");
    ok(command, {{"path", dir.string()}, {"paths", std::vector<std::string>{"a.txt"}}});
    EXPECT_EQ(read_file(outside / "f"), "not yours\n");
    EXPECT_FALSE(fs::is_symlink(dir / "a.txt"));
    EXPECT_EQ(read_file(dir / "a.txt"), "a\n");
  }
}

}  // namespace

namespace {

TEST_F(ThroughLinks, AHardResetReplacesLinksWhereTheTargetHasFilesOrFolders) {
  struct Case {
    const char* what;
    std::function<void()> arrange;  // leaves a link at a.txt, or at d where the target has d/f
    fs::path made;                  // what the target's file is at
    const char* content;
  };
  std::string target;
  const std::vector<Case> cases = {
      {"a link typechanged in place of a tracked file",
       [&] {
         target = git({"rev-parse", "HEAD"});
         fs::remove(dir / "a.txt");
         fs::create_symlink(outside / "f", dir / "a.txt");
       },
       "a.txt", "a\n"},
      {"a committed link where the target has a file",
       [&] {
         target = git({"rev-parse", "HEAD"});
         fs::remove(dir / "a.txt");
         fs::create_symlink(outside / "f", dir / "a.txt");
         git({"commit", "-q", "-am", "a.txt is a link"});
       },
       "a.txt", "a\n"},
      {"an untracked link where the target has a folder",
       [&] {
         write_file(dir / "d/f", "target\n");
         git({"add", "d/f"});
         git({"commit", "-q", "-m", "d"});
         target = git({"rev-parse", "HEAD"});
         git({"rm", "-q", "-r", "d"});
         git({"commit", "-q", "-m", "no d"});
         fs::create_directory_symlink(outside, dir / "d");
       },
       "d/f", "target\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    write_file(outside / "f", "not yours\n");
    support::init_repo(dir, {{"a.txt", "a\n"}});
    c.arrange();
    ok("reset", {{"path", dir.string()}, {"id", target}, {"mode", "hard"}});
    EXPECT_EQ(read_file(outside / "f"), "not yours\n");
    EXPECT_FALSE(fs::is_symlink(dir / c.made.begin()->string()));
    EXPECT_EQ(read_file(dir / c.made), c.content);
    EXPECT_EQ(git({"status", "--porcelain"}), "");
  }
}

}  // namespace

namespace {

// The other side turned a.txt into a link to a file outside and b.txt
// conflicts; aborting puts the file back without writing into the link's target.
TEST_F(ThroughLinks, AbortingAMergeReplacesALinkTheMergeBrought) {
  support::init_repo(dir, {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
  git({"switch", "-q", "-c", "other"});
  fs::remove(dir / "a.txt");
  fs::create_symlink(outside / "f", dir / "a.txt");
  write_file(dir / "b.txt", "theirs\n");
  git({"commit", "-q", "-am", "a link and b"});
  git({"switch", "-q", "main"});
  write_file(dir / "b.txt", "ours\n");
  git({"commit", "-q", "-am", "b"});
  ok("merge_into", {{"path", dir.string()},
                    {"source", "other"},
                    {"authorName", "A"},
                    {"authorEmail", "a@x"},
                    {"startConflicts", true}});
  ASSERT_TRUE(fs::is_symlink(dir / "a.txt"));
  ok("abort_merge", {{"path", dir.string()}});
  EXPECT_EQ(read_file(outside / "f"), "not yours\n");
  EXPECT_FALSE(fs::is_symlink(dir / "a.txt"));
  EXPECT_EQ(read_file(dir / "a.txt"), "a\n");
  EXPECT_EQ(git({"status", "--porcelain"}), "");
}

// Putting the checked-out branch back at a kept commit whose a.txt is a file,
// while HEAD has a.txt as a link to a file outside.
TEST_F(ThroughLinks, RestoringTheCheckedOutBranchReplacesALinkWhereTheKeptCommitHasAFile) {
  support::init_repo(dir, {{"a.txt", "a\n"}});
  auto first = git({"rev-parse", "HEAD"});
  fs::remove(dir / "a.txt");
  fs::create_symlink(outside / "f", dir / "a.txt");
  git({"commit", "-q", "-am", "a link"});
  git({"update-ref", "refs/tavrin/backup/main/1000", first});
  ok("restore_kept", {{"path", dir.string()}, {"refname", "refs/tavrin/backup/main/1000"}});
  EXPECT_EQ(read_file(outside / "f"), "not yours\n");
  EXPECT_FALSE(fs::is_symlink(dir / "a.txt"));
  EXPECT_EQ(read_file(dir / "a.txt"), "a\n");
  EXPECT_EQ(git({"rev-parse", "HEAD"}), first);
}

}  // namespace

namespace {

// A stash that turned a.txt into a link to a file outside, applied where
// b.txt conflicts: the roll-back puts a.txt back without writing through it.
TEST_F(ThroughLinks, AStashApplyRolledBackReplacesALinkTheStashBrought) {
  support::init_repo(dir, {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
  fs::remove(dir / "a.txt");
  fs::create_symlink(outside / "f", dir / "a.txt");
  write_file(dir / "b.txt", "stashed\n");
  git({"stash", "-q"});
  write_file(dir / "b.txt", "committed\n");
  git({"commit", "-q", "-am", "b"});
  auto e = err("stash_apply", {{"path", dir.string()}, {"index", 0}, {"pop", false}});
  EXPECT_TRUE(e.starts_with("stash@{0} can't be applied here: ")) << e;
  EXPECT_EQ(read_file(outside / "f"), "not yours\n");
  EXPECT_FALSE(fs::is_symlink(dir / "a.txt"));
  EXPECT_EQ(read_file(dir / "a.txt"), "a\n");
  EXPECT_EQ(git({"status", "--porcelain"}), "");
}

}  // namespace
