// The worktree listing and the folder operations, against repositories and
// worktrees made with the git CLI.
#include <gtest/gtest.h>

#include <filesystem>

#include "fsutil/fsutil.hpp"
#include "git/core/repo.hpp"
#include "support/support.hpp"
#include "util/json/json.hpp"
#include "worktrees/worktrees.hpp"

namespace fs = std::filesystem;
using support::git_ok;
using support::TempDir;
using support::write_file;

namespace {

// A main folder on main and four linked worktrees beside it:
//   wt-feature  on feature, with 1 staged, 1 modified and 2 untracked files (and an ignored one)
//   wt-detached on a detached HEAD, with 1 untracked file
//   wt-locked   on locked-br, locked, clean
//   wt-gone     on gone-wt, locked, its folder deleted
struct Worktrees {
  // Declared before work because members are initialised in declaration order and work is built
  // from t.
  TempDir t;
  fs::path work = t / "work";
  std::string c0, m1, lw1;

  Worktrees() {
    support::init_repo(work);
    // c0 is the first commit and m1, taken below, is main's tip. Keeping both lets a test tell a
    // worktree's own head from that of the main folder.
    c0 = git_ok(work, {"rev-parse", "HEAD"});
    write_file(work / "second.txt", "two\n");
    git_ok(work, {"add", "second.txt"});
    git_ok(work, {"commit", "-q", "-m", "second"});
    m1 = git_ok(work, {"rev-parse", "HEAD"});
    git_ok(work, {"branch", "feature", c0});
    git_ok(work, {"branch", "gone-wt", c0});
    // commit-tree writes a commit without touching any working folder. It reuses c0's tree with c0
    // as parent, so locked-br gets a hash that no other branch shares and wt-locked still checks
    // out clean.
    lw1 = git_ok(work, {"commit-tree", c0 + "^{tree}", "-p", c0, "-m", "locked work"});
    git_ok(work, {"branch", "locked-br", lw1});

    git_ok(work, {"worktree", "add", "-q", (t / "wt-feature").string(), "feature"});
    git_ok(work, {"worktree", "add", "-q", "--detach", (t / "wt-detached").string(), c0});
    git_ok(work, {"worktree", "add", "-q", (t / "wt-locked").string(), "locked-br"});
    // The lock stops git from pruning the worktree's record. That matters most for wt-gone, which
    // is locked before its folder is deleted so that it can still be listed as missing.
    git_ok(work, {"worktree", "lock", (t / "wt-locked").string()});
    git_ok(work, {"worktree", "add", "-q", (t / "wt-gone").string(), "gone-wt"});
    git_ok(work, {"worktree", "lock", (t / "wt-gone").string()});
    fs::remove_all(t / "wt-gone");

    // Linked worktrees share this exclude file with the main folder, so it also hides build.log in
    // wt-feature.
    write_file(work / ".git" / "info" / "exclude", "*.log\n");
    const fs::path f = t / "wt-feature";
    write_file(f / "staged.txt", "new\n");
    git_ok(f, {"add", "staged.txt"});
    write_file(f / "README", "changed\n");
    // Two files in one new folder, because a status that folds untracked folders would report only
    // newdir/. The expected count for wt-feature is staged.txt, README, a.txt and b.txt, so 4 and
    // not 3.
    write_file(f / "newdir" / "a.txt", "a\n");
    write_file(f / "newdir" / "b.txt", "b\n");
    write_file(f / "build.log", "ignored\n");
    write_file(t / "wt-detached" / "note.txt", "note\n");
  }

  std::string p(const std::string& name) const { return (t / name).string(); }
};

// Builds one expected row of the listing. Passing {} for name, branch, head or changed means no
// value, as for the name of the main folder.
json::Json entry(std::optional<std::string> name, std::string path, bool is_main, bool is_current,
                 std::optional<std::string> branch, std::optional<std::string> head, std::optional<uint64_t> changed,
                 bool locked, bool missing) {
  return {{"name", json::opt(name)},
          {"path", path},
          {"is_main", is_main},
          {"is_current", is_current},
          {"branch", json::opt(branch)},
          {"head", json::opt(head)},
          {"changed_files", json::opt(changed)},
          {"locked", locked},
          {"missing", missing}};
}

// Folds success and failure into one string, so a single comparison can check either the JSON or
// the error text.
std::string listed(std::string_view path, bool with_changes) {
  auto l = worktrees::list(path, with_changes);
  if (!l) return "error: " + l.error();
  return json::compact(worktrees::to_json(*l));
}

}  // namespace

