// Submodule alignment on a nested fixture: the repository records "outer",
// which records "inner"; every server is a bare repository reached as file://.
#include <gtest/gtest.h>

#include "git/remote/align.hpp"
#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;
using support::git_ok;

std::string sub_git(const fs::path& at, std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "protocol.file.allow=always"});
  return git_ok(at, args);
}

// The message doubles as the file's content, with a newline added, so a commit under a new message
// has a real change to record.
void commit(const fs::path& repo, const std::string& file, const std::string& message) {
  support::commit_file(repo, file, message + "\n", message);
}

// A checkout of three levels, top/outer/inner, with a bare repository behind each one. The paths
// are built from dir by default member initialisers, which run in declaration order, so dir must
// stay the first member, and top must precede outer and inner.
struct Nested {
  support::TempDir dir;
  fs::path inner_bare = dir / "inner.git", outer_bare = dir / "outer.git", top_bare = dir / "top.git";
  fs::path top = dir / "top";
  fs::path outer = top / "outer";
  fs::path inner = outer / "inner";
  hostkeys::KnownHosts hosts;
  std::vector<std::string> progress;

  // Builds from the inside out, because "submodule add" clones the address it is given: inner.git
  // must exist before outer-seed can record it, and outer.git before top-seed can.
  Nested() {
    support::init_repo(dir / "inner-seed", {{"i", "inner\n"}});
    git_ok(dir.path(), {"clone", "-q", "--bare", (dir / "inner-seed").string(), inner_bare.string()});
    support::init_repo(dir / "outer-seed", {{"o", "outer\n"}});
    sub_git(dir / "outer-seed", {"submodule", "add", "-q", "file://" + inner_bare.string(), "inner"});
    git_ok(dir / "outer-seed", {"commit", "-q", "-m", "add inner"});
    // Cloned after "add inner" is committed, so outer.git already holds the record of inner.
    // Cloning earlier would leave the recursive clone below with no nested submodule.
    git_ok(dir.path(), {"clone", "-q", "--bare", (dir / "outer-seed").string(), outer_bare.string()});
    support::init_repo(dir / "top-seed", {{"t", "top\n"}});
    sub_git(dir / "top-seed", {"submodule", "add", "-q", "file://" + outer_bare.string(), "outer"});
    git_ok(dir / "top-seed", {"commit", "-q", "-m", "add outer"});
    git_ok(dir.path(), {"clone", "-q", "--bare", (dir / "top-seed").string(), top_bare.string()});
    // A recursive clone leaves outer and inner on detached heads, while their clones still hold a
    // local main that tracks origin. Several tests rely on both facts.
    sub_git(dir.path(), {"clone", "-q", "--recurse-submodules", "file://" + top_bare.string(), top.string()});
  }
  std::string rev(const fs::path& repo, const std::string& r) { return support::rev(repo, r); }
  // A new commit in a submodule, on its branch main when `on_main`, left checked out where it was.
  std::string new_commit(const fs::path& repo, const std::string& message, bool on_main = false) {
    // The hash is saved, not a branch name, so the switch back at the end always detaches. With
    // on_main, main stays on the new commit while HEAD returns to the old one; otherwise no branch
    // names the new commit and callers reach it by the returned hash.
    const std::string was = rev(repo, "HEAD");
    if (on_main)
      git_ok(repo, {"switch", "-q", "main"});
    else
      git_ok(repo, {"switch", "-q", "--detach"});
    commit(repo, message, message);
    const std::string made = rev(repo, "HEAD");
    git_ok(repo, {"switch", "-q", "--detach", was});
    return made;
  }
  // What a tree records at a path.
  std::string recorded(const fs::path& repo, const std::string& rev_, const std::string& path) {
    // For a submodule path, "revision:path" resolves to the commit hash stored in the tree, so the
    // result can be compared directly with a commit of the submodule.
    return git_ok(repo, {"rev-parse", rev_ + ":" + path});
  }
  // A plan that commits on the current branch and pushes nothing; tests set new_branch, tag and
  // the push flags themselves. The message has a body so that its first line, "Align", can be told
  // apart from the whole.
  git::AlignPlan plan(std::vector<git::AlignItem> items) {
    git::AlignPlan p;
    p.items = std::move(items);
    p.message = "Align\n\nbody";
    p.author_name = "Ada";
    p.author_email = "ada@example.com";
    return p;
  }
  std::expected<equiv::Done, std::string> align(const git::AlignPlan& p, std::optional<fs::path> key = std::nullopt) {
    // Cleared first so that the list holds the steps of the latest run alone, even when a test
    // calls this twice on one fixture.
    progress.clear();
    return git::align_submodules(top.string(), p, git::RemoteAccess{&hosts, {}, {}, std::move(key), false},
                                 [this](const std::string& t) { progress.push_back(t); });
  }
};

