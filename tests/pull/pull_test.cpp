// Fast-forwarding branches to what their remotes have, and pulls of one or
// every branch from file:// remotes.
#include <gtest/gtest.h>

#include <functional>

#include "equiv/equiv.hpp"
#include "git/remote/fetch.hpp"
#include "git/remote/pull.hpp"
#include "support/support.hpp"

namespace equiv {
// Lets a failed comparison show the message and the commands. It stands in Done's own namespace
// because gtest finds it through the argument's type.
void PrintTo(const Done& d, std::ostream* os) {
  *os << "{" << ::testing::PrintToString(d.message) << ", " << ::testing::PrintToString(d.commands) << "}";
}
}  // namespace equiv

namespace {

namespace fs = std::filesystem;
using support::git_ok;

// Commits one file with its name in the message and answers the new commit's id.
std::string commit(const fs::path& repo, const std::string& file, const std::string& content) {
  return support::commit_file(repo, file, content, "change " + file, support::Stage::all);
}

std::string tip(const fs::path& repo, const std::string& rev) { return support::rev(repo, rev); }

// %gs is the message of a reflog entry and -n1 the newest one: the reason recorded for the last
// move of the reference.
std::string last_reflog(const fs::path& repo, const std::string& ref) {
  return git_ok(repo, {"reflog", "show", "--format=%gs", "-n1", ref});
}

// `upstream` (a working repository with main and topic) and `local`, its
// clone over file://, where topic tracks origin/topic and is checked out nowhere.
struct Remotes {
  // Comes first because upstream and local are built from it, and members are set up in the order
  // of their declaration.
  support::TempDir dir;
  fs::path upstream = dir / "upstream";
  fs::path local = dir / "local";
  // topic must exist upstream before the clone, so that origin/topic is there to be tracked. git
  // branch creates the local topic without checking it out, which leaves main as HEAD's branch.
  Remotes() {
    support::init_repo(upstream, {{"README", "hello\n"}, {"other.txt", "other\n"}});
    git_ok(upstream, {"branch", "topic"});
    git_ok(dir.path(), {"clone", "-q", "file://" + upstream.string(), local.string()});
    git_ok(local, {"branch", "-q", "--track", "topic", "origin/topic"});
  }
  // A new commit on the upstream branch, fetched into local by git.
  std::string advance(const std::string& branch, const std::string& file, const std::string& content) {
    // Goes to the branch and back, so upstream is on main again afterwards. The fetch moves only
    // origin's references in local, so the local branch falls one commit further behind with each
    // call.
    git_ok(upstream, {"switch", "-q", branch});
    std::string id = commit(upstream, file, content);
    git_ok(upstream, {"switch", "-q", "main"});
    git_ok(local, {"fetch", "-q", "origin"});
    return id;
  }
  // From here on no worktree list can be read, as when git's records are broken.
  void unreadable_worktrees() {
    // Replaces the worktree lookup with one that has no answer, which is not the same as answering
    // that no worktree holds the branch.
    holder_lookup.emplace(git::holder_lookup(), [](std::string_view, std::string_view) { return std::nullopt; });
  }
  // Empty unless a test calls unreadable_worktrees. The replacement then lasts as long as this
  // pair, so it can't outlive its case.
  std::optional<util::Override<git::HolderLookup>> holder_lookup;
};

// Exactly one half counts: with a result the error is ignored, and without one the error must
// match word for word.
struct Expect {
  std::optional<git::FastForward> result;
  std::string error;  // when no result
};

TEST(FastForwardTo, MovesOnlyByFastForwardAndNeverOverLocalWork) {
  struct Case {
    const char* name;
    // Prepares the pair and answers the branch and tracking name to move.
    std::function<std::pair<std::string, std::string>(Remotes&)> prepare;
    // A function and not a value, because the expected command may contain a path in the temporary
    // folder, which is known only once the pair exists.
    std::function<Expect(Remotes&)> expected;
    // What must hold afterwards.
    std::function<void(Remotes&, const std::string& tip_before)> after;
  };
  // The command line expected for a branch checked out in the main working tree.
  const std::string merge_line = equiv::git({"merge", "--ff-only", "origin/main"});
  // Makes a check that the branch is still at its old commit. The inner lambda keeps only the
  // pointer, which works because the callers pass string literals.
  auto unmoved = [](const char* branch) {
    return [branch](Remotes& r, const std::string& before) { EXPECT_EQ(tip(r.local, branch), before); };
  };
  const Case cases[] = {
      {"up to date",
       [](Remotes&) {
         return std::pair{"main", "origin/main"};
       },
       [](Remotes&) {
         return Expect{git::FastForward{}, ""};
       },
       unmoved("main")},
      {"ahead keeps its own commits",
       [](Remotes& r) {
         // The commit exists only here, so main is ahead. Nothing is to be gained from
         // origin/main, and the answer is the same as for an up-to-date branch.
         commit(r.local, "mine.txt", "mine\n");
         return std::pair{"main", "origin/main"};
       },
       [](Remotes&) {
         return Expect{git::FastForward{}, ""};
       },
       unmoved("main")},
      {"behind as the HEAD branch: a checkout of this working tree",
       [](Remotes& r) {
         // Two commits, one changing a file and one adding a file, which gives the gain of 2
         // below.
         r.advance("main", "README", "one\n");
         r.advance("main", "new.txt", "two\n");
         return std::pair{"main", "origin/main"};
       },
       [&](Remotes&) {
         return Expect{git::FastForward{2, merge_line}, ""};
       },
       [](Remotes& r, const std::string&) {
         EXPECT_EQ(tip(r.local, "main"), tip(r.local, "origin/main"));
         // The reflog carries this text for all three ways of moving a branch: here, in a linked
         // worktree, and by the reference alone.
         EXPECT_EQ(last_reflog(r.local, "refs/heads/main"), "pull: fast-forward");
         EXPECT_EQ(support::read_file(r.local / "README"), "one\n");
         // An empty status shows that the index and the files moved along with the branch.
         EXPECT_EQ(git_ok(r.local, {"status", "--porcelain"}), "");
       }},
      {"behind in a linked worktree: a checkout there",
       [](Remotes& r) {
         // topic is now checked out in wt. Moving its reference alone would make the files there
         // look changed, so the checkout has to happen in that folder, and the command names it
         // with -C.
         git_ok(r.local, {"worktree", "add", "-q", (r.dir / "wt").string(), "topic"});
         r.advance("topic", "topic.txt", "topic\n");
         return std::pair{"topic", "origin/topic"};
       },
       [](Remotes& r) {
         return Expect{
             git::FastForward{1, equiv::git({"-C", (r.dir / "wt").string(), "merge", "--ff-only", "origin/topic"})},
             ""};
       },
       [](Remotes& r, const std::string&) {
         EXPECT_EQ(tip(r.local, "topic"), tip(r.local, "origin/topic"));
         EXPECT_EQ(last_reflog(r.local, "refs/heads/topic"), "pull: fast-forward");
         EXPECT_EQ(support::read_file(r.dir / "wt" / "topic.txt"), "topic\n");
         EXPECT_EQ(git_ok(r.dir / "wt", {"status", "--porcelain"}), "");
         // local itself is on main, so topic's new file must not turn up there.
         EXPECT_FALSE(fs::exists(r.local / "topic.txt"));
       }},
      {"behind and checked out nowhere: the reference alone",
       [](Remotes& r) {
         r.advance("topic", "topic.txt", "topic\n");
         return std::pair{"topic", "origin/topic"};
       },
       [](Remotes&) {
         // No working tree holds topic, so there are no files to update: the command moves the
         // reference and checks nothing out.
         return Expect{git::FastForward{1, equiv::git({"update-ref", "refs/heads/topic", "refs/remotes/origin/topic"})},
                       ""};
       },
       [](Remotes& r, const std::string&) {
         EXPECT_EQ(tip(r.local, "topic"), tip(r.local, "origin/topic"));
         EXPECT_EQ(last_reflog(r.local, "refs/heads/topic"), "pull: fast-forward");
         EXPECT_FALSE(fs::exists(r.local / "topic.txt"));
         EXPECT_EQ(git_ok(r.local, {"status", "--porcelain"}), "");
       }},
      {"diverged, with both counts",
       [](Remotes& r) {
         // One commit here and two there; the error below reports both counts in that order.
         commit(r.local, "mine.txt", "mine\n");
         r.advance("main", "a.txt", "a\n");
         r.advance("main", "b.txt", "b\n");
         return std::pair{"main", "origin/main"};
       },
       [](Remotes&) {
         return Expect{std::nullopt,
                       "main and origin/main have diverged (1 here, 2 there): that needs a merge, which isn't built "
                       "yet. Fetched; nothing else changed."};
       },
       unmoved("main")},
      {"the remote branch is gone",
       [](Remotes&) {
         // There is no reference origin/gone in the clone, and a missing tracking reference is
         // read as a branch that the server no longer has.
         return std::pair{"main", "origin/gone"};
       },
       [](Remotes&) {
         return Expect{std::nullopt, "origin/gone isn't on the server any more. Fetched; nothing else changed."};
       },
       unmoved("main")},
      {"no such branch",
       [](Remotes&) {
         return std::pair{"nope", "origin/main"};
       },
       [](Remotes&) {
         return Expect{std::nullopt, "no such branch: nope"};
       },
       unmoved("main")},
      {"local changes in the way: nothing moves",
       [](Remotes& r) {
         r.advance("main", "README", "theirs\n");
         // The edit is not committed and touches the very file the pull would change. It must
         // survive and main must stay, so the refusal has to come before anything is written.
         support::write_file(r.local / "README", "mine\n");
         return std::pair{"main", "origin/main"};
       },
       [](Remotes&) {
         return Expect{std::nullopt, "your local changes would be overwritten by the pull: README — commit them first"};
       },
       [](Remotes& r, const std::string& before) {
         EXPECT_EQ(tip(r.local, "main"), before);
         EXPECT_EQ(support::read_file(r.local / "README"), "mine\n");
       }},
      {"a linked worktree in the middle of a rebase",
       [](Remotes& r) {
         const fs::path wt = r.dir / "wt";
         git_ok(r.local, {"worktree", "add", "-q", wt.string(), "topic"});
         // Stops at once: HEAD is detached while topic is being rebased.
         git_ok(wt, {"-c", "sequence.editor=echo break >", "rebase", "-q", "-i", "HEAD"});
         r.advance("topic", "topic.txt", "topic\n");
         return std::pair{"topic", "origin/topic"};
       },
       [](Remotes&) {
         return Expect{std::nullopt, "another operation (merge, rebase, …) is in progress"};
       },
       unmoved("topic")},
      {"the HEAD branch when the worktree list cannot be read",
       [](Remotes& r) {
         // advance comes before the lookup is replaced. The branch is HEAD's own, so this working
         // tree is known to hold it even without the list, and the result is the same as with one.
         r.advance("main", "README", "one\n");
         r.unreadable_worktrees();
         return std::pair{"main", "origin/main"};
       },
       [&](Remotes&) {
         return Expect{git::FastForward{1, merge_line}, ""};
       },
       [](Remotes& r, const std::string&) {
         EXPECT_EQ(tip(r.local, "main"), tip(r.local, "origin/main"));
         EXPECT_EQ(support::read_file(r.local / "README"), "one\n");
         EXPECT_EQ(git_ok(r.local, {"status", "--porcelain"}), "");
       }},
      {"the worktree list cannot be read and local changes are in the way",
       [](Remotes& r) {
         r.advance("main", "README", "theirs\n");
         r.unreadable_worktrees();
         // Even without a worktree list the local edit must be noticed, with the same refusal as
         // in the ordinary case.
         support::write_file(r.local / "README", "mine\n");
         return std::pair{"main", "origin/main"};
       },
       [](Remotes&) {
         return Expect{std::nullopt, "your local changes would be overwritten by the pull: README — commit them first"};
       },
       [](Remotes& r, const std::string& before) {
         EXPECT_EQ(tip(r.local, "main"), before);
         EXPECT_EQ(support::read_file(r.local / "README"), "mine\n");
       }},
  };
  // A failed assertion ends its own case only.
  auto run = [](const Case& c) {
    SCOPED_TRACE(c.name);
    // A new pair for each case, as the cases move branches, add worktrees and leave operations
    // open.
    Remotes r;
    auto [branch, tracking] = c.prepare(r);
    // "nope" has no commit to note, so main's is taken; the case then checks that main did not
    // move.
    const std::string before = tip(r.local, branch == "nope" ? "main" : branch);
    auto got = git::fast_forward_to(r.local.string(), branch, tracking);
    Expect want = c.expected(r);
    if (want.result) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *want.result);
    } else {
      ASSERT_FALSE(got) << "moved by " << got->gain;
      EXPECT_EQ(got.error(), want.error);
    }
    // Reached only when the answer was of the expected kind, because a failed ASSERT has left the
    // lambda by then.
    c.after(r, before);
  };
  for (const auto& c : cases) run(c);
}

