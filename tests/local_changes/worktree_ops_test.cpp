// Adding and removing linked worktrees, and the ignored entries offered for copying.
#include "local_changes/fixture.hpp"

#include <functional>

#include "support/sentinels.hpp"

namespace {

using local::Local;
using support::read_file;
using support::write_file;
namespace fs = std::filesystem;

// The committed .gitignore has no newline after its last rule, which the test of the appended rule
// relies on. Its patterns also supply the ignored entries that the copying tests use.
class Worktrees : public Local {
 protected:
  void SetUp() override { support::init_repo(dir, {{"a.txt", "a\n"}, {".gitignore", "node_modules/\ndist\n*.log"}}); }
  // Fills in the fields a request needs, then lets the entries of extra replace them or add
  // optional ones such as folder, create_at or a list to copy.
  json::Json add(const std::string& branch, json::Json extra = json::Json::object()) {
    json::Json request{{"branch", branch}, {"ignore_in_main", false}, {"copy", json::Json::array()}};
    for (auto& [k, v] : extra.items()) request[k] = v;
    return {{"path", dir.string()}, {"request", request}};
  }
  // An empty path means the main folder. Another value sends the request from a linked worktree,
  // as when a user has that one open.
  json::Json remove(const std::string& name, bool force, std::string path = "") {
    return {{"path", path.empty() ? dir.string() : path}, {"name", name}, {"force", force}};
  }
};

TEST_F(Worktrees, DefaultFolderNamesAndTheIgnoreRule) {
  git({"branch", "feature/login"});
  auto done = ok("add_worktree", add("feature/login", {{"ignore_in_main", true}}));
  // The slash in the branch name becomes a dash, so that the default folder is one level deep.
  auto folder = dir / ".worktrees/feature-login";
  EXPECT_EQ(done.message, folder.string());
  EXPECT_EQ(done.commands, (std::vector<std::string>{"printf '%s\\n' /.worktrees/ >> .gitignore",
                                                     "git worktree add .worktrees/feature-login feature/login"}));
  // The old last line had no newline. One is put in before the rule, or the two would merge into
  // "*.log/.worktrees/".
  EXPECT_EQ(read_file(dir / ".gitignore"), "node_modules/\ndist\n*.log\n/.worktrees/\n");
  EXPECT_TRUE(fs::exists(dir / ".git/worktrees/feature-login"));
  EXPECT_EQ(support::git_ok(folder, {"rev-parse", "--abbrev-ref", "HEAD"}), "feature/login");
  // The new worktree doesn't appear as untracked, which shows that the added rule works.
  EXPECT_EQ(git({"status", "--porcelain"}), " M .gitignore");

  // Ignored already: nothing written, no printf line.
  git({"commit", "-q", "-am", "ignore worktrees"});
  git({"branch", "second"});
  // A folder of blanks counts as no choice, so the default place is used.
  done = ok("add_worktree", add("second", {{"ignore_in_main", true}, {"folder", "   "}}));
  EXPECT_EQ(done.commands, std::vector<std::string>{"git worktree add .worktrees/second second"});
  EXPECT_EQ(read_file(dir / ".gitignore"), "node_modules/\ndist\n*.log\n/.worktrees/\n");

  // A folder of the user's choice never writes the rule.
  git({"rm", "-q", "--cached", ".gitignore"});
  fs::remove(dir / ".gitignore");
  git({"branch", "third"});
  auto own = (t.path() / "own").string();
  done = ok("add_worktree", add("third", {{"ignore_in_main", true}, {"folder", own}}));
  EXPECT_EQ(done.commands, std::vector<std::string>{"git worktree add " + own + " third"});
  EXPECT_FALSE(fs::exists(dir / ".gitignore"));
}

// A .gitignore that is a link: the rule is not written through it, and the
// worktree is not made either.
TEST_F(Worktrees, TheIgnoreRuleIsNotWrittenThroughALink) {
  // Keeps watch over files beyond the repository: changes() is expected to stay empty after each
  // attempt.
  support::Sentinels outside(t.path() / "outside", {{"secret.txt", "password=hunter2\n"}});
  git({"rm", "-q", "--cached", ".gitignore"});
  fs::remove(dir / ".gitignore");
  fs::create_symlink("../outside/secret.txt", dir / ".gitignore");
  git({"branch", "w"});
  EXPECT_EQ(err("add_worktree", add("w", {{"ignore_in_main", true}})), "not a path inside the repository: .gitignore");
  EXPECT_EQ(outside.changes(), "");
  EXPECT_TRUE(fs::is_symlink(dir / ".gitignore"));
  // The refusal has to come before any worktree work, so neither the folder nor Git's record may
  // exist.
  EXPECT_FALSE(fs::exists(dir / ".worktrees"));
  EXPECT_FALSE(fs::exists(dir / ".git/worktrees/w"));

  // Without the rule the link is never looked at.
  auto done = ok("add_worktree", add("w"));
  EXPECT_EQ(done.commands, std::vector<std::string>{"git worktree add .worktrees/w w"});
  EXPECT_EQ(outside.changes(), "");
}

TEST_F(Worktrees, NamesAreMadeUniqueAndRefusalsComeFirst) {
  for (const char* b : {"one", "two", "three"}) git({"branch", b});
  // Git's records are named after the last part of the folder. Both folders end in "build", so the
  // second record becomes build-2 although the paths differ.
  ok("add_worktree", add("one", {{"folder", (t.path() / "x/build").string()}}));
  ok("add_worktree", add("two", {{"folder", (t.path() / "y/build").string()}}));
  EXPECT_TRUE(fs::exists(dir / ".git/worktrees/build"));
  EXPECT_TRUE(fs::exists(dir / ".git/worktrees/build-2"));
  EXPECT_EQ(support::git_ok(t.path() / "y/build", {"rev-parse", "--abbrev-ref", "HEAD"}), "two");

  EXPECT_EQ(err("add_worktree", add("one")), "one is already checked out in " + (t.path() / "x/build").string());
  EXPECT_EQ(err("add_worktree", add("main")), "main is already checked out in " + dir.string());
  EXPECT_EQ(err("add_worktree", add("nope")), "no such branch: nope");
  // Even an empty folder is refused as a destination, although git worktree add itself would
  // accept one.
  fs::create_directories(t.path() / "empty");
  EXPECT_EQ(err("add_worktree", add("three", {{"folder", (t.path() / "empty").string()}})),
            (t.path() / "empty").string() + " already exists: choose another folder");

  // A branch made for the worktree stays when a later step refuses.
  EXPECT_EQ(err("add_worktree", add("fresh", {{"create_at", "HEAD"}, {"folder", (t.path() / "empty").string()}})),
            (t.path() / "empty").string() + " already exists: choose another folder");
  // The branch was created before the folder was checked and isn't rolled back, so callers can
  // find it after a failed request.
  EXPECT_EQ(git({"rev-parse", "fresh"}), git({"rev-parse", "HEAD"}));
  auto done = ok("add_worktree", add("newer", {{"create_at", "main"}}));
  EXPECT_EQ(done.commands, std::vector<std::string>{"git worktree add -b newer .worktrees/newer main"});
  // The branch exists from the call before, so creating it again must fail; the wording is left
  // open.
  EXPECT_EQ(err("add_worktree", add("newer", {{"create_at", "main"}})).empty(), false);

  // Built by hand because add() would fill in ignore_in_main. The error must name the argument,
  // the command and the missing field.
  auto bad =
      call("add_worktree", {{"path", dir.string()}, {"request", {{"branch", "x"}, {"copy", json::Json::array()}}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("invalid args `request` for command `add_worktree`: missing field `ignore_in_main`", 0),
            0u)
      << bad.error();
}

TEST_F(Worktrees, CopiesFollowNoLink) {
  support::TempDir outside;
  write_file(outside / "big/secret.txt", "outside\n");
  write_file(dir / "node_modules/pkg/index.js", "js\n");
  fs::permissions(dir / "node_modules/pkg/index.js", fs::perms::owner_exec, fs::perm_options::add);
  // Links to its own parent: a copy that followed it would go round without end. The other two
  // links lead outside, one inside a copied folder and one as a copied entry itself.
  fs::create_directory_symlink("..", dir / "node_modules/pkg/cycle");
  fs::create_directory_symlink(outside / "big", dir / "node_modules/out");
  write_file(dir / "debug.log", "log\n");
  fs::create_directory_symlink(outside / "big", dir / "dist");
  git({"branch", "w"});
  auto done = ok("add_worktree", add("w", {{"copy", {"node_modules/", "debug.log", "dist"}}}));
  auto folder = dir / ".worktrees/w";
  // The first command is the git worktree add, so the comparison starts at the second. The slash
  // after node_modules is dropped in the cp line.
  EXPECT_EQ(std::vector<std::string>(done.commands.begin() + 1, done.commands.end()),
            (std::vector<std::string>{"cp -R node_modules .worktrees/w/node_modules",
                                      "cp -R debug.log .worktrees/w/debug.log", "cp -R dist .worktrees/w/dist"}));
  EXPECT_EQ(read_file(folder / "node_modules/pkg/index.js"), "js\n");
  // The execute bit was set on the source above, so the copy has to carry permissions as well as
  // content.
  EXPECT_NE(fs::status(folder / "node_modules/pkg/index.js").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_TRUE(fs::is_symlink(folder / "node_modules/pkg/cycle"));
  EXPECT_EQ(fs::read_symlink(folder / "node_modules/pkg/cycle"), "..");
  EXPECT_TRUE(fs::is_symlink(folder / "node_modules/out"));
  EXPECT_TRUE(fs::is_symlink(folder / "dist"));
  EXPECT_EQ(read_file(folder / "debug.log"), "log\n");
  size_t copied_outside = 0;
  // The iterator doesn't follow links to folders by default, so secret.txt is counted only if it
  // was really copied into the worktree.
  for (auto& e : fs::recursive_directory_iterator(folder)) copied_outside += e.path().filename() == "secret.txt";
  EXPECT_EQ(copied_outside, 0u);
}

// The branch has a link where the main folder has an ignored folder: the
// copy replaces the link instead of writing through it.
TEST_F(Worktrees, ALinkAtTheDestinationIsNotWrittenThrough) {
  support::TempDir outside;
  git({"checkout", "-q", "-b", "linked"});
  fs::create_directory_symlink(outside.path(), dir / "cache");
  git({"add", "cache"});
  git({"commit", "-q", "-m", "cache is a link here"});
  // Going back to main removes the tracked link, which frees the name "cache" for the real folder
  // made next.
  git({"checkout", "-q", "main"});
  write_file(dir / ".git/info/exclude", "cache/\n");
  write_file(dir / "cache/data.bin", "d\n");
  ok("add_worktree", add("linked", {{"copy", {"cache/"}}}));
  auto folder = dir / ".worktrees/linked";
  // data.bin would land here if the copy had gone through the link that the branch checked out.
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_FALSE(fs::is_symlink(folder / "cache"));
  EXPECT_EQ(read_file(folder / "cache/data.bin"), "d\n");
}

TEST_F(Worktrees, RefusedCopyEntries) {
  support::TempDir outside;
  write_file(outside / "x", "x\n");
  fs::create_directory_symlink(outside.path(), dir / "linked");
  write_file(dir / "sub/.git/config", "c\n");
  int n = 0;
  // The entries cover climbing out, absolute and empty paths, dot segments, a doubled slash, .git
  // at any depth and in other case, and a path that passes through a link. As with staging,
  // ./a.txt is refused although it would stay inside.
  for (const std::string entry : {"../notes", "/etc", "/", "", "a/../b", "./a.txt", ".git/config", "sub/.git/config",
                                  "sub/.GIT", "linked/x", "a//b"}) {
    SCOPED_TRACE(entry);
    // A new branch for each round, so that none can fail because its branch is already checked out
    // instead of because of the entry.
    auto branch = "b" + std::to_string(++n);
    git({"branch", branch});
    EXPECT_EQ(err("add_worktree", add(branch, {{"copy", {entry}}})), "not a path inside the folder: " + entry);
  }
}

TEST_F(Worktrees, RemovalRules) {
  git({"worktree", "add", "-q", "-b", "locked", (t.path() / "locked").string()});
  git({"worktree", "lock", (t.path() / "locked").string()});
  // Force overrides uncommitted changes but not a lock, so both values must give the same answer.
  for (bool force : {false, true})
    EXPECT_EQ(err("remove_worktree", remove("locked", force)),
              "locked is locked (git worktree lock): unlock it with git first");
  EXPECT_EQ(err("remove_worktree", remove("nope", false)), "no such worktree: nope");

  auto here = t.path() / "here";
  git({"worktree", "add", "-q", "-b", "here", here.string()});
  // Sent from the worktree that is to be removed; force doesn't help here either.
  EXPECT_EQ(err("remove_worktree", remove("here", true, here.string())),
            "this is the folder you're in: open another one to remove it");

  write_file(here / "new.txt", "n\n");
  EXPECT_EQ(err("remove_worktree", remove("here", false)),
            here.string() + " has 1 uncommitted change: commit or discard them first, or remove it anyway");
  // Makes a second change of another kind: the untracked new.txt and the modified a.txt both
  // count, which gives 2.
  write_file(here / "a.txt", "changed\n");
  EXPECT_EQ(err("remove_worktree", remove("here", false)),
            here.string() + " has 2 uncommitted changes: commit or discard them first, or remove it anyway");
  auto done = ok("remove_worktree", remove("here", true));
  EXPECT_EQ(done.message, "Removed the worktree " + here.string() + ".");
  EXPECT_EQ(done.commands, std::vector<std::string>{"git worktree remove --force " + here.string()});
  EXPECT_FALSE(fs::exists(here));
  EXPECT_FALSE(fs::exists(dir / ".git/worktrees/here"));

  auto inner = dir / ".worktrees/clean";
  git({"worktree", "add", "-q", "-b", "clean", inner.string()});
  done = ok("remove_worktree", remove("clean", false));
  // A folder inside the repository is shown relative to it, while the one outside was shown with
  // its full path.
  EXPECT_EQ(done.commands, std::vector<std::string>{"git worktree remove .worktrees/clean"});

  auto gone = t.path() / "gone";
  git({"worktree", "add", "-q", "-b", "gone", gone.string()});
  // The folder is deleted behind Git's back. Only the record is left to clear, so the reported
  // command is a prune and no force is needed.
  fs::remove_all(gone);
  done = ok("remove_worktree", remove("gone", false));
  EXPECT_EQ(done.message, "Removed the worktree " + gone.string() + ".");
  EXPECT_EQ(done.commands, std::vector<std::string>{"git worktree prune"});
  EXPECT_FALSE(fs::exists(dir / ".git/worktrees/gone"));
}

// The recorded folder holds something else now: only Git's record goes, the
// folder stays byte for byte, with force or without.
TEST_F(Worktrees, RemovalKeepsAFolderThatIsNoLongerThisWorktree) {
  const fs::path wt = t.path() / "wt";
  const fs::path other = t.path() / "other";
  git({"worktree", "add", "-q", "-b", "other", other.string()});
  struct Case {
    std::string name;
    // Run after the worktree has been added at wt, because most of the cases alter or move what
    // git put there.
    std::function<void()> replace;  // what stands at the folder afterwards
  };
  // The last two cases could still reach the right .git content by following a link. They are
  // expected to be treated as foreign all the same, so a check that merely resolves paths would
  // fail them.
  const Case cases[] = {
      {"another repository",
       [&] {
         fs::remove_all(wt);
         support::init_repo(wt, {{"theirs.txt", "theirs\n"}});
       }},
      {"another worktree's .git file",
       [&] { fs::copy_file(other / ".git", wt / ".git", fs::copy_options::overwrite_existing); }},
      {"a folder without .git",
       [&] {
         fs::remove_all(wt);
         write_file(wt / "notes.txt", "notes\n");
       }},
      {"a link to the worktree moved elsewhere",
       [&] {
         fs::rename(wt, t.path() / "moved");
         fs::create_directory_symlink(t.path() / "moved", wt);
       }},
      {"a .git that is a link",
       [&] {
         fs::rename(wt / ".git", t.path() / "dot-git");
         fs::create_symlink(t.path() / "dot-git", wt / ".git");
       }},
  };
  for (bool force : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (force ? ", forced" : ""));
      // Each round adds the same folder and branch anew, which works only because the end of the
      // round clears both.
      git({"worktree", "add", "-q", "-b", "side", wt.string()});
      c.replace();
      // Taken after the replacement, since that state is what must survive. The "moved" folder is
      // compared too, because in the link case a removal that followed wt would empty it.
      const auto before = support::checksums(wt);
      const auto outside = support::checksums(t.path() / "moved");
      auto done = ok("remove_worktree", remove("wt", force));
      EXPECT_EQ(done.message, "Removed the worktree " + wt.string() +
                                  ". The folder was left as it is: its .git doesn't lead back to this worktree.");
      EXPECT_EQ(done.commands, std::vector<std::string>{"git worktree prune"});
      EXPECT_EQ(support::checksums(wt), before);
      EXPECT_EQ(support::checksums(t.path() / "moved"), outside);
      EXPECT_FALSE(fs::exists(dir / ".git/worktrees/wt"));
      // The newline ties the match to a whole line, so a longer path that starts the same isn't
      // taken for this one.
      EXPECT_EQ(git({"worktree", "list", "--porcelain"}).find(wt.string() + "\n"), std::string::npos);
      EXPECT_TRUE(fs::exists(other / "a.txt"));
      fs::remove_all(wt);
      fs::remove_all(t.path() / "moved");
      fs::remove_all(t.path() / "dot-git");
      // Git refuses to delete a branch that a worktree has checked out, so this depends on the
      // record being gone.
      git({"branch", "-q", "-D", "side"});
    }
  }

  // A worktree this program made itself still goes with its folder.
  git({"branch", "made"});
  // The counterpart to the cases above: here .git does lead back, so folder and record both go.
  ok("add_worktree", add("made"));
  ok("remove_worktree", remove("made", false));
  EXPECT_FALSE(fs::exists(dir / ".worktrees/made"));
  EXPECT_FALSE(fs::exists(dir / ".git/worktrees/made"));
}

TEST_F(Worktrees, IgnoredEntries) {
  write_file(dir / "dist/app.js", "x\n");
  write_file(dir / "dist/deep/more.js", "y\n");
  write_file(dir / "build.log", "12345\n");
  write_file(dir / "node_modules/p/i.js", "i\n");
  write_file(dir / "untracked.txt", "u\n");
  // Makes .worktrees an ignored entry as well. It must still be missing from the list, or a new
  // worktree could be offered copies of the others.
  write_file(dir / ".git/info/exclude", ".worktrees\n");
  git({"branch", "w"});
  ok("add_worktree", add("w"));
  auto wt = dir / ".worktrees/w";
  // Asked from the linked worktree, yet the entries listed are those of the main folder.
  auto r = call("worktree_ignored_entries", {{"path", wt.string()}});
  ASSERT_TRUE(r) << r.error();
  // A folder wholly ignored is one entry with a trailing slash and no size, so dist/deep isn't
  // listed apart. The size 6 is the five digits plus the newline. untracked.txt is absent because
  // no rule ignores it.
  EXPECT_EQ(json::compact(*r), R"([{"path":"build.log","is_dir":false,"size":6},)"
                               R"({"path":"dist/","is_dir":true,"size":null},)"
                               R"({"path":"node_modules/","is_dir":true,"size":null}])");
}

}  // namespace
