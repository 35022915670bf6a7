// The window's commands on the access policy: each change through the command
// table, what it answers, writes and emits, what it refuses, and how it keeps
// what another path stored while its dialog was open.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/agent_commands.hpp"
#include "commands/table/table.hpp"
#include "rig.hpp"
#include "support/fake_clock.hpp"

namespace agent_app_test {
namespace {

// Sends policy commands through the command table and checks each outcome in several places: the
// answer, the file on disk, the policy held in memory and the recorded "agent-status" events. The
// commands' clock stands at this second, which is why a newly remembered session has first_seen
// and last_seen 1800000000. Changes that would let agents push or discard unasked stop at a dialog
// before anything is stored. The last test instead runs the command program as separate processes
// over one data folder.
constexpr int64_t kNow = 1'800'000'000;

// Declares its own shell and ctx, which hide the ones in Rig. Commands, dialogs and events in
// these tests therefore all go through the window declared here, and events_named has to be given
// this one.
struct PolicyRig : Rig {
  std::shared_ptr<support::FakeClock> clock = std::make_shared<support::FakeClock>(kNow * 1000);
  util::Override<std::shared_ptr<util::Clock>> in_force{util::clock_seam(), clock};
  lib::RecordingShell shell;
  commands::Context ctx{&state, &shell, nullptr};

