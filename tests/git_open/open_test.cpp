// Opening repositories and the shared reading helpers, against repositories
// made with the git CLI.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "git/core/repo.hpp"
#include "support/support.hpp"

using support::git_ok;
using support::TempDir;

namespace {

std::string hex(const git_oid& id) { return git::oid_hex(id); }

std::string commit_hex(git_commit* c) { return hex(*git_commit_id(c)); }

// Reports a failed opening and carries on with an empty Repo, because ASSERT cannot be used in a
// function that returns a value. The streamed r.error() is evaluated only when the check fails, so
// it is not read from a successful result.
git::Repo open_ok(const std::filesystem::path& p) {
  auto r = git::open_repo(p.string());
  EXPECT_TRUE(r.has_value()) << r.error();
  return r ? std::move(*r) : git::Repo();
}

}  // namespace

TEST(OpenRepo, AcceptsWorkingFolderGitFolderAndBare) {
  TempDir t;
  support::init_repo(t / "w");
  git_ok(t.path(), {"clone", "-q", "--bare", (t / "w").string(), (t / "b.git").string()});
  for (const auto& p : {t / "w", t / "w" / ".git", t / "b.git"}) {
    auto repo = git::open_repo(p.string());
    ASSERT_TRUE(repo.has_value()) << p << ": " << repo.error();
    EXPECT_NE(repo->get(), nullptr);
  }
}

TEST(OpenRepo, Refusals) {
  TempDir t;
  support::init_repo(t / "w");
  std::filesystem::create_directories(t / "w" / "sub");
  std::filesystem::create_directories(t / "plain");
  std::filesystem::create_directories(t / "odd \"name\"");

  EXPECT_EQ(git::open_repo("").error(), "path must not be empty");

  // quoted is the path as the message must show it, with inner quotes escaped by a backslash.
  // library_tail fixes only the end of the text, so the wording before it stays free.
  struct Case {
    std::filesystem::path path;
    std::string quoted;
    std::string library_tail;
  };
  const std::string not_repo = "; class=Repository (6); code=NotFound (-3)";
  const std::vector<Case> cases = {
      {t / "plain", "\"" + (t / "plain").string() + "\"", not_repo},
      // No search upwards: a sub-folder of a working tree is no repository.
      {t / "w" / "sub", "\"" + (t / "w" / "sub").string() + "\"", not_repo},
      {t / "missing", "\"" + (t / "missing").string() + "\"",
       "No such file or directory; class=Os (2); code=NotFound (-3)"},
      {t / "odd \"name\"", "\"" + t.path().string() + "/odd \\\"name\\\"\"", not_repo},
  };
  for (const auto& c : cases) {
    auto r = git::open_repo(c.path.string());
    ASSERT_FALSE(r.has_value()) << c.path;
    const std::string prefix = "could not open " + c.quoted + ": ";
    EXPECT_EQ(r.error().substr(0, prefix.size()), prefix) << r.error();
    // Then the Git library's own text with its class and code.
    EXPECT_TRUE(r.error().ends_with(c.library_tail)) << r.error();
  }

  // A NUL byte would make the C string name a different folder: "w" itself.
  std::string with_nul = (t / "w").string() + std::string("\0/sub", 5);
  // The length 5 keeps the leading NUL in the literal, which would otherwise give an empty string.
  // The message must show that byte as a backslash and a zero, and rfind with position 0 makes
  // this a test of how the text starts.
  auto r = git::open_repo(with_nul);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().rfind("could not open \"" + (t / "w").string() + "\\0/sub\": ", 0), 0u) << r.error();
}

TEST(Head, BranchDetachedAndUnborn) {
  TempDir t;
  support::init_repo(t / "w");
  git_ok(t / "w", {"checkout", "-q", "-b", "feature/x"});
  const std::string tip = git_ok(t / "w", {"rev-parse", "HEAD"});
  {
    auto repo = open_ok(t / "w");
    auto head = git::head_of(repo.get());
    ASSERT_TRUE(head.has_value()) << head.error();
    EXPECT_EQ(commit_hex(head->commit.get()), tip);
    EXPECT_EQ(head->branch, "feature/x");
  }
  git_ok(t / "w", {"checkout", "-q", "--detach"});
  {
    // A detached HEAD sits on the same commit, so only the branch changes: it becomes nullopt
    // rather than an empty string or "HEAD".
    auto repo = open_ok(t / "w");
    auto head = git::head_of(repo.get());
    ASSERT_TRUE(head.has_value()) << head.error();
    EXPECT_EQ(commit_hex(head->commit.get()), tip);
    EXPECT_EQ(head->branch, std::nullopt);
  }
  auto at = git::head_at((t / "w").string());
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(hex(*at), tip);

  git_ok(t.path(), {"init", "-q", "-b", "main", (t / "empty").string()});
  {
    auto repo = open_ok(t / "empty");
    auto head = git::head_of(repo.get());
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(head.error(), "this repository has no commits yet");
  }
  // head_at gives nullopt for an unborn branch, a missing folder and an empty path alike; head_of
  // is the one that tells the reason.
  EXPECT_EQ(git::head_at((t / "empty").string()), std::nullopt);
  EXPECT_EQ(git::head_at((t / "missing").string()), std::nullopt);
  EXPECT_EQ(git::head_at(""), std::nullopt);
}

