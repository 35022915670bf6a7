/*
 * Checks the list of all submodules below a repository: their order, the commit recorded by the
 * parent against the one checked out, and the state and counts drawn from the two. Most tests
 * start from three nested repositories, change one checkout with git, and list again from the top.
 * Expected ids are read back with git, so no hash is written down. The last tests separate what
 * gives an empty list from what gives an error, and run the same listing through the command.
 */
#include <gtest/gtest.h>

#include "submodules/fixture.hpp"
#include "git/views/submodules.hpp"

namespace {

using fx::Nested;
using support::git_ok;

// Returns a pointer into the list, so the list must outlive it; null means that no entry has this
// joined path.
const git::SubmoduleInfo* find(const std::vector<git::SubmoduleInfo>& list, const std::string& path) {
  for (const auto& s : list)
    if (s.path == path) return &s;
  return nullptr;
}

TEST(ListSubmodules, NestedSubmodulesFollowTheirParentWithDepthAndJoinedPath) {
  Nested n;
  support::init_repo(n.tmp / "other", {{"o.txt", "o\n"}});
  // A second submodule directly under top shows the order: the leaf at depth 2 must come between
  // its parent and this later entry at depth 1.
  fx::gitf(n.top, {"submodule", "add", "-q", (n.tmp / "other").string(), "z-other"});
  git_ok(n.top, {"commit", "-q", "-m", "add other"});

  auto list = git::list_submodules(n.top.string());
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].path, "libs/mid");
  EXPECT_EQ((*list)[0].depth, 1u);
  EXPECT_EQ((*list)[1].path, "libs/mid/leaf");
  EXPECT_EQ((*list)[1].depth, 2u);
  EXPECT_EQ((*list)[2].path, "z-other");
  EXPECT_EQ((*list)[2].depth, 1u);

  const auto& mid = (*list)[0];
  EXPECT_EQ(mid.name, "libs/mid");
  EXPECT_EQ(mid.url, n.mid.string());
  EXPECT_EQ(mid.state, "in_sync");
  EXPECT_EQ(mid.recorded, fx::head(n.mid_wt()));
  EXPECT_EQ(mid.checked_out, fx::head(n.mid_wt()));
  const auto& leaf = (*list)[1];
  // Only the path is joined with the parent's. The name stays as mid's own configuration has it.
  EXPECT_EQ(leaf.name, "leaf");
  EXPECT_EQ(leaf.state, "in_sync");
  // Nothing was committed to the source repository after it was cloned, so its HEAD is still the
  // commit that mid records.
  EXPECT_EQ(leaf.recorded, fx::head(n.leaf));

  // The JSON form, every key in its place.
  json::Json j = git::to_json(leaf);
  // Both sides are compared as text, so a missing, extra or misplaced key fails as well as a wrong
  // value.
  EXPECT_EQ(json::compact(j), json::compact(json::Json{{"path", "libs/mid/leaf"},
                                                       {"name", "leaf"},
                                                       {"url", n.leaf.string()},
                                                       {"depth", 2},
                                                       {"recorded", fx::head(n.leaf)},
                                                       {"checked_out", fx::head(n.leaf)},
                                                       {"state", "in_sync"},
                                                       {"ahead", 0},
                                                       {"behind", 0}}));
}

TEST(ListSubmodules, NotSetUpHasNoHeadNoCountsAndNoNestedEntries) {
  Nested n;
  auto clone = n.tmp / "clone";
  // Cloned without its submodules. Top's own files name libs/mid, but the leaf is named only
  // inside mid, which is not there, so one entry is expected.
  fx::gitf(n.tmp.path(), {"clone", "-q", n.top.string(), clone.string()});

  auto list = git::list_submodules(clone.string());
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 1u);
  const auto& mid = (*list)[0];
  EXPECT_EQ(mid.path, "libs/mid");
  EXPECT_EQ(mid.state, "not_set_up");
  // The recorded commit comes from top's tree, so it is known even though nothing is checked out.
  EXPECT_EQ(mid.recorded, fx::head(n.mid_wt()));
  EXPECT_EQ(mid.checked_out, std::nullopt);
  EXPECT_EQ(mid.ahead, 0u);
  EXPECT_EQ(mid.behind, 0u);
}