  // The table takes its arguments as text, so the JSON is written out first.
  commands::Answer call(const std::string& name, const Json& args) {
    return commands::call(ctx, name, json::compact(args));
  }
  // An empty string stands for a file that does not exist, so comparing with "" checks that
  // nothing was ever written.
  std::string file() { return fs::exists(state.agent_access_path) ? support::read_file(state.agent_access_path) : ""; }
  // Takes the policy lock for the length of the expression, so it must not be called while the
  // test holds that lock.
  std::string held() { return json::compact(agent_access::to_json(**state.agent_access.lock())); }
  size_t statuses() { return events_named(shell, "agent-status").size(); }
};

// The file as the policy is stored: two spaces, no final line feed.
std::string stored(const std::string& compact) { return Json::parse(compact).dump(2); }

// What level "read" becomes once stored: the read group allowed and the other eight groups off. It
// is compared as text, so the order of the keys counts too.
const std::string kReadPreset =
    R"({"branches":"off","destructive":"off","fetch":"off","history":"off","other":"off","read":"allow",)"
    R"("remote":"off","working_tree":"off","worktrees":"off"})";

TEST(PolicyCommands, EachChangeAnswersWritesAndEmits) {
  struct Case {
    const char* command;
    Json args;
    std::string policy;  // the answer, compact
  };
  const std::string empty = R"({"tavrin":{},"profiles":{},"projects":{},"repos":{},"sessions":{}})";
  // The steps build on each other, so each expected policy includes what earlier steps left, and
  // reordering them breaks the later ones. An empty repository list and an unknown session change
  // nothing yet succeed. A null level removes the repository's entry, and forgetting a session's
  // only repository removes the session as well. With no agent connected as s-1, its label is
  // empty and its folder null.
  const std::vector<Case> cases = {
      {"set_agent_access", {{"repoIds", Json::array()}, {"level", "push"}}, empty},
      {"set_agent_access",
       {{"repoIds", {"r1"}}, {"level", "read"}},
       R"({"tavrin":{},"profiles":{},"projects":{},"repos":{"r1":)" + kReadPreset + R"(},"sessions":{}})"},
      {"set_agent_rules",
       {{"scope", "tavrin"}, {"rules", {{"fetch", "allow"}}}},
       R"({"tavrin":{"fetch":"allow"},"profiles":{},"projects":{},"repos":{"r1":)" + kReadPreset +
           R"(},"sessions":{}})"},
      {"set_agent_rules",
       {{"scope", "profile"}, {"id", "p1"}, {"rules", {{"stage", "ask"}}}},
       R"({"tavrin":{"fetch":"allow"},"profiles":{"p1":{"stage":"ask"}},"projects":{},"repos":{"r1":)" + kReadPreset +
           R"(},"sessions":{}})"},
      {"set_agent_access",
       {{"repoIds", {"r1"}}, {"level", nullptr}},
       R"({"tavrin":{"fetch":"allow"},"profiles":{"p1":{"stage":"ask"}},"projects":{},"repos":{},"sessions":{}})"},
      {"set_session_rules",
       {{"session", "s-1"}, {"repoId", "r1"}, {"rules", {{"push", "ask"}}}},
       R"({"tavrin":{"fetch":"allow"},"profiles":{"p1":{"stage":"ask"}},"projects":{},"repos":{},"sessions":{"s-1":)"
       R"({"label":"","folder":null,"first_seen":1800000000,"last_seen":1800000000,"repos":{"r1":{"push":"ask"}}}}})"},
      {"forget_session",
       {{"session", "nobody"}},
       R"({"tavrin":{"fetch":"allow"},"profiles":{"p1":{"stage":"ask"}},"projects":{},"repos":{},"sessions":{"s-1":)"
       R"({"label":"","folder":null,"first_seen":1800000000,"last_seen":1800000000,"repos":{"r1":{"push":"ask"}}}}})"},
      {"forget_session",
       {{"session", "s-1"}, {"repoId", "r1"}},
       R"({"tavrin":{"fetch":"allow"},"profiles":{"p1":{"stage":"ask"}},"projects":{},"repos":{},"sessions":{}})"},
      {"clear_agent_access", Json::object(), empty},
  };
  // One rig serves all the steps, unlike the refusal cases, which each get a fresh one.
  PolicyRig rig;
  rig.add_repo("r1", std::nullopt);
  size_t events = 0;
  for (const auto& c : cases) {
    auto r = rig.call(c.command, c.args);
    ASSERT_TRUE(r) << c.command << ": " << r.error();
    EXPECT_EQ(json::compact(*r), c.policy) << c.command << " " << c.args;
    EXPECT_EQ(rig.file(), stored(c.policy)) << c.command << " " << c.args;
    EXPECT_EQ(rig.held(), c.policy) << c.command;
    // Each command adds exactly one event, even a step that leaves the policy as it was.
    EXPECT_EQ(rig.statuses(), ++events) << c.command;
    // Reading back through the command shows that the answer to a change and a later read agree.
    auto read = rig.call("get_agent_access", Json::object());
    ASSERT_TRUE(read);
    EXPECT_EQ(json::compact(*read), c.policy) << c.command;
  }
  EXPECT_TRUE(rig.shell.dialogs().empty());
  EXPECT_EQ(rig.statuses(), events) << "get_agent_access emits nothing";
}

TEST(PolicyCommands, RefusalsChangeAndWriteNothing) {
  struct Case {
    const char* command;
    std::string args;
    std::string want;
    // Runs after the repositories are in place; used to poison a lock that the set-up itself still
    // needs.
    std::function<void(PolicyRig&)> before = nullptr;
  };
  // In the first case r1 and r2 exist and only "nope" does not, yet neither of the two may change:
  // a list is taken whole or not at all. A session of blanks counts as none given.
  const std::vector<Case> cases = {
      {"set_agent_access", R"({"repoIds":["r1","nope","r2"],"level":"push"})", "no repository with id nope"},
      {"set_agent_rules", R"({"scope":"tavrin","rules":{"nope":"allow"}})", "no action or group named nope"},
      {"set_agent_rules", R"({"scope":"tavrin","rules":{"commit_log":"allow"}})",
       "commit_log goes with the rest of read"},
      {"set_agent_rules", R"({"scope":"repo","id":"r1","rules":{"read":"ask"}})", "read is only ever off or allowed"},
      {"set_agent_rules", R"({"scope":"profile","rules":{}})", "which profile?"},
      {"set_agent_rules", R"({"scope":"project","id":"x","rules":{}})", "no project with id x"},
      {"set_session_rules", R"({"session":"  ","repoId":"r1","rules":{}})", "which session?"},
      {"set_session_rules", R"({"session":"s","repoId":"gone","rules":{}})", "no repository with id gone"},
      {"set_agent_access", R"({"repoIds":["r1"],"level":"everything"})",
       "invalid args `level` for command `set_agent_access`: unknown variant `everything`, expected one of `read`, "
       "`fetch`, `write_ask`, `write`, `push`, `push_always`"},
      {"set_agent_rules", R"({"scope":"galaxy","rules":{}})",
       "invalid args `scope` for command `set_agent_rules`: unknown variant `galaxy`, expected one of `tavrin`, "
       "`profile`, `project`, `repo`"},
      {"forget_unseen_sessions", R"({"days":"3"})",
       "invalid args `days` for command `forget_unseen_sessions`: invalid type: string \"3\", expected u32"},
      {"set_agent_access", R"({"repoIds":["r1"],"level":"read"})", "library lock poisoned",
       [](PolicyRig& r) { (*r.state.library.lock()).poison(); }},
      {"clear_agent_access", "{}", "agent access lock poisoned",
       [](PolicyRig& r) { (*r.state.agent_access.lock()).poison(); }},
      {"get_agent_access", "{}", "agent access lock poisoned",
       [](PolicyRig& r) { (*r.state.agent_access.lock()).poison(); }},
  };
  for (const auto& c : cases) {
    PolicyRig rig;
    // A level on r1 gives the policy some content, so an unwanted change would show in the
    // comparison below.
    rig.add_repo("r1", Level::write);
    rig.add_repo("r2", std::nullopt);
    // Taken before `before` runs, while the policy lock is still usable.
    const std::string held = rig.held();
    if (c.before) c.before(rig);
    auto r = commands::call(rig.ctx, c.command, c.args);
    ASSERT_FALSE(r) << c.command << " " << c.args;
    EXPECT_EQ(r.error(), c.want) << c.command << " " << c.args;
    // add_repo sets the level in memory and saves only the library, so a policy file could come
    // only from the refused command.
    EXPECT_EQ(rig.file(), "") << c.args;
    // The held policy is not read back in the poisoned cases.
    if (!c.before) {
      EXPECT_EQ(rig.held(), held) << c.args;
    }
    EXPECT_EQ(rig.statuses(), 0u) << c.args;
  }
}

TEST(PolicyCommands, AFailedWriteKeepsTheHeldPolicyAndSaysNothing) {
  PolicyRig rig;
  rig.add_repo("r1", std::nullopt);
  const std::string held = rig.held();
  // The parent folder "gone" is never created, so the save fails before the new policy can reach
  // the disk.
  rig.state.agent_access_path = rig.data / "gone" / "agent-access.json";
  auto r = rig.call("set_agent_access", {{"repoIds", {"r1"}}, {"level", "read"}});
  ASSERT_FALSE(r);
  // Only the start is compared, because the temporary folder's path differs from run to run.
  EXPECT_TRUE(r.error().starts_with("could not create ")) << r.error();
  // Memory must not run ahead of the file: had the new policy been kept here, it would be lost at
  // the next start.
  EXPECT_EQ(rig.held(), held);
  EXPECT_EQ(rig.statuses(), 0u);
}

TEST(PolicyCommands, FreeingPushesAsksFirstWithTwelvePlaces) {
  PolicyRig rig;
  std::vector<std::string> ids;
  // Thirteen is one more than the dialog lists, so twelve names appear and the rest becomes "…and
  // 1 more". The padding to two digits makes the order of the names as text the same as their
  // order as numbers.
  for (int i = 1; i <= 13; ++i) {
    ids.push_back(fmt::format("r{:02}", i));
    // Level::push still asks before each push, so raising all of them to push_always newly frees
    // every one.
    rig.add_repo(ids.back(), Level::push);
  }
  // Still "", as only the library has been saved so far.
  const std::string file = rig.file();
  const std::string held = rig.held();
  std::string places;
  // The line feed goes before each place but the first, which leaves none after the twelfth.
  for (int i = 1; i <= 12; ++i) places += fmt::format("{}Work › r{:02}", i > 1 ? "\n" : "", i);
  const std::string want =
      "Agents will be able to push, discard changes or drop stashes without asking you first in:\n\n" + places +
      "\n…and 1 more\n\nPushes are still never forced and stop on anything new on origin; what's discarded or "
      "dropped is kept 30 days. Allow it?";

  rig.shell.answer_dialogs({false});
  auto r = rig.call("set_agent_access", {{"repoIds", ids}, {"level", "push_always"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Allowing without asking was declined: nothing changed.");
  ASSERT_EQ(rig.shell.dialogs().size(), 1u);
  EXPECT_EQ(rig.shell.dialogs()[0].title, "Allow without asking");
  EXPECT_EQ(rig.shell.dialogs()[0].ok_label, "Allow");
  EXPECT_EQ(rig.shell.dialogs()[0].message, want);
  EXPECT_EQ(rig.file(), file);
  EXPECT_EQ(rig.held(), held);
  EXPECT_EQ(rig.statuses(), 0u);

  rig.shell.answer_dialogs({true});
  ASSERT_TRUE(rig.call("set_agent_access", {{"repoIds", ids}, {"level", "push_always"}}));
  EXPECT_EQ(rig.shell.dialogs().size(), 2u);
  EXPECT_EQ(rig.statuses(), 1u);
  // Now nothing is newly freed: no dialog.
  ASSERT_TRUE(rig.call("set_agent_access", {{"repoIds", ids}, {"level", "push_always"}}));
  // Lowering r01 to read takes permissions away, so it passes without a question as well.
  ASSERT_TRUE(rig.call("set_agent_access", {{"repoIds", {"r01"}}, {"level", "read"}}));
  EXPECT_EQ(rig.shell.dialogs().size(), 2u);
}

TEST(PolicyCommands, SessionsAreForgottenByTheirLastSight) {
  struct Case {
    uint32_t days;
    std::vector<std::string> kept;
  };
  // The cut-off is the clock's time less the days. With 0 days it is kNow itself, and a session
  // last seen at that very second stays. With 1 day it is kNow - 86400, which keeps "hour" at kNow
  // - 3600 but not "epoch". The largest 32-bit count is about 3.7e14 seconds, so the cut-off falls
  // far below zero and even time 0 is kept; arithmetic in 32 bits would overflow here.
  for (const auto& c : {Case{0, {"now"}}, Case{1, {"hour", "now"}}, Case{4294967295u, {"epoch", "hour", "now"}}}) {
    PolicyRig rig;
    rig.add_repo("r1", std::nullopt);
    {
      // The block releases both locks before the command below needs them.
      auto lib = rig.state.library.lock();
      auto access = rig.state.agent_access.lock();
      for (auto [name, at] : {std::pair{"epoch", int64_t{0}}, {"hour", kNow - 3600}, {"now", kNow}})
        ASSERT_TRUE((*access)->set_session_rules(**lib, name, "r1", {{"stage", agent_access::Mode::ask}}, "", {}, at));
    }
    auto r = rig.call("forget_unseen_sessions", {{"days", c.days}});
    ASSERT_TRUE(r) << r.error();
    std::vector<std::string> kept;
    for (auto it = (*r)["sessions"].begin(); it != (*r)["sessions"].end(); ++it) kept.push_back(it.key());
    EXPECT_EQ(kept, c.kept) << c.days;
  }
}

TEST(PolicyCommands, SessionRulesTakeTheConnectedAgentsLabelAndFolder) {
  PolicyRig rig;
  rig.add_repo("r1", std::nullopt);
  // A connection of another session comes first, so taking simply the first connected agent would
  // give the wrong label. Of the two that claim s-1, the one admitted earlier supplies both
  // values, and the label ends in the last part of its folder.
  ASSERT_TRUE(rig.state.agents->admit({"claude", "other", "/src/elsewhere"}));
  ASSERT_TRUE(rig.state.agents->admit({"claude", "s-1", "/src/site"}));
  ASSERT_TRUE(rig.state.agents->admit({"codex", "s-1", "/src/second"}));
  auto r = rig.call("set_session_rules", {{"session", "s-1"}, {"repoId", "r1"}, {"rules", {{"stage", "ask"}}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["sessions"]["s-1"]["label"], "claude · site");
  EXPECT_EQ((*r)["sessions"]["s-1"]["folder"], "/src/site");
}

TEST(PolicyCommands, DisconnectingAnAgentTwice) {
  PolicyRig rig;
  auto id = rig.state.agents->admit({"claude", std::nullopt, "/src/site"});
  ASSERT_TRUE(id);
  auto r = rig.call("disconnect_agent", {{"id", *id}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["connected"], false);
  EXPECT_EQ(rig.statuses(), 1u);
  // The id is no longer in the registry, so the repeat is an error and adds no event.
  r = rig.call("disconnect_agent", {{"id", *id}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "that agent isn't connected any more");
  EXPECT_EQ(rig.statuses(), 1u);
}

// A command that waits in its dialog stores its change on the policy as it
// then stands: what was stored meanwhile stays, and places freed only by
// that are put to the user before anything is stored.
TEST(PolicyCommands, AChangeStoredDuringTheDialogIsKept) {
  PolicyRig rig;
  HeldShell held;
  // Only ctx is pointed at the held window. Events and dialogs of these commands go there, not to
  // rig.shell.
  rig.ctx.app = &held;
  // a has no rules of its own and follows the wider ones, while b's read level overrides them. The
  // rule on "tavrin" therefore frees only a at first.
  rig.add_repo("a", std::nullopt);
  rig.add_repo("b", Level::read);
  std::optional<commands::Answer> waiting;
  {
    // The command blocks until its dialog is answered, so it runs on a thread of its own. The two
    // commands made meanwhile on the test's thread can finish only because no lock is held while
    // the dialog is open.
    std::jthread t([&] {
      waiting =
          commands::call(rig.ctx, "set_agent_rules", R"({"scope":"tavrin","rules":{"read":"allow","remote":"allow"}})");
    });
    ASSERT_TRUE(held.wait_open(1));
    // The text before and after the list is part of the match, so an extra place would fail it.
    EXPECT_TRUE(held.open()[0].message.find("in:\n\nWork › a\n\nPushes") != std::string::npos)
        << held.open()[0].message;
    // Meanwhile: b loses its own rules (freeing nothing by itself) and a session is remembered.
    ASSERT_TRUE(rig.call("set_agent_access", {{"repoIds", {"b"}}, {"level", nullptr}}));
    // A rule that only restricts raises no dialog, so this call returns at once.
    ASSERT_TRUE(rig.call("set_session_rules", {{"session", "s-1"}, {"repoId", "a"}, {"rules", {{"stage", "off"}}}}));
    held.answer(true);
    // Made again on the policy of now, the change also frees b: asked again.
    ASSERT_TRUE(held.wait_open(1));
    EXPECT_TRUE(held.open()[0].message.find("in:\n\nWork › a\nWork › b\n\nPushes") != std::string::npos)
        << held.open()[0].message;
    held.answer(true);
  }
  // The thread has been joined at the end of the block above, so reading its result here is free
  // of races.
  ASSERT_TRUE(waiting && *waiting) << (waiting ? waiting->error() : "no answer");
  const std::string want =
      R"({"tavrin":{"read":"allow","remote":"allow"},"profiles":{},"projects":{},"repos":{},"sessions":{"s-1":)"
      R"({"label":"","folder":null,"first_seen":1800000000,"last_seen":1800000000,"repos":{"a":{"stage":"off"}}}}})";
  EXPECT_EQ(json::compact(**waiting), want);
  EXPECT_EQ(rig.file(), stored(want));
  EXPECT_EQ(rig.held(), want);
}

// A policy file that did not decode at start is kept aside by the first save.
TEST(PolicyCommands, AnUndecodableFileIsKeptAsideByTheFirstSave) {
  support::TempDir tmp;
  const fs::path data = tmp / "data";
  fs::create_directories(data);
  // Valid JSON with an unknown mode, so it parses but cannot be turned into a policy.
  const std::string bad = "{\"repos\": {\"r1\": {\"push\": \"sometimes\"}}}";
  support::write_file(data / "agent-access.json", bad);
  // Each call is a new process that reads the data folder afresh, so only what is on disk carries
  // over.
  auto run = [&](const std::string& name, const std::string& args) {
    return support::run({support::tavrin_cmd_bin(), "--data-dir", data.string(), name, args});
  };
  auto r = run("get_agent_access", "{}");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(support::read_file(data / "agent-access.json"), bad) << "start-up leaves it alone";

  r = run("set_agent_rules", R"({"scope":"tavrin","rules":{"fetch":"allow"}})");
  ASSERT_EQ(r.status, 0) << r.err;
  // The name ends in a stamp not known beforehand, so the folder is searched by prefix. Exactly
  // one match also shows that the save made no second copy.
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(data))
    if (e.path().filename().string().starts_with("agent-access.json.bad-")) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  const std::string stamp = aside[0].filename().string().substr(std::string("agent-access.json.bad-").size());
  EXPECT_FALSE(stamp.empty());
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
  EXPECT_EQ(support::read_file(aside[0]), bad);
  const std::string want = R"({"tavrin":{"fetch":"allow"},"profiles":{},"projects":{},"repos":{},"sessions":{}})";
  // Nothing from the unreadable file is merged in: r1 is absent and only the new rule is there.
  EXPECT_EQ(support::read_file(data / "agent-access.json"), stored(want));
  r = run("get_agent_access", "{}");
  ASSERT_EQ(r.status, 0) << r.err;
  // The program ends its output with a line feed, which the stored file lacks.
  EXPECT_EQ(r.out, want + "\n");
}

}  // namespace
}  // namespace agent_app_test
