// Adding one line to .gitignore or to the shared exclude file.
#include "local_changes/fixture.hpp"

#include <functional>

#include "support/sentinels.hpp"

namespace {

using local::Local;
using support::read_file;
using support::write_file;
namespace fs = std::filesystem;

// Asks ignore_pattern to add one line to .gitignore, or to the shared exclude file when local is
// set, and checks the bytes written, the answer and the equivalent shell line. Several tests let
// git itself judge the result, by listing what it now ignores. The pattern is trimmed and checked
// before the repository is opened, a line already present is not added twice, and an ignore file
// that can't be read or is reached through a link is refused with nothing written.
class Ignore : public Local {
 protected:
  void SetUp() override { support::init_repo(dir); }
  json::Json args(const std::string& pattern, bool local_file, std::string path = "") {
    return {{"path", path.empty() ? dir.string() : path}, {"pattern", pattern}, {"local", local_file}};
  }
};

TEST_F(Ignore, LinesAddedToGitignore) {
  struct Case {
    std::string name, before, pattern, after, message;
    size_t commands;
  };
  // A lone \x01 byte in before means that no file is made, to tell it from an empty one. Lines are
  // compared trimmed: " /dist\t" becomes "/dist" and matches "  /dist \r", so the file stays as it
  // is. A new line ends in a plain line feed even after CRLF lines.
  const std::vector<Case> cases = {
      {"missing file", "\x01", " /build ", "/build\n", "Added /build to .gitignore.", 1},
      {"empty file", "", "*.log", "*.log\n", "Added *.log to .gitignore.", 1},
      {"no final line feed", "a", "b", "a\nb\n", "Added b to .gitignore.", 1},
      {"final line feed", "a\n", "b", "a\nb\n", "Added b to .gitignore.", 1},
      {"CRLF lines kept", "a\r\nb\r\n", "c", "a\r\nb\r\nc\n", "Added c to .gitignore.", 1},
      {"present with other spaces", "x\n  /dist \r\ny\n", " /dist\t", "x\n  /dist \r\ny\n",
       "/dist is in .gitignore already.", 0},
      {"present on a CRLF last line", "a\r\n/dist\r\n", "/dist", "a\r\n/dist\r\n", "/dist is in .gitignore already.",
       0},
      {"a comment is not the pattern", "# /dist\n", "/dist", "# /dist\n/dist\n", "Added /dist to .gitignore.", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = dir / ".gitignore";
    fs::remove(file);
    if (c.before != "\x01") write_file(file, c.before);
    auto done = ok("ignore_pattern", args(c.pattern, false));
    EXPECT_EQ(done.message, c.message);
    // No equivalent command is given when nothing was written.
    EXPECT_EQ(done.commands.size(), c.commands);
    EXPECT_EQ(read_file(file), c.after);
  }
}

TEST_F(Ignore, TheEquivalentLineQuotesThePattern) {
  struct Case {
    std::string pattern, line;
  };
  // Quotes appear only where a shell would change the text. For it's, the quoted part is closed,
  // an escaped quote follows, and a new quoted part opens.
  const std::vector<Case> cases = {
      {"/build", "printf '%s\\n' /build >> .gitignore"},
      {"*.log", "printf '%s\\n' '*.log' >> .gitignore"},
      {"my file", "printf '%s\\n' 'my file' >> .gitignore"},
      {"it's", "printf '%s\\n' 'it'\\''s' >> .gitignore"},
  };
  // The file isn't cleared between rounds, so the lines gather in it; each pattern is new and is
  // therefore added.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto done = ok("ignore_pattern", args(c.pattern, false));
    EXPECT_EQ(done.message, "Added " + c.pattern + " to .gitignore.");
    EXPECT_EQ(done.commands, std::vector<std::string>{c.line});
  }
}

TEST_F(Ignore, LocalRulesGoToTheCommonExcludeAlsoFromALinkedWorktree) {
  auto wt = t.path() / "wt";
  git({"worktree", "add", "-q", "-b", "side", wt.string()});
  // The folder of the exclude file is missing now, so the command has to create it before writing.
  fs::remove_all(dir / ".git/info");
  // In a linked worktree .git is a file, not a folder. The rule has to land in the main
  // repository's exclude file, which git reads for all its worktrees.
  auto done = ok("ignore_pattern", args("/secret", true, wt.string()));
  EXPECT_EQ(done.message, "Added /secret to .git/info/exclude.");
  EXPECT_EQ(done.commands, std::vector<std::string>{"printf '%s\\n' /secret >> .git/info/exclude"});
  EXPECT_EQ(read_file(dir / ".git/info/exclude"), "/secret\n");
  EXPECT_FALSE(fs::exists(wt / ".gitignore"));
  // Asked from the main folder, the line written from the worktree is found, so both use the same
  // file.
  EXPECT_EQ(ok("ignore_pattern", args("/secret", true)).message, "/secret is in .git/info/exclude already.");
  // git itself now ignores it in both folders.
  write_file(wt / "secret", "s\n");
  EXPECT_EQ(support::git_ok(wt, {"status", "--porcelain"}), "");
}

// Patterns that name one path literally, as the page writes them: git itself
// ignores that path and no other.
TEST_F(Ignore, EscapedPatternsIgnoreThatPathAlone) {
  struct Case {
    std::string pattern, line;
    std::vector<std::string> ignored, kept;
  };
  // Each kept name is one that the pattern would hit, or be cut down to, without its backslashes:
  // [1] would match the 1 in data1.csv. In the last case trimming stops at the escaped blank, so
  // two blanks stay part of the name.
  const std::vector<Case> cases = {
      {"/data\\[1].csv", "/data\\[1].csv\n", {"data[1].csv"}, {"data1.csv"}},
      {"/a\\*b", "/a\\*b\n", {"a*b"}, {"axb"}},
      {"/what\\?", "/what\\?\n", {"what?"}, {"whatx"}},
      {"/back\\\\slash", "/back\\\\slash\n", {"back\\slash"}, {"backslash"}},
      {"/note\\ ", "/note\\ \n", {"note "}, {"note"}},
      {"  /two\\ \\  ", "/two\\ \\ \n", {"two  "}, {"two"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    fs::remove(dir / ".gitignore");
    for (const auto& f : c.ignored) write_file(dir / f, "x\n");
    for (const auto& f : c.kept) write_file(dir / f, "x\n");
    ok("ignore_pattern", args(c.pattern, false));
    EXPECT_EQ(read_file(dir / ".gitignore"), c.line);
    // The same line again is known, blanks and all.
    EXPECT_EQ(ok("ignore_pattern", args(c.pattern, false)).commands.size(), 0u);
    // git's own list of ignored files, NUL-separated and unquoted.
    std::vector<std::string> ignored;
    // Lists untracked files that the ignore rules match. With -z names come unquoted, so blanks
    // and backslashes can be compared as they are.
    auto listed = git({"ls-files", "-z", "-o", "-i", "--exclude-standard"});
    for (size_t at = 0; at < listed.size();) {
      auto nul = listed.find('\0', at);
      // The last name may come without its NUL, and then runs to the end of the text.
      if (nul == std::string::npos) nul = listed.size();
      ignored.push_back(listed.substr(at, nul - at));
      at = nul + 1;
    }
    // Equality covers both sides: the named file has to be listed, and the kept one must not be.
    EXPECT_EQ(ignored, c.ignored);
    for (const auto& f : c.ignored) fs::remove(dir / f);
    for (const auto& f : c.kept) fs::remove(dir / f);
  }
}

TEST_F(Ignore, Refusals) {
  auto nowhere = (t.path() / "nowhere").string();
  // The path doesn't exist, so this answer shows that the pattern is checked first. A lone line
  // feed is trimmed to nothing and refused like an empty pattern.
  for (const std::string p : {"", "  \t", "a\nb", "a\rb", "\n"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(err("ignore_pattern", args(p, false, nowhere)), "an ignore pattern is one line");
  }
  // A line break at an end is trimmed away like any white space.
  EXPECT_EQ(ok("ignore_pattern", args("a\r\n", false)).message, "Added a to .gitignore.");
  EXPECT_EQ(err("ignore_pattern", args("x", false, nowhere)).rfind("could not open \"" + nowhere + "\": ", 0), 0u);

  // These bytes aren't valid UTF-8, so the file can't be read as text. It is refused and left byte
  // for byte, not rewritten with the new line.
  write_file(dir / ".gitignore", "\xff\xfe bad\n");
  auto e = err("ignore_pattern", args("x", false));
  EXPECT_EQ(e.rfind("could not read .gitignore: ", 0), 0u) << e;
  EXPECT_EQ(read_file(dir / ".gitignore"), "\xff\xfe bad\n");
  fs::remove(dir / ".gitignore");
  // A folder under the file's name gets the same read error.
  fs::create_directory(dir / ".gitignore");
  e = err("ignore_pattern", args("x", false));
  EXPECT_EQ(e.rfind("could not read .gitignore: ", 0), 0u) << e;
}

// An ignore file, or the folder it is in, that is a link leads outside the
// repository: nothing is read through it and nothing is written.
TEST_F(Ignore, NoIgnoreFileIsReadOrReplacedThroughALink) {
  // Beside the repository, as a committed "../secret.txt" link reaches it.
  support::Sentinels outside(t.path() / "outside", {{"secret.txt", "password=hunter2\n"}, {"info/exclude", "mine\n"}});
  struct Case {
    std::string name;
    bool local_file;
    std::function<void()> link;
    std::string shown;
  };
  // The relative targets are resolved from the link's own folder, so ../outside from the
  // repository is the sentinel folder beside it.
  const Case cases[] = {
      {".gitignore to a file outside", false, [&] { fs::create_symlink("../outside/secret.txt", dir / ".gitignore"); },
       ".gitignore"},
      {".gitignore to a folder outside", false, [&] { fs::create_directory_symlink("../outside", dir / ".gitignore"); },
       ".gitignore"},
      {"info/exclude to a file outside", true,
       [&] {
         fs::remove(dir / ".git/info/exclude");
         fs::create_symlink(outside.path() / "secret.txt", dir / ".git/info/exclude");
       },
       ".git/info/exclude"},
      {"info a link to a folder outside", true,
       [&] {
         fs::remove_all(dir / ".git/info");
         fs::create_directory_symlink(outside.path() / "info", dir / ".git/info");
       },
       ".git/info/exclude"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the tree deletes links without following them, so the outside files survive from
    // one case to the next.
    fs::remove_all(dir);
    support::init_repo(dir);
    c.link();
    // Taken after the link is in place, so that only changes made by the command would show.
    const auto inside = support::checksums(dir / ".git/info");
    EXPECT_EQ(err("ignore_pattern", args("build/", c.local_file)), "not a path inside the repository: " + c.shown);
    EXPECT_EQ(outside.changes(), "");
    EXPECT_EQ(support::checksums(dir / ".git/info"), inside);
    // The link must still be a link. Writing a new file over its name would leave the outside
    // untouched and yet lose the link.
    EXPECT_TRUE(c.local_file ? fs::is_symlink(dir / ".git/info") || fs::is_symlink(dir / ".git/info/exclude")
                             : fs::is_symlink(dir / ".gitignore"));
    // The untracked .gitignore link is the only entry expected, so no other file was left in the
    // folder. Links below .git don't show up in status.
    EXPECT_EQ(git({"status", "--porcelain", "--ignored"}), c.local_file ? "" : "?? .gitignore");
  }
}

}  // namespace
