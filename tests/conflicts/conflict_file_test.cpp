/*
 * Checks how a conflicted path in a repository is read into a record of its kind, sides, regions,
 * line end and saved text. The tests build a real repository with Merge from the base, our and
 * their contents, change its state where a case needs it, and load the record through read(). The
 * saved text follows the working file while the conflict itself stays in the index, so a test can
 * rewrite the file and read again without a new merge. Refusals call conflict_file directly,
 * because read() counts an error as a test failure, and marker detection is tested on plain
 * strings.
 */
#include <git2.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/table/table.hpp"
#include "conflicts/conflict_file.hpp"
#include "conflicts/fixture.hpp"
#include "support/support.hpp"
#include "git/core/git_error.hpp"

using conflicts::ConflictFile;
using conflicts::ConflictKind;
using conflicts::Side;
using fixture::Merge;
using fixture::s7;
using support::git_ok;
using support::write_file;
namespace fs = std::filesystem;

namespace conflicts {
// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads must stand in the
// namespace of their types; elsewhere a failed comparison would not use them.
inline void PrintTo(const Side& s, std::ostream* os) { *os << "{" << s.label << ", " << s.commit << "}"; }
inline void PrintTo(ConflictKind k, std::ostream* os) { *os << name_of(k); }
}  // namespace conflicts

namespace {

// An error fails the test but does not end it: the caller gets a default record, so its own checks
// may fail as well. The first message, with the file and the error, is the one to read.
ConflictFile read(const Merge& m, const std::string& file) {
  auto f = conflicts::conflict_file(m.path(), file);
  EXPECT_TRUE(f.has_value()) << file << ": " << (f ? "" : f.error());
  return f ? *f : ConflictFile{};
}

}  // namespace

TEST(ConflictFile, TextConflictOfAMergeHasLabelsCommitsAndRegions) {
  Merge m({{"c.txt", "a\nb\nc\n"}}, {{"c.txt", "a\nB\nc\n"}}, {{"c.txt", "a\nX\nc\n"}});
  auto f = read(m, "c.txt");
  EXPECT_EQ(f.path, "c.txt");
  EXPECT_EQ(f.kind, ConflictKind::text);
  EXPECT_EQ(f.ours, (Side{"main", s7(m.ours)}));
  EXPECT_EQ(f.theirs, (Side{"topic", s7(m.theirs)}));
  EXPECT_EQ(f.base, (Side{"merge base", s7(m.base)}));
  ASSERT_EQ(f.regions.size(), 3u);
  // Only the middle line differs, so the regions are a, then b against B and X, then c. The size
  // check above must be an ASSERT, since this index would otherwise run past the end.
  EXPECT_EQ(f.regions[1], (conflicts::Region{conflicts::RegionKind::conflict, {"b"}, {"B"}, {"X"}}));
  EXPECT_EQ(f.eol, "\n");
  EXPECT_TRUE(f.final_newline);
  // git left its markers in the working file: nothing saved yet.
  EXPECT_EQ(f.saved, std::nullopt);

  // The page's command answers the same record as JSON, keys in order.
  auto answer = commands::call({}, "conflict_file", R"({"path":")" + m.path() + R"(","file":"c.txt"})");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // Compared as text, so a change in key order or spacing fails here too. A "same" region holds
  // its line under base only and leaves ours and theirs empty.
  EXPECT_EQ(json::compact(*answer),
            R"({"path":"c.txt","kind":"text","ours":{"label":"main","commit":")" + s7(m.ours) +
                R"("},"theirs":{"label":"topic","commit":")" + s7(m.theirs) +
                R"("},"base":{"label":"merge base","commit":")" + s7(m.base) +
                R"("},"regions":[{"kind":"same","base":["a"],"ours":[],"theirs":[]},)"
                R"({"kind":"conflict","base":["b"],"ours":["B"],"theirs":["X"]},)"
                R"({"kind":"same","base":["c"],"ours":[],"theirs":[]}],"eol":"\n","final_newline":true,"saved":null})");
}

TEST(ConflictFile, WithoutAMergeTheSidesHaveDefaultLabels) {
  Merge m({{"c.txt", "a\n"}}, {{"c.txt", "o\n"}}, {{"c.txt", "t\n"}});
  fs::remove(m.dir / ".git" / "MERGE_HEAD");  // the conflict stays in the index, the merge state goes
  auto f = read(m, "c.txt");
  EXPECT_EQ(f.kind, ConflictKind::text);
  // Our commit is still known without the merge state, but the other two sides keep a label and an
  // empty commit.
  EXPECT_EQ(f.ours, (Side{"ours", s7(m.ours)}));
  EXPECT_EQ(f.theirs, (Side{"theirs", ""}));
  EXPECT_EQ(f.base, (Side{"merge base", ""}));
}

