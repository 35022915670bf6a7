// Saving, applying, popping and dropping stashes.
#include "git/change/kept.hpp"
#include "local_changes/fixture.hpp"
#include "support/fake_clock.hpp"

namespace {

using local::Local;
using local::tree_of;
using support::read_file;
using support::write_file;
namespace fs = std::filesystem;

// Two files are committed at the start, so that messages can be checked for one file and for
// several. Stashes are made either by the command under test or by git directly, when only
// applying or dropping matters.
class Stash : public Local {
 protected:
  void SetUp() override { support::init_repo(dir, {{"a.txt", "a\n"}, {"b.txt", "b\n"}}); }
  json::Json save(const std::string& message, bool untracked, const std::string& name = "Ann",
                  const std::string& email = "ann@example.com") {
    return {{"path", dir.string()},
            {"message", message},
            {"includeUntracked", untracked},
            {"authorName", name},
            {"authorEmail", email}};
  }
  json::Json apply(size_t index, bool pop) { return {{"path", dir.string()}, {"index", index}, {"pop", pop}}; }
  // Prints the subject of each stash, newest first, so the line number counted from zero is the
  // index in stash@{n}.
  std::string list() { return git({"stash", "list", "--format=%gs"}); }
};

TEST_F(Stash, Saving) {
  write_file(dir / "u.txt", "u\n");
  // Without includeUntracked the reply is the same whether or not an untracked file exists, as the
  // third call shows after u.txt is gone. With it, the short form is used.
  auto none = ok("stash_save", save("x", false));
  EXPECT_EQ(none.message, "Nothing to stash: only untracked files, and they weren't included.");
  EXPECT_TRUE(none.commands.empty());
  EXPECT_EQ(list(), "");
  fs::remove(dir / "u.txt");
  EXPECT_EQ(ok("stash_save", save("x", true)).message, "Nothing to stash.");
  EXPECT_EQ(ok("stash_save", save("x", false)).message,
            "Nothing to stash: only untracked files, and they weren't included.");

  write_file(dir / "a.txt", "a2\n");
  write_file(dir / "b.txt", "b2\n");
  // Blanks around the message are trimmed before it reaches the reply, the command and the stash
  // itself.
  auto two = ok("stash_save", save("  half done ", false));
  EXPECT_EQ(two.message, "Stashed 2 files as stash@{0}: half done.");
  EXPECT_EQ(two.commands,
            std::vector<std::string>{"git -c user.name=Ann -c user.email=ann@example.com stash push -m 'half done'"});
  EXPECT_EQ(list(), "On main: half done");
  EXPECT_EQ(git({"log", "-1", "--format=%an <%ae>", "refs/stash"}), "Ann <ann@example.com>");
  EXPECT_EQ(git({"status", "--porcelain"}), "");

  write_file(dir / "a.txt", "a3\n");
  write_file(dir / "u.txt", "u\n");
  // A blank message counts as none, so -m is left out. The author is taken as a pair: with the
  // email blank, the name Ann is dropped too and both fall back. The count of 2 includes the
  // untracked u.txt.
  auto fallback = ok("stash_save", save("   ", true, "Ann", " "));
  EXPECT_EQ(fallback.message, "Stashed 2 files as stash@{0}.");
  EXPECT_EQ(fallback.commands,
            std::vector<std::string>{"git -c user.name=Tavrin -c user.email=tavrin@localhost stash push -u"});
  EXPECT_EQ(git({"log", "-1", "--format=%an <%ae>", "refs/stash"}), "Tavrin <tavrin@localhost>");
  EXPECT_FALSE(fs::exists(dir / "u.txt"));

  write_file(dir / "a.txt", "a4\n");
  EXPECT_EQ(ok("stash_save", save("", false)).message, "Stashed 1 file as stash@{0}.");
}

TEST_F(Stash, ApplyAndPop) {
  write_file(dir / "a.txt", "older\n");
  git({"stash", "-q", "-m", "older"});
  write_file(dir / "a.txt", "newer\n");
  git({"stash", "-q", "-m", "newer"});

  // Two stashes exist, so the valid indices are 0 and 1, and 2 is the first one out of range.
  EXPECT_EQ(err("stash_apply", apply(2, false)), "no stash@{2}");
  // One untracked file is enough to count as an uncommitted change, even though the stash doesn't
  // touch it.
  write_file(dir / "u.txt", "u\n");
  EXPECT_EQ(err("stash_apply", apply(1, false)),
            "1 file has uncommitted changes: commit, stash or discard them first, so stash@{1} doesn't mix with them. "
            "Nothing was changed.");
  fs::remove(dir / "u.txt");

  auto applied = ok("stash_apply", apply(1, false));
  EXPECT_EQ(applied.message, "Applied stash@{1} (older): its changes are back; it stays in the list.");
  EXPECT_EQ(applied.commands, std::vector<std::string>{"git stash apply 'stash@{1}'"});
  EXPECT_EQ(read_file(dir / "a.txt"), "older\n");
  EXPECT_EQ(list(), "On main: newer\nOn main: older");
  // Puts the committed content back; otherwise the pop below would be refused because of the
  // change just applied.
  git({"checkout", "-q", "--", "a.txt"});

  auto popped = ok("stash_apply", apply(0, true));
  EXPECT_EQ(popped.message, "Popped stash@{0} (newer): its changes are back, and it is gone.");
  EXPECT_EQ(popped.commands, std::vector<std::string>{"git stash pop 'stash@{0}'"});
  EXPECT_EQ(read_file(dir / "a.txt"), "newer\n");
  EXPECT_EQ(list(), "On main: older");
  EXPECT_EQ(refs(), "");
}

// The stash and the later commit change the same line of a.txt. The stash also adds brand-new.txt,
// which doesn't conflict, so an apply given up halfway would leave it behind. Although a pop was
// asked for, the stash stays in the list.
TEST_F(Stash, AConflictingApplyLeavesTheFolderAsItWas) {
  write_file(dir / "a.txt", "stashed\n");
  write_file(dir / "brand-new.txt", "n\n");
  git({"add", "brand-new.txt"});
  git({"stash", "-q", "-m", "clashing"});
  write_file(dir / "a.txt", "committed\n");
  git({"commit", "-q", "-am", "clash"});
  auto before = tree_of(dir);
  auto index_before = staged();
  EXPECT_EQ(err("stash_apply", apply(0, true)),
            "stash@{0} can't be applied here: its changes conflict with what is checked out. Nothing was changed; it "
            "is still there.");
  EXPECT_EQ(tree_of(dir), before);
  EXPECT_EQ(staged(), index_before);
  EXPECT_EQ(git({"status", "--porcelain"}), "");
  EXPECT_EQ(list(), "On main: clashing");
}

TEST_F(Stash, DropsAreKept) {
  for (const char* m : {"zero-old", "one", "two"}) {
    write_file(dir / "a.txt", std::string(m) + "\n");
    git({"stash", "-q", "-m", m});
  }
  // stash@{0} two, stash@{1} one, stash@{2} zero-old
  auto dropped_id = git({"rev-parse", "stash@{0}"});
  auto one = ok("stash_drop", {{"path", dir.string()}, {"index", 0}});
  auto ref = refs("refs/tavrin/backup/stash/");
  EXPECT_EQ(one.message, "Dropped stash@{0} (two). It is kept 30 days as " + ref + ".");
  // The backup ref is written before the stash is dropped, so the commit stays reachable
  // throughout.
  EXPECT_EQ(one.commands,
            (std::vector<std::string>{"git update-ref " + ref + " " + dropped_id, "git stash drop 'stash@{0}'"}));
  EXPECT_EQ(list(), "On main: one\nOn main: zero-old");
  auto rows = git::list_kept(dir.string());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->at(0).kind, "stash");
  EXPECT_EQ(rows->at(0).id, dropped_id);
  EXPECT_EQ(err("stash_drop", {{"path", dir.string()}, {"index", 5}}), "no stash@{5}");

