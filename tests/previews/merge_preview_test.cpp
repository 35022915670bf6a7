/*
 * Checks what a merge would do without doing it: up to date, fast-forward, clean merge, conflicts
 * or a refusal. The tests build small repositories with git, ask merge_preview for the answer and
 * compare it as compact JSON or as error text, then look with git for traces the preview may have
 * left. merge_ends, which resolves the two sides of the merge, is also tested directly, and its
 * refusals must come out of merge_preview word for word. The last test sends the same questions
 * through the command layer, where argument errors join in.
 */
#include <gtest/gtest.h>

#include "git/change/merge_ends.hpp"
#include "git/change/previews.hpp"
#include "git/core/repo.hpp"
#include "submodules/fixture.hpp"

namespace {

using support::git;
using support::git_ok;
namespace fs = std::filesystem;

// Twelve lines, so that changing one leaves eleven alike and git still pairs f.txt with its
// renamed copy.
const std::string kLong = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n";
std::string long_with(const std::string& line5) {
  std::string s = kLong;
  return s.replace(s.find("5\n"), 1, line5);
}

// main: base, then m1; feature (from base): f1, f2 touching other files.
struct Repo {
  support::TempDir tmp;
  fs::path dir = tmp / "repo";
  // feature is branched before m1, so each side has commits the other lacks: one on main, two on
  // feature. The constructor ends on main, which the tests rely on as HEAD's branch.
  Repo() {
    support::init_repo(dir, {{"a.txt", "a\n"}, {"b.txt", "b\n"}, {"f.txt", kLong}});
    git_ok(dir, {"branch", "feature"});
    fx::commit_file(dir, "m.txt", "m\n", "m1");
    git_ok(dir, {"checkout", "-q", "feature"});
    fx::commit_file(dir, "x.txt", "x\n", "f1");
    fx::commit_file(dir, "y.txt", "y\n", "f2");
    git_ok(dir, {"checkout", "-q", "main"});
  }
  std::string path() const { return dir.string(); }
};

// Folds both outcomes into one JSON value: a preview becomes an object and an error a plain
// string. A null target is passed on as no target, which means the branch at HEAD.
json::Json preview(const Repo& r, const json::Json& target, const std::string& source) {
  auto p =
      git::merge_preview(r.path(), target.is_null() ? std::nullopt : std::optional(target.get<std::string>()), source);
  if (!p) return json::Json(p.error());
  return git::to_json(*p);
}

TEST(MergePreview, UpToDateFastForwardAndMerge) {
  Repo r;
  // old stays at the base commit, so main is one commit ahead of it (m1) and feature two (f1 and
  // f2).
  git_ok(r.dir, {"branch", "old", "main~1"});
  // An annotated tag is an object of its own, so the preview has to peel it to reach the commit.
  git_ok(r.dir, {"tag", "-a", "-m", "t", "v-feature", "feature"});
  std::string f1 = git_ok(r.dir, {"rev-parse", "feature~1"});

  struct Case {
    const char* what;
    json::Json target;
    std::string source;
    json::Json expected;
  };
  // commits counts what the source has and the target lacks. By its id, f1 brings one commit into
  // main, while feature brings f1 and f2; the other way round, main brings only m1 into feature.
  const std::vector<Case> cases = {
      {"the same commit", nullptr, "main", {{"kind", "up_to_date"}}},
      {"already merged", nullptr, "main~1", {{"kind", "up_to_date"}}},
      {"an older branch into main", "main", "old", {{"kind", "up_to_date"}}},
      {"fast-forward of a branch that is not checked out", "old", "main", {{"kind", "fast_forward"}, {"commits", 1}}},
      {"fast-forward to an annotated tag", "old", "v-feature", {{"kind", "fast_forward"}, {"commits", 2}}},
      {"clean merge into HEAD's branch", nullptr, "feature", {{"kind", "merge"}, {"commits", 2}}},
      {"clean merge by commit id", nullptr, f1, {{"kind", "merge"}, {"commits", 1}}},
      {"clean merge into another branch", "feature", "main", {{"kind", "merge"}, {"commits", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(json::compact(preview(r, c.target, c.source)), json::compact(c.expected));
  }
  // Nothing was touched.
  EXPECT_EQ(git_ok(r.dir, {"status", "--porcelain"}), "");
  EXPECT_EQ(git_ok(r.dir, {"rev-parse", "old"}), git_ok(r.dir, {"rev-parse", "main~1"}));
}

TEST(MergePreview, ConflictsOnHeadsBranchListSortedPathsOursFirst) {
  Repo r;
  // theirs starts at main's tip and gains three commits, which gives the count of 3 below. They
  // touch b.txt before a.txt, while the expected list is sorted by path.
  git_ok(r.dir, {"checkout", "-q", "-b", "theirs", "main"});
  fx::commit_file(r.dir, "b.txt", "theirs b\n", "t b");
  fx::commit_file(r.dir, "a.txt", "theirs a\n", "t a");
  fx::commit_file(r.dir, "f.txt", long_with("THEIRS"), "t f");
  git_ok(r.dir, {"checkout", "-q", "main"});
  support::write_file(r.dir / "a.txt", "ours a\n");
  support::write_file(r.dir / "b.txt", "ours b\n");
  // The rename is staged by git mv and the new content is picked up by commit -a, so our side
  // renames and edits the file in a single commit.
  git_ok(r.dir, {"mv", "f.txt", "renamed.txt"});
  support::write_file(r.dir / "renamed.txt", long_with("OURS"));
  git_ok(r.dir, {"commit", "-qam", "ours"});

  // The in-memory merge keeps the renamed file's sides at two paths: the
  // ancestor's and theirs at f.txt, ours at renamed.txt. Each conflict entry
  // names our side's path when it has one.
  json::Json expected = {{"kind", "conflicts"}, {"commits", 3}, {"files", {"a.txt", "b.txt", "f.txt", "renamed.txt"}}};
  EXPECT_EQ(json::compact(preview(r, nullptr, "theirs")), json::compact(expected));
  // Naming main gives the same answer as no target, because main is the branch at HEAD.
  EXPECT_EQ(json::compact(preview(r, "main", "theirs")), json::compact(expected));
  EXPECT_EQ(git_ok(r.dir, {"status", "--porcelain"}), "");
  // MERGE_HEAD is the file git writes while a merge is open; its absence shows that none was
  // started.
  EXPECT_FALSE(fs::exists(r.dir / ".git/MERGE_HEAD"));
}

TEST(MergePreview, ConflictIntoAnotherBranchIsRefused) {
  Repo r;
  git_ok(r.dir, {"checkout", "-q", "-b", "other", "main"});
  fx::commit_file(r.dir, "b.txt", "other b\n", "o b");
  fx::commit_file(r.dir, "a.txt", "other a\n", "o a");
  git_ok(r.dir, {"checkout", "-q", "main"});
  fx::commit_file(r.dir, "a.txt", "main a\n", "m a");
  fx::commit_file(r.dir, "b.txt", "main b\n", "m b");
  // Conflicts in a branch that is not at HEAD come back as an error, not as a list of files, since
  // there is no working tree of that branch here to resolve them in. preview turns the error into
  // a JSON string, so it compares with plain text.
  EXPECT_EQ(preview(r, "other", "main"),
            "merging main into other would conflict in a.txt, b.txt: check out other and merge there to resolve them. "
            "Nothing changed.");
}

TEST(MergeEnds, RefusalsInTheirOrderOfChecks) {
  // Each case also breaks every later check, so only the first one may answer.
  struct Case {
    const char* what;
    // Builds the case's repository and answers its folder. The cases share one temporary folder,
    // so each needs a folder name of its own.
    std::function<fs::path(const fs::path& tmp)> make;
    std::optional<std::string> target;
    std::string source;
    std::function<bool(const std::string&)> expected;
  };
  // The inner lambda holds its own copy of the text, because it is called long after this call has
  // returned.
  auto is = [](std::string text) { return [text](const std::string& e) { return e == text; }; };
  const std::vector<Case> cases = {
      {"another operation in progress",
       [](const fs::path& tmp) {
         auto dir = tmp / "busy";
         support::init_repo(dir, {{"a.txt", "a\n"}});
         git_ok(dir, {"checkout", "-q", "-b", "o"});
         fx::commit_file(dir, "a.txt", "o\n", "o");
         git_ok(dir, {"checkout", "-q", "main"});
         fx::commit_file(dir, "a.txt", "m\n", "m");
         // Both branches changed the only line of a.txt, so the merge stops on a conflict and
         // stays open. A clean merge would leave nothing in progress, hence the check on the
         // status.
         EXPECT_NE(git(dir, {"merge", "-q", "o"}).status, 0);
         return dir;
       },
       "nope", "nope", is("another operation (merge, rebase, …) is in progress")},
      {"no commits yet",
       [](const fs::path& tmp) {
         auto dir = tmp / "empty";
         fs::create_directories(dir);
         git_ok(dir, {"init", "-q", "-b", "main"});
         return dir;
       },
       std::nullopt, "nope", is("this repository has no commits yet")},
      {"detached without a target",
       [](const fs::path& tmp) {
         auto dir = tmp / "detached";
         support::init_repo(dir);
         git_ok(dir, {"checkout", "-q", "--detach"});
         return dir;
       },
       std::nullopt, "nope", is("HEAD is detached: check out the branch to merge into first")},
      {"no such branch",
       [](const fs::path& tmp) {
         auto dir = tmp / "nobranch";
         support::init_repo(dir);
         // Makes a remote-tracking reference without a remote. origin/side does resolve to a
         // commit, but as a target only a local branch counts.
         git_ok(dir, {"update-ref", "refs/remotes/origin/side", "HEAD"});
         return dir;
       },
       "origin/side", "nope", is("no such branch: origin/side")},
      {"checked out in another worktree",
       [](const fs::path& tmp) {
         auto dir = tmp / "main-wt";
         support::init_repo(dir);
         git_ok(dir, {"worktree", "add", "-q", (tmp / "side-wt").string(), "-b", "side"});
         return dir;
       },
       "side", "nope",
       [](const std::string& e) {
         // Compares the two ends of the message only, as the path between them lies in the
         // temporary folder.
         return e.starts_with("side is checked out in another worktree, ") && e.ends_with("/side-wt: merge there");
       }},
      {"a target that does not peel to a commit",
       [](const fs::path& tmp) {
         auto dir = tmp / "treeish";
         support::init_repo(dir);
         std::string tree = git_ok(dir, {"rev-parse", "HEAD^{tree}"});
         // Written by hand, because git refuses to point a branch at something that is not a
         // commit.
         support::write_file(dir / ".git/refs/heads/treeish", tree + "\n");
         return dir;
       },
       "treeish", "nope",
       [](const std::string& e) { return !e.starts_with("no such branch") && e.find("peel") != std::string::npos; }},
      {"no such source",
       [](const fs::path& tmp) {
         auto dir = tmp / "nosource";
         support::init_repo(dir);
         return dir;
       },
       std::nullopt, "no-such-thing", is("no such branch or commit: no-such-thing")},
      {"a source that is no commit",
       [](const fs::path& tmp) {
         auto dir = tmp / "treesource";
         support::init_repo(dir);
         // The source HEAD^{tree} names an object that exists, so the refusal depends on its being
         // a tree and not on a failed lookup.
         return dir;
       },
       "main", "HEAD^{tree}", is("no such branch or commit: HEAD^{tree}")},
  };
  support::TempDir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path dir = c.make(tmp.path());
    auto repo = git::open_repo(dir.string());
    ASSERT_TRUE(repo) << repo.error();
    auto ends = git::merge_ends(repo->get(), dir.string(), c.target, c.source);
    ASSERT_FALSE(ends);
    EXPECT_TRUE(c.expected(ends.error())) << ends.error();
    // The preview answers the same refusal unchanged.
    auto p = git::merge_preview(dir.string(), c.target, c.source);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), ends.error());
  }
}

TEST(MergeEnds, ResolvesBothEndsAndWhetherTheTargetIsHeadsBranch) {
  Repo r;
  auto repo = git::open_repo(r.path());
  ASSERT_TRUE(repo) << repo.error();
  auto ends = git::merge_ends(repo->get(), r.path(), std::nullopt, "feature");
  ASSERT_TRUE(ends) << ends.error();
  EXPECT_EQ(ends->target_name, "main");
  EXPECT_TRUE(ends->target_is_head);
  // The ends carry commit handles; their ids are held against what git itself resolves.
  EXPECT_EQ(git::oid_hex(*git_commit_id(ends->target.get())), git_ok(r.dir, {"rev-parse", "main"}));
  EXPECT_EQ(git::oid_hex(*git_commit_id(ends->source.get())), git_ok(r.dir, {"rev-parse", "feature"}));

  // A target given while HEAD is detached needs no branch at HEAD.
  git_ok(r.dir, {"checkout", "-q", "--detach"});
  // The handle opened before git detached HEAD is used again, so the call has to see the new HEAD.
  // main is still the commit checked out, yet it is no longer HEAD's branch and target_is_head is
  // false.
  auto detached = git::merge_ends(repo->get(), r.path(), "main", "feature");
  ASSERT_TRUE(detached) << detached.error();
  EXPECT_FALSE(detached->target_is_head);
}

TEST(MergePreview, Command) {
  Repo r;
  // A missing target and a null one mean the same; both merge into main.
  for (const json::Json& args : {json::Json{{"path", r.path()}, {"source", "feature"}},
                                 json::Json{{"path", r.path()}, {"target", nullptr}, {"source", "feature"}}}) {
    auto a = fx::call("merge_preview", args);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(json::compact(*a), R"({"kind":"merge","commits":2})");
  }
  auto refused = fx::call("merge_preview", {{"path", r.path()}, {"target", "nope"}, {"source", "feature"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no such branch: nope");
  // A number is not read as a branch name: the argument check refuses it and names the key and the
  // command.
  auto mistyped = fx::call("merge_preview", {{"path", r.path()}, {"target", 3}, {"source", "feature"}});
  ASSERT_FALSE(mistyped);
  EXPECT_TRUE(mistyped.error().starts_with("invalid args `target` for command `merge_preview`: ")) << mistyped.error();
  auto no_source = fx::call("merge_preview", {{"path", r.path()}});
  ASSERT_FALSE(no_source);
  EXPECT_TRUE(no_source.error().starts_with("invalid args `source` for command `merge_preview`: "))
      << no_source.error();
}

}  // namespace