TEST(ConflictFile, KindsOfGitMergeConflicts) {
  // Two bytes short of the limit, to leave room for the "o\n" in front: together they are exactly
  // kMaxSideBytes and still text, and one more "!" makes the side too large.
  const std::string big(conflicts::kMaxSideBytes - 2, 'x');
  // Gives 9000 bytes with a single zero byte at pos. The cases put it on both sides of a boundary:
  // index 7999 is the last of the first 8000 bytes and makes the file binary, while index 8000
  // leaves valid UTF-8 as text.
  auto zero_at = [](size_t pos, char fill) {
    std::string s(9000, fill);
    s[pos] = '\0';
    return s;
  };
  struct Case {
    const char* name;
    std::map<std::string, std::string> base;
    fixture::Changes ours, theirs;
    ConflictKind want;
    std::string base_commit_of;  // "base" or "" when the sides share no commit
  };
  const std::vector<Case> cases = {
      {"both add different texts", {{"other", "x\n"}}, {{"f", "o\n"}}, {{"f", "t\n"}}, ConflictKind::text, "base"},
      {"we delete, they change",
       {{"f", "a\n"}},
       {{"f", std::nullopt}},
       {{"f", "t\n"}},
       ConflictKind::deleted_by_us,
       "base"},
      {"they delete, we change",
       {{"f", "a\n"}},
       {{"f", "o\n"}},
       {{"f", std::nullopt}},
       ConflictKind::deleted_by_them,
       "base"},
      {"zero byte at 7,999", {{"f", "a\n"}}, {{"f", zero_at(7999, 'o')}}, {{"f", "t\n"}}, ConflictKind::binary, "base"},
      {"zero byte at 8,000 in valid UTF-8",
       {{"f", "a\n"}},
       {{"f", zero_at(8000, 'o')}},
       {{"f", "t\n"}},
       ConflictKind::text,
       "base"},
      {"zero byte at 8,000 after invalid UTF-8",
       {{"f", "a\n"}},
       {{"f", "\xff" + zero_at(8000, 'o')}},
       {{"f", "t\n"}},
       ConflictKind::binary,
       "base"},
      {"not UTF-8", {{"f", "a\n"}}, {{"f", "caf\xe9\n"}}, {{"f", "t\n"}}, ConflictKind::binary, "base"},
      {"a side of exactly 2 MiB", {{"f", "a\n"}}, {{"f", "o\n" + big}}, {{"f", "t\n"}}, ConflictKind::text, "base"},
      {"a side of 2 MiB and one byte",
       {{"f", "a\n"}},
       {{"f", "o\n" + big + "!"}},
       {{"f", "t\n"}},
       ConflictKind::too_large,
       "base"},
      {"an ancestor of 2 MiB and one byte",
       {{"f", "a\n" + big + "!"}},
       {{"f", "o\n" + big + "!"}},
       {{"f", "t\n" + big + "!"}},
       ConflictKind::too_large,
       "base"},
  };
  for (const auto& c : cases) {
    Merge m(c.base, c.ours, c.theirs);
    auto f = read(m, "f");
    EXPECT_EQ(f.kind, c.want) << c.name;
    EXPECT_EQ(f.base, (Side{"merge base", s7(m.base)})) << c.name;
    // Kinds other than text carry no regions and no saved text, and report the default line end
    // and final newline whatever the sides contain.
    if (c.want != ConflictKind::text) {
      EXPECT_TRUE(f.regions.empty()) << c.name;
      EXPECT_EQ(f.eol, "\n") << c.name;
      EXPECT_TRUE(f.final_newline) << c.name;
      EXPECT_EQ(f.saved, std::nullopt) << c.name;
    }
  }
}

TEST(ConflictFile, BothAddedHasAnEmptyAncestor) {
  Merge m({{"other", "x\n"}}, {{"f", "same\nours\n"}}, {{"f", "same\ntheirs\n"}});
  auto f = read(m, "f");
  ASSERT_EQ(f.kind, ConflictKind::text);
  ASSERT_EQ(f.regions.size(), 2u);
  // The shared line is "both", not "same", because the ancestor lacks it: the base list stays
  // empty and each side lists the line itself.
  EXPECT_EQ(f.regions[0], (conflicts::Region{conflicts::RegionKind::both, {}, {"same"}, {"same"}}));
  EXPECT_EQ(f.regions[1], (conflicts::Region{conflicts::RegionKind::conflict, {}, {"ours"}, {"theirs"}}));
}

