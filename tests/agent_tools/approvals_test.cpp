// The push description and the look at origin before a write.
#include <gtest/gtest.h>

#include "agent_tools/rig.hpp"

namespace {

using namespace agent_tools_test;
using support::git_ok;

// count is the total number of commits to push and lines is how many of them are listed. They are
// separate so that a plan can hold more commits than it spells out.
git::PushPlan plan(uint64_t count, size_t lines) {
  git::PushPlan p{"main", "origin", "main", std::string(40, 'a'), {}, count, 0, false};
  for (size_t i = 0; i < lines; ++i) p.commits.push_back("abc120" + std::to_string(i) + " Change " + std::to_string(i));
  return p;
}

TEST(DescribePush, Texts) {
  EXPECT_EQ(agent_tools::describe_push(plan(1, 1), false),
            "Push 1 commit from main to origin/main.\n  abc1200 Change 0");

  // With a count of 12 and ten listed lines, the text closes with the remaining 12 - 10 = 2.
  std::string twelve = "Push 12 commits from main to origin/main.";
  for (int i = 0; i < 10; ++i) twelve += "\n  abc120" + std::to_string(i) + " Change " + std::to_string(i);
  twelve += "\n  … and 2 more";
  EXPECT_EQ(agent_tools::describe_push(plan(12, 10), false), twelve);

  // is_new changes the opening from pushing to publishing, and the count moves behind the branch
  // name.
  git::PushPlan fresh = plan(2, 2);
  fresh.branch = "feat";
  fresh.remote_branch = "feat";
  fresh.is_new = true;
  EXPECT_EQ(agent_tools::describe_push(fresh, false),
            "Publish feat to origin as a new branch feat: 2 commits.\n  abc1200 Change 0\n  abc1201 Change 1");
  // The second argument adds the sentence about tracking, placed before the list of commits.
  EXPECT_EQ(agent_tools::describe_push(fresh, true),
            "Publish feat to origin as a new branch feat: 2 commits. feat will track origin/feat.\n  abc1200 Change "
            "0\n  abc1201 Change 1");

  // The tracking sentence doesn't depend on the branch being new: it also appears for an existing
  // remote branch.
  git::PushPlan tracked = plan(1, 1);
  EXPECT_EQ(agent_tools::describe_push(tracked, true),
            "Push 1 commit from main to origin/main. main will track origin/main.\n  abc1200 Change 0");
}

// `origin` (bare), `mine` (the repository the agent works in) and `theirs`,
// another clone that moves origin on.
struct Origin {
  // Must stay the first member, because the paths below are built from it and members are
  // initialised in the order they are declared.
  support::TempDir dir;
  fs::path origin = dir / "origin.git";
  fs::path mine = dir / "mine";
  fs::path theirs = dir / "theirs";
  Origin() {
    const fs::path seed = dir / "seed";
    support::init_repo(seed);
    git_ok(dir.path(), {"clone", "-q", "--bare", seed.string(), origin.string()});
    git_ok(dir.path(), {"clone", "-q", origin.string(), mine.string()});
    git_ok(dir.path(), {"clone", "-q", origin.string(), theirs.string()});
  }
  // Pushes from the other clone, so mine still has the old origin/main until something fetches
  // there.
  void move_on() {
    commit_file(theirs, "t.txt", "t\n", "theirs");
    git_ok(theirs, {"push", "-q", "origin", "main"});
  }
};

// Has to equal the place repo_at gives when none is passed, because the expected refusals are
// built from it.
const std::string kPlace = "Work › Web › site";

// A repository without a remote has nothing to compare against, so the look succeeds at once and
// neither fetches nor reports.
TEST(LookAtOrigin, NoOriginMeansNoFetch) {
  support::TempDir dir;
  support::init_repo(dir.path());
  FakeBackend b;
  EXPECT_TRUE(agent_tools::look_at_origin(b, repo_at(dir.path()), "committed"));
  EXPECT_EQ(b.fetches, 0);
  EXPECT_TRUE(b.reports.empty());
}

TEST(LookAtOrigin, MovedBranchRefusesTheWriteAndReportsTheFetch) {
  Origin o;
  FakeBackend b;
  const AllowedRepo repo = repo_at(o.mine);
  // The clone is up to date here, so the look passes, and a fetch that brought nothing isn't
  // reported.
  ASSERT_TRUE(agent_tools::look_at_origin(b, repo, "committed"));  // nothing came in
  EXPECT_TRUE(b.reports.empty());

  o.move_on();
  auto got = agent_tools::look_at_origin(b, repo, "committed");
  ASSERT_FALSE(got);
  // The third argument of look_at_origin, "committed", ends up in the sentence "Nothing was
  // committed."
  EXPECT_EQ(got.error(), "origin changed since " + kPlace +
                             " last looked: origin/main moved. Nothing was committed. Stop here and tell the user: "
                             "they review it in Tavrin before you go on.");
  ASSERT_EQ(b.reports.size(), 1u);
  const Json& payload = b.reports[0].payload;
  // The report of the fetch has exactly these keys: it carries a summary in place of a message or
  // an error.
  EXPECT_EQ(keys_of(payload), (std::vector<std::string>{"commands", "summary", "tool"}));
  EXPECT_EQ(payload["tool"], "fetch");
  EXPECT_EQ(payload["summary"]["updated_refs"], Json({"origin/main"}));
  EXPECT_EQ(payload["summary"]["new_commits"], 1);
  EXPECT_EQ(payload["commands"], Json({"git fetch origin"}));
  bool announced = false;
  for (const auto& e : b.shell.events()) announced |= e.name == "agent-job" && e.payload["kind"] == "fetch";
  EXPECT_TRUE(announced);

  // The next look compares against what that fetch brought.
  EXPECT_TRUE(agent_tools::look_at_origin(b, repo, "pushed"));
  // The first look already updated origin/main, so the second finds no difference and the number
  // of reports stays at one.
  EXPECT_EQ(b.reports.size(), 1u);
}

// The commit count is used only when no branch is named. In the last case the 5 commits go
// unmentioned, and the branches are listed as moved, then new, then gone.
TEST(LookAtOrigin, ChangeListsFromTheSummary) {
  struct Case {
    git::FetchSummary summary;
    std::string changes;
  };
  const Case cases[] = {
      {{3, {}, {}, {}}, "3 new commits"},
      {{1, {}, {}, {}}, "1 new commit"},
      {{5, {"origin/a"}, {"origin/b"}, {"origin/c"}}, "origin/a moved, origin/b is new, origin/c is gone"},
  };
  Origin o;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.changes);
    FakeBackend b;
    // The hook supplies the summary, so each case needs no real change on origin. The clone is
    // still needed because a repository without origin would never reach the fetch.
    b.on_fetch = [&](const AllowedRepo&) -> std::optional<std::expected<jobs::AgentFetch, std::string>> {
      return jobs::AgentFetch{c.summary, {"git fetch origin"}};
    };
    auto got = agent_tools::look_at_origin(b, repo_at(o.mine), "pushed");
    EXPECT_EQ(err(got), "origin changed since " + kPlace + " last looked: " + c.changes +
                            ". Nothing was pushed. Stop here and tell the user: they review it in Tavrin before you "
                            "go on.");
    EXPECT_EQ(b.reports.size(), 1u);
  }
}