// All cases share one fixture, so a refused run must leave no trace, and each case has to undo its
// own setup. The plan always holds a valid move of inner, which would show up as a changed HEAD if
// a check came too late.
TEST(Align, ChecksRefuseBeforeAnythingChanges) {
  Nested n;
  const std::string c2 = n.new_commit(n.inner, "inner two");
  // The same tag name is taken in both repositories, for the separate submodule and repository tag
  // cases below.
  git_ok(n.outer, {"tag", "taken"});
  git_ok(n.top, {"tag", "taken"});
  const std::string top_head = n.rev(n.top, "HEAD"), inner_head = n.rev(n.inner, "HEAD");
  struct Case {
    const char* name;
    std::function<void(git::AlignPlan&)> shape;
    // An empty function means there is nothing to do, and the loop tests for that because calling
    // an empty std::function throws.
    std::function<void()> before, after;
    std::string error;
  };
  // The fields are path, commit, tag and whether to push the tag. The path is given from the top
  // repository, so the nested submodule is "outer/inner"; plain "inner" is refused in a case
  // below.
  const git::AlignItem move_inner{"outer/inner", c2, std::nullopt, false};
  const Case cases[] = {
      {"a blank e-mail, before the message",
       [](auto& p) {
         // Both the identity and the message are bad here, which pins down which of the two errors
         // is reported.
         p.author_email = "  ";
         p.message = "";
       },
       {},
       {},
       "no commit identity: set a name and email on the profile"},
      {"a blank first line", [](auto& p) { p.message = " \r\nbody"; }, {}, {}, "the commit message must not be empty"},
      {"a detached repository",
       {},
       [&] {
         git_ok(n.top, {"switch", "-q", "--detach"});
       },
       [&] {
         git_ok(n.top, {"switch", "-q", "main"});
       },
       "check out a branch in the repository first: the commit goes on it"},
      {"an existing new branch",
       [](auto& p) { p.new_branch = " main "; },
       {},
       {},
       "a branch named main already exists"},
      {"an invalid new branch", [](auto& p) { p.new_branch = "-x"; }, {}, {}, "not a valid branch name: -x"},
      {"staged changes",
       {},
       [&] {
         // Staging a new file dirties the index without moving HEAD. Undoing it takes two steps,
         // since "rm --cached" leaves the file itself in the working tree.
         support::write_file(n.top / "s", "s\n");
         git_ok(n.top, {"add", "s"});
       },
       [&] {
         git_ok(n.top, {"rm", "-q", "--cached", "s"});
         fs::remove(n.top / "s");
       },
       "the repository has staged changes: commit or unstage them first, so they don't go into this commit"},
      {"no such submodule",
       [](auto& p) {
         p.items.push_back({"inner", std::nullopt, std::nullopt, false});
       },
       {},
       {},
       "inner isn't a submodule here"},
      {"a submodule with changes",
       [](auto& p) {
         p.items.push_back({"outer", std::nullopt, std::nullopt, false});
       },
       [&] { support::write_file(n.outer / "o", "changed\n"); },
       [&] {
         git_ok(n.outer, {"checkout", "-q", "--", "o"});
       },
       "outer has changes of its own: commit, stash or discard them in it first"},
      {"an unknown commit, named as given",
       [](auto& p) { p.items[0].commit = "deadbeef"; },
       {},
       {},
       "outer/inner has no commit deadbeef"},
      {"a submodule tag that exists",
       [](auto& p) {
         p.items.push_back({"outer", std::nullopt, " taken ", false});
       },
       {},
       {},
       "outer already has a tag taken"},
      {"an invalid submodule tag",
       [](auto& p) {
         p.items.push_back({"outer", std::nullopt, "a..b", false});
       },
       {},
       {},
       "not a valid tag name: a..b"},
      {"a repository tag that exists",
       [](auto& p) { p.tag = "taken"; },
       {},
       {},
       "the repository already has a tag taken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = n.plan({move_inner});
    if (c.shape) c.shape(p);
    if (c.before) c.before();
    auto done = n.align(p);
    // The cleanup runs before the assertions. HEAD is compared by hash, so detaching or switching
    // back to main doesn't disturb the comparison.
    if (c.after) c.after();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
    // No progress line may come from a refused run: the first one announces work that changes
    // something.
    EXPECT_TRUE(n.progress.empty());
    EXPECT_EQ(n.rev(n.top, "HEAD"), top_head);
    EXPECT_EQ(n.rev(n.inner, "HEAD"), inner_head);
  }
}

TEST(Align, ASubmoduleThatIsNotSetUpStopsTheRunBeforeAnyChange) {
  Nested n;
  const std::string c2 = n.new_commit(n.inner, "inner two");
  // Deinit empties inner's working tree but leaves its record in outer, so the path is still a
  // known submodule that can't be opened.
  sub_git(n.outer, {"submodule", "deinit", "-q", "-f", "inner"});
  auto planned = n.align(n.plan({{"outer/inner", c2, std::nullopt, false}}));
  ASSERT_FALSE(planned);
  EXPECT_EQ(planned.error(), "outer/inner isn't set up here: Update it first");

  // Not in the plan: the run still needs to open it, and says so first.
  auto unplanned = n.align(n.plan({{"outer", std::nullopt, "t1", false}}));
  ASSERT_FALSE(unplanned);
  EXPECT_TRUE(unplanned.error().starts_with("could not open ")) << unplanned.error();
  EXPECT_TRUE(n.progress.empty());
  // The plain runner is used because failure is the expected result: "rev-parse --verify -q" exits
  // non-zero when the ref doesn't exist. Tag t1 would have been the first change of this run.
  EXPECT_NE(support::git(n.outer, {"rev-parse", "--verify", "-q", "refs/tags/t1"}).status, 0);
}

// Moving both levels forces an extra commit in outer: o2 still records the old inner, so a commit
// on top of o2 has to record c2, and the top repository then records that commit instead of o2.
TEST(Align, MovesInnerFirstThenGivesOuterACombinedCommitAndRecordsOuter) {
  Nested n;
  const std::string c2 = n.new_commit(n.inner, "inner two");
  const std::string o2 = n.new_commit(n.outer, "outer two");
  // The items are listed outer first, yet the expected progress starts with inner, so the order of
  // work doesn't follow the list. The eight-digit hash shows that an abbreviation is accepted;
  // reports use seven digits.
  auto p = n.plan({{"outer", o2.substr(0, 8), std::nullopt, false}, {"outer/inner", c2, std::nullopt, false}});
  p.new_branch = "release";
  // Windows line ends and trailing blanks, to be normalised: the top commit is expected to hold
  // "Fix", an empty line and "body", with plain newlines.
  p.message = "Fix\r\n\r\nbody  \r\n";
  auto done = n.align(p);
  ASSERT_TRUE(done) << done.error();

  const std::string combined = n.rev(n.outer, "HEAD");
  const std::string top_commit = n.rev(n.top, "HEAD");
  EXPECT_EQ(n.progress, (std::vector<std::string>{"Checking out outer/inner at " + c2.substr(0, 7) + "…",
                                                  "Checking out outer at " + o2.substr(0, 7) + "…",
                                                  "outer: combined commit " + combined.substr(0, 7) + " on release",
                                                  "Committing the repository…"}));
  // Two submodules moved but one is counted, because the top repository's own tree changes at
  // outer alone.
  EXPECT_EQ(done->message, "Aligned 1 submodule on release in " + top_commit.substr(0, 7) + ".");
  EXPECT_EQ(done->commands,
            (std::vector<std::string>{"git -C outer/inner switch --detach " + c2.substr(0, 7),
                                      "git -C outer switch --detach " + o2.substr(0, 7),
                                      "git -C outer switch -c release", "git -C outer commit -m Fix",
                                      "git switch -c release", "git add -- outer", "git commit -m Fix"}));
  EXPECT_EQ(n.rev(n.outer, "HEAD~1"), o2);
  EXPECT_EQ(n.recorded(n.outer, "HEAD", "inner"), c2);
  EXPECT_EQ(git_ok(n.outer, {"symbolic-ref", "--short", "HEAD"}), "release");
  // The combined commit takes the first line of the plan's message and a body of its own, without
  // the plan's "body". The newline at the end belongs to %B.
  EXPECT_EQ(git_ok(n.outer, {"log", "-1", "--format=%B"}), "Fix\n\ninner recorded at their aligned commits.\n");
  EXPECT_EQ(n.recorded(n.top, "HEAD", "outer"), combined);
  EXPECT_EQ(git_ok(n.top, {"symbolic-ref", "--short", "HEAD"}), "release");
  EXPECT_EQ(git_ok(n.top, {"log", "-1", "--format=%B%an <%ae>"}), "Fix\n\nbody\nAda <ada@example.com>");
}

// Earlier steps aren't rolled back when a later one fails. The error lists them in the order they
// were done, so the exact texts are compared.
TEST(Align, FailuresAfterTheFirstChangeSayWhatWasDone) {
  Nested n;
  // Only tags: both are made, then there is nothing to record.
  auto tags_only = n.align(n.plan({{"outer/inner", std::nullopt, "i1", false}, {"outer", std::nullopt, "o1", false}}));
  ASSERT_FALSE(tags_only);
  EXPECT_EQ(tags_only.error(),
            "nothing to record: every submodule is at the commit this repository records. Done before it: "
            "outer/inner tagged i1; outer tagged o1. The repository itself wasn't committed.");
  // An annotated tag is an object of type "tag"; a lightweight one would print "commit".
  EXPECT_EQ(git_ok(n.outer, {"cat-file", "-t", "o1"}), "tag");

  // The target branch already names another commit in outer.
  const std::string c2 = n.new_commit(n.inner, "inner two");
  const std::string o2 = n.new_commit(n.outer, "outer two");
  // With no new branch given, the combined commit is meant for main, the top repository's branch.
  // Outer's local main still names the cloned commit, not o2, so it can't take a commit built on
  // o2. Both checkouts have already happened by then.
  auto elsewhere = n.align(n.plan({{"outer", o2, std::nullopt, false}, {"outer/inner", c2, std::nullopt, false}}));
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(),
            "outer already has a branch main elsewhere: its combined commit can't go on it. Done "
            "before it: outer/inner checked out at " +
                c2.substr(0, 7) + "; outer checked out at " + o2.substr(0, 7) +
                ". The repository itself wasn't committed.");

  // Nothing moved and nothing tagged: the plain form.
  Nested fresh;
  auto nothing = fresh.align(fresh.plan({}));
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(),
            "nothing to record: every submodule is at the commit this repository records. Nothing was changed.");
}

