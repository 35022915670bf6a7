// Merging, row by row of the decision table, against repositories made with git.
#include <gtest/gtest.h>

#include "git/change/commit.hpp"
#include "git/change/merge.hpp"
#include "git/change/previews.hpp"
#include "merging/fixture.hpp"

namespace {

namespace fs = std::filesystem;
using mx::done;
using mx::kEmail;
using mx::kName;
using mx::porcelain;
using mx::Repo;
using mx::rev;
using mx::text;
using support::git_ok;
using support::read_file;
using support::write_file;

// Flattens the result to one string, so a success (message and command lines) and a refusal
// ("error: " plus its text) can each be checked with one EXPECT_EQ. A target of nullopt means the
// branch HEAD is on. The flags start and no_ff come before name and email here but after them in
// merge_into, so take care when adding an argument to either.
std::string merge(const Repo& r, std::optional<std::string> target, const std::string& source, bool start = false,
                  bool no_ff = false, const std::string& name = kName, const std::string& email = kEmail) {
  return text(git::merge_into(r.path(), target, source, name, email, start, no_ff));
}

// Prefix of the reported command lines that make a commit. The name and email are spelled out, so
// they have to agree with kName and kEmail, which the calls pass by default.
const std::string kIdentity = "git -c user.name=Ann -c user.email=ann@example.com";

// Covers a source equal to the target, a source given as a revision expression, and a named target
// with no_ff set and no identity. The last one shows that "up to date" is decided before no_ff or
// the identity matter. The empty list means no command is reported.
TEST(MergeInto, UpToDateChangesNothing) {
  Repo r;
  EXPECT_EQ(merge(r, std::nullopt, "main"), done("Already up to date: main has everything in main.", {}));
  EXPECT_EQ(merge(r, std::nullopt, "main~1"), done("Already up to date: main has everything in main~1.", {}));
  EXPECT_EQ(merge(r, "main", "old", false, true, "", ""), done("Already up to date: main has everything in old.", {}));
  EXPECT_EQ(rev(r.dir, "main"), r.m1);
}

// The target is not the checked-out branch, so moving its ref is the whole job. That is why the
// reported line is update-ref and why uncommitted changes are no obstacle here.
TEST(MergeInto, FastForwardOfABranchElsewhereLeavesTheDirtyTreeAlone) {
  Repo r;
  write_file(r.dir / "a.txt", "dirty\n");
  write_file(r.dir / "new.txt", "untracked\n");
  // Status with a.txt modified and new.txt untracked, kept to compare with after the merge.
  const std::string before = porcelain(r.dir);
  // No identity is needed for a fast-forward.
  EXPECT_EQ(merge(r, "old", "main", false, false, "", ""),
            done("Fast-forwarded old to main (1 commit).", {"git update-ref refs/heads/old " + r.m1}));
  EXPECT_EQ(rev(r.dir, "old"), r.m1);
  EXPECT_EQ(porcelain(r.dir), before);
  EXPECT_EQ(read_file(r.dir / "a.txt"), "dirty\n");
  // Moving the ref must also leave an entry in old's own reflog, so the earlier position can still
  // be found there.
  EXPECT_EQ(git_ok(r.dir, {"reflog", "-1", "--format=%gs", "refs/heads/old"}), "merge: fast-forward");
  EXPECT_EQ(git_ok(r.dir, {"symbolic-ref", "HEAD"}), "refs/heads/main");
}

// Here the target is the checked-out branch, so the index and files must move along with the ref.
// Had only the ref moved, z.txt, which ahead brings, would be missing on disk and the status would
// show it as a staged deletion.
TEST(MergeInto, FastForwardOfTheCheckedOutBranchMovesTheFiles) {
  Repo r;
  EXPECT_EQ(merge(r, std::nullopt, "ahead"),
            done("Fast-forwarded main to ahead (1 commit).", {"git merge --ff-only ahead"}));
  EXPECT_EQ(rev(r.dir, "main"), rev(r.dir, "ahead"));
  EXPECT_EQ(read_file(r.dir / "z.txt"), "z\n");
  EXPECT_EQ(porcelain(r.dir), "");
  EXPECT_EQ(git_ok(r.dir, {"reflog", "-1", "--format=%gs", "refs/heads/main"}), "merge: fast-forward");
}

// Staged, unstaged and untracked changes all count as dirty, while ignored files do not. Paths are
// listed in byte order, so Upper.txt comes before a.txt.
TEST(MergeInto, DirtyTreeRefusalListsFiveAndCountsTheRest) {
  Repo r;
  // The rule goes into info/exclude because a new .gitignore would itself be an untracked file and
  // join the list.
  write_file(r.dir / ".git" / "info" / "exclude", "*.log\n");
  write_file(r.dir / "build.log", "ignored\n");
  write_file(r.dir / "b.txt", "changed\n");
  write_file(r.dir / "a.txt", "staged\n");
  git_ok(r.dir, {"add", "a.txt"});
  // Files in a new folder must be named one by one, where git's short status would show just
  // "new/". They are created in reverse order, so the order in the message has to come from
  // sorting.
  write_file(r.dir / "new" / "two.txt", "2\n");
  write_file(r.dir / "new" / "one.txt", "1\n");
  write_file(r.dir / "Upper.txt", "u\n");
  EXPECT_EQ(merge(r, std::nullopt, "feature"),
            "error: main has uncommitted changes (Upper.txt, a.txt, b.txt, new/one.txt, new/two.txt): commit or "
            "discard them first");
  // Two more files make seven: the first five in order are named and the other two become "and 2
  // more".
  write_file(r.dir / "zz1.txt", "1\n");
  write_file(r.dir / "zz2.txt", "2\n");
  EXPECT_EQ(merge(r, std::nullopt, "feature"),
            "error: main has uncommitted changes (Upper.txt, a.txt, b.txt, new/one.txt, new/two.txt and 2 more): "
            "commit or discard them first");
  EXPECT_EQ(rev(r.dir, "main"), r.m1);
}

// ahead descends from main, so a fast-forward would do, but no_ff asks for a merge commit. That
// needs an identity, unlike the fast-forward tests, which pass empty strings.
TEST(MergeInto, MergeCommitOverAPossibleFastForwardWithNoFf) {
  Repo r;
  // An empty name with an email of one space is refused, and main stays put: the merge below still
  // gets m1 as its first parent.
  EXPECT_EQ(merge(r, std::nullopt, "ahead", false, true, "", " "),
            "error: no commit identity: set a name and email on the profile");
  const std::string answer = merge(r, std::nullopt, "ahead", false, true);
  // Can be read only after the merge, because the answer quotes the first seven characters of the
  // new commit's id.
  const std::string id = rev(r.dir, "main");
  EXPECT_EQ(answer, done("Merged ahead into main as " + id.substr(0, 7) + ".",
                         {kIdentity + " merge --no-ff -m 'Merge ahead into main' ahead"}));
  // The target's old tip is the first parent and the source the second. Swapped, main's
  // first-parent history would run through ahead.
  EXPECT_EQ(git_ok(r.dir, {"log", "-1", "--format=%P", "main"}), r.m1 + " " + rev(r.dir, "ahead"));
  // The newline at the end belongs to the stored message; the one git log prints after it is not
  // in git_ok's answer.
  EXPECT_EQ(git_ok(r.dir, {"log", "-1", "--format=%B", "main"}), "Merge ahead into main\n");
  EXPECT_EQ(git_ok(r.dir, {"log", "-1", "--format=%an <%ae>|%cn <%ce>", "main"}),
            "Ann <ann@example.com>|Ann <ann@example.com>");
  // A real merge logs plain "merge", which tells it apart from "merge: fast-forward" in the
  // reflog.
  EXPECT_EQ(git_ok(r.dir, {"reflog", "-1", "--format=%gs", "refs/heads/main"}), "merge");
  EXPECT_EQ(read_file(r.dir / "z.txt"), "z\n");
  EXPECT_EQ(porcelain(r.dir), "");
}

// feature is not checked out, so the merge commit is made without touching the files, and a dirty
// a.txt does not stop it. The second half proves the reported shell line by running it.
TEST(MergeInto, InMemoryMergeCommitAndItsLineAgreeWithGit) {
  Repo r;
  write_file(r.dir / "a.txt", "dirty\n");
  const std::string answer = merge(r, "feature", "main");
  const std::string id = rev(r.dir, "feature");
  // Reads from the inside out: merge-tree writes the merged tree and prints its id, commit-tree
  // wraps that in a commit with both parents and prints the commit's id, and update-ref points the
  // branch at it.
  const std::string line = "git update-ref refs/heads/feature \"$(" + kIdentity +
                           " commit-tree \"$(git merge-tree --write-tree feature main)\" -p feature -p main -m "
                           "'Merge main into feature')\"";
  EXPECT_EQ(answer, done("Merged main into feature as " + id.substr(0, 7) + ".", {line}));
  EXPECT_EQ(read_file(r.dir / "a.txt"), "dirty\n");
  EXPECT_EQ(git_ok(r.dir, {"symbolic-ref", "HEAD"}), "refs/heads/main");
  // feature has already moved to the merge commit, so feature~1, its first parent, is the tip from
  // before the merge.
  const std::string f2 = rev(r.dir, "feature~1");
  EXPECT_EQ(git_ok(r.dir, {"log", "-1", "--format=%P", "feature"}), f2 + " " + r.m1);
  // m.txt comes from main's side, x.txt and y.txt from feature's, so the tree holds both lines of
  // work.
  EXPECT_EQ(git_ok(r.dir, {"ls-tree", "--name-only", "feature"}), "a.txt\nb.txt\nm.txt\nx.txt\ny.txt");

  // The line, run by a shell in a copy from before the merge, makes the same tree and message.
  const fs::path copy = r.t / "copy";
  git_ok(r.t.path(), {"clone", "-q", "--no-local", r.path(), copy.string()});
  // The clone is made after the merge and has a local branch only for main. feature is created
  // here at its old tip, so the line starts from the same state as merge_into did.
  git_ok(copy, {"update-ref", "refs/heads/feature", f2});
  git_ok(copy, {"update-ref", "refs/heads/main", r.m1});
  support::RunOptions o;
  o.cwd = copy;
  o.extra_env = support::isolated_git_env();
  auto ran = support::run({"sh", "-c", line}, o);
  ASSERT_EQ(ran.status, 0) << ran.err;
  // Trees, messages and parents are compared instead of commit ids, since an id also covers the
  // commit time and the two commits may be made in different seconds.
  EXPECT_EQ(rev(copy, "feature^{tree}"), rev(r.dir, "feature^{tree}"));
  EXPECT_EQ(git_ok(copy, {"log", "-1", "--format=%B%P", "feature"}),
            git_ok(r.dir, {"log", "-1", "--format=%B%P", "feature"}));
}

// One repository goes through the whole life of a conflicting merge: refused, started, aborted,
// started again, committed. Each stage relies on the state the one before it leaves, so the steps
// can't be reordered.
TEST(MergeInto, ConflictsRefusedOrStartedAndThenFinishedOrAborted) {
  Repo r;
  r.conflict_on_main();
  // main's tip once the conflicting change is in. Refusals must leave main here, and it is the
  // first parent of the commit that finishes the merge.
  const std::string main_id = rev(r.dir, "main");
  // Not checked out here: refused whatever startConflicts says.
  for (bool start : {false, true})
    EXPECT_EQ(merge(r, "theirs", "main", start),
              "error: merging main into theirs would conflict in a.txt: check out theirs and merge there to resolve "
              "them. Nothing changed.");
  // With the target checked out the conflict could be resolved here, so the refusal offers to
  // start it. Until then there must be no MERGE_HEAD and no change in the files.
  EXPECT_EQ(merge(r, std::nullopt, "theirs"),
            "error: merging theirs into main conflicts in a.txt: start it to resolve them. Nothing changed.");
  EXPECT_EQ(rev(r.dir, "main"), main_id);
  EXPECT_EQ(porcelain(r.dir), "");
  EXPECT_FALSE(fs::exists(r.dir / ".git" / "MERGE_HEAD"));

  // A staged new file is enough to count as dirty, and asking to start a conflicting merge does
  // not get round that check.
  write_file(r.dir / "keep.txt", "untracked\n");
  git_ok(r.dir, {"add", "keep.txt"});
  EXPECT_EQ(merge(r, std::nullopt, "theirs", true),
            "error: main has uncommitted changes (keep.txt): commit or discard them first");
  git_ok(r.dir, {"rm", "-q", "--cached", "keep.txt"});
  fs::remove(r.dir / "keep.txt");

  // Starting with conflicts counts as success: the answer is a "done" with a command line,
  // although no commit has been made yet.
  EXPECT_EQ(merge(r, std::nullopt, "theirs", true),
            done("Merging theirs into main: 1 file with conflicts. Resolve them, then commit.",
                 {kIdentity + " merge --no-ff -m 'Merge theirs into main' theirs"}));
  // MERGE_MSG and MERGE_HEAD are where git itself keeps the message and second parent of a pending
  // merge, so git commands such as merge --abort recognise this state too.
  EXPECT_EQ(read_file(r.dir / ".git" / "MERGE_MSG"), "Merge theirs into main\n");
  EXPECT_EQ(git_ok(r.dir, {"rev-parse", "MERGE_HEAD"}), rev(r.dir, "theirs"));
  EXPECT_NE(read_file(r.dir / "a.txt").find("<<<<<<<"), std::string::npos);
  // "UU" is git's mark for a path changed on both sides and still unmerged.
  EXPECT_EQ(porcelain(r.dir), "UU a.txt");
  // a.txt is dirty at this point, yet the answer names the operation in progress, so that check
  // comes before the one for uncommitted changes.
  EXPECT_EQ(merge(r, std::nullopt, "feature"), "error: another operation (merge, rebase, …) is in progress");

  // Aborting puts everything back; untracked files stay.
  write_file(r.dir / "scratch.txt", "mine\n");
  EXPECT_EQ(text(git::abort_merge(r.path())),
            done("Aborted the merge: everything is back as it was before it.", {"git merge --abort"}));
  EXPECT_EQ(porcelain(r.dir), "?? scratch.txt");
  EXPECT_EQ(read_file(r.dir / "a.txt"), "ours\n");
  EXPECT_FALSE(fs::exists(r.dir / ".git" / "MERGE_HEAD"));
  EXPECT_EQ(text(git::abort_merge(r.path())), "error: no merge is in progress");
  fs::remove(r.dir / "scratch.txt");

  // Started again, resolved and finished by the commit with both parents.
  ASSERT_TRUE(git::merge_into(r.path(), std::nullopt, "theirs", kName, kEmail, true, false).has_value());
  // Adding the resolved file replaces its conflict stages in the index with a single entry. While
  // the stages remain, no tree can be written for the commit.
  write_file(r.dir / "a.txt", "both\n");
  git_ok(r.dir, {"add", "a.txt"});
  auto made = git::create_commit(r.path(), "Merge theirs into main", "", kName, kEmail);
  ASSERT_TRUE(made.has_value()) << made.error();
  // create_commit is given no parents: the second one, theirs, comes from the pending merge, which
  // must be cleared once the commit is made.
  EXPECT_EQ(git_ok(r.dir, {"log", "-1", "--format=%P", "main"}), main_id + " " + rev(r.dir, "theirs"));
  EXPECT_FALSE(fs::exists(r.dir / ".git" / "MERGE_HEAD"));
  EXPECT_EQ(porcelain(r.dir), "");
}

TEST(MergeInto, SafeCheckoutRefusesLocalChangesInTheWay) {
  Repo r;
  // An untracked file where the fast-forward would write one: the dirty check
  // counts it first, so the merge is refused before any checkout.
  write_file(r.dir / "z.txt", "mine\n");
  EXPECT_EQ(merge(r, std::nullopt, "ahead"),
            "error: main has uncommitted changes (z.txt): commit or discard them first");
  // ahead's z.txt holds "z\n", so "mine\n" shows the untracked file was not overwritten.
  EXPECT_EQ(read_file(r.dir / "z.txt"), "mine\n");
  EXPECT_EQ(rev(r.dir, "main"), r.m1);
}

TEST(MergeInto, EndsThatDoNotResolveAndHeldTargets) {
  Repo r;
  git_ok(r.dir, {"branch", "side", "main"});
  const fs::path side = r.t / "wt-side";
  // side is now held by this second worktree. Moving the branch from the first one would leave
  // that worktree's files and index behind its HEAD, hence the refusal with the path to go to.
  git_ok(r.dir, {"worktree", "add", "-q", side.string(), "side"});
  EXPECT_EQ(merge(r, "side", "feature"),
            "error: side is checked out in another worktree, " + side.string() + ": merge there");
  EXPECT_EQ(merge(r, "nope", "feature"), "error: no such branch: nope");
  // The target must be a branch but the source may be any commit, which is why the two messages
  // differ.
  EXPECT_EQ(merge(r, std::nullopt, "nope"), "error: no such branch or commit: nope");
  // With HEAD detached, a nullopt target has no branch to stand for.
  git_ok(r.dir, {"checkout", "-q", "--detach"});
  EXPECT_EQ(merge(r, std::nullopt, "feature"), "error: HEAD is detached: check out the branch to merge into first");
  EXPECT_EQ(rev(r.dir, "side"), r.m1);

  // Sibling worktrees of a bare repository hold their branches too.
  const fs::path bare = r.t / "bare.git";
  git_ok(r.t.path(), {"clone", "-q", "--bare", r.path(), bare.string()});
  git_ok(bare, {"worktree", "add", "-q", (r.t / "bare-main").string(), "main"});
  git_ok(bare, {"worktree", "add", "-q", (r.t / "bare-old").string(), "old"});
  // The call runs from one linked worktree while another holds old. The repository they share is
  // bare and has no working tree of its own.
  EXPECT_EQ(text(git::merge_into((r.t / "bare-main").string(), "old", "main", kName, kEmail, false, false)),
            "error: old is checked out in another worktree, " + (r.t / "bare-old").string() + ": merge there");
  EXPECT_EQ(rev(bare, "old"), r.base);
}

// Asks the preview and then the merge the same question, and reduces both answers to one word or
// to the error text. Each case gets a fresh repository, so a merge can't change the starting point
// of the next.
TEST(MergeInto, PreviewAndMergeReachTheSameVerdicts) {
  struct Case {
    std::optional<std::string> target;
    std::string source;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "main"}, {std::nullopt, "old"},     {"old", "main"},       {std::nullopt, "ahead"},
      {"old", "ahead"},       {std::nullopt, "feature"}, {"feature", "main"},   {std::nullopt, "theirs"},
      {"theirs", "main"},     {"ahead", "theirs"},       {"feature", "theirs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.value_or("HEAD") + " <- " + c.source);
    Repo r;
    r.conflict_on_main();
    // The preview has to run first. After a fast-forward, for example, the target already contains
    // the source and the preview would answer up_to_date.
    auto preview = git::merge_preview(r.path(), c.target, c.source);
    const std::string verdict = preview ? std::string(git::to_json(*preview)["kind"]) : "error: " + preview.error();
    auto merged = git::merge_into(r.path(), c.target, c.source, kName, kEmail, false, false);
    // Stays empty if the message starts with none of the known words, so a changed wording shows
    // up as a mismatch with the preview.
    std::string outcome;
    if (!merged) {
      // Matches the refusal for the checked-out branch. The one for a branch elsewhere says "would
      // conflict in", which does not contain this text, so the outcome is then the full error and
      // must equal the preview's error word for word.
      outcome = merged.error().find("conflicts in") != std::string::npos ? "conflicts" : "error: " + merged.error();
    } else if (merged->message.starts_with("Already up to date")) {
      outcome = "up_to_date";
    } else if (merged->message.starts_with("Fast-forwarded")) {
      outcome = "fast_forward";
    } else if (merged->message.starts_with("Merged")) {
      outcome = "merge";
    }
    EXPECT_EQ(outcome, verdict);
  }
}

}  // namespace