TEST(FastForwardTo, ABranchThatCannotMovePutsTheOldTreeBack) {
  Remotes r;
  r.advance("main", "README", "theirs\n");
  // This edit is not in the way, as the pull changes only README. It has to survive both the
  // checkout and its undoing.
  support::write_file(r.local / "other.txt", "my own work\n");
  const std::string before = tip(r.local, "main");
  // A stale lock: the checkout goes through, the reference update cannot.
  support::write_file(r.local / ".git" / "refs" / "heads" / "main.lock", before + "\n");

  auto got = git::fast_forward_to(r.local.string(), "main", "origin/main");
  ASSERT_FALSE(got);
  // The error must name the lock file, so that the user can tell what held up the move.
  EXPECT_NE(got.error().find("main.lock"), std::string::npos) << got.error();
  EXPECT_NE(got.error().find("class="), std::string::npos) << "the library's own form: " << got.error();
  EXPECT_EQ(tip(r.local, "main"), before);
  // Back to the first commit's content: the new README had already been checked out when the
  // reference could not be moved.
  EXPECT_EQ(support::read_file(r.local / "README"), "hello\n");
  EXPECT_EQ(support::read_file(r.local / "other.txt"), "my own work\n");
  // Only the user's own edit shows, so the index was put back as well as the files.
  EXPECT_EQ(git_ok(r.local, {"status", "--porcelain"}), " M other.txt");
}