// Submodules go out before the repository that records them; the other order could publish a
// commit whose submodule commit isn't on its server yet.
TEST(Align, PushesSubmodulesFirstThenTheRepositoryAndTags) {
  Nested n;
  const std::string c2 = n.new_commit(n.inner, "inner two", true);  // on inner's tracked main
  auto p = n.plan({{"outer/inner", c2, "i1", true}});
  p.new_branch = "release";
  p.tag = "r1";
  p.push = true;
  p.push_tag = true;
  // A key path holding "git " shows where -C goes in the submodules' lines.
  const fs::path key = n.dir / "my git key";
  auto done = n.align(p, key);
  ASSERT_TRUE(done) << done.error();
  const std::string prefix = equiv::ssh_prefix(key, false);
  // An empty prefix would let the command comparisons below pass without showing where the key's
  // settings are placed.
  ASSERT_FALSE(prefix.empty());
  const std::string top_commit = n.rev(n.top, "HEAD");
  EXPECT_EQ(done->message,
            "Aligned 1 submodule on release in " + top_commit.substr(0, 7) + ", tagged r1, everything pushed.");
  EXPECT_EQ(n.progress,
            (std::vector<std::string>{"Checking out outer/inner at " + c2.substr(0, 7) + "…",
                                      "outer: combined commit " + n.rev(n.outer, "HEAD").substr(0, 7) + " on release",
                                      "Pushing outer/inner (main)…", "Pushing outer/inner's tag i1…",
                                      "Pushing outer (release)…", "Committing the repository…", "Pushing release…"}));
  const std::vector<std::string> tail(done->commands.end() - 5, done->commands.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"git add -- outer", "git commit -m Align", "git tag -a r1 -m r1",
                                            prefix + "git push -u origin release", prefix + "git push origin tag r1"}));
  auto has = [&](const std::string& line) {
    return std::find(done->commands.begin(), done->commands.end(), line) != done->commands.end();
  };
  // Inner's main already tracks a remote branch, so its push has no -u. Outer's release is new, so
  // its push sets the upstream as well.
  EXPECT_TRUE(has(prefix + "git -C outer/inner push origin main"));
  EXPECT_TRUE(has(prefix + "git -C outer/inner push origin tag i1"));
  EXPECT_TRUE(has(prefix + "git -C outer push -u origin release"));

  EXPECT_EQ(n.rev(n.inner_bare, "main"), c2);
  EXPECT_EQ(n.rev(n.outer_bare, "release"), n.rev(n.outer, "HEAD"));
  EXPECT_EQ(n.rev(n.top_bare, "release"), top_commit);
  // The suffix ^{commit} follows an annotated tag to the commit it names; the tag object's own
  // hash would never equal top_commit.
  EXPECT_EQ(git_ok(n.top_bare, {"rev-parse", "r1^{commit}"}), top_commit);
  EXPECT_EQ(git_ok(n.inner_bare, {"rev-parse", "i1^{commit}"}), c2);
  // Checks that the -u shown in the command list matches what was really configured for the new
  // branch.
  EXPECT_EQ(git_ok(n.top, {"config", "branch.release.merge"}), "refs/heads/release");
}

