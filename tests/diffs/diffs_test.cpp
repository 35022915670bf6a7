#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/table/table.hpp"
#include "git/views/diff.hpp"
#include "git/core/repo.hpp"
#include "diffs/print.hpp"
#include "support/support.hpp"

using git::DiffLine;
using git::FileChange;
using support::git_ok;
using support::init_repo;
using support::TempDir;
using support::write_file;
namespace fs = std::filesystem;

namespace {

std::string commit_all(const fs::path& repo, const std::string& message) {
  git_ok(repo, {"add", "-A"});
  git_ok(repo, {"commit", "-q", "--allow-empty", "-m", message});
  return git_ok(repo, {"rev-parse", "HEAD"});
}

std::string lines_of(int n, const std::string& stem) {
  std::string s;
  for (int i = 0; i < n; ++i) s += stem + std::to_string(i) + "\n";
  return s;
}

std::vector<DiffLine> file_diff(const fs::path& repo, const std::string& id, const std::string& file) {
  auto r = git::file_diff(repo.string(), id, file);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r ? *r : std::vector<DiffLine>{};
}

std::vector<DiffLine> working_diff(const fs::path& repo, const std::string& file, bool staged) {
  auto r = git::working_file_diff(repo.string(), file, staged);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r ? *r : std::vector<DiffLine>{};
}

std::vector<FileChange> changes(const fs::path& repo, git::Side side) {
  auto r = git::open_repo(repo.string());
  EXPECT_TRUE(r.has_value());
  auto d = git::working_diff(r->get(), side);
  EXPECT_TRUE(d.has_value()) << d.error();
  auto c = git::file_changes(d->get());
  EXPECT_TRUE(c.has_value()) << c.error();
  return *c;
}

std::vector<FileChange> commit_changes(const fs::path& repo, const std::string& id) {
  auto r = git::open_repo(repo.string());
  auto c = git::find_commit_by_id(r->get(), id);
  EXPECT_TRUE(c.has_value());
  auto d = git::first_parent_diff(r->get(), c->get());
  EXPECT_TRUE(d.has_value()) << d.error();
  return *git::file_changes(d->get());
}

const FileChange* find(const std::vector<FileChange>& list, const std::string& path) {
  for (const auto& c : list)
    if (c.path == path) return &c;
  return nullptr;
}

const DiffLine kBinary{"context", "Binary file"};
const DiffLine kTruncated{"hunk", "… diff truncated"};

}  // namespace

// The working diffs treat more than 1 MiB as binary; exactly 1 MiB is still text.
TEST(Diffs, WorkingDiffSizeLimitAtItsEdge) {
  TempDir t;
  init_repo(t.path());
  // 1024 lines of 1024 bytes each: exactly 1048576 bytes.
  std::string line(1023, 'x');
  std::string at_limit;
  for (int i = 0; i < 1024; ++i) at_limit += line + "\n";
  ASSERT_EQ(at_limit.size(), 1048576u);
  write_file(t / "at.txt", at_limit);
  write_file(t / "over.txt", at_limit + "y");

  for (bool staged : {false, true}) {
    SCOPED_TRACE(staged ? "staged" : "unstaged");
    if (staged) git_ok(t.path(), {"add", "-A"});
    auto at = working_diff(t.path(), "at.txt", staged);
    ASSERT_EQ(at.size(), 1025u);
    EXPECT_EQ(at[0], (DiffLine{"hunk", "@@ -0,0 +1,1024 @@"}));
    EXPECT_EQ(at[1], (DiffLine{"add", line}));
    EXPECT_EQ(working_diff(t.path(), "over.txt", staged), std::vector<DiffLine>{kBinary});

    auto list = changes(t.path(), staged ? git::Side::staged : git::Side::unstaged);
    ASSERT_NE(find(list, "at.txt"), nullptr);
    EXPECT_EQ(find(list, "at.txt")->additions, 1024u);
    ASSERT_NE(find(list, "over.txt"), nullptr);
    EXPECT_EQ(find(list, "over.txt")->additions, 0u);
    EXPECT_EQ(find(list, "over.txt")->status, "added");
  }

  // A commit diff has no such limit.
  std::string id = commit_all(t.path(), "big");
  auto over = file_diff(t.path(), id, "over.txt");
  ASSERT_EQ(over.size(), 1026u);
  EXPECT_EQ(over.back(), (DiffLine{"add", "y"}));
}