TEST(WorktreeList, MainLinkedDetachedLockedMissingWithAndWithoutCounts) {
  Worktrees w;
  // Made after the worktrees, so git recorded the real path of the main folder and not the link.
  fs::create_directory_symlink(w.work, w.t / "link");
  const std::string work = w.work.string();
  // Says which row should have is_current set. With none, the listing still succeeds but no row is
  // marked.
  enum Current { main_folder, feature, none };
  struct Case {
    std::string requested;
    bool with_changes;
    Current current;
  };
  const std::vector<Case> cases = {
      {work, true, main_folder},
      {work, false, main_folder},
      // A trailing slash names the same folder.
      {work + "/", true, main_folder},
      // From a linked worktree: the same list, that worktree current.
      {w.p("wt-feature"), true, feature},
      {w.p("wt-feature") + "//", false, feature},
      // A link to the folder opens it, but is not the folder as written.
      {w.p("link"), false, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested + (c.with_changes ? " with counts" : " without counts"));
    // Without counts even a clean worktree has no number, so "not counted" stays distinct from 0.
    auto n = [&](uint64_t v) { return c.with_changes ? std::optional<uint64_t>(v) : std::nullopt; };
    json::Json want = json::Json::array();
    // The main folder comes first, then the linked ones by name. The fixture adds them as feature,
    // detached, locked, gone, so creation order would not pass. Heads are cut to 7 characters.
    want.push_back(entry({}, work, true, c.current == main_folder, "main", w.m1.substr(0, 7), n(0), false, false));
    want.push_back(entry("wt-detached", w.p("wt-detached"), false, false, {}, w.c0.substr(0, 7), n(1), false, false));
    want.push_back(entry("wt-feature", w.p("wt-feature"), false, c.current == feature, "feature", w.c0.substr(0, 7),
                         n(4), false, false));
    // The branch gone-wt still exists, but with the folder deleted the row carries no branch, head
    // or count, even when counts are requested. The lock is still reported.
    want.push_back(entry("wt-gone", w.p("wt-gone"), false, false, {}, {}, {}, true, true));
    want.push_back(
        entry("wt-locked", w.p("wt-locked"), false, false, "locked-br", w.lw1.substr(0, 7), n(0), true, false));
    EXPECT_EQ(listed(c.requested, c.with_changes), json::compact(want));
  }
}

TEST(WorktreeList, BareEmptyAndUnopenable) {
  TempDir t;
  support::init_repo(t / "src");
  git_ok(t.path(), {"clone", "-q", "--bare", (t / "src").string(), (t / "bare.git").string()});
  // A bare repository with no worktrees gives an empty list, not an error.
  EXPECT_EQ(listed((t / "bare.git").string(), true), "[]");
  EXPECT_TRUE(worktrees::checked_out_elsewhere(t / "bare.git").empty());

  git_ok(t / "bare.git", {"worktree", "add", "-q", (t / "bare-wt").string(), "main"});
  git_ok(t / "bare.git", {"worktree", "add", "-q", "-b", "side", (t / "bare-side").string(), "main"});
  EXPECT_EQ(listed((t / "bare-wt").string(), false), "error: a bare repository has no working folder");
  // The listing fails there, yet the guards still see what the siblings hold.
  using Map = std::map<std::string, std::string>;
  // Asked from bare-wt, which holds main itself, so only side counts as elsewhere. holder_of, in
  // contrast, also returns the folder it is asked from.
  EXPECT_EQ(worktrees::checked_out_elsewhere(t / "bare-wt"), (Map{{"side", (t / "bare-side").string()}}));
  EXPECT_EQ(worktrees::holder_of((t / "bare-wt").string(), "main"), (t / "bare-wt").string());
  EXPECT_EQ(worktrees::holder_of((t / "bare-wt").string(), "side"), (t / "bare-side").string());
  // Asked from the bare repository, both worktrees are elsewhere. Its own HEAD does not make it a
  // holder of main.
  EXPECT_EQ(worktrees::checked_out_elsewhere(t / "bare.git"),
            (Map{{"main", (t / "bare-wt").string()}, {"side", (t / "bare-side").string()}}));

  git_ok(t.path(), {"init", "-q", "-b", "main", (t / "empty").string()});
  // HEAD names main here, but there is no commit yet, so branch and head are both empty while the
  // count is a real 0.
  EXPECT_EQ(listed((t / "empty").string(), true),
            json::compact(json::Json::array({entry({}, (t / "empty").string(), true, true, {}, {}, 0, false, false)})));

  fs::create_directories(t / "plain");
  const std::string plain = (t / "plain").string();
  const std::string text = listed(plain, false);
  // Only the start and the end of the message are compared; the path the library prints in between
  // is left open.
  EXPECT_TRUE(text.starts_with("error: could not open \"" + plain + "\": could not find repository at")) << text;
  EXPECT_TRUE(text.ends_with("; class=Repository (6); code=NotFound (-3)")) << text;
}