TEST(Head, HeadOnATagOfATreeIsTheLibrarysError) {
  TempDir t;
  support::init_repo(t / "w");
  const std::string tree = git_ok(t / "w", {"rev-parse", "HEAD^{tree}"});
  // git refuses to point a branch at a tree, so write the reference file directly.
  support::write_file(t / "w" / ".git" / "refs" / "heads" / "treeish", tree + "\n");
  // HEAD now leads through a branch to an object that exists but is no commit. That must not be
  // mistaken for an unborn branch, whose reference is absent, so the library's own text is
  // expected.
  git_ok(t / "w", {"symbolic-ref", "HEAD", "refs/heads/treeish"});
  auto repo = open_ok(t / "w");
  auto head = git::head_of(repo.get());
  ASSERT_FALSE(head.has_value());
  EXPECT_NE(head.error().find("; class="), std::string::npos) << head.error();
  EXPECT_NE(head.error(), "this repository has no commits yet");
}

// The name is trimmed first, Unicode spaces such as U+00A0, U+3000 and U+2003 included, and the
// trimmed text is what gets judged. So " -x " is refused as "-x", and a name of spaces counts as
// empty. The kind is copied into the message unchanged, which is why "Branch" keeps its capital.
TEST(RefName, Table) {
  struct Case {
    std::string kind, name;
    std::expected<std::string, std::string> want;
  };
  const std::vector<Case> cases = {
      {"branch", "  feature/x  ", "feature/x"},
      {"branch", "\t\u00a0main\u3000\n", "main"},
      {"tag", "v1.0", "v1.0"},
      {"tag", "", std::unexpected("a tag name must not be empty")},
      {"tag", "   ", std::unexpected("a tag name must not be empty")},
      {"branch", "\u2003", std::unexpected("a branch name must not be empty")},
      {"Branch", "", std::unexpected("a Branch name must not be empty")},
      {"branch", " -x ", std::unexpected("not a valid branch name: -x")},
      {"tag", "@", std::unexpected("not a valid tag name: @")},
      {"branch", "a..b", std::unexpected("not a valid branch name: a..b")},
      {"branch", "a b", std::unexpected("not a valid branch name: a b")},
      {"tag", "x.lock", std::unexpected("not a valid tag name: x.lock")},
      {"branch", "a~1", std::unexpected("not a valid branch name: a~1")},
      {"branch", std::string("a\0b", 3), std::unexpected(std::string("not a valid branch name: a\0b", 28))},
      // "@" is only refused alone.
      {"branch", "@x", "@x"},
  };
  // Comparing the whole expected checks value and error at once. The NUL case needs explicit
  // lengths, 3 for the name and 25 + 3 = 28 for the message, since a plain literal would end at
  // the NUL.
  for (const auto& c : cases) {
    EXPECT_EQ(git::ref_name(c.kind, c.name), c.want) << c.kind << " " << c.name;
  }
}

TEST(Words, PluralAndFilesNamed) {
  EXPECT_EQ(git::plural(1, "commit"), "1 commit");
  EXPECT_EQ(git::plural(0, "commit"), "0 commits");
  EXPECT_EQ(git::plural(2, "file"), "2 files");
  EXPECT_EQ(git::plural(1000, "commit"), "1000 commits");
  // The path is used only for a count of exactly 1; for 0 the text falls back to the count
  // although a path was given.
  EXPECT_EQ(git::files_named("src/a.txt", 1), "src/a.txt");
  EXPECT_EQ(git::files_named("src/a.txt", 3), "3 files");
  EXPECT_EQ(git::files_named("src/a.txt", 0), "0 files");
}

TEST(RequireWorkdir, WorkingTreeAndBare) {
  TempDir t;
  support::init_repo(t / "w");
  git_ok(t.path(), {"init", "-q", "--bare", (t / "b.git").string()});
  auto w = open_ok(t / "w");
  // The returned folder ends in a slash, so code that joins or compares paths has to allow for it.
  EXPECT_EQ(git::require_workdir(w.get()), (t / "w").string() + "/");
  auto b = open_ok(t / "b.git");
  EXPECT_EQ(git::require_workdir(b.get()), std::unexpected(std::string("a bare repository has no working tree")));
}