TEST(Diffs, BinaryContentIsOneLine) {
  TempDir t;
  init_repo(t.path());
  write_file(t / "blob.bin", std::string("\x00\x01\x02 binary\n", 11));
  std::string id = commit_all(t.path(), "bin");
  EXPECT_EQ(file_diff(t.path(), id, "blob.bin"), std::vector<DiffLine>{kBinary});
  auto list = commit_changes(t.path(), id);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (FileChange{"blob.bin", std::nullopt, "added", 0, 0, false}));
}

// Hunk headers count towards the 2000 lines; the marker is one more.
TEST(Diffs, LineCapAtItsEdges) {
  struct Case {
    int added;
    size_t size;
    bool marker;
  };
  for (const Case& c :
       {Case{1998, 1999, false}, Case{1999, 2000, false}, Case{2000, 2001, true}, Case{2500, 2001, true}}) {
    SCOPED_TRACE(c.added);
    TempDir t;
    init_repo(t.path());
    write_file(t / "long.txt", lines_of(c.added, "line "));
    std::string id = commit_all(t.path(), "long");
    auto lines = file_diff(t.path(), id, "long.txt");
    ASSERT_EQ(lines.size(), c.size);
    EXPECT_EQ(lines[0].kind, "hunk");
    EXPECT_EQ(lines.back() == kTruncated, c.marker);
    if (c.marker) {
      EXPECT_EQ(lines[1999], (DiffLine{"add", "line 1998"}));
    }
  }
}

// A hunk that fills the cap exactly: the next hunk's header becomes the marker.
TEST(Diffs, LineCapBetweenHunks) {
  TempDir t;
  std::string tail = lines_of(20, "same ");
  init_repo(t.path(), {{"f.txt", lines_of(998, "old ") + tail + "end old\n"}});
  write_file(t / "f.txt", lines_of(998, "new ") + tail + "end new\n");
  std::string id = commit_all(t.path(), "two hunks");
  auto lines = file_diff(t.path(), id, "f.txt");
  ASSERT_EQ(lines.size(), 2001u);
  EXPECT_EQ(lines[0], (DiffLine{"hunk", "@@ -1,1001 +1,1001 @@"}));
  EXPECT_EQ(lines[1999], (DiffLine{"context", "same 2"}));
  EXPECT_EQ(lines[2000], kTruncated);
}

TEST(Diffs, NoFinalNewlineGivesNoMarkerLine) {
  TempDir t;
  init_repo(t.path(), {{"f.txt", "a\nb"}});
  write_file(t / "f.txt", "a\nc");
  std::string id = commit_all(t.path(), "change last line");
  std::vector<DiffLine> want{{"hunk", "@@ -1,2 +1,2 @@"}, {"context", "a"}, {"del", "b"}, {"add", "c"}};
  EXPECT_EQ(file_diff(t.path(), id, "f.txt"), want);

  // The unchanged last line lacks its newline on both sides.
  write_file(t / "f.txt", "z\nc");
  id = commit_all(t.path(), "change first line");
  std::vector<DiffLine> want1{{"hunk", "@@ -1,2 +1,2 @@"}, {"del", "a"}, {"add", "z"}, {"context", "c"}};
  EXPECT_EQ(file_diff(t.path(), id, "f.txt"), want1);

  // Adding the final newline: the text of both lines is the same, the marker is skipped.
  write_file(t / "f.txt", "z\nc\n");
  id = commit_all(t.path(), "newline");
  std::vector<DiffLine> want2{{"hunk", "@@ -1,2 +1,2 @@"}, {"context", "z"}, {"del", "c"}, {"add", "c"}};
  EXPECT_EQ(file_diff(t.path(), id, "f.txt"), want2);
}

TEST(Diffs, CarriageReturnsAndInvalidUtf8InLines) {
  TempDir t;
  init_repo(t.path(), {{"f.txt", "keep\r\n"}});
  write_file(t / "f.txt", "keep\r\nbad \xff byte\r\r\n");
  std::string id = commit_all(t.path(), "crlf");
  std::vector<DiffLine> want{{"hunk", "@@ -1 +1,2 @@"}, {"context", "keep"}, {"add", "bad \xEF\xBF\xBD byte"}};
  EXPECT_EQ(file_diff(t.path(), id, "f.txt"), want);
}

