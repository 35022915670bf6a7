// A tree whose index makes exactly HEAD's tree is counted from the working
// tree alone, by one status list or by the stat check. Whether the index makes HEAD's tree is checked against
// git's own comparison, and every count against one whole status list.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "git/core/repo.hpp"
#include "git/core/status_list.hpp"
#include "git/status/status.hpp"
#include "git/status/status_count.hpp"
#include "status/fixture.hpp"
#include "support/support.hpp"

namespace fs = std::filesystem;
using support::git_ok;

namespace {

// Names whose order differs between full paths, folders and case.
void make_tree(const fs::path& d) {
  // Byte order puts "-", ".", "/" and "0" next to each other in that order, so full paths sort
  // a-b, a.b, a/c, a0. The folder a has to sort as if it were "a/", between a.b and a0; compared
  // as plain "a" it would come first. B.txt sorts before every "a" name by bytes, but after them
  // when case is ignored.
  support::init_repo(d, {{"a.b", "1\n"},
                         {"a/c", "2\n"},
                         {"a-b", "3\n"},
                         {"a0", "4\n"},
                         {"a/deep/er/x", "5\n"},
                         {"B.txt", "6\n"},
                         {"b/lower", "7\n"},
                         {"tool", "8\n"},
                         {".gitignore", "*.o\n"}});
  fs::create_symlink("a.b", d / "link");
  // The execute bit must be set before the add, so that the index and then HEAD record tool as
  // executable. With the link, the tree then holds three kinds of file mode.
  fs::permissions(d / "tool", fs::perms::owner_exec, fs::perm_options::add);
  git_ok(d, {"add", "link", "tool"});
  git_ok(d, {"commit", "-q", "-m", "link and tool"});
}

// Exit status 0 means no difference. The call goes through support::git because a non-zero status
// is an answer here and not a failed test step.
bool git_sees_nothing_staged(const fs::path& d) {
  return support::git(d, {"diff-index", "--cached", "--quiet", "HEAD", "--"}).status == 0;
}

struct Case {
  const char* what;
  std::function<void(const fs::path&)> make;
  // Speaks of the index alone: it stays true when the working tree differs, as long as nothing is
  // staged.
  bool matches;  // the index makes HEAD's tree
};

TEST(UnstagedCount, TheIndexMakesHeadsTreeExactlyWhenGitSeesNothingStaged) {
  const Case cases[] = {
      {"clean", [](const fs::path&) {}, true},
      {"changed in the working tree only",
       [](const fs::path& d) {
         support::write_file(d / "a/c", "changed\n");
         support::write_file(d / "new.txt", "new\n");
         support::write_file(d / "junk.o", "ignored\n");
         fs::remove(d / "a0");
       },
       true},
      {"an untracked folder of three files",
       [](const fs::path& d) {
         for (const char* f : {"u/1", "u/2", "u/v/3"}) support::write_file(d / f, "u\n");
       },
       true},
      {"staged and reverted in the index",
       [](const fs::path& d) {
         support::write_file(d / "a/deep/er/x", "staged\n");
         git_ok(d, {"add", "a/deep/er/x"});
         // The reset puts HEAD's blob back in the index but leaves "staged" in the file, so the
         // index matches while there is still a change to count.
         git_ok(d, {"reset", "-q", "--", "a/deep/er/x"});
       },
       true},
      {"a staged change",
       [](const fs::path& d) {
         support::write_file(d / "a/deep/er/x", "staged\n");
         git_ok(d, {"add", "a/deep/er/x"});
       },
       false},
      {"staged, then changed back in the working tree",
       [](const fs::path& d) {
         support::write_file(d / "a-b", "staged\n");
         git_ok(d, {"add", "a-b"});
         // The file again holds what HEAD has, while the index keeps the other blob. Comparing
         // only the working tree with HEAD would miss this change.
         support::write_file(d / "a-b", "3\n");
       },
       false},
      {"a staged mode change",
       [](const fs::path& d) {
         // Only the mode differs and the blob id stays the same, so comparing ids alone would
         // wrongly report a match.
         git_ok(d, {"update-index", "--chmod=+x", "a0"});
       },
       false},
      {"a file removed from the index only",
       [](const fs::path& d) {
         git_ok(d, {"rm", "-q", "--cached", "B.txt"});
       },
       false},
      {"a new file staged and then deleted",
       [](const fs::path& d) {
         support::write_file(d / "a/added", "x\n");
         git_ok(d, {"add", "a/added"});
         // Now the index names a path that neither HEAD nor the disk has.
         fs::remove(d / "a/added");
       },
       false},
      {"a file only intended to be added",
       [](const fs::path& d) {
         support::write_file(d / "later", "x\n");
         git_ok(d, {"add", "-N", "later"});
       },
       false},
      {"a conflict", [](const fs::path& d) { status_fx::conflict_on(d, "a.b"); }, false},
      {"an index sorted without regard to case",
       [](const fs::path& d) {
         git_ok(d, {"config", "core.ignorecase", "true"});
         support::write_file(d / "b/lower", "changed\n");
         // Refills the index from HEAD under the new setting. The edit to b/lower stays in the
         // working tree, so the match must hold and the change must still be counted.
         git_ok(d, {"read-tree", "HEAD"});
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    support::TempDir t;
    const fs::path d = t / "repo";
    make_tree(d);
    c.make(d);
    const bool conflicted = !support::git_ok(d, {"ls-files", "-u"}).empty();
    // Prints something only in the intent-to-add case. That case and the conflict skip the
    // comparison with git, and are held only to the value in the table.
    const bool intended = !support::git_ok(d, {"ls-files", "--", "later"}).empty();
    if (!conflicted && !intended) {
      EXPECT_EQ(git_sees_nothing_staged(d), c.matches) << "the case is as named";
    }

    auto opened = git::open_repo(d.string());
    ASSERT_TRUE(opened) << opened.error();
    // Starts as the opposite of what is expected, so the check below proves that the call wrote
    // it, even when the index does not match.
    bool gitlinks = true;
    EXPECT_EQ(git::counting::index_matches_head(opened->get(), gitlinks), c.matches);
    EXPECT_FALSE(gitlinks);

    // The expected count comes from a handle of its own, so it shares no loaded state with the
    // handle under test.
    auto whole = git::open_repo(d.string());
    ASSERT_TRUE(whole);
    auto want = git::count_uncommitted(whole->get());
    ASSERT_TRUE(want) << want.error();
    auto got = git::changed_count(opened->get(), d.string());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, *want);
    auto stat_handle = git::open_repo(d.string());
    ASSERT_TRUE(stat_handle);
    // The outer optional is empty when the stat check gives no answer, which is accepted. Once it
    // answers, it must succeed and agree with the full count.
    if (auto by_stat = git::changed_count_by_stat(stat_handle->get(), 2)) {
      ASSERT_TRUE(*by_stat) << by_stat->error();
      EXPECT_EQ(**by_stat, *want) << "the stat check";
    }
    auto status = git::repo_status(d.string());
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->changed_files, *want);
  }
}

TEST(UnstagedCount, ASubmoduleEntryStillHasTheSubmodulesListed) {
  support::TempDir t;
  const fs::path sub = t / "sub";
  support::init_repo(sub);
  const fs::path d = t / "repo";
  make_tree(d);
  // A gitlink without .gitmodules: only the index and HEAD's tree name it.
  git_ok(d, {"update-index", "--add", "--cacheinfo", "160000," + support::rev(sub, "HEAD") + ",lib"});
  // Committing puts the gitlink in HEAD's tree too, so the index matches again and the entry
  // itself is all that sets the flag.
  git_ok(d, {"commit", "-q", "-m", "gitlink"});

  auto opened = git::open_repo(d.string());
  ASSERT_TRUE(opened);
  bool gitlinks = false;
  EXPECT_TRUE(git::counting::index_matches_head(opened->get(), gitlinks));
  EXPECT_TRUE(gitlinks);
  bool hinted = false;
  // The callback must run although the index matches HEAD, since the working tree of a gitlink can
  // have changes of its own.
  auto n = git::counting::count_changes(opened->get(), d.string(), 0, [&] { hinted = true; });
  ASSERT_TRUE(n) << n.error();
  EXPECT_TRUE(hinted) << "the caller lists the submodules";
  auto whole = git::open_repo(d.string());
  ASSERT_TRUE(whole);
  auto want = git::count_uncommitted(whole->get());
  ASSERT_TRUE(want);
  EXPECT_EQ(*n, *want);

  // Without one, a clean small tree says nothing of submodules.
  support::TempDir plain;
  make_tree(plain / "repo");
  auto other = git::open_repo((plain / "repo").string());
  ASSERT_TRUE(other);
  // The first half left this true, so it has to be cleared before the clean tree is counted.
  hinted = false;
  ASSERT_TRUE(git::counting::count_changes(other->get(), (plain / "repo").string(), 0, [&] { hinted = true; }));
  EXPECT_FALSE(hinted);
}

}  // namespace