// Merge is told not to merge here, since the conflicting entries must first be committed on both
// branches.
TEST(ConflictFile, SubmoduleConflict) {
  Merge m({{"f", "a\n"}}, {}, {}, false);
  // Mode 160000 marks a submodule entry. Writing it straight into the index needs no real
  // submodule on disk, and any commit id will do as long as the two branches record different
  // ones.
  auto gitlink = [&](const std::string& id) {
    git_ok(m.dir, {"update-index", "--add", "--cacheinfo", "160000," + id + ",sub"});
    git_ok(m.dir, {"commit", "-q", "-m", "sub at " + id.substr(0, 4)});
  };
  git_ok(m.dir, {"checkout", "-q", "topic"});
  gitlink(m.ours);
  git_ok(m.dir, {"checkout", "-q", "main"});
  gitlink(m.theirs);
  // The non-zero status is the expected conflict, which is why this calls git and not git_ok.
  EXPECT_NE(support::git(m.dir, {"merge", "-q", "topic"}).status, 0);
  auto f = read(m, "sub");
  EXPECT_EQ(f.kind, ConflictKind::submodule);
  EXPECT_TRUE(f.regions.empty());
}

TEST(ConflictFile, RenameConflicts) {
  // Both sides rename a.txt with its content unchanged, ours to b.txt and theirs to c.txt. The
  // flag tells whether the fixture runs the merge with git or leaves it to the test.
  auto rename_both = [](bool merge) {
    return std::make_unique<Merge>(std::map<std::string, std::string>{{"a.txt", "one\ntwo\nthree\n"}},
                                   fixture::Changes{{"a.txt", std::nullopt}, {"b.txt", "one\ntwo\nthree\n"}},
                                   fixture::Changes{{"a.txt", std::nullopt}, {"c.txt", "one\ntwo\nthree\n"}}, merge);
  };
  // The application's merge (through the Git library) links the old and both new paths into one conflict.
  auto lib = rename_both(false);
  fixture::start_merge(lib->dir, "topic");
  for (const char* p : {"a.txt", "b.txt", "c.txt"}) {
    auto f = read(*lib, p);
    EXPECT_EQ(f.kind, ConflictKind::renamed) << p;
    EXPECT_EQ(f.path, p);
  }
  // git records three unlinked conflicts: each path has one side only.
  auto cli = rename_both(true);
  // b.txt exists only on our side, so it counts as deleted by them, and c.txt is the reverse.
  // a.txt is gone from both sides and still reports deleted_by_us.
  EXPECT_EQ(read(*cli, "b.txt").kind, ConflictKind::deleted_by_them);
  EXPECT_EQ(read(*cli, "c.txt").kind, ConflictKind::deleted_by_us);
  EXPECT_EQ(read(*cli, "a.txt").kind, ConflictKind::deleted_by_us);
}

TEST(ConflictFile, LineEndsAndFinalNewlineComeFromOurs) {
  struct Case {
    std::string ours;
    std::string eol;
    bool final_newline;
  };
  const std::vector<Case> cases = {
      {"o1\no2\n", "\n", true}, {"o1\r\no2\r\n", "\r\n", true}, {"o1\no2\r\no3\n", "\r\n", true},  // one pair is enough
      {"o1\no2", "\n", false},  {"o1\ro2\n", "\n", true},  // a lone carriage return is no line end
      {"", "\n", true},
  };
  for (const auto& c : cases) {
    // The base and their side end every line with "\n", so a "\r\n" or a missing final newline in
    // the record can only come from ours. An empty side of ours falls back to "\n" and true.
    Merge m({{"f", "a1\na2\n"}}, {{"f", c.ours}}, {{"f", "t1\nt2\n"}});
    auto f = read(m, "f");
    ASSERT_EQ(f.kind, ConflictKind::text) << c.ours;
    EXPECT_EQ(f.eol, c.eol) << c.ours;
    EXPECT_EQ(f.final_newline, c.final_newline) << c.ours;
  }
}

