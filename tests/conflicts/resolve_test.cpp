/*
 * Runs the conflict commands on real repositories: a Merge leaves a path in conflict, a command
 * takes a side, saves a text or resolves with one, and the test reads back the answer, the working
 * file and the index. Commands are called by name with JSON arguments on one application state per
 * test, which also holds the mark that a repository is busy. Index checks compare mode, blob id,
 * stage and path together where the full entry matters. Refusals are checked to leave the index
 * and the files as they were. The last test goes from starting a merge to its finished commit.
 */
#include <git2.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/table/table.hpp"
#include "conflicts/conflict_file.hpp"
#include "conflicts/resolve.hpp"
#include "conflicts/fixture.hpp"
#include "git/change/commit.hpp"
#include "lib/state/app_state.hpp"
#include "support/support.hpp"

using fixture::Changes;
using fixture::Merge;
using support::git_ok;
using support::read_file;
using support::write_file;
namespace fs = std::filesystem;

namespace {

// Lets git compute the id without storing the blob. No path is given, so no attribute or line-end
// filter changes the content first. The cut at 40 drops the line feed after the id and assumes
// SHA-1 ids.
std::string blob_of(const fs::path& dir, const std::string& content) {
  support::RunOptions o;
  o.input = content;
  auto r = support::run({"git", "-C", dir.string(), "hash-object", "--stdin"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out.substr(0, 40);
}

// The path's index entries as git lists them ("mode id stage\tpath" lines).
std::string index_at(const Merge& m, const std::string& path) { return m.staged(path); }

// With -u git lists only entries at stages 1 to 3, so an empty answer means that no path is left
// in conflict.
std::string unmerged(const Merge& m) { return git_ok(m.dir, {"ls-files", "-u"}); }

// GoogleTest makes a new object for each test, so nothing carries over between tests, while the
// calls inside one test share the state. The busy check in Refusals depends on that.
class Resolving : public ::testing::Test {
 protected:
  lib::AppState state;
  // The other two pointers are null, so a command called here has only the state to work with.
  commands::Context ctx{&state, nullptr, nullptr};

  // The caller names the one argument that differs between commands, "side" or "content". A
  // command that needs neither can pass "file" again with the same value, which just overwrites
  // the entry.
  commands::Answer call(const std::string& name, const std::string& repo, const std::string& file,
                        const std::string& key, const std::string& value) {
    json::Json args = json::Json::object();
    args["path"] = repo;
    args["file"] = file;
    args[key] = value;
    return commands::call(ctx, name, json::compact(args));
  }
  commands::Answer take(const Merge& m, const std::string& file, const std::string& side) {
    return call("take_conflict_side", m.path(), file, "side", side);
  }
};

// Builds the whole expected answer, so comparing with it also fails on an extra or missing field.
// An empty list means that the command reports no git commands.
json::Json done(const std::string& message, const std::vector<std::string>& commands) {
  json::Json j = json::Json::object();
  j["message"] = message;
  j["commands"] = commands;
  return j;
}

}  // namespace

// Taking a side must give that side's exact content at stage 0, or remove the path where that side
// deleted it. The first case keeps its CRLF and the binary cases their zero byte, so a side is
// copied without any text conversion.
TEST_F(Resolving, TakeSideOutcomes) {
  // The length is given because the literal holds a zero byte; without it the string would end
  // after "bin". The prefixes o and t added later make the two sides differ.
  const std::string nul("bin\0ary\n", 8);
  struct Case {
    const char* name;
    std::map<std::string, std::string> base;
    Changes ours, theirs;
    const char* side;
    std::optional<std::string> want;  // the file's content afterwards; nullopt: deleted
  };
  // The two large texts are one byte over the limit, so they show that a side past kMaxSideBytes
  // can still be taken whole.
  const std::vector<Case> cases = {
      {"text, ours", {{"f", "a\n"}}, {{"f", "ours\r\n"}}, {{"f", "theirs\n"}}, "ours", "ours\r\n"},
      {"text, theirs", {{"f", "a\n"}}, {{"f", "ours\n"}}, {{"f", "theirs\n"}}, "theirs", "theirs\n"},
      {"binary, theirs", {{"f", "a\n"}}, {{"f", "o" + nul}}, {{"f", "t" + nul}}, "theirs", "t" + nul},
      {"too large, ours",
       {{"f", "a\n"}},
       {{"f", std::string(conflicts::kMaxSideBytes + 1, 'o')}},
       {{"f", "t\n"}},
       "ours",
       std::string(conflicts::kMaxSideBytes + 1, 'o')},
      {"deleted by us, ours", {{"f", "a\n"}}, {{"f", std::nullopt}}, {{"f", "t\n"}}, "ours", std::nullopt},
      {"deleted by us, theirs", {{"f", "a\n"}}, {{"f", std::nullopt}}, {{"f", "t\n"}}, "theirs", "t\n"},
      {"deleted by them, ours", {{"f", "a\n"}}, {{"f", "o\n"}}, {{"f", std::nullopt}}, "ours", "o\n"},
      {"deleted by them, theirs", {{"f", "a\n"}}, {{"f", "o\n"}}, {{"f", std::nullopt}}, "theirs", std::nullopt},
  };
  for (const auto& c : cases) {
    // A new repository for each case, because taking a side uses the conflict up.
    Merge m(c.base, c.ours, c.theirs);
    auto answer = take(m, "f", c.side);
    ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error();
    const std::string message = std::string("Resolved f: took ") + c.side + ".";
    if (c.want) {
      EXPECT_EQ(*answer, done(message, {std::string("git checkout --") + c.side + " -- f && git add -- f"})) << c.name;
      EXPECT_EQ(read_file(m.dir / "f"), *c.want) << c.name;
      EXPECT_EQ(index_at(m, "f"), "100644 " + blob_of(m.dir, *c.want) + " 0\tf") << c.name;
    } else {
      EXPECT_EQ(*answer, done(message, {"git rm -q -- f"})) << c.name;
      // symlink_status does not follow links, so even a dangling link left at f would count as
      // existing.
      EXPECT_FALSE(fs::exists(fs::symlink_status(m.dir / "f"))) << c.name;
      // An empty listing means no entry at any stage, so the deletion is staged as well as done on
      // disk.
      EXPECT_EQ(index_at(m, "f"), "") << c.name;
    }
    EXPECT_EQ(unmerged(m), "") << c.name;
    // An untracked f would mean that the index entry went away while the file stayed behind.
    EXPECT_EQ(git_ok(m.dir, {"status", "--porcelain"}).find("?? f"), std::string::npos) << c.name;
  }
}

// A submodule's index entry is a commit id with mode 160000 and has no content to write out, so
// taking a side may change the entry but nothing in the folder.
TEST_F(Resolving, TakeSideOfASubmoduleTouchesOnlyTheIndex) {
  for (const std::string side : {"ours", "theirs"}) {
    // No merge yet, as each branch still needs its submodule entry. Both change sets are empty,
    // but the two commits have different messages and so different ids, which then serve as the
    // two submodule ids.
    Merge m({{"f", "a\n"}}, {}, {}, false);
    // Writes the entry straight into the index, so no real submodule repository is needed. It
    // commits on whatever branch is checked out, hence the checkout before each call.
    auto gitlink = [&](const std::string& id) {
      git_ok(m.dir, {"update-index", "--add", "--cacheinfo", "160000," + id + ",sub"});
      git_ok(m.dir, {"commit", "-q", "-m", "sub"});
    };
    git_ok(m.dir, {"checkout", "-q", "topic"});
    gitlink(m.theirs);
    git_ok(m.dir, {"checkout", "-q", "main"});
    gitlink(m.ours);
    EXPECT_NE(support::git(m.dir, {"merge", "-q", "topic"}).status, 0);
    fs::create_directories(m.dir / "sub");
    // Shows afterwards whether the folder was emptied or replaced.
    write_file(m.dir / "sub" / "kept", "as it was\n");

    auto answer = take(m, "sub", side);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer,
              done("Resolved sub: took " + side + ".", {"git checkout --" + side + " -- sub && git add -- sub"}));
    EXPECT_EQ(index_at(m, "sub"), "160000 " + (side == "ours" ? m.ours : m.theirs) + " 0\tsub");
    EXPECT_EQ(read_file(m.dir / "sub" / "kept"), "as it was\n");
    EXPECT_EQ(unmerged(m), "");
  }
}

// The mode of the side taken has to reach both the disk and the index: an executable is 100755, a
// link 120000 and a plain file 100644.
TEST_F(Resolving, TakeSideKeepsTheSidesFileType) {
  // Changes can only write or delete plain files, so the merge waits until topic has one more
  // commit with the link and the executable bit. From then on m.theirs is no longer the tip of
  // topic.
  Merge m({{"run.sh", "a\n"}, {"link", "a\n"}}, {{"run.sh", "ours\n"}, {"link", "ours\n"}},
          {{"run.sh", "theirs\n"}, {"link", "theirs\n"}}, false);
  git_ok(m.dir, {"checkout", "-q", "topic"});
  // create_symlink fails on an existing path, so the plain file has to go first.
  fs::remove(m.dir / "link");
  fs::create_symlink("target/of/theirs", m.dir / "link");
  fs::permissions(m.dir / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
  fixture::commit_all(m.dir, "theirs: an executable and a link");
  git_ok(m.dir, {"checkout", "-q", "main"});
  EXPECT_NE(support::git(m.dir, {"merge", "-q", "topic"}).status, 0);

  ASSERT_TRUE(take(m, "run.sh", "theirs").has_value());
  EXPECT_TRUE((fs::status(m.dir / "run.sh").permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_TRUE(index_at(m, "run.sh").starts_with("100755 "));
  ASSERT_TRUE(take(m, "link", "theirs").has_value());
  // An assertion, because read_symlink throws when the path is not a link.
  ASSERT_TRUE(fs::is_symlink(m.dir / "link"));
  EXPECT_EQ(fs::read_symlink(m.dir / "link"), "target/of/theirs");
  EXPECT_TRUE(index_at(m, "link").starts_with("120000 "));

  // And back: ours is a plain file without the executable bit.
  Merge again({{"run.sh", "a\n"}}, {{"run.sh", "ours\n"}}, {{"run.sh", "theirs\n"}}, false);
  git_ok(again.dir, {"checkout", "-q", "topic"});
  fs::permissions(again.dir / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
  fixture::commit_all(again.dir, "executable");
  git_ok(again.dir, {"checkout", "-q", "main"});
  EXPECT_NE(support::git(again.dir, {"merge", "-q", "topic"}).status, 0);
  // Sets the bit by hand, whatever mode the merge left on disk. Taking ours then has to clear it,
  // and a write that keeps the present mode would fail the check below.
  fs::permissions(again.dir / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
  ASSERT_TRUE(take(again, "run.sh", "ours").has_value());
  EXPECT_TRUE((fs::status(again.dir / "run.sh").permissions() & fs::perms::owner_exec) == fs::perms::none);
  EXPECT_TRUE(index_at(again, "run.sh").starts_with("100644 "));
}

// Both d and d/e are gone, so two levels have to be made before the file can be written. Saving
// differs: in Refusals a save into a missing folder is an error.
TEST_F(Resolving, TakeSideRecreatesAMissingFolder) {
  Merge m({{"d/e/f", "a\n"}}, {{"d/e/f", "o\n"}}, {{"d/e/f", "t\n"}});
  fs::remove_all(m.dir / "d");
  ASSERT_TRUE(take(m, "d/e/f", "theirs").has_value());
  EXPECT_EQ(read_file(m.dir / "d" / "e" / "f"), "t\n");
  EXPECT_EQ(unmerged(m), "");
}

TEST_F(Resolving, Refusals) {
  // g is the same on both sides, so it is a tracked file without a conflict.
  Merge m({{"f", "a\n"}, {"g", "a\n"}}, {{"f", "o\n"}}, {{"f", "t\n"}});
  support::TempDir other;
  git_ok(other.path(), {"init", "-q", "--bare", "b.git"});
  const std::string bare = (other / "b.git").string();
  // The raw bytes of the index, compared after the refused calls to show that none of them wrote
  // it.
  const std::string before = read_file(m.dir / ".git" / "index");
  struct Case {
    std::string name, repo, file, key, value, error;
  };
  // The third row gives both a wrong side and a path without a conflict, and the answer names the
  // path, so the conflict is looked up before the side is judged. Paths with .git as a component
  // are refused at any depth and in any letter case, as d/.Git shows.
  const std::vector<Case> cases = {
      {"take_conflict_side", m.path(), "f", "side", "Ours", "no such side: Ours"},
      {"take_conflict_side", m.path(), "f", "side", "both", "no such side: both"},
      {"take_conflict_side", m.path(), "g", "side", "Ours", "g has no conflict to resolve"},
      {"take_conflict_side", m.path(), "nothing", "side", "ours", "nothing has no conflict to resolve"},
      {"take_conflict_side", m.path(), "./f", "side", "ours", "not a path inside the repository: ./f"},
      {"take_conflict_side", m.path(), "../f", "side", "ours", "not a path inside the repository: ../f"},
      {"take_conflict_side", m.path(), "d/../f", "side", "ours", "not a path inside the repository: d/../f"},
      {"take_conflict_side", m.path(), "/etc/passwd", "side", "ours", "not a path inside the repository: /etc/passwd"},
      {"take_conflict_side", m.path(), "", "side", "ours", "not a path inside the repository: "},
      {"take_conflict_side", m.path(), ".git/config", "side", "ours", "not a path inside the repository: .git/config"},
      {"save_conflict_result", m.path(), "d/.Git/hooks/pre-commit", "content", "x",
       "not a path inside the repository: d/.Git/hooks/pre-commit"},
      {"save_conflict_result", m.path(), "./f", "content", "x", "not a path inside the repository: ./f"},
      {"resolve_conflict", m.path(), "/f", "content", "x", "not a path inside the repository: /f"},
      {"save_conflict_result", m.path(), "no/folder/x", "content", "x",
       "could not write no/folder/x: No such file or directory (os error 2)"},
      {"take_conflict_side", bare, "f", "side", "ours", "a bare repository has no working tree"},
      {"save_conflict_result", bare, "f", "content", "x", "a bare repository has no working tree"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.name, c.repo, c.file, c.key, c.value);
    ASSERT_FALSE(answer.has_value()) << c.name << " " << c.file;
    EXPECT_EQ(answer.error(), c.error) << c.name << " " << c.file;
  }
  // Kept out of the table because only the start of the message is compared; the rest is not
  // pinned here.
  auto missing = call("take_conflict_side", (other / "none").string(), "f", "side", "ours");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("could not open the repository: ")) << missing.error();
  EXPECT_EQ(read_file(m.dir / ".git" / "index"), before);
  // The conflict markers are still there, so f was not overwritten by any refused call.
  EXPECT_TRUE(read_file(m.dir / "f").starts_with("<<<<<<< "));
  EXPECT_FALSE(fs::exists(m.dir / "no"));

  // The busy mark is the repository's: a second change fails at once.
  ASSERT_TRUE(state.jobs.try_start(m.path()).has_value());
  auto busy = take(m, "f", "ours");
  // Finished before the assertions, since the last take needs the repository free. Its success
  // also shows that the refused call left no busy mark and did not resolve f.
  state.jobs.finish(m.path());
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error(), "a job is already running for " + m.path());
  EXPECT_TRUE(take(m, "f", "ours").has_value());
}

// With d linked to a folder elsewhere, d/f names a file outside the repository although the path
// text looks ordinary. Checking the text is therefore not enough, and each of the three writing
// commands has to refuse on what is on disk.
TEST_F(Resolving, WritesNeverFollowALinkInAParentFolder) {
  Merge m({{"d/f", "a\n"}}, {{"d/f", "o\n"}}, {{"d/f", "t\n"}});
  support::TempDir outside;
  write_file(outside / "f", "outside\n");
  // The real folder has to be removed first, or the link could not be created under its name.
  fs::remove_all(m.dir / "d");
  fs::create_directory_symlink(outside.path(), m.dir / "d");
  const std::string before = read_file(m.dir / ".git" / "index");
  for (const auto& [name, key, value] :
       std::vector<std::tuple<std::string, std::string, std::string>>{{"take_conflict_side", "side", "theirs"},
                                                                      {"save_conflict_result", "content", "x\n"},
                                                                      {"resolve_conflict", "content", "x\n"}}) {
    auto answer = call(name, m.path(), "d/f", key, value);
    ASSERT_FALSE(answer.has_value()) << name;
    EXPECT_EQ(answer.error(), "not a path inside the repository: d/f") << name;
  }
  EXPECT_EQ(read_file(outside / "f"), "outside\n");
  EXPECT_EQ(read_file(m.dir / ".git" / "index"), before);
}

// Unlike a link in a parent folder, a link at the path itself is no reason to refuse: the link is
// replaced by a plain file and its target keeps its content.
TEST_F(Resolving, ALinkAtTheFileIsReplacedNotWrittenThrough) {
  support::TempDir outside;
  for (const auto& [name, key, value] :
       std::vector<std::tuple<std::string, std::string, std::string>>{{"take_conflict_side", "side", "theirs"},
                                                                      {"save_conflict_result", "content", "t\n"},
                                                                      {"resolve_conflict", "content", "t\n"}}) {
    // Each command needs a new conflict, since two of the three resolve it. The texts sent equal
    // theirs, so one expected content fits all three commands.
    Merge m({{"f", "a\n"}}, {{"f", "o\n"}}, {{"f", "t\n"}});
    write_file(outside / "f", "outside\n");
    fs::remove(m.dir / "f");
    fs::create_symlink(outside / "f", m.dir / "f");
    auto answer = call(name, m.path(), "f", key, value);
    ASSERT_TRUE(answer.has_value()) << name << ": " << answer.error();
    EXPECT_EQ(read_file(outside / "f"), "outside\n") << name;
    EXPECT_FALSE(fs::is_symlink(m.dir / "f")) << name;
    EXPECT_EQ(read_file(m.dir / "f"), "t\n") << name;
  }
}

// Base and theirs use line feeds in each case, so a CRLF in ours alone is enough to turn the saved
// text to CRLF. Only line feeds without a carriage return gain one: "x\r\ny\n" becomes
// "x\r\ny\r\n". With no CRLF in ours the text is written as sent.
TEST_F(Resolving, SavedResultsKeepTheConflictsLineEnds) {
  struct Case {
    const char* name;
    std::string ours, content, want;
  };
  const std::vector<Case> cases = {
      {"line feeds become CRLF", "o1\r\no2\r\n", "x\ny\n", "x\r\ny\r\n"},
      {"CRLF is not doubled", "o1\r\no2\r\n", "x\r\ny\n", "x\r\ny\r\n"},
      {"one CRLF in ours is enough", "o1\no2\r\no3\n", "x\ny", "x\r\ny"},
      {"a lone carriage return stays", "o1\r\n", "x\ry\n", "x\ry\r\n"},
      {"line-feed conflicts keep the text", "o1\no2\n", "x\r\ny\n", "x\r\ny\n"},
  };
  for (const auto& c : cases) {
    Merge m({{"f", "a1\na2\n"}}, {{"f", c.ours}}, {{"f", "t1\nt2\n"}});
    auto answer = call("save_conflict_result", m.path(), "f", "content", c.content);
    ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error();
    EXPECT_EQ(*answer, done("Saved f.", {})) << c.name;
    EXPECT_EQ(read_file(m.dir / "f"), c.want) << c.name;
    EXPECT_NE(unmerged(m), "") << c.name << ": saving leaves the conflict";
    // The editor gets it back with line feeds.
    auto record = conflicts::conflict_file(m.path(), "f");
    ASSERT_TRUE(record.has_value());
    std::string lf = c.want;
    // Each round erases the carriage return of the first CRLF left. A lone one stays, so
    // "x\ry\r\n" becomes "x\ry\n".
    for (size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
    EXPECT_EQ(record->saved, lf) << c.name;
  }
}

// The conversion to CRLF belongs to the conflict. Once f is resolved its line feeds are kept,
// although the side taken used CRLF; d/g was never in conflict and can be saved as well.
TEST_F(Resolving, SavingAPathNoLongerConflictedWritesTheTextUnchanged) {
  Merge m({{"f", "a\r\n"}, {"d/g", "a\n"}}, {{"f", "o\r\n"}}, {{"f", "t\r\n"}});
  ASSERT_TRUE(take(m, "f", "ours").has_value());
  ASSERT_TRUE(call("save_conflict_result", m.path(), "f", "content", "x\ny\n").has_value());
  EXPECT_EQ(read_file(m.dir / "f"), "x\ny\n");
  // A single dot inside the path is skipped; so are doubled and trailing separators.
  ASSERT_TRUE(call("save_conflict_result", m.path(), "d/./g", "content", "dot\n").has_value());
  EXPECT_EQ(read_file(m.dir / "d" / "g"), "dot\n");
  ASSERT_TRUE(call("save_conflict_result", m.path(), "d//g/", "content", "slashes\n").has_value());
  EXPECT_EQ(read_file(m.dir / "d" / "g"), "slashes\n");
}

TEST_F(Resolving, ResolveStagesTheTextAsSent) {
  Merge m({{"f", "a\r\n"}, {"d/g", "a\n"}}, {{"f", "o\r\n"}, {"d/g", "o\n"}}, {{"f", "t\r\n"}, {"d/g", "t\n"}});
  // A text that still holds conflict markers is accepted and staged: resolving does not look for
  // them.
  const std::string marked = "<<<<<<< main\no\n=======\nt\n>>>>>>> topic\n";
  auto answer = call("resolve_conflict", m.path(), "f", "content", marked);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, done("Resolved f.", {"git add -- f"}));
  // Ours used CRLF, so the text gets CRLF line ends here too, and the staged blob has to match the
  // converted file, not the text sent.
  const std::string crlf = "<<<<<<< main\r\no\r\n=======\r\nt\r\n>>>>>>> topic\r\n";
  EXPECT_EQ(read_file(m.dir / "f"), crlf);
  EXPECT_EQ(index_at(m, "f"), "100644 " + blob_of(m.dir, crlf) + " 0\tf");

  auto dotted = call("resolve_conflict", m.path(), "d/./g", "content", "g\n");
  ASSERT_TRUE(dotted.has_value()) << dotted.error();
  // The message repeats the path as it was sent, while the git command and the index use the
  // cleaned path d/g.
  EXPECT_EQ(*dotted, done("Resolved d/./g.", {"git add -- d/g"}));
  EXPECT_EQ(index_at(m, "d/g"), "100644 " + blob_of(m.dir, "g\n") + " 0\td/g");
  EXPECT_EQ(unmerged(m), "");
}

// We rename a.txt to b.txt and they rename it to c.txt, so one conflict spans three paths. Taking
// a side at b.txt has to clear the entries of all three, because git cannot write a tree from an
// index with unmerged entries.
TEST_F(Resolving, ARenamedConflictIsResolvedAtEveryPathAndCommits) {
  for (const char* side : {"ours", "theirs"}) {
    Merge m({{"a.txt", "one\ntwo\n"}, {"keep", "k\n"}}, {{"a.txt", std::nullopt}, {"b.txt", "one\ntwo\n"}},
            {{"a.txt", std::nullopt}, {"c.txt", "one\ntwo\n"}}, false);
    fixture::start_merge(m.dir, "topic");
    ASSERT_EQ(conflicts::conflict_file(m.path(), "b.txt")->kind, conflicts::ConflictKind::renamed);

    auto answer = take(m, "b.txt", side);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(unmerged(m), "") << side;
    EXPECT_EQ(read_file(m.dir / "b.txt"), "one\ntwo\n");
    // Both sides kept the content, so the blob is the same for either side. The tree checked below
    // holds b.txt and not c.txt even when theirs was taken.
    EXPECT_EQ(index_at(m, "b.txt"), "100644 " + blob_of(m.dir, "one\ntwo\n") + " 0\tb.txt");
    auto other = conflicts::conflict_file(m.path(), "c.txt");
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error(), "c.txt has no conflict to resolve");

    auto id = git::create_commit(m.path(), "Merge topic", "", "Ann", "ann@example.com");
    ASSERT_TRUE(id.has_value()) << side << ": " << id.error();
    // The line lists the commit and then its parents, ours first because main was checked out. A
    // second parent shows that the commit closed the merge and is not an ordinary one.
    EXPECT_EQ(git_ok(m.dir, {"rev-list", "--parents", "-n", "1", "HEAD"}), *id + " " + m.ours + " " + m.theirs);
    EXPECT_EQ(git_ok(m.dir, {"ls-tree", "--name-only", "HEAD"}), "b.txt\nkeep");
  }
}

TEST_F(Resolving, TheWholeFlowFromAMergeToItsCommit) {
  Merge m({{"text.txt", "a\nb\nc\nd\ne\nf\n"}, {"gone.txt", "g\n"}},
          {{"text.txt", "a\nB\nc\nd\ne\nF\n"}, {"gone.txt", "changed by us\n"}},
          {{"text.txt", "a\nX\nc\nd\ne\nf\n"}, {"gone.txt", std::nullopt}}, false);
  json::Json merge = {{"path", m.path()},
                      {"source", "topic"},
                      {"authorName", "Ann"},
                      {"authorEmail", "a@x.org"},
                      {"startConflicts", true}};
  // Called directly, because merge_into takes other arguments than the call helper can build.
  auto started = commands::call(ctx, "merge_into", json::compact(merge));
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(unmerged(m).empty(), false);

  auto read = call("conflict_file", m.path(), "text.txt", "file", "text.txt");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ((*read)["kind"], "text");
  EXPECT_EQ((*read)["ours"]["label"], "main");
  EXPECT_EQ((*read)["theirs"]["label"], "topic");
  // Compose the result as the editor does: theirs for the conflict, every other region's result.
  std::string composed;
  for (const auto& region : (*read)["regions"]) {
    const std::string kind = region["kind"];
    // A same region has its lines only in base. These texts give just three kinds: a, c, d and e
    // come from same regions, X from the conflict and F from the ours region.
    const auto& lines = kind == "same" ? region["base"] : kind == "conflict" ? region["theirs"] : region["ours"];
    for (const auto& l : lines) composed += l.get<std::string>() + "\n";
  }
  EXPECT_EQ(composed, "a\nX\nc\nd\ne\nF\n");
  ASSERT_TRUE(call("resolve_conflict", m.path(), "text.txt", "content", composed).has_value());

  auto gone = call("conflict_file", m.path(), "gone.txt", "file", "gone.txt");
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ((*gone)["kind"], "deleted_by_them");
  ASSERT_TRUE(take(m, "gone.txt", "theirs").has_value());

  json::Json args = {{"path", m.path()},
                     {"summary", "Merge topic"},
                     {"description", ""},
                     {"authorName", "Ann"},
                     {"authorEmail", "ann@example.com"}};
  auto commit = commands::call(ctx, "create_commit", json::compact(args));
  ASSERT_TRUE(commit.has_value()) << commit.error();
  // For create_commit the answer's message is the id of the new commit.
  const std::string id = (*commit)["message"];
  EXPECT_EQ(git_ok(m.dir, {"rev-list", "--parents", "-n", "1", "HEAD"}), id + " " + m.ours + " " + m.theirs);
  // git_ok returns the output without its last line feed, so the missing one after F says nothing
  // about the file.
  EXPECT_EQ(git_ok(m.dir, {"show", "HEAD:text.txt"}), "a\nX\nc\nd\ne\nF");
  EXPECT_EQ(git_ok(m.dir, {"ls-tree", "--name-only", "HEAD"}), "text.txt");
  // git keeps this file while a merge is open, so its absence means that the merge is over. The
  // empty status below adds that commit, index and working tree agree.
  EXPECT_FALSE(fs::exists(m.dir / ".git" / "MERGE_HEAD"));
  EXPECT_EQ(git_ok(m.dir, {"status", "--porcelain"}), "");
}
