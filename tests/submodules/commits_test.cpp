/*
 * Checks the commit list of one submodule, partly by calling git::submodule_commits and partly
 * through the command, which adds the reading of arguments and the limits. Each test builds real
 * repositories in a temporary folder, changes the submodule's checkout with git, and then lists
 * commits by the top repository's path and the submodule's path inside it. The later tests cover
 * which paths are accepted and which error each failing step gives.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "submodules/fixture.hpp"
#include "git/views/submodules.hpp"

namespace {

using support::git_ok;
namespace fs = std::filesystem;

// top has lib (a clone of `lib` with origin) at "lib".
struct OneSub {
  // Must stay the first member: the paths below are built from it in declaration order, and it is
  // destroyed last.
  support::TempDir tmp;
  fs::path lib = tmp / "lib";
  fs::path top = tmp / "top";
  fs::path sub = top / "lib";
  OneSub() {
    support::init_repo(lib, {{"lib.txt", "lib\n"}});
    support::init_repo(top);
    // The add clones lib, so lib needs its commit first. The clone's origin is lib, which lets
    // tests pull new commits from it and push to it.
    fx::gitf(top, {"submodule", "add", "-q", lib.string(), "lib"});
    git_ok(top, {"commit", "-q", "-m", "add lib"});
  }
};

// The pointer leads into the caller's list and is valid only as long as that list. It is null when
// the id is absent, so callers assert before using it.
const git::CommitChoice* by_id(const std::vector<git::CommitChoice>& list, const std::string& id) {
  for (const auto& c : list)
    if (c.id == id) return &c;
  return nullptr;
}

std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

TEST(SubmoduleCommits, LimitDefaultsTo200AndIsKeptWithin1To1000) {
  OneSub s;
  // More commits than the upper bound of 1000, so a result of 1000 comes from the limit and not
  // from the end of the history.
  fx::many_commits(s.lib, "main", 1100);
  git_ok(s.sub, {"pull", "-q", "--ff-only"});

  struct Case {
    json::Json limit;  // null: key left out
    size_t expected;
  };
  // Values outside the range are moved to its nearest end: 0 gives 1 commit and 1001 gives 1000.
  for (const auto& c : std::vector<Case>{{nullptr, 200}, {0, 1}, {1, 1}, {7, 7}, {1001, 1000}}) {
    SCOPED_TRACE(json::compact(c.limit));
    json::Json args = {{"path", s.top.string()}, {"subPath", "lib"}};
    if (!c.limit.is_null()) args["limit"] = c.limit;
    auto a = fx::call("submodule_commits", args);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->size(), c.expected);
  }
  // A key that is present but null must act like a missing one; the loop above never sends it.
  auto null_limit = fx::call("submodule_commits", {{"path", s.top.string()}, {"subPath", "lib"}, {"limit", nullptr}});
  ASSERT_TRUE(null_limit) << null_limit.error();
  EXPECT_EQ(null_limit->size(), 200u);

  // Unlike 0, a negative number is not raised to 1 but refused as an invalid argument.
  auto negative = fx::call("submodule_commits", {{"path", s.top.string()}, {"subPath", "lib"}, {"limit", -1}});
  ASSERT_FALSE(negative);
  EXPECT_TRUE(negative.error().starts_with("invalid args `limit` for command `submodule_commits`: "))
      << negative.error();

  // Newest first: the walk sorts by commit time alone.
  auto first = git::submodule_commits(s.top.string(), "lib", 3);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), 3u);
  EXPECT_EQ((*first)[0].summary, "bulk 1099");
  // many_commits stamps commit i with 1800000000 + i, so the last of 1100, number 1099, has this
  // time.
  EXPECT_EQ((*first)[0].time, 1800001099);
  EXPECT_EQ((*first)[1].summary, "bulk 1098");
}

TEST(SubmoduleCommits, TagsBranchesAndWhetherARemoteHasIt) {
  OneSub s;
  std::string base = fx::head(s.sub);
  git_ok(s.sub, {"checkout", "-q", "-b", "feature"});
  std::string x = fx::commit_file(s.sub, "f.txt", "f\n", "feature work");
  // An annotated tag points to a tag object, which has to be followed to reach the commit; the
  // light tag below names the commit directly.
  git_ok(s.sub, {"tag", "-a", "-m", "annotated", "v1"});
  git_ok(s.sub, {"tag", "v1-light"});
  git_ok(s.sub, {"tag", "refs/tags/odd"});  // stored as refs/tags/refs/tags/odd
  // A remote whose only remote-tracking reference is symbolic adds no tip.
  git_ok(s.sub, {"symbolic-ref", "refs/remotes/sym/HEAD", "refs/heads/feature"});
  // With HEAD detached, the next commit moves HEAD alone and feature stays at x.
  git_ok(s.sub, {"checkout", "-q", "--detach"});
  std::string detached = fx::commit_file(s.sub, "d.txt", "d\n", "detached work");

  auto list = git::submodule_commits(s.top.string(), "lib", 200);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 3u);

  const auto* cx = by_id(*list, x);
  ASSERT_NE(cx, nullptr);
  EXPECT_EQ(cx->summary, "feature work");
  EXPECT_EQ(cx->author, "Test Author");
  EXPECT_EQ(cx->time, 1704110400);
  // The tag stored as refs/tags/refs/tags/odd is expected as "odd", so taking the prefix off once
  // would not be enough.
  EXPECT_EQ(as_set(cx->tags), (std::set<std::string>{"v1", "v1-light", "odd"}));
  EXPECT_EQ(cx->branches, std::vector<std::string>{"feature"});
  // The symbolic remote reference leads to feature, which contains x. Following it would wrongly
  // mark x as being on a server.
  EXPECT_FALSE(cx->on_server);

  const auto* cb = by_id(*list, base);
  ASSERT_NE(cb, nullptr);
  // A commit lists the branches that contain it, not just those whose tip it is: feature has moved
  // on to x but still includes base.
  EXPECT_EQ(as_set(cb->branches), (std::set<std::string>{"main", "feature"}));
  EXPECT_TRUE(cb->tags.empty());
  EXPECT_TRUE(cb->on_server);

  // Reached only through HEAD.
  const auto* cd = by_id(*list, detached);
  ASSERT_NE(cd, nullptr);
  EXPECT_TRUE(cd->branches.empty());
  EXPECT_FALSE(cd->on_server);

  git_ok(s.sub, {"push", "-q", "origin", "feature"});
  git_ok(s.sub, {"fetch", "-q", "origin"});
  auto after = git::submodule_commits(s.top.string(), "lib", 200);
  ASSERT_TRUE(after) << after.error();
  const auto* pushed = by_id(*after, x);
  ASSERT_NE(pushed, nullptr);
  EXPECT_TRUE(pushed->on_server);

  json::Json j = git::to_json(*pushed);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // Comparing vectors also fixes the order of the keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "summary", "author", "time", "tags", "branches", "on_server"}));
}

TEST(SubmoduleCommits, OnlyListedSubmodulesAreOpened) {
  fx::Nested n;
  // A repository inside the working tree that is no submodule.
  support::init_repo(n.top / "vendored");
  support::init_repo(n.tmp / "outside");

  for (std::string bad :
       {n.mid_wt().string(), (n.tmp / "outside").string(), std::string(".."), std::string("../mid"),
        std::string("libs/mid/"), std::string("libs/../libs/mid"), std::string("./libs/mid"), std::string("libs"),
        std::string("vendored"), std::string(""), std::string("."), std::string("libs/mid\nx")}) {
    SCOPED_TRACE(bad);
    auto r = git::submodule_commits(n.top.string(), bad, 10);
    ASSERT_FALSE(r);
    // The newline must appear in the message as a backslash and an n, which keeps the error on one
    // line.
    std::string shown = bad == "libs/mid\nx" ? std::string("libs/mid\\nx") : bad;
    EXPECT_EQ(r.error(), "no submodule at \"" + shown + "\"");
  }

  for (std::string good : {"libs/mid", "libs/mid/leaf"}) {
    SCOPED_TRACE(good);
    auto r = git::submodule_commits(n.top.string(), good, 10);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->empty());
  }
}

TEST(SubmoduleCommits, ErrorsOfTheTopRepositoryAndOfASubmoduleNotSetUp) {
  fx::Nested n;
  auto clone = n.tmp / "clone";
  // A plain clone leaves submodules empty. The path is still a listed submodule, so the error
  // comes from opening it and is not "no submodule at".
  fx::gitf(n.tmp.path(), {"clone", "-q", n.top.string(), clone.string()});
  auto r = git::submodule_commits(clone.string(), "libs/mid", 10);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("could not open \"" + (clone / "libs/mid").string() + "\": ")) << r.error();

  auto missing = fx::call("submodule_commits", {{"path", (n.tmp / "nothing").string()}, {"subPath", "x"}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("could not open ")) << missing.error();
}

}  // namespace