// Every fetch of a pull is an ordinary fetch: the thread's listener hears it.
struct Heard {
  // Declared before guard and so destroyed after it: the listener is gone before the list it
  // writes to. The listener also holds this object's address, so a Heard has to stay where it was
  // made.
  std::vector<std::string> remotes;
  git::Listening guard =
      git::listening([this](git_repository*, const std::string& remote, const git::ServerRefs&) { remotes.push_back(remote); });
};

std::expected<equiv::Done, std::string> pull(const Remotes& r, const std::string& branch,
                                             std::optional<fs::path> key = std::nullopt) {
  hostkeys::KnownHosts hosts;
  return git::pull_branch(r.local.string(), branch, git::RemoteAccess{&hosts, {}, {}, std::move(key), false});
}

// The same for all branches, without a key file.
std::expected<equiv::Done, std::string> pull_all(const Remotes& r) {
  hostkeys::KnownHosts hosts;
  return git::pull_all_branches(r.local.string(), git::RemoteAccess{&hosts, {}, {}, std::nullopt, false});
}

TEST(PullBranch, FetchesThenFastForwardsWithTheLinesAUserWouldType) {
  struct Case {
    const char* name;
    // Commits upstream without fetching, so the new commits reach local only through the pull's
    // own fetch.
    std::function<std::string(Remotes&)> prepare;  // answers the branch
    std::optional<fs::path> key;
    equiv::Done expected;
  };
  const std::string key_prefix = equiv::ssh_prefix(fs::path("/keys/id_ed25519"), false);
  // HEAD's branch is always given as the one line git pull --ff-only, even when nothing moved.
  // Another branch gets git fetch origin, and the update-ref line is added only if the branch
  // moved.
  const Case cases[] = {
      {"the HEAD branch behind",
       [](Remotes& r) {
         commit(r.upstream, "a.txt", "a\n");
         return "main";
       },
       std::nullopt,
       {"Pulled 1 commit into main (fast-forward to origin/main).", {"git pull --ff-only"}}},
      {"the HEAD branch behind, with a key file",
       [](Remotes& r) {
         commit(r.upstream, "a.txt", "a\n");
         commit(r.upstream, "b.txt", "b\n");
         return "main";
       },
       fs::path("/keys/id_ed25519"),
       {"Pulled 2 commits into main (fast-forward to origin/main).", {key_prefix + "git pull --ff-only"}}},
      {"another branch behind",
       [](Remotes& r) {
         git_ok(r.upstream, {"switch", "-q", "topic"});
         commit(r.upstream, "t.txt", "t\n");
         commit(r.upstream, "u.txt", "u\n");
         return "topic";
       },
       std::nullopt,
       {"Pulled 2 commits into topic (fast-forward to origin/topic).",
        {"git fetch origin", "git update-ref refs/heads/topic refs/remotes/origin/topic"}}},
      {"the HEAD branch up to date",
       [](Remotes&) { return "main"; },
       std::nullopt,
       {"Already up to date: main has everything on origin/main.", {"git pull --ff-only"}}},
      {"another branch up to date",
       [](Remotes&) { return "topic"; },
       std::nullopt,
       {"Already up to date: topic has everything on origin/topic.", {"git fetch origin"}}},
      {"a merge value without refs/heads/",
       [](Remotes& r) {
         // The short name in place of refs/heads/topic; it must lead to the same tracking branch
         // and the same commands.
         git_ok(r.local, {"config", "branch.topic.merge", "topic"});
         git_ok(r.upstream, {"switch", "-q", "topic"});
         commit(r.upstream, "t.txt", "t\n");
         return "topic";
       },
       std::nullopt,
       {"Pulled 1 commit into topic (fast-forward to origin/topic).",
        {"git fetch origin", "git update-ref refs/heads/topic refs/remotes/origin/topic"}}},
  };
  auto run = [](const Case& c) {
    SCOPED_TRACE(c.name);
    Remotes r;
    const std::string branch = c.prepare(r);
    Heard heard;
    auto got = pull(r, branch, c.key);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.expected);
    // One entry: the pull fetched exactly once, and from the branch's own remote.
    EXPECT_EQ(heard.remotes, std::vector<std::string>{"origin"});
    // Held against upstream itself and not against origin/…, so this also shows that the fetch
    // brought the newest commit.
    EXPECT_EQ(tip(r.local, branch), tip(r.upstream, branch));
  };
  for (const auto& c : cases) run(c);
}

