// Staging and unstaging chosen paths, LFS-tracked files as pointers.
#include <sys/stat.h>

#include "lfs/pointer.hpp"
#include "lfs/store/store.hpp"
#include "local_changes/fixture.hpp"

namespace {

using local::Local;
using support::write_file;
namespace fs = std::filesystem;

// Each test drives the two commands through the fixture and then asks git itself what the index
// holds, so a wrong index can't hide behind a correct reply.
class Stage : public Local {
 protected:
  json::Json args(const std::vector<std::string>& paths) { return {{"path", dir.string()}, {"paths", paths}}; }
  // Compares the index with HEAD, so edits that are only in the working folder don't show. Lines
  // come sorted by path, not in the order of staging.
  std::string name_status() { return git({"diff", "--cached", "--name-status"}); }
};

TEST_F(Stage, MessagesLinesAndWhatGetsStaged) {
  support::init_repo(dir, {{"a.txt", "a\n"}, {"b.txt", "b\n"}, {"gone.txt", "g\n"}});
  write_file(dir / "a.txt", "a2\n");
  write_file(dir / "new file.txt", "n\n");
  fs::remove(dir / "gone.txt");

  // With exactly one path the message names it; with none or several it gives a count.
  auto one = ok("stage_paths", args({"a.txt"}));
  EXPECT_EQ(one.message, "Staged a.txt.");
  EXPECT_EQ(one.commands, std::vector<std::string>{"git add -- a.txt"});

  // The count is of the paths asked for, not of the changes made: never-was.txt is neither on disk
  // nor in the index, yet it counts as the third and doesn't fail the call. A file missing from
  // disk is staged as a deletion.
  auto three = ok("stage_paths", args({"new file.txt", "gone.txt", "never-was.txt"}));
  EXPECT_EQ(three.message, "Staged 3 files.");
  EXPECT_EQ(three.commands, std::vector<std::string>{"git add -- 'new file.txt' gone.txt never-was.txt"});
  EXPECT_EQ(name_status(), "M\ta.txt\nD\tgone.txt\nA\tnew file.txt");

  auto before = staged();
  // An empty list must not be read as "everything". The command line then ends at the bare "--".
  auto none = ok("stage_paths", args({}));
  EXPECT_EQ(none.message, "Staged 0 files.");
  EXPECT_EQ(none.commands, std::vector<std::string>{"git add --"});
  EXPECT_EQ(staged(), before);

  // The paths span the three cases: an added file loses its entry, while a deleted and a modified
  // one get their HEAD entry back.
  auto un = ok("unstage_paths", args({"new file.txt", "gone.txt", "a.txt"}));
  EXPECT_EQ(un.message, "Unstaged 3 files.");
  EXPECT_EQ(un.commands, std::vector<std::string>{"git restore --staged -- 'new file.txt' gone.txt a.txt"});
  EXPECT_EQ(name_status(), "");
  // The working folder is untouched.
  EXPECT_EQ(support::read_file(dir / "a.txt"), "a2\n");
  EXPECT_TRUE(fs::exists(dir / "new file.txt"));
  EXPECT_FALSE(fs::exists(dir / "gone.txt"));

  // Something has to be staged again first, or unstaging an empty list would pass without proving
  // anything.
  ok("stage_paths", args({"a.txt"}));
  auto none_un = ok("unstage_paths", args({}));
  EXPECT_EQ(none_un.message, "Unstaged 0 files.");
  EXPECT_EQ(none_un.commands, std::vector<std::string>{"git restore --staged --"});
  // An empty list unstages nothing.
  EXPECT_EQ(name_status(), "M\ta.txt");
}

// Before the first commit there is no HEAD to restore an entry from, so unstaging deletes the
// entry, and the reported command is git rm --cached in place of git restore.
TEST_F(Stage, WithoutHeadUnstagingRemovesFromTheIndex) {
  fs::create_directories(dir);
  git({"init", "-q", "-b", "main"});
  write_file(dir / "x.txt", "x\n");
  write_file(dir / "y.txt", "y\n");
  ok("stage_paths", args({"x.txt", "y.txt"}));
  EXPECT_EQ(git({"ls-files"}), "x.txt\ny.txt");
  auto un = ok("unstage_paths", args({"x.txt"}));
  EXPECT_EQ(un.message, "Unstaged x.txt.");
  EXPECT_EQ(un.commands, std::vector<std::string>{"git rm --cached -q -- x.txt"});
  EXPECT_EQ(git({"ls-files"}), "y.txt");
  EXPECT_TRUE(fs::exists(dir / "x.txt"));
}

// "plain" is a folder named without a trailing slash and can't be staged as a file. The valid
// a.txt comes before it, so work done path by path would already have changed the index. Comparing
// raw bytes also catches a rewrite that leaves the entries equal.
TEST_F(Stage, AFailureOnALaterPathLeavesTheIndexFileAsItWas) {
  support::init_repo(dir, {{"a.txt", "a\n"}});
  write_file(dir / "a.txt", "a2\n");
  write_file(dir / "plain/inner.txt", "i\n");
  auto before = index_bytes();
  auto e = err("stage_paths", args({"a.txt", "plain"}));
  EXPECT_NE(e.find("plain"), std::string::npos) << e;
  EXPECT_EQ(index_bytes(), before);
}

// Read as a glob, [id] matches one character, "i" or "d", so pages/[id].vue would also cover
// pages/i.vue. Unstaging it would then empty the index of changes; taken literally, i.vue stays
// staged.
TEST_F(Stage, PathsAreLiteral) {
  support::init_repo(dir, {{"pages/[id].vue", "1\n"}, {"pages/i.vue", "1\n"}});
  write_file(dir / "pages/[id].vue", "2\n");
  write_file(dir / "pages/i.vue", "2\n");
  ok("stage_paths", args({"pages/[id].vue", "pages/i.vue"}));
  ok("unstage_paths", args({"pages/[id].vue"}));
  EXPECT_EQ(name_status(), "M\tpages/i.vue");
}

TEST_F(Stage, RefusedPathsTouchNothing) {
  support::init_repo(dir, {{"a.txt", "a\n"}});
  support::TempDir outside;
  write_file(outside / "secret.txt", "s\n");
  fs::create_directory_symlink(outside.path(), dir / "out");
  write_file(dir / "a.txt", "a2\n");
  auto before = index_bytes();
  // The explicit length 3 keeps the zero byte inside the string; built from the literal alone it
  // would end after "a". The .GIT spellings matter on file systems that ignore case, and out/ is a
  // link leading outside. Even ./a.txt is refused, though it would resolve to a real file.
  const std::vector<std::string> refused = {
      "",     "/etc/passwd",    std::string("a\0b", 3), ".",           "./a.txt",     "sub/./x",
      "..",   "../x",           "sub/../a.txt",         ".git/config", ".GIT/config", "sub/.Git/x",
      ".git", "out/secret.txt", "out/deeper/x"};
  for (const auto& p : refused) {
    for (const char* command : {"stage_paths", "unstage_paths"}) {
      SCOPED_TRACE(std::string(command) + " " + p);
      // The good path first: nothing is done when any path is refused.
      EXPECT_EQ(err(command, args({"a.txt", p})), "not a path inside the repository: " + p);
    }
  }
  EXPECT_EQ(index_bytes(), before);
  EXPECT_EQ(git({"ls-files"}), "a.txt");
}

// A trailing "/" names a folder, as for git add and git restore --staged: on a
// file or on nothing it matches nothing, and neither command answers success.
TEST_F(Stage, ATrailingSlashOnlyNamesAFolder) {
  support::init_repo(dir, {{"a.txt", "a\n"}});
  write_file(dir / "a.txt", "a2\n");
  // a.txt is staged beforehand so that a partly done unstage would show up as a changed index.
  git({"add", "a.txt"});
  auto before = index_bytes();
  // "done" is the word the error message ends with, "staged" or "unstaged".
  const struct {
    const char* command;
    const char* done;
    std::vector<std::string> oracle;  // the same request of git itself
  } commands[] = {{"stage_paths", "staged", {"add", "--"}}, {"unstage_paths", "unstaged", {"restore", "--staged", "--"}}};
  for (const auto& c : commands) {
    for (const std::string p : {"a.txt/", "gone/"}) {
      SCOPED_TRACE(std::string(c.command) + " " + p);
      EXPECT_EQ(err(c.command, args({"a.txt", p})), p + " did not match any files: a path ending in \"/\" names a "
                                                          "folder. Nothing was " + c.done + ".");
      // Copied because the path is appended for this round only; the row in the table is used
      // again for the next path.
      auto oracle = c.oracle;
      oracle.push_back(p);
      // Ties the expected refusal to git's own behaviour: if git accepted such a path, this line
      // would fail.
      EXPECT_NE(support::git(dir, oracle).status, 0) << "git itself accepts " << p;
      EXPECT_EQ(index_bytes(), before);
    }
  }
  EXPECT_EQ(name_status(), "M\ta.txt") << "a.txt stays staged";
}

// The name matches *.bin, but a link's content is its target path, so no pointer may be made of
// it. Mode 120000 marks a link entry, and the missing .git/lfs folder shows that the 5000 bytes
// behind it were not stored.
TEST_F(Stage, ALinkAtThePathIsStagedAsALinkEvenWhenLfsTracked) {
  support::init_repo(dir, {{".gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n"}});
  support::TempDir outside;
  write_file(outside / "big.bin", std::string(5000, 'x'));
  fs::create_symlink(outside / "big.bin", dir / "link.bin");
  ok("stage_paths", args({"link.bin"}));
  auto line = git({"ls-files", "-s", "link.bin"});
  EXPECT_EQ(line.substr(0, 7), "120000 ") << line;
  EXPECT_EQ(git({"cat-file", "-p", ":link.bin"}), (outside / "big.bin").string());
  EXPECT_FALSE(fs::exists(dir / ".git" / "lfs"));
}

class StageLfs : public Stage {
 protected:
  void SetUp() override {
    support::init_repo(dir, {{".gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n"}});
  }
  // The expected value comes from the git-lfs program, which must be installed. Its output keeps
  // the final newline that git() drops, hence the "\n" added to blobs where the two are compared.
  std::string lfs_pointer(const std::string& rel) {
    auto r = support::run({"git", "lfs", "pointer", "--file", (dir / rel).string()}, {.cwd = dir});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
};

TEST_F(StageLfs, StagedAsThePointerGitLfsPrintsWithTheContentInTheStore) {
  std::string big;
  // Gives binary content with zero bytes in it: i = 0 yields 0, i = 35 yields 245, and i = 36
  // wraps from 252 to 1.
  for (int i = 0; i < 3000; ++i) big += static_cast<char>(i * 7 % 251);
  write_file(dir / "big.bin", big);
  write_file(dir / "small.bin", "small content\n");
  write_file(dir / "run.bin", std::string(2000, 'r'));
  fs::permissions(dir / "run.bin", fs::perms::owner_exec, fs::perm_options::add);
  write_file(dir / "plain.txt", "not lfs\n");
  ok("stage_paths", args({"big.bin", "small.bin", "run.bin", "plain.txt"}));

  for (const char* rel : {"big.bin", "small.bin", "run.bin"}) {
    SCOPED_TRACE(rel);
    auto blob = git({"cat-file", "blob", std::string(":") + rel}) + "\n";
    EXPECT_EQ(blob, lfs_pointer(rel));
    auto p = lfs::pointer::Pointer::parse(blob);
    ASSERT_TRUE(p);
    // The store nests objects by the first two and the next two characters of the oid, under the
    // full oid as file name.
    auto object = dir / ".git/lfs/objects" / p->oid.substr(0, 2) / p->oid.substr(2, 2) / p->oid;
    EXPECT_EQ(support::read_file(object), support::read_file(dir / rel));
  }
  EXPECT_EQ(git({"ls-files", "-s", "run.bin"}).substr(0, 7), "100755 ");
  EXPECT_EQ(git({"ls-files", "-s", "big.bin"}).substr(0, 7), "100644 ");
  EXPECT_EQ(git({"cat-file", "blob", ":plain.txt"}) + "\n", "not lfs\n");
  // The tmp folder must exist and hold no leftovers once the objects are in place.
  EXPECT_TRUE(fs::is_empty(dir / ".git/lfs/tmp"));
  // The entry carries the work file's data, so git sees nothing left to stage
  // once the LFS filter is known to it.
  auto status =
      support::run({"git", "-c", "filter.lfs.clean=git-lfs clean -- %f", "-c", "filter.lfs.smudge=git-lfs smudge -- %f",
                    "-c", "filter.lfs.required=true", "-C", dir.string(), "status", "--porcelain"},
                   {.extra_env = support::isolated_git_env()});
  // The second status column is blank on each line: work file and index agree. An M there would
  // mean that git's own clean filter gives something else than what was staged.
  EXPECT_EQ(status.out, "A  big.bin\nA  plain.txt\nA  run.bin\nA  small.bin\n");
}

TEST_F(StageLfs, TheExistingEntrysModeWinsAndNonFilesStageTheOrdinaryWay) {
  write_file(dir / "tool.bin", std::string(2000, 't'));
  git({"add", "--chmod=+x", "tool.bin"});
  git({"-c", "user.name=a", "-c", "user.email=b", "commit", "-q", "-m", "tool"});
  // New content, and the execute bits are taken away on disk, so the 100755 expected below can
  // only come from the entry already in the index.
  write_file(dir / "tool.bin", std::string(2100, 'u'));
  fs::permissions(dir / "tool.bin", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  // The folder's name matches *.bin but the file's doesn't, so inner.txt is stored as plain
  // content.
  write_file(dir / "folder.bin/inner.txt", "i\n");
  ok("stage_paths", args({"tool.bin", "folder.bin/inner.txt"}));
  EXPECT_EQ(git({"ls-files", "-s", "tool.bin"}).substr(0, 7), "100755 ");
  EXPECT_TRUE(lfs::pointer::Pointer::parse(git({"cat-file", "blob", ":tool.bin"}) + "\n"));
  EXPECT_EQ(git({"cat-file", "blob", ":folder.bin/inner.txt"}), "i");

  // Deleted: removed from the index, not cleaned.
  fs::remove(dir / "tool.bin");
  ok("stage_paths", args({"tool.bin"}));
  EXPECT_EQ(git({"ls-files", "tool.bin"}), "");
}

// A merge stopped on an LFS file: staging it resolves the conflict.
TEST_F(StageLfs, StagingAConflictedFileLeavesOneEntry) {
  git({"checkout", "-q", "-b", "topic"});
  write_file(dir / "big.bin", std::string(1500, 't'));
  git({"add", "big.bin"});
  git({"commit", "-q", "-m", "theirs"});
  git({"checkout", "-q", "main"});
  write_file(dir / "big.bin", std::string(1500, 'o'));
  git({"add", "big.bin"});
  git({"commit", "-q", "-m", "ours"});
  EXPECT_NE(support::git(dir, {"merge", "topic"}).status, 0);
  // Guards the setup: both branches added big.bin with different content, so the merge must leave
  // unmerged entries. Without them the check for an empty list below would prove nothing.
  ASSERT_NE(git({"ls-files", "-u"}), "");
  write_file(dir / "big.bin", std::string(1500, 'm'));
  ok("stage_paths", args({"big.bin"}));
  EXPECT_EQ(git({"ls-files", "-u"}), "");
  EXPECT_EQ(git({"cat-file", "blob", ":big.bin"}) + "\n", lfs_pointer("big.bin"));
}

TEST_F(StageLfs, ABackslashInANameIsKept) {
  write_file(dir / "a\\b.bin", std::string(1500, 'b'));
  ok("stage_paths", args({"a\\b.bin"}));
  using namespace std::string_literals;
  // With -z git prints names unquoted and ended by zero bytes, and the s suffix keeps those bytes
  // in the expected string. A name turned into a/b.bin would show here.
  EXPECT_EQ(git({"ls-files", "-z"}), ".gitattributes\0a\\b.bin\0"s);
}

}  // namespace