TEST(LookAtOrigin, FetchFailureStopsTheWrite) {
  Origin o;
  // The remote stays configured but its directory is gone, so the fetch is attempted and fails.
  fs::remove_all(o.origin);
  FakeBackend b;
  auto got = agent_tools::look_at_origin(b, repo_at(o.mine), "pushed");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("couldn't check origin for new changes (")) << got.error();
  EXPECT_TRUE(got.error().ends_with("). Nothing was pushed.")) << got.error();
  // Being longer than the same sentence with empty brackets proves that a reason was filled in,
  // without tying the test to git's wording.
  EXPECT_GT(got.error().size(), std::string("couldn't check origin for new changes (). Nothing was pushed.").size());
  EXPECT_TRUE(b.reports.empty());
}

TEST(Approved, PushDialogAndAllowWithoutOne) {
  support::TempDir dir;
  FakeBackend b;
  b.repos = {repo_at(dir.path(), "r1", kPlace, perms(Mode::ask))};
  b.answers = {false};
  auto declined = agent_tools::approved(b, b.repos[0], "push", "Push 1 commit from main to origin/main.");
  EXPECT_EQ(err(declined), "The user declined. Nothing was pushed.");
  ASSERT_EQ(b.dialogs.size(), 1u);
  // The call runs outside any caller, so the dialog falls back to "An agent" as the name.
  EXPECT_EQ(b.dialogs[0],
            (Dialog{"Push requested by an agent",
                    "An agent asks to push in " + kPlace + ":\n\nPush 1 commit from main to origin/main.", "Push"}));
  // A declined request is logged too, with an empty command list because nothing ran.
  EXPECT_EQ(json::compact(b.reports.at(0).payload),
            R"({"commands":[],"message":"Declined: Push requested by an agent","tool":"request"})");

  // With allow the same request passes without a question, so the number of dialogs stays at one.
  b.repos = {repo_at(dir.path(), "r1", kPlace, perms(Mode::allow))};
  EXPECT_TRUE(agent_tools::approved(b, b.repos[0], "push", "x"));
  EXPECT_EQ(b.dialogs.size(), 1u);
}

}  // namespace
