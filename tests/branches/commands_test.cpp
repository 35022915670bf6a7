// The checkout, branch and tag commands as the page calls them: arguments,
// the busy mark and the answers' JSON.
#include <gtest/gtest.h>

#include "branches/fixture.hpp"
#include "commands/table/table.hpp"
#include "lib/state/app_state.hpp"

namespace {

using bx::Cloned;
using support::git_ok;

// Keeps one application state across calls, so a busy mark left by one call is seen by the next.
// ctx points at the state beside it; a copied Calls would still point at the original's state.
struct Calls {
  lib::AppState state;
  commands::Context ctx{&state, nullptr, nullptr};
  // Arguments are turned into text first, so every call also passes through the parsing and
  // checking of arguments that real requests meet.
  std::string operator()(const std::string& name, const json::Json& args) {
    auto r = commands::call(ctx, name, json::compact(args));
    return r ? json::compact(*r) : "error: " + r.error();
  }
};

TEST(BranchCommands, CheckoutAnswersTheOutcomeRecord) {
  Cloned c;
  Calls call;
  const std::string p = c.path();
  // The id is trimmed in the command shown. HEAD was on main at this same commit, but detaching
  // from the branch still counts as a change.
  EXPECT_EQ(call("checkout", {{"path", p}, {"target", {{"kind", "commit"}, {"id", " HEAD "}}}}),
            R"({"branch":null,"head":")" + c.main_id +
                R"(","created":false,"unchanged":false,"commands":["git switch --detach HEAD"]})");
  EXPECT_EQ(call("checkout", {{"path", p}, {"target", {{"name", "origin/feature"}, {"kind", "remote"}}}}),
            R"({"branch":"feature","head":")" + c.feature_id +
                R"(","created":true,"unchanged":false,"commands":["git switch -c feature --track origin/feature"]})");
  EXPECT_EQ(call("checkout", {{"path", p}, {"target", {{"kind", "branch"}, {"name", "feature"}}}}),
            R"({"branch":"feature","head":")" + c.feature_id + R"(","created":false,"unchanged":true,"commands":[]})");

  // Faults in the arguments are prefixed with the argument and command name. Errors from the git
  // operation itself, like the missing branch below, come through as they are.
  EXPECT_EQ(call("checkout", {{"path", p}}),
            "error: invalid args `target` for command `checkout`: command checkout missing required key target");
  EXPECT_EQ(call("checkout", {{"path", p}, {"target", {{"kind", "tag"}, {"name", "v1"}}}}),
            "error: invalid args `target` for command `checkout`: unknown variant `tag`, expected one of `branch`, "
            "`remote`, `commit`");
  EXPECT_EQ(call("checkout", {{"path", p}, {"target", {{"kind", "branch"}, {"name", "nope"}}}}),
            "error: no such branch: nope");
  // The calls after the switch to feature either changed nothing or failed, so HEAD is still
  // there.
  EXPECT_EQ(git_ok(c.work, {"symbolic-ref", "HEAD"}), "refs/heads/feature");
}

TEST(BranchCommands, BusyPathRefusedAtOnceAndReleasedAfterEveryAnswer) {
  Cloned c;
  Calls call;
  const std::string p = c.path();
  // Takes the mark by hand, as a running job would, so the calls below find the path busy.
  ASSERT_TRUE(call.state.jobs.try_start(p).has_value());
  const std::string busy = "error: a job is already running for " + p;
  // main is already checked out and tag x doesn't exist, yet both requests answer busy: the mark
  // is tested before the work is looked at.
  EXPECT_EQ(call("checkout", {{"path", p}, {"target", {{"kind", "branch"}, {"name", "main"}}}}), busy);
  EXPECT_EQ(call("create_branch", {{"path", p}, {"name", "x"}, {"at", "HEAD"}}), busy);
  EXPECT_EQ(call("delete_tag", {{"path", p}, {"tag", "x"}}), busy);
  // Another text for the same folder is another key.
  EXPECT_EQ(call("create_branch", {{"path", p + "/"}, {"name", "other"}, {"at", "HEAD"}}),
            R"({"message":"other","commands":["git branch other HEAD"]})");
  // Without this the remaining calls would also be refused as busy.
  call.state.jobs.finish(p);

  EXPECT_EQ(call("create_branch", {{"path", p}, {"name", "main"}, {"at", "HEAD"}}),
            "error: a branch named main already exists");
  // The refusal released the mark.
  EXPECT_EQ(call("create_branch", {{"path", p}, {"name", " feature "}, {"at", " HEAD "}}),
            R"({"message":"feature","commands":["git branch feature HEAD"]})");
  // The mark can be taken again, so the successful call before it released it too.
  EXPECT_TRUE(call.state.jobs.try_start(p).has_value());
}

TEST(BranchCommands, BranchAndTagAnswers) {
  Cloned c;
  Calls call;
  const std::string p = c.path();
  EXPECT_EQ(call("rename_branch", {{"path", p}, {"branch", "main"}, {"name", "main"}}),
            R"({"message":"main already has that name.","commands":[]})");
  // The new branch's name becomes the message. The calls below build on this branch: it is
  // tracked, untracked and then deleted.
  EXPECT_EQ(call("create_branch", {{"path", p}, {"name", "work"}, {"at", "main"}}),
            R"({"message":"work","commands":["git branch work main"]})");
  EXPECT_EQ(
      call("track_branch", {{"path", p}, {"branch", "work"}, {"upstream", "origin/feature"}}),
      R"({"message":"work now tracks origin/feature.","commands":["git branch --set-upstream-to=origin/feature work"]})");
  EXPECT_EQ(call("untrack_branch", {{"path", p}, {"branch", "work"}}),
            R"({"message":"work no longer tracks origin/feature.","commands":["git branch --unset-upstream work"]})");
  EXPECT_EQ(call("delete_branch", {{"path", p}, {"branch", "work"}}), R"({"message":"Deleted branch work (it was at )" +
                                                                          c.main_id.substr(0, 7) +
                                                                          R"().","commands":["git branch -D work"]})");
  // Name and message are trimmed. The message is quoted in the command because it contains a
  // space, while v1 and the tagger's values need no quotes. The tagger is passed as settings for
  // this one command.
  EXPECT_EQ(
      call("create_tag", {{"path", p},
                          {"name", " v1 "},
                          {"at", "main"},
                          {"message", "  First release  "},
                          {"taggerName", "Ann"},
                          {"taggerEmail", "ann@example.com"}}),
      R"({"message":"v1","commands":["git -c user.name=Ann -c user.email=ann@example.com tag -a v1 -m 'First release' main"]})");
  // A missing key is reported before the values are judged.
  EXPECT_EQ(call("create_tag", {{"path", p}, {"name", "v0"}, {"at", "main"}, {"message", ""}, {"taggerName", ""}}),
            "error: invalid args `taggerEmail` for command `create_tag`: command create_tag missing required key "
            "taggerEmail");
  // v1 is an annotated tag with an object of its own, but the id reported is that of the commit it
  // leads to, main's first seven digits.
  EXPECT_EQ(
      call("delete_tag", {{"path", p}, {"tag", "v1"}}),
      R"({"message":"Deleted tag v1 (it was at )" + c.main_id.substr(0, 7) + R"().","commands":["git tag -d v1"]})");
}

}  // namespace
