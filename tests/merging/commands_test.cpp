// The merge, pick, revert, reset and undo commands as the page calls them.
#include <gtest/gtest.h>

#include "commands/table/table.hpp"
#include "lib/state/app_state.hpp"
#include "merging/fixture.hpp"

namespace {

namespace fs = std::filesystem;
using mx::porcelain;
using mx::Repo;
using mx::rev;
using support::git_ok;
using support::read_file;
using support::write_file;

// Runs commands by name with their arguments as JSON text, so argument checking is covered as
// well. The state lasts as long as the object, which lets a job marked in one step block later
// calls. ctx points at this object's own state, so a copy would go on using the original's.
struct Calls {
  lib::AppState state;
  commands::Context ctx{&state, nullptr, nullptr};
  std::string operator()(const std::string& name, const json::Json& args) {
    auto r = commands::call(ctx, name, json::compact(args));
    // Success and failure both become one string, so a test can compare either with a single
    // EXPECT_EQ.
    return r ? json::compact(*r) : "error: " + r.error();
  }
};

// Empty when nothing is kept. The result can be used as a ref name only while exactly one ref
// exists; with two it holds both, one on each line.
std::string kept_refs(const fs::path& dir) {
  return git_ok(dir, {"for-each-ref", "--format=%(refname)", "refs/tavrin/"});
}

TEST(MergeCommands, OptionalArgumentsAndTheBusyMark) {
  Repo r;
  Calls call;
  const std::string p = r.path();
  // Without target, startConflicts and noFf: HEAD's branch, both false.
  EXPECT_EQ(call("merge_into", {{"path", p}, {"source", "ahead"}, {"authorName", ""}, {"authorEmail", ""}}),
            R"({"message":"Fast-forwarded main to ahead (1 commit).","commands":["git merge --ff-only ahead"]})");
  // An explicit null acts like a missing key: the target falls back to main, the checked-out
  // branch, so main is merged into itself and no git command is listed.
  EXPECT_EQ(call("merge_into", {{"path", p},
                                {"target", nullptr},
                                {"source", "main"},
                                {"startConflicts", nullptr},
                                {"noFf", nullptr},
                                {"authorName", ""},
                                {"authorEmail", ""}}),
            R"({"message":"Already up to date: main has everything in main.","commands":[]})");
  // The author fields may be empty strings, as above, but the keys themselves must be present.
  EXPECT_EQ(call("merge_into", {{"path", p}, {"source", "main"}, {"authorName", ""}}),
            "error: invalid args `authorEmail` for command `merge_into`: command merge_into missing required key "
            "authorEmail");

  // Marks the repository as busy by hand, with no real job running, so the refusals below don't
  // depend on timing.
  ASSERT_TRUE(call.state.jobs.try_start(p).has_value());
  const std::string busy = "error: a job is already running for " + p;
  EXPECT_EQ(call("cherry_pick", {{"path", p}, {"id", r.base}, {"authorName", "Ann"}, {"authorEmail", "a@b"}}), busy);
  EXPECT_EQ(call("reset", {{"path", p}, {"id", r.base}, {"mode", "hard"}}), busy);
  EXPECT_EQ(call("undo_commit", {{"path", p}}), busy);
  // No merge is in progress here either, yet the answer is the busy one: the mark is checked
  // first. Once finish() clears it, the same call gives the other error.
  EXPECT_EQ(call("abort_merge", {{"path", p}}), busy);
  call.state.jobs.finish(p);
  EXPECT_EQ(call("abort_merge", {{"path", p}}), "error: no merge is in progress");
  // main is still where the fast-forward put it, so none of the refused commands moved it.
  EXPECT_EQ(rev(r.dir, "main"), rev(r.dir, "ahead"));
}

TEST(MergeCommands, HardResetKeepsTheWorkFirstAndItCanBeRestored) {
  Repo r;
  Calls call;
  const std::string p = r.path();
  write_file(r.dir / "a.txt", "dirty\n");

  // Only the exact lower-case word keeps anything.
  EXPECT_EQ(call("reset", {{"path", p}, {"id", r.base}, {"mode", "Hard"}}), "error: not a reset mode: Hard");
  // The refused mode must leave no ref behind, or the single-ref reading of kept_refs further down
  // would break.
  EXPECT_EQ(kept_refs(r.dir), "");

  const std::string answer = call("reset", {{"path", p}, {"id", r.base}, {"mode", "hard"}});
  const std::string ref = kept_refs(r.dir);
  ASSERT_TRUE(ref.starts_with("refs/tavrin/wip/")) << ref;
  // The update-ref line comes before the reset in the answer, as the work has to be held by a ref
  // before the reset discards it. The message shortens ids to 7 digits, the reset command to 12.
  const std::string line = "git update-ref " + ref + " " + rev(r.dir, ref);
  EXPECT_EQ(answer, json::compact(json::Json(equiv::Done{"Reset main to " + r.base.substr(0, 7) +
                                                             " (hard). The uncommitted work is kept as " + ref + ".",
                                                         {line, "git reset --hard " + r.base.substr(0, 12)}})));
  EXPECT_EQ(rev(r.dir, "main"), r.base);
  EXPECT_EQ(read_file(r.dir / "a.txt"), "a\n");
  // The file is back to "a\n" while the kept commit holds the edit; git_ok drops the final line
  // feed, hence "dirty" without one.
  EXPECT_EQ(git_ok(r.dir, {"show", ref + ":a.txt"}), "dirty");

  // Clean now: nothing is kept and no sentence is added.
  EXPECT_EQ(call("reset", {{"path", p}, {"id", r.m1}, {"mode", "hard"}}),
            json::compact(json::Json(equiv::Done{"Reset main to " + r.m1.substr(0, 7) + " (hard).",
                                                 {"git reset --hard " + r.m1.substr(0, 12)}})));
  // Equality with the earlier name shows that no second ref was added.
  EXPECT_EQ(kept_refs(r.dir), ref);

  // A failed reset leaves the kept work in place.
  write_file(r.dir / "b.txt", "also dirty\n");
  EXPECT_EQ(call("reset", {{"path", p}, {"id", "0000000"}, {"mode", "hard"}}), "error: no such commit");
  EXPECT_EQ(read_file(r.dir / "b.txt"), "also dirty\n");
  // Prints one x for each ref, so two lines mean two kept refs: the first, and the one made before
  // the unknown id was refused.
  EXPECT_EQ(git_ok(r.dir, {"for-each-ref", "--count=9", "--format=x", "refs/tavrin/wip/"}), "x\nx");
  // Clears the edit that the failed reset left in b.txt, so the restore starts from a clean tree.
  git_ok(r.dir, {"checkout", "--", "b.txt"});

  // The kept work comes back.
  auto restored = call("restore_kept", {{"path", p}, {"refname", ref}});
  EXPECT_FALSE(restored.starts_with("error")) << restored;
  EXPECT_EQ(read_file(r.dir / "a.txt"), "dirty\n");
}

TEST(MergeCommands, PickRevertAndUndoAnswers) {
  Repo r;
  Calls call;
  const std::string p = r.path();
  // feature is base, f1, f2, so feature~1 is f1, the commit that adds x.txt.
  const std::string f1 = rev(r.dir, "feature~1");
  const std::string picked =
      call("cherry_pick", {{"path", p}, {"id", f1}, {"authorName", "Ann"}, {"authorEmail", "a@b"}});
  // The new commit's id can't be known beforehand, so it is read from main after the call and then
  // built into the expected answer. The revert below does the same.
  const std::string made = rev(r.dir, "main");
  EXPECT_EQ(picked, R"({"message":"Cherry-picked )" + f1.substr(0, 7) + R"( \"f1\" onto main as )" + made.substr(0, 7) +
                        R"(.","commands":["git -c user.name=Ann -c user.email=a@b cherry-pick )" + f1.substr(0, 12) +
                        R"("]})");
  const std::string reverted =
      call("revert_commit", {{"path", p}, {"id", made}, {"authorName", "Ann"}, {"authorEmail", "a@b"}});
  const std::string back = rev(r.dir, "main");
  EXPECT_EQ(reverted, R"({"message":"Reverted )" + made.substr(0, 7) + R"( \"f1\" on main as )" + back.substr(0, 7) +
                          R"(.","commands":["git -c user.name=Ann -c user.email=a@b revert --no-edit )" +
                          made.substr(0, 12) + R"("]})");
  // The cancelled commit is the revert, whose own subject contains quotes: Revert "f1". main
  // returns to the picked commit.
  EXPECT_EQ(call("undo_commit", {{"path", p}}),
            R"({"message":"Cancelled )" + back.substr(0, 7) + R"( \"Revert \"f1\"\": main is back at )" +
                made.substr(0, 7) +
                R"(, and its changes are in your files, unstaged.","commands":["git reset --mixed HEAD~1"]})");
  // The mixed reset moves HEAD and the index back to the pick, which has x.txt, but leaves the
  // files alone, where the revert had removed it. The blank first column means nothing is staged;
  // the D in the second is the deletion in the work tree.
  EXPECT_EQ(porcelain(r.dir), " D x.txt");
}

}  // namespace