TEST(PullBranch, RefusesBranchesThatTrackNothingAndStopsAtAFailedFetch) {
  Remotes r;
  // Tracking a local branch is stored as remote ".", so the branch does have a setting but no
  // server to fetch from.
  git_ok(r.local, {"branch", "-q", "--track", "follower", "main"});  // remote "."
  // Makes sure of the premise; without it the case could pass as a second branch that tracks
  // nothing.
  ASSERT_EQ(git_ok(r.local, {"config", "branch.follower.remote"}), ".");
  git_ok(r.local, {"branch", "-q", "loose"});
  for (const char* branch : {"follower", "loose"}) {
    SCOPED_TRACE(branch);
    auto got = pull(r, branch);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(),
              std::string(branch) + " doesn't track anything: publish it, or track a remote branch, first");
  }
  EXPECT_EQ(pull(r, "nope").error(), "no such branch: nope");

  commit(r.upstream, "a.txt", "a\n");
  // Points origin at a folder that does not exist, so the fetch itself fails.
  git_ok(r.local, {"remote", "set-url", "origin", "file://" + (r.dir / "nowhere").string()});
  const std::string before = tip(r.local, "main");
  auto failed = pull(r, "main");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("fetch failed: ")) << failed.error();
  // The failed fetch ends the pull, and main stays where it was.
  EXPECT_EQ(tip(r.local, "main"), before);
}