  write_file(dir / "a.txt", "three\n");
  git({"stash", "-q", "-m", "three"});
  // stash@{0} three, stash@{1} one, stash@{2} zero-old
  auto many = [&](std::vector<size_t> indices) { return json::Json{{"path", dir.string()}, {"indices", indices}}; };
  EXPECT_EQ(err("stash_drop_many", many({})), "no stash chosen");
  // Index 0 is valid and comes first, yet nothing is dropped: the list is checked as a whole
  // beforehand.
  EXPECT_EQ(err("stash_drop_many", many({0, 7, 1})), "no stash@{7}");
  EXPECT_EQ(list(), "On main: three\nOn main: one\nOn main: zero-old");
  // The lambda limits the fake calendar's life to this one call, and the fixed time makes the ref
  // names predictable. Index 2 is given twice but dropped once, which leaves two commands for each
  // of two stashes.
  auto done = [&] {
    support::FakeCalendar calendar;
    calendar.set(1'800'000'000'000);
    return ok("stash_drop_many", many({2, 0, 2}));
  }();
  EXPECT_EQ(done.message, "Dropped 2 stashes. Each is kept 30 days under Kept.");
  ASSERT_EQ(done.commands.size(), 4u);
  EXPECT_EQ(done.commands[0].rfind("git update-ref refs/tavrin/backup/stash/1800000000000 ", 0), 0u);
  EXPECT_EQ(done.commands[1], "git stash drop 'stash@{2}'");
  // Both backups fall in the same millisecond, so the second ref gets the suffix -2. Dropping
  // index 2 before index 0 matters: the other way round, zero-old would have moved to index 1.
  EXPECT_EQ(done.commands[2].rfind("git update-ref refs/tavrin/backup/stash/1800000000000-2 ", 0), 0u);
  EXPECT_EQ(done.commands[3], "git stash drop 'stash@{0}'");
  EXPECT_EQ(list(), "On main: one");
}

}  // namespace