TEST(ConflictFile, SavedIsTheWorkingFileWithoutOpeningMarkers) {
  // One merge serves all the cases: only the working file is rewritten, and the conflict in the
  // index stays as it was.
  Merge m({{"f", "a\n"}}, {{"f", "o\n"}}, {{"f", "t\n"}});
  struct Case {
    std::string working;
    std::optional<std::string> saved;
  };
  // The saved text is the file with "\r\n" turned into "\n", or nothing if a line is an opening
  // marker: seven "<" at the line start, followed by a space or the line's end. An empty file is a
  // saved empty text, which differs from nothing saved.
  const std::vector<Case> cases = {
      {"<<<<<<< main\no\n=======\nt\n>>>>>>> topic\n", std::nullopt},
      {"x\n<<<<<<<\no\n", std::nullopt},
      {"x\n<<<<<<<\r\no\r\n", std::nullopt},  // the carriage return before a line feed is dropped
      {"x\n<<<<<<<", std::nullopt},           // a last line without a line feed counts
      {"<<<<<< six\n", "<<<<<< six\n"},
      {"<<<<<<<main\n", "<<<<<<<main\n"},
      {" <<<<<<< indented\n", " <<<<<<< indented\n"},
      {"=======\n>>>>>>> topic\n", "=======\n>>>>>>> topic\n"},  // only the opening marker counts
      {"resolved\r\nline\r\nlast", "resolved\nline\nlast"},
      {"lone\rreturn\r\n", "lone\rreturn\n"},
      {"", ""},
      {"caf\xe9\n", std::nullopt},  // not UTF-8
  };
  for (const auto& c : cases) {
    write_file(m.dir / "f", c.working);
    EXPECT_EQ(read(m, "f").saved, c.saved) << c.working;
  }
  fs::remove(m.dir / "f");
  EXPECT_EQ(read(m, "f").saved, std::nullopt) << "missing";
  // Works only because the file was removed above; a folder at the path must give no saved text,
  // not an error.
  fs::create_directory(m.dir / "f");
  EXPECT_EQ(read(m, "f").saved, std::nullopt) << "a folder";
}

TEST(ConflictFile, SavedFollowsNoLink) {
  Merge m({{"d/f", "a\n"}}, {{"d/f", "o\n"}}, {{"d/f", "t\n"}});
  support::TempDir outside;
  // Readable text without markers, so following a link to it would show up as a saved value.
  write_file(outside / "f", "outside text\n");
  fs::remove(m.dir / "d" / "f");
  fs::create_symlink(outside / "f", m.dir / "d" / "f");
  EXPECT_EQ(read(m, "d/f").saved, std::nullopt) << "a link at the file";

  fs::remove_all(m.dir / "d");
  // Here f itself is a regular file and only its parent is a link, so a check of the last path
  // part alone would let the outside text through. The kind stays text because the conflict is
  // still in the index.
  fs::create_directory_symlink(outside.path(), m.dir / "d");
  auto f = read(m, "d/f");
  EXPECT_EQ(f.kind, ConflictKind::text);
  EXPECT_EQ(f.saved, std::nullopt) << "a link in a parent folder";
}

TEST(ConflictFile, Refusals) {
  Merge m({{"f", "a\n"}, {"g", "same\n"}}, {{"f", "o\n"}}, {{"f", "t\n"}});
  support::TempDir plain;
  git_ok(plain.path(), {"init", "-q", "--bare", "b.git"});
  struct Case {
    std::string repo, file, error;
  };
  // Paths must match the conflict's path exactly: "./f" is not normalised and "F" is not folded to
  // "f". A file that merged without conflict, such as g, gets the same answer as an unknown one.
  const std::vector<Case> cases = {
      {m.path(), "./f", "./f has no conflict to resolve"},
      {m.path(), "g", "g has no conflict to resolve"},
      {m.path(), "F", "F has no conflict to resolve"},
      {m.path(), "", " has no conflict to resolve"},
      {(plain / "b.git").string(), "f", "a bare repository has no working tree"},
  };
  for (const auto& c : cases) {
    auto f = conflicts::conflict_file(c.repo, c.file);
    ASSERT_FALSE(f.has_value()) << c.file;
    EXPECT_EQ(f.error(), c.error);
  }
  auto missing = conflicts::conflict_file((plain / "nothing").string(), "f");
  ASSERT_FALSE(missing.has_value());
  // Only the prefix and the error code are compared, leaving the rest of the message free to vary.
  EXPECT_TRUE(missing.error().starts_with("could not open the repository: ")) << missing.error();
  EXPECT_NE(missing.error().find("code=NotFound"), std::string::npos) << missing.error();
}

TEST(ConflictFile, HasMarkers) {
  // A carriage return is dropped only before a line feed: "<<<<<<<\r\n" is a marker line, but
  // "<<<<<<<\r" at the end of the text keeps its "\r" and is not. After the seven signs a space
  // counts and a tab does not, and an eighth "<" also rules the line out.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"<<<<<<<", true},    {"<<<<<<< ours", true}, {"a\n<<<<<<<\r\nb", true},
      {"<<<<<<<\r", false}, {"<<<<<<", false},      {"<<<<<<<x", false},
      {"<<<<<<<<", false},  {"\t<<<<<<<", false},   {"=======\n>>>>>>> t", false},
      {"", false},          {"<<<<<<<\t", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(conflicts::has_markers(text), want) << text;
}