TEST(WorktreeList, ChangeCountsEveryUntrackedFileAndNoIgnoredOne) {
  TempDir t;
  support::init_repo(t / "r", {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
  // The patterns go inside .git because a .gitignore in the folder would itself be an untracked
  // file and raise every count.
  write_file(t / "r" / ".git" / "info" / "exclude", "ignored/\n*.tmp\n");
  // Opens the repository afresh for each count, so changes made between calls are read from disk.
  // The fallback 999 matches none of the expected counts.
  auto count = [&] {
    auto repo = git::open_repo((t / "r").string());
    EXPECT_TRUE(repo.has_value());
    auto n = worktrees::changed_count(repo->get());
    EXPECT_TRUE(n.has_value()) << n.error();
    return n.value_or(999);
  };
  EXPECT_EQ(count(), 0u);
  write_file(t / "r" / "ignored" / "x", "x\n");
  write_file(t / "r" / "scratch.tmp", "x\n");
  EXPECT_EQ(count(), 0u);
  // Staged and then changed again: one path, counted once.
  write_file(t / "r" / "a.txt", "a2\n");
  git_ok(t / "r", {"add", "a.txt"});
  write_file(t / "r" / "a.txt", "a3\n");
  EXPECT_EQ(count(), 1u);
  std::filesystem::remove(t / "r" / "b.txt");
  write_file(t / "r" / "deep" / "er" / "one", "1\n");
  write_file(t / "r" / "deep" / "two", "2\n");
  // The four are a.txt, the deleted b.txt, deep/er/one and deep/two: a deletion counts, and nested
  // untracked files count one by one.
  EXPECT_EQ(count(), 4u);
}

TEST(WorktreeFolders, MainDirFromEveryKindOfRepository) {
  Worktrees w;
  git_ok(w.t.path(), {"clone", "-q", "--bare", w.work.string(), (w.t / "bare.git").string()});
  struct Case {
    fs::path opened;
    std::string want;
  };
  // The result is always the main folder, with a trailing slash, even when a linked worktree or
  // the .git folder itself was opened.
  const std::vector<Case> cases = {
      {w.work, w.work.string() + "/"},
      {w.work / ".git", w.work.string() + "/"},
      {w.t / "wt-feature", w.work.string() + "/"},
      {w.t / "wt-detached", w.work.string() + "/"},
      {w.t / "bare.git", "error: a bare repository has no working folder"},
  };
  for (const auto& c : cases) {
    auto repo = git::open_repo(c.opened.string());
    // ASSERT leaves the test at once, so repo is not dereferenced below when opening failed.
    ASSERT_TRUE(repo.has_value()) << repo.error();
    auto d = worktrees::main_dir(repo->get());
    EXPECT_EQ(d ? d->string() : "error: " + d.error(), c.want) << c.opened;
  }
}

TEST(WorktreeFolders, BranchesHeldElsewhereAndTheirHolders) {
  Worktrees w;
  using Map = std::map<std::string, std::string>;
  // The whole map is compared, so an extra holder fails too. main is missing because work holds it
  // itself, gone-wt because its folder is gone, and wt-detached has no branch to hold.
  EXPECT_EQ(worktrees::checked_out_elsewhere(w.work),
            (Map{{"feature", w.p("wt-feature")}, {"locked-br", w.p("wt-locked")}}));
  // Seen from a linked worktree: the main folder's branch counts, its own does not.
  EXPECT_EQ(worktrees::checked_out_elsewhere(w.t / "wt-feature"),
            (Map{{"locked-br", w.p("wt-locked")}, {"main", w.work.string()}}));
  // A folder that does not exist gives an empty map, not an error.
  EXPECT_TRUE(worktrees::checked_out_elsewhere(w.t / "nothing-here").empty());

  EXPECT_EQ(worktrees::holder_of(w.work.string(), "main"), w.work.string());
  EXPECT_EQ(worktrees::holder_of(w.work.string(), "feature"), w.p("wt-feature"));
  EXPECT_EQ(worktrees::holder_of(w.p("wt-feature"), "feature"), w.p("wt-feature"));
  // A missing worktree holds nothing it can show.
  EXPECT_EQ(worktrees::holder_of(w.work.string(), "gone-wt"), std::nullopt);
  EXPECT_EQ(worktrees::holder_of(w.work.string(), "no-such"), std::nullopt);
}

TEST(WorktreeFolders, HeadOfBranchDetachedAndUnborn) {
  Worktrees w;
  git_ok(w.t.path(), {"init", "-q", "-b", "main", (w.t / "empty").string()});
  struct Case {
    fs::path opened;
    std::optional<std::string> branch, head;
  };
  // The branch is set only when HEAD is on a branch that has a commit. A detached HEAD still gives
  // its short hash, and an unborn branch gives neither.
  const std::vector<Case> cases = {
      {w.work, "main", w.m1.substr(0, 7)},
      {w.t / "wt-detached", std::nullopt, w.c0.substr(0, 7)},
      {w.t / "empty", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto repo = git::open_repo(c.opened.string());
    ASSERT_TRUE(repo.has_value()) << repo.error();
    auto h = worktrees::head_of(repo->get());
    EXPECT_EQ(h.branch, c.branch) << c.opened;
    EXPECT_EQ(h.head, c.head) << c.opened;
  }
}

TEST(WorktreeFolders, TextualFolderForms) {
  struct Same {
    std::string a, b;
    bool same;
  };
  // The comparison is textual: backslashes equal slashes and trailing slashes are dropped, which
  // is why "/" equals "". Case and dot segments are kept, so /w/x/../repo differs from /w/repo. A
  // byte that is not valid UTF-8 compares as the replacement character, EF BF BD.
  const std::vector<Same> same = {
      {"/w/repo", "/w/repo", true},
      {"/w/repo", "/w/repo/", true},
      {"/w/repo///", "/w/repo", true},
      {"C:\\w\\repo\\", "C:/w/repo", true},
      {"/w/repo", "/w/Repo", false},
      {"/w/./repo", "/w/repo", false},
      {"/w/x/../repo", "/w/repo", false},
      {"w/repo", "/w/repo", false},
      {"/", "", true},
      {std::string("/w/\xff"), "/w/\xef\xbf\xbd", true},
  };
  for (const auto& c : same) EXPECT_EQ(fsutil::same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;

  struct Display {
    std::string path, want;
  };
  // Trailing separators of both kinds are stripped, but backslashes inside the path stay, unlike
  // in in_command. The lone lead byte C3 becomes the replacement character.
  const std::vector<Display> display = {
      {"/w/repo", "/w/repo"},      {"/w/repo/", "/w/repo"},
      {"/w/repo\\/\\", "/w/repo"}, {"///", ""},
      {"C:\\w\\x", "C:\\w\\x"},    {std::string("/w/\xc3"), "/w/\xef\xbf\xbd"},
  };
  for (const auto& c : display) EXPECT_EQ(worktrees::display(c.path), c.want) << c.path;

  struct InCommand {
    std::string path, base, want;
  };
  // A path becomes relative only when it lies strictly below base. The base itself stays whole,
  // and /w/repo-2/x does too, because the match must end at a folder boundary and not just share
  // the prefix /w/repo. Backslashes turn into slashes whether or not the path was shortened.
  const std::vector<InCommand> in_command = {
      {"/w/repo/.gitignore", "/w/repo", ".gitignore"},
      {"/w/repo/.gitignore", "/w/repo/", ".gitignore"},
      {"/w/repo/.worktrees/feature-x", "/w/repo", ".worktrees/feature-x"},
      {"/w/repo", "/w/repo", "/w/repo"},
      {"/w/repo-2/x", "/w/repo", "/w/repo-2/x"},
      {"/elsewhere/wt", "/w/repo", "/elsewhere/wt"},
      {"/w/repo/odd\\name", "/w/repo", "odd/name"},
      {"/other\\wt", "/w/repo", "/other/wt"},
  };
  for (const auto& c : in_command) EXPECT_EQ(worktrees::in_command(c.path, c.base), c.want) << c.path;
}