TEST(Align, WithoutPushNothingLeavesAndACommitOnNoTrackedBranchStopsAPush) {
  Nested n;
  const std::string c2 = n.new_commit(n.inner, "inner two");  // on no branch
  auto quiet = n.plan({{"outer/inner", c2, std::nullopt, false}});
  quiet.new_branch = "release";
  quiet.tag = "r1";
  quiet.push_tag = true;  // ignored without push
  auto done = n.align(quiet);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->message, "Aligned 1 submodule on release in " + n.rev(n.top, "HEAD").substr(0, 7) + ", tagged r1.");
  EXPECT_NE(support::git(n.outer_bare, {"rev-parse", "--verify", "-q", "release"}).status, 0);

  // A second fixture repeats the same move with push on, because the first one already has its
  // release branches. That inner's commit can't be pushed is reported after the checkout and the
  // combined commit, so both appear in the error.
  Nested m;
  const std::string d2 = m.new_commit(m.inner, "inner two");
  auto loud = m.plan({{"outer/inner", d2, std::nullopt, false}});
  loud.new_branch = "release";
  loud.push = true;
  auto refused = m.align(loud);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "outer/inner at " + d2.substr(0, 7) +
                                 " isn't on its server and on no branch that tracks one: push it from there first. "
                                 "Done before it: outer/inner checked out at " +
                                 d2.substr(0, 7) +
                                 "; outer got a combined commit on release. The repository itself "
                                 "wasn't committed.");
}