TEST(PullAllBranches, FetchesEachRemoteOnceAndSaysWhatWasPulledAndSkipped) {
  Remotes r;
  // A second remote, "backup", that sorts before origin; its branch "side" is behind.
  const fs::path backup = r.dir / "backup";
  support::init_repo(backup, {{"side.txt", "side\n"}});
  git_ok(r.local, {"remote", "add", "backup", "file://" + backup.string()});
  git_ok(r.local, {"fetch", "-q", "backup"});
  git_ok(r.local, {"branch", "-q", "--track", "side", "backup/main"});
  // Committed after the fetch above, so side falls behind only once the pull has fetched backup.
  commit(backup, "side.txt", "more\n");
  // main and topic behind origin; "wild" diverged; "gone" tracks a branch the server never had;
  // "follower" tracks a local branch and "loose" nothing.
  commit(r.upstream, "a.txt", "a\n");
  git_ok(r.upstream, {"switch", "-q", "topic"});
  commit(r.upstream, "t.txt", "t\n");
  commit(r.upstream, "u.txt", "u\n");
  // wild starts at topic's tip upstream and gets one commit of its own.
  git_ok(r.upstream, {"switch", "-q", "-c", "wild"});
  commit(r.upstream, "w.txt", "theirs\n");
  git_ok(r.upstream, {"switch", "-q", "main"});
  git_ok(r.local, {"fetch", "-q", "origin"});
  // The local wild starts at origin/topic too, and the next line makes it track wild instead. With
  // one commit made here, the two sides have parted by one commit each, as the message says.
  git_ok(r.local, {"branch", "-q", "--track", "wild", "origin/topic"});
  git_ok(r.local, {"config", "branch.wild.merge", "refs/heads/wild"});
  git_ok(r.local, {"switch", "-q", "wild"});
  commit(r.local, "w.txt", "mine\n");
  git_ok(r.local, {"switch", "-q", "main"});
  git_ok(r.local, {"branch", "-q", "gone"});
  // Set by hand, because git branch --track refuses a remote branch that does not exist.
  git_ok(r.local, {"config", "branch.gone.remote", "origin"});
  git_ok(r.local, {"config", "branch.gone.merge", "refs/heads/gone"});
  git_ok(r.local, {"branch", "-q", "--track", "follower", "main"});
  git_ok(r.local, {"branch", "-q", "loose"});
  // The fetch of the pull still has something to bring.
  commit(r.upstream, "b.txt", "b\n");
  const std::string wild_before = tip(r.local, "wild");

  Heard heard;
  auto got = pull_all(r);
  ASSERT_TRUE(got) << got.error();
  // The branches are listed by name. main counts 2, one commit fetched before the pull and one by
  // it. follower and loose are left out altogether, since they track no remote.
  EXPECT_EQ(got->message,
            "Pulled 3 branches: main (2), side (1), topic (2). Skipped 2: gone: origin/gone isn't on the server any "
            "more; wild: wild and origin/wild have diverged (1 here, 1 there): that needs a merge, which isn't built "
            "yet.");
  // The fetches come first, by remote name, followed by one line for each branch that moved: a
  // merge for main at HEAD and update-ref for the others. Skipped branches add no line.
  EXPECT_EQ(got->commands,
            (std::vector<std::string>{"git fetch backup", "git fetch origin", "git merge --ff-only origin/main",
                                      "git update-ref refs/heads/side refs/remotes/backup/main",
                                      "git update-ref refs/heads/topic refs/remotes/origin/topic"}));
  // main, topic, wild and gone share origin, yet it is fetched once.
  EXPECT_EQ(heard.remotes, (std::vector<std::string>{"backup", "origin"}));
  EXPECT_EQ(tip(r.local, "main"), tip(r.upstream, "main"));
  EXPECT_EQ(tip(r.local, "side"), tip(backup, "main"));
  // A skipped branch keeps its own commit and does not stop the others from moving.
  EXPECT_EQ(tip(r.local, "wild"), wild_before);
  EXPECT_EQ(git_ok(r.local, {"status", "--porcelain"}), "");
}