TEST(ListSubmodules, StatesOfOneSubmodule) {
  struct Case {
    const char* what;
    std::function<void(Nested&)> change;
    const char* state;
    // Commits that only the checked-out side has, and commits that only the recorded side has.
    uint64_t ahead, behind;
  };
  const std::vector<Case> cases = {
      {"an untracked file only", [](Nested& n) { support::write_file(n.mid_wt() / "new.txt", "x\n"); }, "changed", 0,
       0},
      {"a modified tracked file", [](Nested& n) { support::write_file(n.mid_wt() / "mid.txt", "edited\n"); }, "changed",
       0, 0},
      {"a staged file",
       [](Nested& n) {
         support::write_file(n.mid_wt() / "staged.txt", "s\n");
         git_ok(n.mid_wt(), {"add", "staged.txt"});
       },
       "changed", 0, 0},
      {"three commits ahead",
       [](Nested& n) {
         // The content differs each time (0, 1, 2), so every round has something to commit and the
         // count reaches 3.
         for (int i = 0; i < 3; ++i) fx::commit_file(n.mid_wt(), "a.txt", std::to_string(i), "ahead");
       },
       "moved", 3, 0},
      {"moved and with an untracked file",
       [](Nested& n) {
         // Moved and changed at once: the state reports "changed", while the count still shows the
         // one commit ahead.
         fx::commit_file(n.mid_wt(), "a.txt", "1", "ahead");
         support::write_file(n.mid_wt() / "new.txt", "x\n");
       },
       "changed", 1, 0},
      {"on an unrelated commit",
       [](Nested& n) {
         // An orphan branch shares no history with the recorded commit. Its two new commits count
         // as ahead, and the two that mid already had, the first one and "add leaf", count as
         // behind.
         git_ok(n.mid_wt(), {"checkout", "-q", "--orphan", "other"});
         git_ok(n.mid_wt(), {"rm", "-rfq", "."});
         // Removes what the previous step left behind, nested repositories included, which git
         // clean deletes only with a doubled -f. Leftover untracked files would turn the state
         // into "changed".
         git_ok(n.mid_wt(), {"clean", "-ffdxq"});
         fx::commit_file(n.mid_wt(), "u.txt", "u\n", "unrelated");
         fx::commit_file(n.mid_wt(), "u.txt", "v\n", "unrelated 2");
       },
       "moved", 2, 2},
      {"one commit behind",
       [](Nested& n) {
         fx::commit_file(n.mid_wt(), "a.txt", "1", "recorded next");
         // Top must record the new commit before mid steps back. Then the recorded side has one
         // commit that the checkout lacks, giving 0 ahead and 1 behind.
         git_ok(n.top, {"commit", "-qam", "record mid"});
         git_ok(n.mid_wt(), {"checkout", "-q", "--detach", "HEAD~1"});
       },
       "moved", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, because the changes are made in the repositories themselves and
    // would add up.
    Nested n;
    c.change(n);
    auto list = git::list_submodules(n.top.string());
    ASSERT_TRUE(list) << list.error();
    const auto* mid = find(*list, "libs/mid");
    ASSERT_NE(mid, nullptr);
    EXPECT_EQ(mid->state, c.state);
    EXPECT_EQ(mid->ahead, c.ahead);
    EXPECT_EQ(mid->behind, c.behind);
    EXPECT_EQ(mid->checked_out, fx::head(n.mid_wt()));
  }
}

TEST(ListSubmodules, AddedButNotCommittedHasNoRecordedCommitAndIsMoved) {
  support::TempDir tmp;
  support::init_repo(tmp / "lib");
  support::init_repo(tmp / "top");
  // The add stages the submodule but does not commit it, so HEAD's tree has no entry to take a
  // recorded commit from. With nothing to compare against, both counts stay 0.
  fx::gitf(tmp / "top", {"submodule", "add", "-q", (tmp / "lib").string(), "lib"});

  auto list = git::list_submodules((tmp / "top").string());
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].recorded, std::nullopt);
  EXPECT_EQ((*list)[0].checked_out, fx::head(tmp / "lib"));
  EXPECT_EQ((*list)[0].state, "moved");
  EXPECT_EQ((*list)[0].ahead, 0u);
  EXPECT_EQ((*list)[0].behind, 0u);
}

TEST(ListSubmodules, NestedMoveIsReportedOnTheNestedEntry) {
  Nested n;
  // Commits inside the leaf that is checked out under mid, without mid recording it, so the leaf's
  // own entry must show the move.
  fx::commit_file(n.leaf_wt(), "l2.txt", "2\n", "leaf ahead");
  auto list = git::list_submodules(n.top.string());
  ASSERT_TRUE(list) << list.error();
  const auto* leaf = find(*list, "libs/mid/leaf");
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->state, "moved");
  EXPECT_EQ(leaf->ahead, 1u);
}

TEST(ListSubmodules, EmptyWhenThereAreNoneOrTheirConfigurationIsUnreadable) {
  support::TempDir tmp;
  support::init_repo(tmp / "plain");
  auto none = git::list_submodules((tmp / "plain").string());
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());

  Nested n;
  // The section header is never closed, so the file cannot be parsed. The listing still succeeds
  // and has no entries, although mid remains checked out.
  support::write_file(n.top / ".gitmodules", "[submodule \"libs/mid\"\n\tpath = libs/mid\n[[[broken\n");
  auto broken = git::list_submodules(n.top.string());
  ASSERT_TRUE(broken) << broken.error();
  EXPECT_TRUE(broken->empty());
}

TEST(ListSubmodules, FailsOnlyWhenTheTopRepositoryCannotBeOpened) {
  support::TempDir tmp;
  auto r = git::list_submodules((tmp / "missing").string());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("could not open \"" + (tmp / "missing").string() + "\": ")) << r.error();
  // An empty path gets a message of its own instead of the "could not open" text.
  auto empty = git::list_submodules("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "path must not be empty");
}

TEST(ListSubmodules, CommandAnswersTheList) {
  Nested n;
  auto a = fx::call("list_submodules", {{"path", n.top.string()}});
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(a->is_array());
  ASSERT_EQ(a->size(), 2u);
  EXPECT_EQ((*a)[1]["path"], "libs/mid/leaf");
  EXPECT_EQ((*a)[1]["depth"], 2);

  // Without the required key the command fails with an error naming both the argument and the
  // command.
  auto missing = fx::call("list_submodules", json::Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `path` for command `list_submodules`: command list_submodules missing required key path");
}

}  // namespace