// Failures in the later stages, brought about from the progress callable at
// the moment a stage begins: the changes already made are kept and named.
TEST(Align, LaterStagesFailWithWhatWasDone) {
  {
    // The walk of the moved submodule's remote branches fails in the push stage.
    Nested n;
    const std::string d2 = n.new_commit(n.inner, "inner two");
    auto p = n.plan({{"outer/inner", d2, std::nullopt, false}});
    p.new_branch = "release";
    p.push = true;
    // A submodule's .git is a file pointing elsewhere, so git is asked for the real directory.
    // This is done before the run, while the refs are still readable.
    const fs::path packed = fs::path(git_ok(n.inner, {"rev-parse", "--absolute-git-dir"})) / "packed-refs";
    auto failed = git::align_submodules(n.top.string(), p, git::RemoteAccess{&n.hosts, {}, {}, std::nullopt, false},
                                        [&](const std::string& t) {
                                          // Damaging the file at this point lets the checkout of
                                          // inner and the commit in outer succeed first, so the
                                          // failure falls in the push stage.
                                          if (t.starts_with("outer: combined commit"))
                                            support::write_file(packed, "not a reference list\n");
                                        });
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("outer/inner: ")) << failed.error();
    EXPECT_TRUE(failed.error().ends_with(". Done before it: outer/inner checked out at " + d2.substr(0, 7) +
                                         "; outer got a combined commit on release. The repository itself "
                                         "wasn't committed."))
        << failed.error();
    // Inner fails first, so outer's release must not have reached its server.
    EXPECT_NE(support::git(n.outer_bare, {"rev-parse", "--verify", "-q", "release"}).status, 0);
  }
  {
    // The repository's tag is taken after the checks: the commit stays, and the text says it was made.
    Nested n;
    const std::string c2 = n.new_commit(n.inner, "inner two");
    // No new branch is needed here: outer wasn't moved, so its main and its HEAD are the same
    // commit and the combined commit can go on main.
    auto p = n.plan({{"outer/inner", c2, std::nullopt, false}});
    p.tag = "r1";
    auto failed = git::align_submodules(n.top.string(), p, git::RemoteAccess{&n.hosts, {}, {}, std::nullopt, false},
                                        [&](const std::string& t) {
                                          // The name r1 is free when the checks run and taken just
                                          // before the commit, so creating the tag is what fails.
                                          if (t == "Committing the repository…") git_ok(n.top, {"tag", "r1"});
                                        });
    ASSERT_FALSE(failed);
    const std::string top_commit = n.rev(n.top, "HEAD");
    EXPECT_EQ(n.recorded(n.top, "HEAD", "outer"), n.rev(n.outer, "HEAD"));
    EXPECT_TRUE(failed.error().starts_with("Committed " + top_commit.substr(0, 7) + " on main, but its tag failed: "))
        << failed.error();
  }
}