TEST(Diffs, RenameAskedForUnderEitherPath) {
  TempDir t;
  std::string body = lines_of(30, "text ");
  init_repo(t.path(), {{"docs/old.txt", body}});
  git_ok(t.path(), {"mv", "docs/old.txt", "docs/new.txt"});
  write_file(t / "docs/new.txt", body + "one more\n");
  std::string id = commit_all(t.path(), "rename");

  auto list = commit_changes(t.path(), id);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (FileChange{"docs/new.txt", "docs/old.txt", "renamed", 1, 0, false}));

  auto by_new = file_diff(t.path(), id, "docs/new.txt");
  ASSERT_FALSE(by_new.empty());
  EXPECT_EQ(by_new.back(), (DiffLine{"add", "one more"}));
  for (const char* asked : {"docs/old.txt", "docs//new.txt", "docs/new.txt/", "docs/./old.txt"})
    EXPECT_EQ(file_diff(t.path(), id, asked), by_new) << asked;
  EXPECT_TRUE(file_diff(t.path(), id, "docs/other.txt").empty());
  EXPECT_TRUE(file_diff(t.path(), id, "docs").empty());
}

TEST(Diffs, DeletedFile) {
  TempDir t;
  init_repo(t.path(), {{"gone.txt", "one\ntwo\n"}, {"stay.txt", "x\n"}});
  git_ok(t.path(), {"rm", "-q", "gone.txt"});
  std::string id = commit_all(t.path(), "delete");
  auto list = commit_changes(t.path(), id);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (FileChange{"gone.txt", std::nullopt, "deleted", 0, 2, false}));
  std::vector<DiffLine> want{{"hunk", "@@ -1,2 +0,0 @@"}, {"del", "one"}, {"del", "two"}};
  EXPECT_EQ(file_diff(t.path(), id, "gone.txt"), want);
}

TEST(Diffs, RootCommitAgainstTheEmptyTree) {
  TempDir t;
  init_repo(t.path(), {{"a.txt", "1\n2\n"}, {"b/c.txt", "3\n"}});
  std::string id = git_ok(t.path(), {"rev-parse", "HEAD"});
  auto list = commit_changes(t.path(), id);
  std::vector<FileChange> want{{"a.txt", std::nullopt, "added", 2, 0, false},
                               {"b/c.txt", std::nullopt, "added", 1, 0, false}};
  EXPECT_EQ(list, want);
  std::vector<DiffLine> lines{{"hunk", "@@ -0,0 +1,2 @@"}, {"add", "1"}, {"add", "2"}};
  EXPECT_EQ(file_diff(t.path(), id, "a.txt"), lines);
}

// A requested path is a literal path, never a pattern.
TEST(Diffs, RequestedPathIsLiteral) {
  TempDir t;
  init_repo(t.path(), {{"a*.txt", "star\n"}, {"abc.txt", "plain\n"}, {"[ab].txt", "set\n"}, {"a.txt", "a\n"}});
  for (const char* f : {"a*.txt", "abc.txt", "[ab].txt", "a.txt"}) write_file(t / f, std::string(f) + " changed\n");
  std::string id = commit_all(t.path(), "all four");
  for (const char* f : {"a*.txt", "abc.txt", "[ab].txt", "a.txt"}) {
    auto lines = file_diff(t.path(), id, f);
    ASSERT_EQ(lines.size(), 3u) << f;
    EXPECT_EQ(lines[2], (DiffLine{"add", std::string(f) + " changed"})) << f;
  }
  write_file(t / "a*.txt", "star again\n");
  auto lines = working_diff(t.path(), "a*.txt", false);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], (DiffLine{"add", "star again"}));
  EXPECT_TRUE(working_diff(t.path(), "abc.txt", false).empty());
  EXPECT_TRUE(working_diff(t.path(), ":(glob)a*", false).empty());
}