TEST(PullAllBranches, SingularWordingAndTheUpToDateMessage) {
  {
    Remotes r;
    auto got = pull_all(r);
    ASSERT_TRUE(got) << got.error();
    // Only the fetch is listed, as no branch moved.
    EXPECT_EQ(*got, (equiv::Done{"Already up to date: no branch is behind what it tracks.", {"git fetch origin"}}));
  }
  {
    Remotes r;
    commit(r.upstream, "a.txt", "a\n");
    git_ok(r.local, {"branch", "-q", "gone"});
    git_ok(r.local, {"config", "branch.gone.remote", "origin"});
    git_ok(r.local, {"config", "branch.gone.merge", "gone"});
    auto got = pull_all(r);
    ASSERT_TRUE(got) << got.error();
    // topic is up to date and not mentioned: only pulled and skipped branches are named. A count
    // of one takes the singular "branch".
    EXPECT_EQ(got->message, "Pulled 1 branch: main (1). Skipped 1: gone: origin/gone isn't on the server any more.");
  }
}

TEST(PullAllBranches, TheFirstFailingFetchEndsEverything) {
  Remotes r;
  commit(r.upstream, "a.txt", "a\n");
  // The name sorts after origin, so origin's fetch has already succeeded when this one fails.
  git_ok(r.local, {"remote", "add", "zzz", "file://" + (r.dir / "nowhere").string()});
  git_ok(r.local, {"branch", "-q", "far"});
  // A remote is fetched because a branch tracks it; these two settings bring zzz into the pull.
  git_ok(r.local, {"config", "branch.far.remote", "zzz"});
  git_ok(r.local, {"config", "branch.far.merge", "refs/heads/main"});
  const std::string before = tip(r.local, "main");

  auto got = pull_all(r);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("fetch failed: ")) << got.error();
  // origin, fetched first, stays fetched; no branch moved.
  EXPECT_EQ(tip(r.local, "origin/main"), tip(r.upstream, "main"));
  // main could have moved, as its own remote was fetched. It stays because branches are moved only
  // after every fetch has succeeded.
  EXPECT_EQ(tip(r.local, "main"), before);
}

TEST(PullAllBranches, RefusesWhenNoBranchTracksAnything) {
  Remotes r;
  git_ok(r.local, {"branch", "-q", "--unset-upstream", "main"});
  git_ok(r.local, {"branch", "-q", "--unset-upstream", "topic"});
  // The only tracking left points at a local branch, which does not count, so the pull has nothing
  // to fetch and refuses.
  git_ok(r.local, {"branch", "-q", "--track", "follower", "main"});
  auto got = pull_all(r);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "no branch here tracks anything: publish one, or track a remote branch, first");
}

}  // namespace
