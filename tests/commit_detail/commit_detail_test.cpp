/*
 * Builds small real git repositories in temporary folders and checks what git::commit_context and
 * git::commit_detail report about their commits. The context tests share the History fixture,
 * which makes a fixed graph of branches, merges and tags and also has helpers that spell out the
 * expected JSON by hand. Answers are mostly compared as compact text, so the order of keys and
 * labels counts as well as the values. Some tests call the git functions directly and others go
 * through commands::call, which adds argument decoding and its errors.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/table/table.hpp"
#include "diffs/print.hpp"
#include "git/views/commit_detail.hpp"
#include "support/support.hpp"

using git::FileChange;
using support::git_ok;
using support::init_repo;
using support::TempDir;
using support::write_file;
namespace fs = std::filesystem;

namespace {

// The file's only line is its own name, so each commit made here adds one file with one added
// line; the commit's id is returned.
std::string commit_file(const fs::path& repo, const std::string& file, const std::string& message) {
  return support::commit_file(repo, file, file + "\n", message, support::Stage::all);
}

// Puts the names in without JSON escaping, which suits the plain branch names used here.
std::string label(const std::string& name, const std::string& kind) {
  return R"({"name":")" + name + R"(","kind":")" + kind + R"("})";
}
std::string local(const std::string& name) { return label(name, "local"); }
std::string remote(const std::string& name) { return label(name, "remote"); }

// Joins ready-made JSON pieces; no items give "[]", which stands for a commit that no branch or
// merge holds.
std::string list(const std::vector<std::string>& items) {
  std::string s = "[";
  for (size_t i = 0; i < items.size(); ++i) s += (i ? "," : "") + items[i];
  return s + "]";
}

// main:    A ── M1 ── X        (M1 merges topic at T2; release and origin/main at M1)
// topic:   A ── T1 ── T2       (hotfix at T1, tag v1 on T1)
// other:   A ── O1 ── M2       (M2 merges topic at T2)
// unrelated at A; origin/HEAD points at origin/main; "lonely" is a tag on a
// commit that no branch holds.
struct History {
  // Declared before `dir`, whose initializer calls t.path(): members are initialised in the order
  // of declaration.
  TempDir t;
  fs::path dir = t.path();
  std::string a, t1, t2, m1, x, o1, m2, lonely;

  // The order of steps matters: each commit lands on whatever is checked out, and the branches and
  // refs made at the end need the ids gathered before.
  History() {
    init_repo(dir);
    a = git_ok(dir, {"rev-parse", "HEAD"});
    git_ok(dir, {"checkout", "-q", "-b", "topic"});
    t1 = commit_file(dir, "t1.txt", "topic one");
    t2 = commit_file(dir, "t2.txt", "topic two");
    git_ok(dir, {"checkout", "-q", "main"});
    // Without --no-ff git would only move main forward, since main is still at A and topic is
    // ahead of it, and there would be no M1.
    git_ok(dir, {"merge", "-q", "--no-ff", "-m", "Merge branch 'topic'", "topic"});
    m1 = git_ok(dir, {"rev-parse", "HEAD"});
    x = commit_file(dir, "x.txt", "after the merge");
    // Starts from A and not from main, so M1 and X are not in the history of `other`.
    git_ok(dir, {"checkout", "-q", "-b", "other", a});
    o1 = commit_file(dir, "o.txt", "other one");
    git_ok(dir, {"merge", "-q", "--no-ff", "-m", "Merge branch 'topic' into other", "topic"});
    m2 = git_ok(dir, {"rev-parse", "HEAD"});
    // With HEAD detached the next commit moves no branch, and the tag is the only ref that holds
    // it.
    git_ok(dir, {"checkout", "-q", "--detach", a});
    lonely = commit_file(dir, "lonely.txt", "lonely");
    git_ok(dir, {"tag", "lonely"});
    git_ok(dir, {"checkout", "-q", "main"});
    git_ok(dir, {"branch", "hotfix", t1});
    git_ok(dir, {"branch", "release", m1});
    git_ok(dir, {"branch", "unrelated", a});
    // An annotated tag on a commit that has branches too; the expected lists for T1 have no label
    // for it.
    git_ok(dir, {"tag", "-a", "-m", "v1", "v1", t1});
    // Writes the remote-tracking ref directly, so no real remote or fetch is needed.
    git_ok(dir, {"update-ref", "refs/remotes/origin/main", m1});
    // A symbolic ref to the same commit as origin/main. The expected lists name origin/main once
    // and origin/HEAD not at all.
    git_ok(dir, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
  }

  // The error after << is evaluated only when the check fails, so reading it is no problem on
  // success. A failure gives "", which no expected text equals.
  std::string context(const std::string& id) const {
    auto c = git::commit_context(dir.string(), id);
    EXPECT_TRUE(c.has_value()) << c.error();
    return c ? json::compact(git::to_json(*c)) : "";
  }
  // One entry of `merged`: the short id is the first 7 characters of the full one, and `into`
  // lists the branches that got the commit through this merge.
  std::string via(const std::string& merge, const std::string& summary, const std::vector<std::string>& into) const {
    return R"({"merge":")" + merge + R"(","short_id":")" + merge.substr(0, 7) + R"(","summary":")" + summary +
           R"(","into":)" + list(into) + "}";
  }
  // The keys must stay in this order, since the result is compared as text.
  std::string expect(const std::vector<std::string>& on_line, const std::vector<std::string>& merged,
                     const std::vector<std::string>& contained) const {
    return R"({"on_line_of":)" + list(on_line) + R"(,"merged":)" + list(merged) + R"(,"contained_in":)" +
           list(contained) + "}";
  }
};

}  // namespace

TEST(CommitContext, MergeSharedByBranches) {
  History h;
  // M1 is credited to the branches whose first-parent line holds it: main, and also release and
  // origin/main, which point at it.
  std::string m1 = h.via(h.m1, "Merge branch 'topic'", {local("main"), local("release"), remote("origin/main")});
  std::string m2 = h.via(h.m2, "Merge branch 'topic' into other", {local("other")});

  // T1 is on the first-parent line of hotfix and topic only. The others reach it through the
  // second parent of M1 or M2, so both merges are listed, and `unrelated`, still at A, is the one
  // branch that does not contain it. Local names come first in alphabetical order, then the remote
  // one.
  EXPECT_EQ(h.context(h.t1), h.expect({local("hotfix"), local("topic")}, {m1, m2},
                                      {local("hotfix"), local("main"), local("other"), local("release"), local("topic"),
                                       remote("origin/main")}));
  // The merges' second parent is T2 itself.
  EXPECT_EQ(h.context(h.t2),
            h.expect({local("topic")}, {m1, m2},
                     {local("main"), local("other"), local("release"), local("topic"), remote("origin/main")}));
  // Committed on main, and on the first-parent line of every branch after it.
  std::vector<std::string> all{local("hotfix"), local("main"),      local("other"),       local("release"),
                               local("topic"),  local("unrelated"), remote("origin/main")};
  // No merge is listed, because A was on each of these branches before any merge.
  EXPECT_EQ(h.context(h.a), h.expect(all, {}, all));
  // The merge commit itself is on the lines of the branches that took it.
  EXPECT_EQ(h.context(h.m1), h.expect({local("main"), local("release"), remote("origin/main")}, {},
                                      {local("main"), local("release"), remote("origin/main")}));
  // Held only by a tag: nothing.
  EXPECT_EQ(h.context(h.lonely), h.expect({}, {}, {}));
  // A short id is accepted like a full one.
  EXPECT_EQ(h.context(h.t1.substr(0, 10)), h.context(h.t1));
}

TEST(CommitContext, CommandAndErrors) {
  History h;
  commands::Context ctx;
  auto a = commands::call(ctx, "commit_context", json::compact(json::Json{{"path", h.dir.string()}, {"id", h.x}}));
  ASSERT_TRUE(a.has_value()) << a.error();
  // X was made on main after M1, where release and origin/main stop, so main is its only branch.
  EXPECT_EQ(json::compact(*a), h.expect({local("main")}, {}, {local("main")}));

  // Both commands must refuse the same bad input with the same words, apart from the command's
  // name.
  for (const char* cmd : {"commit_context", "commit_detail"}) {
    auto none = commands::call(ctx, cmd, json::compact(json::Json{{"path", h.dir.string()}, {"id", "0000000000"}}));
    ASSERT_FALSE(none.has_value()) << cmd;
    EXPECT_EQ(none.error(), "no such commit") << cmd;
    // A tree id names an object that does exist but is no commit, and it gets the same answer as
    // an unknown id.
    auto tree = commands::call(
        ctx, cmd,
        json::compact(json::Json{{"path", h.dir.string()}, {"id", git_ok(h.dir, {"rev-parse", "HEAD^{tree}"})}}));
    ASSERT_FALSE(tree.has_value()) << cmd;
    EXPECT_EQ(tree.error(), "no such commit") << cmd;
    // Refused while the arguments are decoded, before the repository is looked at.
    auto missing = commands::call(ctx, cmd, json::compact(json::Json{{"path", h.dir.string()}}));
    ASSERT_FALSE(missing.has_value()) << cmd;
    EXPECT_EQ(missing.error(),
              std::string("invalid args `id` for command `") + cmd + "`: command " + cmd + " missing required key id");
    auto empty = commands::call(ctx, cmd, R"({"path":"","id":"abcd"})");
    ASSERT_FALSE(empty.has_value()) << cmd;
    EXPECT_EQ(empty.error(), "path must not be empty");
  }
}

TEST(CommitDetail, MergeCommit) {
  History h;
  commands::Context ctx;
  // M1 has the parents A and T2, in that order. Against A it brings t1.txt and t2.txt with one
  // line each; against T2 there would be no files at all.
  auto a = commands::call(ctx, "commit_detail", json::compact(json::Json{{"path", h.dir.string()}, {"id", h.m1}}));
  ASSERT_TRUE(a.has_value()) << a.error();
  // 2024-01-01T12:00:00Z; the files are those the merge brought against its first parent.
  std::string want =
      R"({"id":")" + h.m1 + R"(","message":"Merge branch 'topic'","author_name":"Test Author",)" +
      R"("author_email":"author@example.com","time":1704110400,"parents":[")" + h.a + R"(",")" + h.t2 +
      R"("],"files":[)" +
      R"({"path":"t1.txt","old_path":null,"status":"added","additions":1,"deletions":0,"submodule":false},)" +
      R"({"path":"t2.txt","old_path":null,"status":"added","additions":1,"deletions":0,"submodule":false}]})";
  EXPECT_EQ(json::compact(*a), want);
}

TEST(CommitDetail, RootCommitAndMessageTrimming) {
  TempDir t;
  init_repo(t.path(), {{"a.txt", "1\n"}, {"b.txt", "1\n2\n"}});
  auto root = git::commit_detail(t.path().string(), git_ok(t.path(), {"rev-parse", "HEAD"}));
  ASSERT_TRUE(root.has_value()) << root.error();
  EXPECT_TRUE(root->parents.empty());
  EXPECT_EQ(root->message, "initial");
  // With no parent to compare with, each file counts as added in full: "1\n2\n" gives 2 additions.
  EXPECT_EQ(root->files, (std::vector<FileChange>{{"a.txt", std::nullopt, "added", 1, 0, false},
                                                  {"b.txt", std::nullopt, "added", 2, 0, false}}));

  write_file(t / "a.txt", "2\n");
  // --cleanup=verbatim stops git from tidying the message itself, so the blanks and empty lines
  // reach the commit and the trimming seen below is that of commit_detail.
  git_ok(t.path(), {"commit", "-q", "-a", "--cleanup=verbatim", "-m", "  Subject  \n\nBody\n\n   \n"});
  std::string id = git_ok(t.path(), {"rev-parse", "HEAD"});
  auto d = git::commit_detail(t.path().string(), id);
  ASSERT_TRUE(d.has_value()) << d.error();
  // Only the end is trimmed: the blanks around the subject and the empty line before the body
  // stay, while "\n\n   \n" after it is gone.
  EXPECT_EQ(d->message, "  Subject  \n\nBody");
  EXPECT_EQ(d->parents.size(), 1u);
  // Changing the single line from 1 to 2 counts as one addition and one deletion.
  EXPECT_EQ(d->files, (std::vector<FileChange>{{"a.txt", std::nullopt, "modified", 1, 1, false}}));
}

TEST(CommitDetail, TextThatIsNotUtf8IsEmpty) {
  TempDir t;
  init_repo(t.path());
  // git itself would re-encode such text, so the commit object is written by hand.
  std::string raw = "tree " + git_ok(t.path(), {"rev-parse", "HEAD^{tree}"}) + "\nparent " +
                    git_ok(t.path(), {"rev-parse", "HEAD"}) +
                    "\nauthor Bad \xff name <ok@example.com> 1700000000 +0200\n"
                    "committer C <c@example.com> 1700000000 +0200\n\nbad \xfe message\n";
  support::RunOptions o;
  o.input = raw;
  // hash-object stores the bytes from standard input as they are, and --literally lets it skip the
  // usual checks of the format. No ref points at the new commit, so it is looked up by its id
  // alone.
  auto r =
      support::run({"git", "-C", t.path().string(), "hash-object", "-t", "commit", "-w", "--literally", "--stdin"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  // The id is 40 hex digits; the cut drops the line break after it.
  std::string id = r.out.substr(0, 40);
  auto d = git::commit_detail(t.path().string(), id);
  ASSERT_TRUE(d.has_value()) << d.error();
  // The byte ff cannot occur in UTF-8, so the whole name becomes empty rather than being repaired.
  // The email from the same line is valid on its own and stays.
  EXPECT_EQ(d->author_name, "");
  EXPECT_EQ(d->author_email, "ok@example.com");
  // The same rule for fe in the message: the readable words around it are dropped as well.
  EXPECT_EQ(d->message, "");
  EXPECT_EQ(d->time, 1700000000);  // the offset is not applied
}