TEST(Diffs, SamePathComparesComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  for (const Case& c : {Case{"a/b", "a/b", true}, Case{"a//b", "a/b", true}, Case{"a/b/", "a/b", true},
                        Case{"a/./b", "a/b", true}, Case{"a/b", "a/c", false}, Case{"a/b", "a", false},
                        Case{"/a", "a", false}, Case{"ab", "a/b", false}, Case{"A/b", "a/b", false}}) {
    EXPECT_EQ(git::same_repo_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
  }
}

TEST(Diffs, WorkingDiffsOfStagedAndUnstagedChanges) {
  TempDir t;
  init_repo(t.path(), {{"f.txt", "one\n"}});
  write_file(t / "f.txt", "one\ntwo\n");
  git_ok(t.path(), {"add", "f.txt"});
  write_file(t / "f.txt", "one\ntwo\nthree\n");
  write_file(t / "fresh/deep/u.txt", "u1\nu2\n");

  std::vector<DiffLine> staged{{"hunk", "@@ -1 +1,2 @@"}, {"context", "one"}, {"add", "two"}};
  EXPECT_EQ(working_diff(t.path(), "f.txt", true), staged);
  std::vector<DiffLine> unstaged{{"hunk", "@@ -1,2 +1,3 @@"}, {"context", "one"}, {"context", "two"}, {"add", "three"}};
  EXPECT_EQ(working_diff(t.path(), "f.txt", false), unstaged);
  std::vector<DiffLine> untracked{{"hunk", "@@ -0,0 +1,2 @@"}, {"add", "u1"}, {"add", "u2"}};
  EXPECT_EQ(working_diff(t.path(), "fresh/deep/u.txt", false), untracked);
  EXPECT_TRUE(working_diff(t.path(), "fresh/deep/u.txt", true).empty());

  auto list = changes(t.path(), git::Side::unstaged);
  ASSERT_NE(find(list, "fresh/deep/u.txt"), nullptr);
  EXPECT_EQ(*find(list, "fresh/deep/u.txt"), (FileChange{"fresh/deep/u.txt", std::nullopt, "added", 2, 0, false}));
}

TEST(Diffs, UnbornHeadStagesAgainstTheEmptyTree) {
  TempDir t;
  git_ok(t.path(), {"init", "-q", "-b", "main"});
  write_file(t / "first.txt", "hello\n");
  git_ok(t.path(), {"add", "first.txt"});
  std::vector<DiffLine> want{{"hunk", "@@ -0,0 +1 @@"}, {"add", "hello"}};
  EXPECT_EQ(working_diff(t.path(), "first.txt", true), want);
}

TEST(Diffs, Errors) {
  TempDir t;
  init_repo(t.path());
  std::string bare = (t / "bare.git").string();
  git_ok(t.path(), {"clone", "-q", "--bare", t.path().string(), bare});

  struct Case {
    std::string what;
    std::expected<std::vector<DiffLine>, std::string> got;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"bare working diff", git::working_file_diff(bare, "README", false), "a bare repository has no working tree"});
  cases.push_back({"unknown id", git::file_diff(t.path().string(), "0123456789abcdef", "README"), "no such commit"});
  cases.push_back({"short id", git::file_diff(t.path().string(), "abc", "README"), "no such commit"});
  cases.push_back({"empty path", git::file_diff("", "abcd", "README"), "path must not be empty"});
  cases.push_back({"empty path", git::working_file_diff("", "README", true), "path must not be empty"});
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got.has_value()) << c.what;
    EXPECT_EQ(c.got.error(), c.error) << c.what;
  }
  auto missing = git::file_diff((t / "nothing").string(), "abcd", "README");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("could not open \"" + (t / "nothing").string() + "\": ")) << missing.error();
}

TEST(Diffs, CommandsAnswerJson) {
  TempDir t;
  init_repo(t.path(), {{"f.txt", "a\n"}});
  write_file(t / "f.txt", "b\n");
  std::string id = commit_all(t.path(), "change");
  commands::Context ctx;
  std::string path = t.path().string();

  auto a =
      commands::call(ctx, "file_diff", json::compact(json::Json{{"path", path}, {"id", id}, {"filePath", "f.txt"}}));
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(json::compact(*a),
            R"([{"kind":"hunk","text":"@@ -1 +1 @@"},{"kind":"del","text":"a"},{"kind":"add","text":"b"}])");

  write_file(t / "f.txt", "c\n");
  auto w = commands::call(ctx, "working_file_diff",
                          json::compact(json::Json{{"path", path}, {"filePath", "f.txt"}, {"staged", false}}));
  ASSERT_TRUE(w.has_value()) << w.error();
  EXPECT_EQ(json::compact(*w),
            R"([{"kind":"hunk","text":"@@ -1 +1 @@"},{"kind":"del","text":"b"},{"kind":"add","text":"c"}])");

  auto err = commands::call(ctx, "file_diff",
                            json::compact(json::Json{{"path", path}, {"id", "ffff"}, {"filePath", "f.txt"}}));
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error(), "no such commit");

  auto no_flag =
      commands::call(ctx, "working_file_diff", json::compact(json::Json{{"path", path}, {"filePath", "f.txt"}}));
  ASSERT_FALSE(no_flag.has_value());
  EXPECT_EQ(
      no_flag.error(),
      "invalid args `staged` for command `working_file_diff`: command working_file_diff missing required key staged");
}