// Unknown members are ignored at both levels and null counts as absent, but a missing required
// field or a repeated one is an error.
TEST(AlignPlan, ReadsThePagesObjectStrictly) {
  struct Case {
    const char* text;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {R"({"items":[{"path":"a","commit":null,"extra":1}],"message":"m","push":false,"author_name":"n",)"
       R"("author_email":"e","new_branch":null,"unknown":true})",
       ""},
      {R"({"items":[],"message":"m","author_name":"n","author_email":"e"})", "missing field `push`"},
      {R"({"items":[{"commit":"x"}],"message":"m","push":false,"author_name":"n","author_email":"e"})",
       "missing field `path`"},
      {R"({"items":[],"message":"m","message":"n","push":false,"author_name":"n","author_email":"e"})",
       "duplicate field `message`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto node = json::parse(c.text);
    // Parsing has to succeed even for the text with "message" twice, so the refusal comes from
    // read_align_plan and not from the parser.
    ASSERT_TRUE(node);
    auto plan = git::read_align_plan(*node);
    if (c.error.empty()) {
      ASSERT_TRUE(plan) << plan.error().text();
      EXPECT_EQ(plan->items.size(), 1u);
      // The item in the text has no push_tag, so this checks the default.
      EXPECT_FALSE(plan->items[0].push_tag);
      EXPECT_FALSE(plan->new_branch);
    } else {
      ASSERT_FALSE(plan);
      EXPECT_TRUE(plan.error().text().starts_with(c.error)) << plan.error().text();
    }
  }
}

}  // namespace