namespace {

// Every object id of a repository.
std::vector<std::string> all_objects(const std::filesystem::path& repo) {
  std::istringstream in(git_ok(repo, {"cat-file", "--batch-all-objects", "--batch-check=%(objectname)"}));
  std::vector<std::string> ids;
  for (std::string line; std::getline(in, line);) ids.push_back(line);
  return ids;
}

std::string upper(std::string s) {
  // toupper is undefined for most negative values, hence the cast to unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

TEST(FindCommit, ByIdPrefixAndName) {
  TempDir t;
  // Enough objects that some 4-character prefixes are shared.
  std::map<std::string, std::string> files;
  // 600 blobs form 600 * 599 / 2 = 179700 pairs over 16^4 = 65536 prefixes, so two or three shared
  // prefixes are to be expected. The contents are fixed, which keeps the blob ids the same on
  // every run.
  for (int i = 0; i < 600; ++i) files["f" + std::to_string(i)] = "content " + std::to_string(i) + "\n";
  support::init_repo(t / "w", files);
  const std::filesystem::path repo_dir = t / "w";
  git_ok(repo_dir, {"commit", "-q", "--allow-empty", "-m", "second"});
  const std::string head = git_ok(repo_dir, {"rev-parse", "HEAD"});
  const std::string tree = git_ok(repo_dir, {"rev-parse", "HEAD^{tree}"});
  // The tag sits on the first commit, not on HEAD, so following it gives an answer that differs
  // from the newest commit. rev-parse v1 below yields the tag object's own id.
  git_ok(repo_dir, {"tag", "-a", "-m", "annotated", "v1", "HEAD~1"});
  const std::string first = git_ok(repo_dir, {"rev-parse", "HEAD~1"});
  const std::string tag_object = git_ok(repo_dir, {"rev-parse", "v1"});

  std::map<std::string, int> prefix_use;
  const auto objects = all_objects(repo_dir);
  for (const auto& id : objects) prefix_use[id.substr(0, 4)]++;
  std::string shared;
  for (const auto& [p, n] : prefix_use)
    if (n > 1) {
      shared = p;
      break;
    }
  ASSERT_FALSE(shared.empty()) << "fixture has no shared 4-character prefix";
  // The shortest prefix of HEAD that no other object shares.
  std::string unique_head;
  // The count includes HEAD's own id, so n == 1 means that nothing else starts with these
  // characters. The search begins at 4 because shorter ids are refused.
  for (size_t len = 4; len <= head.size(); ++len) {
    size_t n = 0;
    for (const auto& id : objects) n += id.compare(0, len, head, 0, len) == 0;
    if (n == 1) {
      unique_head = head.substr(0, len);
      break;
    }
  }
  // A branch named in hexadecimal digits is found by its name.
  std::string named = "beef";
  while (prefix_use.count(named)) named += "e";
  // Creating a branch adds no object, so the prefix counts taken above still hold. It points at
  // the first commit so that a hit by name cannot pass for HEAD.
  git_ok(repo_dir, {"branch", named, first});

  auto repo = open_ok(repo_dir);
  const std::string none = "no such commit";
  struct Case {
    std::string id;
    std::expected<std::string, std::string> want;
  };
  // Letter case does not matter, but whitespace and a 41st digit are refused rather than trimmed.
  // "HEAD" and "main" fail although they name references, while the branch in hexadecimal digits
  // succeeds. The 8 digits followed by a NUL could pass as a prefix if the text were cut at the
  // NUL.
  const std::vector<Case> cases = {
      {head, head},
      {upper(head), head},
      {unique_head, head},
      {upper(unique_head), head},
      {named, first},
      {tag_object, first},  // an annotated tag is followed to its commit
      {head.substr(0, 3), std::unexpected(none)},
      {"", std::unexpected(none)},
      {shared, std::unexpected(none)},  // ambiguous
      {tree, std::unexpected(none)},
      {head + "\n", std::unexpected(none)},
      {head + " ", std::unexpected(none)},
      {" " + head, std::unexpected(none)},
      {"HEAD", std::unexpected(none)},
      {"main", std::unexpected(none)},
      {head + "0", std::unexpected(none)},
      {head.substr(0, 8) + std::string(1, '\0'), std::unexpected(none)},
      {"0000000000000000000000000000000000000000", std::unexpected(none)},
  };
  for (const auto& c : cases) {
    auto got = git::find_commit_by_id(repo.get(), c.id);
    std::expected<std::string, std::string> as_hex =
        got ? std::expected<std::string, std::string>(commit_hex(got->get())) : std::unexpected(got.error());
    EXPECT_EQ(as_hex, c.want) << "id " << c.id;
  }
  // Three characters never consult the repository, even when they would match.
  EXPECT_EQ(git::find_commit_by_id(nullptr, head.substr(0, 3)).error(), none);
}

TEST(Ids, ShortFormsAndHex) {
  TempDir t;
  support::init_repo(t / "w");
  const std::string head = git_ok(t / "w", {"rev-parse", "HEAD"});
  git_oid id;
  ASSERT_EQ(git_oid_fromstr(&id, head.c_str()), 0);
  EXPECT_EQ(git::oid_hex(id), head);
  EXPECT_EQ(git::short12(id), head.substr(0, 12));
  EXPECT_EQ(git::short7(id), head.substr(0, 7));
  // Text that is not valid UTF-8 is dropped whole: "bad \xff" gives an empty string, not "bad ".
  EXPECT_EQ(git::utf8_or_empty("caf\xc3\xa9"), "caf\xc3\xa9");
  EXPECT_EQ(git::utf8_or_empty("bad \xff"), "");
  EXPECT_EQ(git::utf8_or_empty(nullptr), "");
}
