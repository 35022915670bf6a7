/*
 * Checks how a stopped merge is read from a repository's MERGE_HEAD and MERGE_MSG files, and how
 * the staged, unstaged and conflicted lists are put together. Real git commands build the state in
 * temporary folders; many tests start from a fixture that leaves one file in conflict, then
 * overwrite files in the Git folder and ask again. The fixture opens the repository anew for each
 * question, so an answer reflects what is on disk at that moment. MERGE_HEAD decides whether there
 * is a merge and which commit it brings in, while MERGE_MSG gives only the message and, where it
 * names one plainly, the source. Some tests also go through the command table, to fix the JSON
 * answer and the error texts.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "commands/table/table.hpp"
#include "diffs/print.hpp"
#include "git/core/repo.hpp"
#include "git/views/working_changes.hpp"
#include "support/support.hpp"
#include "util/json/json.hpp"

using git::FileChange;
using git::MergeState;
using support::git_ok;
using support::init_repo;
using support::TempDir;
using support::write_file;
namespace fs = std::filesystem;

namespace git {
// Found by GoogleTest through argument-dependent lookup, so it has to stand in the namespace of
// MergeState; elsewhere a failed comparison would not print these fields. A missing target prints
// as null.
inline void PrintTo(const MergeState& m, std::ostream* os) {
  *os << "{source " << m.source << ", id " << m.source_id << ", target " << (m.target ? *m.target : "null")
      << ", message \"" << m.message << "\"}";
}
}  // namespace git

namespace {

using support::commit_all;

// main and topic both change c.txt; merging topic into main stops on the conflict.
struct MergeFixture {
  // Declared before dir, because members are initialised in the order of their declaration and dir
  // takes its value from it.
  TempDir t;
  fs::path dir = t.path();
  // Full id of the commit on topic, which git writes to MERGE_HEAD when the merge stops.
  std::string topic;

  // Both branches rewrite the single line of c.txt from the same base, so git cannot combine them
  // and the merge exits with a non-zero status. With detach, HEAD stays on main's commit but names
  // no branch.
  explicit MergeFixture(bool detach = false) {
    init_repo(dir, {{"c.txt", "base\n"}});
    git_ok(dir, {"checkout", "-q", "-b", "topic"});
    write_file(dir / "c.txt", "theirs\n");
    topic = commit_all(dir, "topic side");
    git_ok(dir, {"checkout", "-q", "main"});
    write_file(dir / "c.txt", "ours\n");
    commit_all(dir, "main side");
    // Has to come before the merge: git refuses this checkout while the index holds unmerged
    // entries.
    if (detach) git_ok(dir, {"checkout", "-q", "--detach"});
    EXPECT_NE(support::git(dir, {"merge", "topic"}).status, 0);
  }
  // Holds for the fixture's own folder only; in a linked worktree .git is a file that points
  // elsewhere.
  fs::path git_dir() const { return dir / ".git"; }
  // Opens the repository on each call, so a test can rewrite MERGE_MSG or MERGE_HEAD between two
  // calls and see the effect.
  std::optional<MergeState> state() const {
    auto r = git::open_repo(dir.string());
    EXPECT_TRUE(r.has_value());
    return git::merge_state(r->get());
  }
  // The ids of MERGE_HEAD as read, from a newly opened repository like state().
  std::vector<git_oid> heads() const {
    auto r = git::open_repo(dir.string());
    return git::merge_heads(r->get());
  }
};

}  // namespace

TEST(MergeState, RealMergeInProgress) {
  MergeFixture f;
  auto m = f.state();
  ASSERT_TRUE(m.has_value());
  // git writes "Merge branch 'topic'", a blank line and "# Conflicts:" comment lines.
  EXPECT_EQ(*m, (MergeState{"topic", f.topic, "main", "Merge branch 'topic'"}));

  // Aborting removes MERGE_HEAD, and without it no merge is reported.
  git_ok(f.dir, {"merge", "--abort"});
  EXPECT_FALSE(f.state().has_value());
}

// The target is the branch HEAD names, so a detached HEAD leaves it empty while the source is
// still found.
TEST(MergeState, DetachedHeadHasNoTarget) {
  MergeFixture f(true);
  auto m = f.state();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->target, std::nullopt);
  EXPECT_EQ(m->source, "topic");
}

// The source name taken from the message's first line, or the fallbacks when
// it names nothing plainly. Here the fallback finds the branch topic.
TEST(MergeState, SourceNameRule) {
  // The whole content of MERGE_MSG and the source name expected from it.
  struct Case {
    std::string msg;
    std::string source;
  };
  // A row that expects topic without naming it shows the fallback at work. In "Merge branch 'x
  // into y' into main" the cut at the last " into " leaves 'x into y', which still holds spaces
  // and so is no plain name; 'a-into-b' has no spaces around its "into" and survives whole.
  // Repeated prefix words and repeated closing quotes are stripped as well.
  const std::vector<Case> cases{
      {"Merge branch 'feature/login' into main\n", "feature/login"},
      {"Merge remote-tracking branch 'origin/main'\n", "origin/main"},
      {"Merge branch 'topic'\n", "topic"},
      {"Merge branch 'other'", "other"},
      {"Merge branch 'a-into-b' into main\n", "a-into-b"},
      {"Merge remote-tracking remote-tracking branch branch 'x'\n", "x"},
      {"Merge 'quoted'''\n", "quoted"},
      {"Merge branch 'tab\tinside'\n", "tab\tinside"},  // only U+0020 counts as a space
      {"Merge branch 'crlf'\r\n\r\nbody\r\n", "crlf"},
      {"# leading comment\nMerge branch 'after-comment'\n", "after-comment"},
      {"  \n  Merge branch 'indented'\n", "indented"},  // the message is trimmed first
      {"Merge tag 'release-1'\n", "topic"},
      {"Merge branch 'x into y' into main\n", "topic"},
      {"Merge branch 'x' into y into main\n", "topic"},  // cut at the last " into ", which leaves spaces
      {"Merge branch 'topic' of https://example.com/repo.git\n", "topic"},
      {"Merge commit 'abcdef1'\n", "topic"},
      {"merge branch 'lower'\n", "topic"},
      {"Merge branch ''\n", "topic"},
      {"Merge\n", "topic"},
      {"Merged branch 'nope'\n", "topic"},
      {"", "topic"},
  };
  // One fixture serves the whole table: only MERGE_MSG is replaced, so MERGE_HEAD and the branch
  // topic stay in place for the fallback.
  MergeFixture f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg);
    write_file(f.git_dir() / "MERGE_MSG", c.msg);
    auto m = f.state();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->source, c.source);
  }
}

// Each step deletes the name that has just won, so the next choice shows: topic, then zzz, then
// origin/aaa, and at last the first seven digits of the commit id.
TEST(MergeState, SourceFallbacks) {
  MergeFixture f;
  // A tag message names no branch plainly, which forces the fallback in the checks below.
  write_file(f.git_dir() / "MERGE_MSG", "Merge tag 'v1'\n");
  // Two more branches at the merged commit: the first of the branch listing
  // wins, local and remote-tracking alike.
  git_ok(f.dir, {"update-ref", "refs/remotes/origin/aaa", f.topic});
  git_ok(f.dir, {"branch", "zzz", f.topic});
  EXPECT_EQ(f.state()->source, "topic");
  // The capital D is needed, since topic is not merged into main and -d would refuse to delete it.
  git_ok(f.dir, {"branch", "-D", "topic"});
  EXPECT_EQ(f.state()->source, "zzz");
  git_ok(f.dir, {"branch", "-D", "zzz"});
  EXPECT_EQ(f.state()->source, "origin/aaa");
  // origin/HEAD comes first in the listing but is symbolic: no direct target of its own.
  git_ok(f.dir, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/aaa"});
  EXPECT_EQ(f.state()->source, "origin/aaa");
  // No branch at the merged commit: its short id.
  git_ok(f.dir, {"update-ref", "-d", "refs/remotes/origin/aaa"});
  // Only the shown name is shortened; source_id keeps the full id.
  EXPECT_EQ(f.state()->source, f.topic.substr(0, 7));
  EXPECT_EQ(f.state()->source_id, f.topic);
}

// The message loses its comment lines and the white space around it, and its line ends become
// plain newlines. The merge itself is still reported when the message is empty or its file is
// gone.
TEST(MergeState, MergeMsgEdgeCases) {
  struct Case {
    std::optional<std::string> msg;  // nullopt: no MERGE_MSG at all
    std::string message;
  };
  // A comment line needs its # in the first column: " #not a comment" is kept and only then
  // trimmed to "#not a comment". Dropping the comment from "Title\n\n# comment\nBody line\n\n"
  // leaves the one blank line between title and body. One invalid UTF-8 byte empties the whole
  // message.
  const std::vector<Case> cases{
      {std::nullopt, ""},
      {"# only\n# comments\n", ""},
      {"", ""},
      {"Title\n\n# comment\nBody line\n\n", "Title\n\nBody line"},
      {"Title\r\nSecond\r\n", "Title\nSecond"},
      {"  \t Title with space  \n \n", "Title with space"},
      {" #not a comment\n", "#not a comment"},
      {"Bad \xff UTF-8\n", ""},
      {"No newline at end", "No newline at end"},
  };
  MergeFixture f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg ? *c.msg : "(missing)");
    if (c.msg)
      write_file(f.git_dir() / "MERGE_MSG", *c.msg);
    else
      fs::remove(f.git_dir() / "MERGE_MSG");
    auto m = f.state();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->message, c.message);
  }
}

TEST(MergeState, MergeHeadFile) {
  MergeFixture f;
  // The commit of main serves as a second valid full id; nothing here requires that a merge of it
  // makes sense.
  std::string other = git_ok(f.dir, {"rev-parse", "main"});
  // git_oid is a plain C struct without a comparison of its own; as hex strings the ids can be
  // compared with git's output and read in a failure.
  auto hex = [](const std::vector<git_oid>& ids) {
    std::vector<std::string> out;
    for (const auto& id : ids) out.push_back(git::oid_hex(id));
    return out;
  };

  // Two ids (an octopus merge): both, in file order, white space trimmed; only the first is the source.
  write_file(f.git_dir() / "MERGE_HEAD", "  " + f.topic + " \r\n\nnot an id\n" + other);
  EXPECT_EQ(hex(f.heads()), (std::vector<std::string>{f.topic, other}));
  EXPECT_EQ(f.state()->source_id, f.topic);
  write_file(f.git_dir() / "MERGE_HEAD", other + "\n" + f.topic + "\n" + other + "\n");
  // A repeated id is kept and the order is the file's, so the source follows whichever id stands
  // first.
  EXPECT_EQ(hex(f.heads()), (std::vector<std::string>{other, f.topic, other}));
  EXPECT_EQ(f.state()->source_id, other);

  // A shortened id is no id: it would name some other, zero-padded object.
  write_file(f.git_dir() / "MERGE_HEAD", f.topic.substr(0, 12) + "\n" + other + "\n");
  EXPECT_EQ(hex(f.heads()), (std::vector<std::string>{other}));
  EXPECT_EQ(f.state()->source_id, other);

  // No line here is a full id; "abcd" is valid hex but too short. A MERGE_HEAD that exists but
  // yields no id counts as no merge at all.
  for (const char* bad : {"", "\n\n", "zzzz\n", "abcd\n", "\xff\xfe"}) {
    write_file(f.git_dir() / "MERGE_HEAD", bad);
    EXPECT_TRUE(f.heads().empty());
    EXPECT_FALSE(f.state().has_value());
  }
}

// A cherry-pick can stop on a conflict just as a merge does. Its file must still be listed as
// conflicted, but no merge may be reported.
TEST(MergeState, OtherOperationsAreNoMerge) {
  TempDir t;
  init_repo(t.path(), {{"c.txt", "base\n"}});
  git_ok(t.path(), {"checkout", "-q", "-b", "topic"});
  write_file(t / "c.txt", "theirs\n");
  std::string pick = commit_all(t.path(), "to pick");
  git_ok(t.path(), {"checkout", "-q", "main"});
  write_file(t / "c.txt", "ours\n");
  commit_all(t.path(), "main side");
  EXPECT_NE(support::git(t.path(), {"cherry-pick", pick}).status, 0);
  auto repo = git::open_repo(t.path().string());
  // Confirms the setup first: the library itself must see a cherry-pick, or the missing merge
  // below would prove nothing.
  EXPECT_EQ(git_repository_state(repo->get()), GIT_REPOSITORY_STATE_CHERRYPICK);
  EXPECT_FALSE(git::merge_state(repo->get()).has_value());
  auto w = git::working_changes(t.path().string());
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->conflicted, std::vector<std::string>{"c.txt"});
  EXPECT_FALSE(w->merge.has_value());
}

// One file can stand in both lists: a/x.txt is staged with one line and then gains a second in the
// tree, so it is "added" with one addition on the staged side and "modified" with one on the
// unstaged side.
TEST(WorkingChanges, AllKindsInOrder) {
  MergeFixture f;
  const fs::path& d = f.dir;
  // Staged: a capital letter sorts before small letters; the conflicted file
  // is left out of both diffs.
  write_file(d / "b.txt", "b\n");
  write_file(d / "B.txt", "B\n");
  write_file(d / "a/x.txt", "x\n");
  git_ok(d, {"add", "b.txt", "B.txt", "a/x.txt"});
  // Unstaged: a change to a tracked file and untracked files, some in an untracked folder.
  write_file(d / "a/x.txt", "x\ny\n");
  write_file(d / "new/deep/one.txt", "1\n2\n3\n");
  write_file(d / "new/two.txt", "2\n");
  write_file(d / "Z.txt", "z\n");

  auto w = git::working_changes(d.string());
  ASSERT_TRUE(w.has_value()) << w.error();
  // Fields in order: path, old path, status, additions, deletions, submodule. The lists are in
  // byte order, so B.txt comes before a/x.txt, and Z.txt does so below.
  std::vector<FileChange> staged{{"B.txt", std::nullopt, "added", 1, 0, false},
                                 {"a/x.txt", std::nullopt, "added", 1, 0, false},
                                 {"b.txt", std::nullopt, "added", 1, 0, false}};
  std::vector<FileChange> unstaged{{"Z.txt", std::nullopt, "added", 1, 0, false},
                                   {"a/x.txt", std::nullopt, "modified", 1, 0, false},
                                   {"new/deep/one.txt", std::nullopt, "added", 3, 0, false},
                                   {"new/two.txt", std::nullopt, "added", 1, 0, false}};
  EXPECT_EQ(w->staged, staged);
  EXPECT_EQ(w->unstaged, unstaged);
  EXPECT_EQ(w->conflicted, std::vector<std::string>{"c.txt"});
  ASSERT_TRUE(w->merge.has_value());
  EXPECT_EQ(w->merge->source, "topic");

  // The same answer through the command, which fixes the JSON keys, their order and null for a
  // missing old path.
  commands::Context ctx;
  auto a = commands::call(ctx, "working_changes", json::compact(json::Json{{"path", d.string()}}));
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(json::compact((*a)["staged"][0]),
            R"({"path":"B.txt","old_path":null,"status":"added","additions":1,"deletions":0,"submodule":false})");
  EXPECT_EQ(json::compact((*a)["conflicted"]), R"(["c.txt"])");
  EXPECT_EQ(json::compact((*a)["merge"]),
            R"({"source":"topic","source_id":")" + f.topic + R"(","target":"main","message":"Merge branch 'topic'"})");
  // The keys are not in alphabetical order, so this also fails if the JSON object stops keeping
  // the order of insertion.
  std::vector<std::string> keys;
  for (const auto& [k, _] : a->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"staged", "unstaged", "conflicted", "merge"}));
}

TEST(WorkingChanges, ConflictsSortedUnderTheirPaths) {
  TempDir t;
  // Listed out of byte order on purpose, so that an answer merely following this list would fail.
  const std::vector<std::string> files{"gone.txt", "m.txt", "B.txt", "a.txt"};
  std::map<std::string, std::string> base;
  for (const auto& f : files) base[f] = "base\n";
  init_repo(t.path(), base);
  git_ok(t.path(), {"checkout", "-q", "-b", "topic"});
  for (const auto& f : files) write_file(t / f, "theirs\n");
  commit_all(t.path(), "topic");
  git_ok(t.path(), {"checkout", "-q", "main"});
  git_ok(t.path(), {"rm", "-q", "gone.txt"});  // deleted on our side: the conflict has no entry of ours
  for (const auto& f : files)
    if (f != "gone.txt") write_file(t / f, "ours\n");
  commit_all(t.path(), "main");
  EXPECT_NE(support::git(t.path(), {"merge", "topic"}).status, 0);
  const std::vector<std::string> want{"B.txt", "a.txt", "gone.txt", "m.txt"};
  auto w = git::working_changes(t.path().string());
  ASSERT_TRUE(w.has_value()) << w.error();
  EXPECT_EQ(w->conflicted, want);

  // A case-insensitive index keeps its own order; the list is still in byte order.
  git_ok(t.path(), {"config", "core.ignorecase", "true"});
  // The repository is given by path, so this second call runs with the changed setting. Ignoring
  // case, a.txt would precede B.txt; by bytes, B (0x42) stays before a (0x61).
  w = git::working_changes(t.path().string());
  ASSERT_TRUE(w.has_value()) << w.error();
  EXPECT_EQ(w->conflicted, want);
}

// Two repositories without the usual ground to compare: one has no commit yet, so every staged
// file counts as added; the other has no working tree, so all its lists are empty.
TEST(WorkingChanges, FreshRepositoryAndBareRepository) {
  TempDir t;
  fs::path fresh = t / "fresh";
  fs::create_directories(fresh);
  git_ok(fresh, {"init", "-q", "-b", "main"});
  write_file(fresh / "one.txt", "1\n");
  write_file(fresh / "two.txt", "1\n2\n");
  git_ok(fresh, {"add", "-A"});
  auto w = git::working_changes(fresh.string());
  ASSERT_TRUE(w.has_value()) << w.error();
  EXPECT_EQ(w->staged, (std::vector<FileChange>{{"one.txt", std::nullopt, "added", 1, 0, false},
                                                {"two.txt", std::nullopt, "added", 2, 0, false}}));
  EXPECT_TRUE(w->unstaged.empty());
  EXPECT_FALSE(w->merge.has_value());

  fs::path src = t / "src";
  init_repo(src);
  fs::path bare = t / "bare.git";
  git_ok(t.path(), {"clone", "-q", "--bare", src.string(), bare.string()});
  // A valid id in MERGE_HEAD, so the missing merge below comes from the repository being bare and
  // not from a missing file.
  write_file(bare / "MERGE_HEAD", git_ok(src, {"rev-parse", "HEAD"}) + "\n");
  auto b = git::working_changes(bare.string());
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_TRUE(b->staged.empty());
  EXPECT_TRUE(b->unstaged.empty());
  EXPECT_TRUE(b->conflicted.empty());
  EXPECT_FALSE(b->merge.has_value());
}

// A HEAD that names a damaged commit is an error, not a history-less
// repository whose every file looks newly added.
TEST(WorkingChanges, AnUnreadableHeadCommitFails) {
  TempDir t;
  fs::path dir = t / "repo";
  init_repo(dir, {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
  const std::string head = git_ok(dir, {"rev-parse", "HEAD"});
  // A loose object lies in a folder named by the first two digits of its id, in a file named by
  // the rest.
  fs::path object = dir / ".git" / "objects" / head.substr(0, 2) / head.substr(2);
  // Git writes loose objects read-only, so the file must be made writable before it can be cut.
  fs::permissions(object, fs::perms::owner_read | fs::perms::owner_write);
  fs::resize_file(object, fs::file_size(object) / 2);
  write_file(dir / "a.txt", "changed\n");
  git_ok(dir, {"update-index", "--add", "a.txt"});

  auto w = git::working_changes(dir.string());
  ASSERT_FALSE(w.has_value()) << "staged: " << w->staged.size();
  // Looks only for this part of the library's error, so the test does not depend on the full
  // wording.
  EXPECT_NE(w.error().find("class="), std::string::npos) << w.error();
  commands::Context ctx;
  // The staged side of a single file's diff also needs the HEAD commit, so it must fail too.
  auto diff = commands::call(ctx, "working_file_diff",
                             json::compact({{"path", dir.string()}, {"filePath", "a.txt"}, {"staged", true}}));
  EXPECT_FALSE(diff.has_value());
}

// An empty path and a missing key are checked against their full texts. For a value of the wrong
// type or a folder that does not exist, only the start is fixed, as the rest may vary.
TEST(WorkingChanges, Errors) {
  TempDir t;
  commands::Context ctx;
  auto empty = commands::call(ctx, "working_changes", R"({"path":""})");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "path must not be empty");
  auto none = git::working_changes((t / "none").string());
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().starts_with("could not open ")) << none.error();
  auto missing = commands::call(ctx, "working_changes", R"({})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "invalid args `path` for command `working_changes`: command working_changes missing required key path");
  auto typed = commands::call(ctx, "working_changes", R"({"path":3})");
  ASSERT_FALSE(typed.has_value());
  EXPECT_TRUE(typed.error().starts_with("invalid args `path` for command `working_changes`: ")) << typed.error();
}

TEST(UncommittedPaths, UntrackedOnlyWhenAsked) {
  TempDir t;
  // The .gitignore belongs to the first commit, so it does not show up among the untracked files
  // itself.
  init_repo(t.path(), {{"tracked.txt", "1\n"}, {"staged.txt", "1\n"}, {".gitignore", "*.log\n"}});
  write_file(t / "tracked.txt", "2\n");
  write_file(t / "staged.txt", "2\n");
  git_ok(t.path(), {"add", "staged.txt"});
  write_file(t / "new/a.txt", "a\n");
  write_file(t / "new/b.txt", "b\n");
  write_file(t / "skip.log", "ignored\n");
  auto repo = git::open_repo(t.path().string());
  auto without = git::uncommitted_paths(repo->get(), false);
  ASSERT_TRUE(without.has_value()) << without.error();
  EXPECT_EQ(*without, (std::vector<std::string>{"staged.txt", "tracked.txt"}));
  // Asking for untracked files adds them one by one, not as the folder new/, and merges them into
  // the same sorted list. The ignored skip.log stays out even then.
  auto with = git::uncommitted_paths(repo->get(), true);
  ASSERT_TRUE(with.has_value()) << with.error();
  EXPECT_EQ(*with, (std::vector<std::string>{"new/a.txt", "new/b.txt", "staged.txt", "tracked.txt"}));
}

// A linked worktree keeps its merge files in its own Git folder.
TEST(MergeState, LinkedWorktreeReadsItsOwnFolder) {
  MergeFixture f;
  // Ends the fixture's merge first, so that the main folder has none when it is checked at the
  // end.
  git_ok(f.dir, {"merge", "--abort"});
  fs::path linked = f.t / "linked";
  git_ok(f.dir, {"worktree", "add", "-q", "-b", "side", linked.string(), "main"});
  // A second name for topic's commit: the source must come out as incoming while the id is still
  // that of topic.
  git_ok(linked, {"branch", "incoming", "topic"});
  EXPECT_NE(support::git(linked, {"merge", "incoming"}).status, 0);
  auto w = git::working_changes(linked.string());
  ASSERT_TRUE(w.has_value()) << w.error();
  ASSERT_TRUE(w->merge.has_value());
  // The message ends in " into side", the branch of the linked worktree; that part is cut for the
  // source but kept in the message.
  EXPECT_EQ(*w->merge, (MergeState{"incoming", f.topic, "side", "Merge branch 'incoming' into side"}));
  EXPECT_EQ(w->conflicted, std::vector<std::string>{"c.txt"});
  // The main folder has no merge of its own.
  auto main = git::working_changes(f.dir.string());
  ASSERT_TRUE(main.has_value()) << main.error();
  EXPECT_FALSE(main->merge.has_value());
}
