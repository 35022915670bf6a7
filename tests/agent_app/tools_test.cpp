// The change and remote tools over the application's own backend: the fetch
// before a commit as the activity log words it, the order of the checks, the
// push dialog as the window shows it, and what is checked again once the
// user has answered a dialog that stayed open.
#include <gtest/gtest.h>

#include <thread>

#include "agent_tools/caller.hpp"
#include "agent_tools/tools.hpp"
#include "commands/agent_commands.hpp"
#include "agent_app/rig.hpp"

namespace agent_app_test {
namespace {

using support::git_ok;

// S decides how dialogs behave: a RecordingShell answers from a script, while a HeldShell keeps
// them open until the test answers. The tools run through the application's AppBackend on real
// clones.
template <class S>
struct ToolsRig : Rig {
  S shell;
  commands::Context ctx{&state, &shell, nullptr};
  commands::AppBackend backend{ctx};
  fs::path origin = tmp / "origin.git";
  fs::path site = tmp / "site";
  fs::path theirs = tmp / "theirs";

  // The seed becomes a bare origin, and both clones come from that. Only site is registered for
  // agents; theirs exists to push to origin behind its back.
  explicit ToolsRig(Level level = Level::push) {
    const fs::path seed = tmp / "seed";
    support::init_repo(seed);
    git_ok(tmp.path(), {"clone", "-q", "--bare", seed.string(), origin.string()});
    git_ok(tmp.path(), {"clone", "-q", origin.string(), site.string()});
    git_ok(tmp.path(), {"clone", "-q", origin.string(), theirs.string()});
    add_repo("site", level);
  }
  // Runs the tool as the named caller, whose name the push dialog shows. The result starts as the
  // error "not called", so work that never ran can't pass for a success.
  agent_tools::Outcome call(std::string_view tool, Json args) {
    args["repo_id"] = "site";
    agent_tools::Outcome out = std::unexpected(std::string("not called"));
    agent_tools::as_caller(1, "Claude Code", std::nullopt, [&] { out = agent_tools::call(backend, tool, args); });
    return out;
  }
  // The event type depends on S here, so the compiler needs the word template before get.
  std::vector<std::string> logged() {
    std::vector<std::string> texts;
    for (const auto& e : events_named(shell, "log-entry"))
      texts.push_back(e.payload["text"].template get<std::string>());
    return texts;
  }
  // Asks the backend for the display name, so expected texts follow what the application itself
  // would print. at(0) throws if no repository is allowed.
  std::string place() { return backend.allowed().at(0).place; }
};

// A success turns into text that starts with "(success)", so a test expecting a refusal fails with
// the unexpected result in view.
std::string err(const agent_tools::Outcome& r) { return r ? "(success) " + json::compact(*r) : r.error(); }

TEST(ToolsOverTheApp, CommitAfterOriginMovedLogsTheFetchAndCommitsNothing) {
  ToolsRig<lib::RecordingShell> rig;
  // This push moves main on origin, while site still remembers the old origin/main. The fetch
  // before the commit has to notice the difference.
  support::commit_file(rig.theirs, "t.txt", "t\n", "Theirs");
  git_ok(rig.theirs, {"push", "-q", "origin", "main"});
  // A staged file gives the commit something to record, so the refusal can't come from an empty
  // index.
  support::write_file(rig.site / "m.txt", "m\n");
  git_ok(rig.site, {"add", "m.txt"});
  const std::string head = git_ok(rig.site, {"rev-parse", "HEAD"});

  const std::string refusal = "origin changed since " + rig.place() +
                              " last looked: origin/main moved. Nothing was committed. Stop here and tell the user: "
                              "they review it in Tavrin before you go on.";
  EXPECT_EQ(err(rig.call("commit", {{"summary", "Mine"}})), refusal);
  EXPECT_EQ(git_ok(rig.site, {"rev-parse", "HEAD"}), head);
  // The refusal comes before any backup ref is written, so nothing exists under refs/tavrin/.
  EXPECT_EQ(git_ok(rig.site, {"for-each-ref", "refs/tavrin/"}), "");
  // The order matters: the fetch is logged first, then the refusal that follows from it.
  EXPECT_EQ(rig.logged(), (std::vector<std::string>{"Fetched — 1 new commit · moved: origin/main", refusal}));
}

TEST(ToolsOverTheApp, NoEmailFailsBeforeAnyFetchOrTurn) {
  ToolsRig<lib::RecordingShell> rig;
  (*rig.state.library.lock())->profiles[0].author_email.reset();
  // Origin is moved on so that a fetch would leave a trace in site's origin/main.
  support::commit_file(rig.theirs, "t.txt", "t\n", "Theirs");
  git_ok(rig.theirs, {"push", "-q", "origin", "main"});
  support::write_file(rig.site / "m.txt", "m\n");
  git_ok(rig.site, {"add", "m.txt"});
  // The test holds the repository's turn itself, so a commit that tried to take the turn before
  // checking the identity could not give this text.
  ASSERT_TRUE(rig.state.jobs.try_start(rig.site.string()));
  const std::string text =
      "no commit identity: the user hasn't set a name and email on " + rig.place() + "'s profile in Tavrin";
  EXPECT_EQ(err(rig.call("commit", {{"summary", "Mine"}})), text);
  rig.state.jobs.finish(rig.site.string());
  EXPECT_TRUE(rig.events_named(rig.shell, "agent-job").empty());
  EXPECT_EQ(rig.logged(), std::vector<std::string>{text});
  // site's origin/main still differs from the tip theirs pushed, which proves that no fetch took
  // place.
  EXPECT_NE(git_ok(rig.site, {"rev-parse", "origin/main"}), git_ok(rig.theirs, {"rev-parse", "HEAD"}));
}

TEST(ToolsOverTheApp, PushAsksInTheWindowAndCancelPushesNothing) {
  ToolsRig<lib::RecordingShell> rig;
  support::commit_file(rig.site, "m.txt", "m\n", "Mine");
  const std::string short_tip = git_ok(rig.site, {"rev-parse", "--short=7", "HEAD"});
  const std::string before = git_ok(rig.origin, {"rev-parse", "main"});
  // Answers are used in order: the first push is declined and the second goes through.
  rig.shell.answer_dialogs({false, true});
  EXPECT_EQ(err(rig.call("push", {})), "The user declined. Nothing was pushed.");
  EXPECT_EQ(git_ok(rig.origin, {"rev-parse", "main"}), before);
  auto pushed = rig.call("push", {});
  ASSERT_TRUE(pushed) << pushed.error();
  EXPECT_EQ(git_ok(rig.origin, {"rev-parse", "main"}), git_ok(rig.site, {"rev-parse", "HEAD"}));

  const auto dialogs = rig.shell.dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  // Both dialogs must read the same, since the declined push changed nothing on either side.
  for (const auto& d : dialogs) {
    EXPECT_EQ(d.title, "Push requested by an agent");
    EXPECT_EQ(d.message, "Claude Code asks to push in " + rig.place() +
                             ":\n\nPush 1 commit from main to origin/main.\n  " + short_tip + " Mine");
    EXPECT_EQ(d.ok_label, "Push");
    EXPECT_EQ(d.cancel_label, "Cancel");
  }
  EXPECT_EQ(rig.logged(), (std::vector<std::string>{"Declined: Push requested by an agent", (*pushed)["message"]}));
}

// The call runs while the test holds its dialog open, changes the folder,
// and then answers yes.
template <class Change>
agent_tools::Outcome answered_after(ToolsRig<HeldShell>& rig, std::string_view tool, const Json& args,
                                    Change&& meanwhile) {
  agent_tools::Outcome out = std::unexpected(std::string("not called"));
  // The call blocks until its dialog is answered, so it needs a thread of its own while the test
  // acts as the user.
  std::thread agent([&] { out = rig.call(tool, args); });
  // Waiting for the dialog first makes sure the change happens after the tool has settled what it
  // asks about. A change made earlier would simply be part of the question.
  EXPECT_TRUE(rig.shell.wait_open(1));
  meanwhile();
  rig.shell.answer(true);
  // The join must come before out is returned, because the other thread writes it.
  agent.join();
  return out;
}

TEST(ToolsOverTheApp, AStashMadeInTheWindowDuringTheDropDialogIsNotDropped) {
  ToolsRig<HeldShell> rig;
  support::write_file(rig.site / "README", "first\n");
  git_ok(rig.site, {"stash", "push", "-q", "-m", "first"});
  // The new stash becomes stash@{0} and moves the approved one to stash@{1}. Dropping by index
  // alone would now delete a stash the user was never asked about.
  auto got = answered_after(rig, "stash_drop", {{"index", 0}}, [&] {
    support::write_file(rig.site / "README", "second\n");
    git_ok(rig.site, {"stash", "push", "-q", "-m", "second"});
  });
  EXPECT_EQ(err(got), "stash@{0} changed since it was approved. Nothing was dropped.");
  EXPECT_EQ(git_ok(rig.site, {"stash", "list", "--format=%gs"}), "On main: second\nOn main: first");
}

TEST(ToolsOverTheApp, AFileCreatedDuringTheDiscardDialogStays) {
  ToolsRig<HeldShell> rig;
  support::write_file(rig.site / "README", "changed\n");
  // Without paths the tool discards everything uncommitted, so a file the dialog didn't list would
  // be swept away too if the files weren't compared again after the answer.
  auto got = answered_after(rig, "discard_changes", Json::object(),
                            [&] { support::write_file(rig.site / "late.txt", "late\n"); });
  EXPECT_EQ(err(got), "the uncommitted files changed since the user approved discarding them. Nothing was discarded.");
  EXPECT_EQ(support::read_file(rig.site / "late.txt"), "late\n");
  EXPECT_EQ(support::read_file(rig.site / "README"), "changed\n");
}

}  // namespace
}  // namespace agent_app_test
