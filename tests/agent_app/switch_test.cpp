// Turning agent access on and off: the dialog, the socket, the events, and
// what the endpoint's change callback writes for remembered sessions.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "commands/agent_commands.hpp"
#include "commands/table/table.hpp"
#include "mcp/endpoint.hpp"
#include "mcp/rig.hpp"
#include "rig.hpp"
#include "support/fake_clock.hpp"

namespace agent_app_test {
namespace {

// The base Rig supplies state and data, and ctx ties that state to a shell that records its
// dialogs and events. socket is only the path where the endpoint is expected, so a test can check
// for the file before anything has opened it.
struct SwitchRig : Rig {
  lib::RecordingShell shell;
  commands::Context ctx{&state, &shell, nullptr};
  fs::path socket = mcp::endpoint::endpoint(data);

  // A failed command is recorded as a test failure and gives back an empty Json, so the test runs
  // on and its field checks fail as well.
  Json call(const std::string& name) {
    auto r = commands::call(ctx, name, "{}");
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error());
    return r ? *r : Json();
  }
  // Counts the events since the rig was made, not since the last look, so the tests compare
  // against running totals.
  size_t statuses() { return events_named(shell, "agent-status").size(); }
};

TEST(AgentSwitch, TheDialogCountsAndCancelStartsNothing) {
  SwitchRig rig;
  // The scripted answer false stands for Cancel.
  rig.shell.answer_dialogs({false});
  Json s = rig.call("enable_agent_access");
  EXPECT_EQ(s["enabled"], false);
  ASSERT_EQ(rig.shell.dialogs().size(), 1u);
  const auto d = rig.shell.dialogs()[0];
  EXPECT_EQ(d.title, "Agent access");
  EXPECT_EQ(d.ok_label, "Turn on");
  EXPECT_EQ(d.cancel_label, "Cancel");
  EXPECT_EQ(d.message,
            "Agents that connect to Tavrin will reach 0 repositories: they can change 0, push in 0 (0 without "
            "asking).\n\nThey never see your keys or passphrases, and anything they change shows in Tavrin. Turn "
            "agent access on?");
  EXPECT_FALSE(fs::exists(rig.socket));
  EXPECT_EQ(rig.statuses(), 0u);

  // A read repository counts only as reached, and both push levels also count as changeable and
  // pushable. Only push_always counts as without asking, so these three give 3, 2, 2 and 1.
  rig.add_repo("a", Level::read);
  rig.add_repo("b", Level::push);
  rig.add_repo("c", Level::push_always);
  rig.shell.answer_dialogs({false});
  (void)rig.call("enable_agent_access");
  ASSERT_EQ(rig.shell.dialogs().size(), 2u);
  EXPECT_TRUE(rig.shell.dialogs()[1].message.starts_with(
      "Agents that connect to Tavrin will reach 3 repositories: they can change 2, push in 2 (1 without asking)."));
}

TEST(AgentSwitch, OnOffAndOnAgain) {
  SwitchRig rig;
  rig.shell.answer_dialogs({true});
  Json s = rig.call("enable_agent_access");
  EXPECT_EQ(s["enabled"], true);
  EXPECT_EQ(s["connected"], false);
  EXPECT_EQ(rig.statuses(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(rig.socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask drops the file type bits and keeps the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // On while on: no dialog, no event.
  s = rig.call("enable_agent_access");
  EXPECT_EQ(s["enabled"], true);
  EXPECT_EQ(rig.shell.dialogs().size(), 1u);
  EXPECT_EQ(rig.statuses(), 1u);

  // The client greets with one JSON line and must read the reply. The status count then reaches 2,
  // one from turning on and one from this connection.
  mcp_test::Client agent(rig.socket);
  agent.send(R"({"tavrin-hello":{"agent":"bot","session":null,"folder":null}})"
             "\n");
  ASSERT_TRUE(agent.line());
  ASSERT_TRUE(rig.wait_events(rig.shell, "agent-status", 2));
  EXPECT_EQ(rig.call("agent_access_status")["connected"], true);

  s = rig.call("disable_agent_access");
  EXPECT_EQ(s["enabled"], false);
  EXPECT_EQ(s["connected"], false);
  EXPECT_TRUE(agent.closed(2000));
  EXPECT_FALSE(fs::exists(rig.socket));
  // The count is taken here instead of being fixed, so the check below measures only what the
  // second off adds.
  const size_t after_off = rig.statuses();

  // Off while off still says so.
  s = rig.call("disable_agent_access");
  EXPECT_EQ(s["enabled"], false);
  EXPECT_EQ(rig.statuses(), after_off + 1);

  rig.shell.answer_dialogs({true});
  EXPECT_EQ(rig.call("enable_agent_access")["enabled"], true);
  // Connecting again shows that the earlier off left nothing behind that keeps a new listener from
  // the same path.
  EXPECT_TRUE(mcp_test::Client(rig.socket).connected());
}

TEST(AgentSwitch, TwoOverlappingEnablesLeaveOneListenerThatOffStops) {
  SwitchRig rig;
  // This shell keeps its dialogs open until the test answers, which lets two calls wait for the
  // user at the same moment.
  HeldShell held;
  rig.ctx.app = &held;
  std::optional<commands::Answer> first, second;
  {
    // The jthreads join at the end of this block, so first and second are complete before they are
    // read below.
    std::jthread a([&] { first = commands::call(rig.ctx, "enable_agent_access", "{}"); });
    std::jthread b([&] { second = commands::call(rig.ctx, "enable_agent_access", "{}"); });
    // With both dialogs open, neither call has turned access on yet. Each then gets a yes, and the
    // later one has to find the listener already there.
    ASSERT_TRUE(held.wait_open(2));
    held.answer(true);
    held.answer(true);
  }
  // Each result is an optional around an expected: the first test shows the call ran, the second
  // that it succeeded, and only then is the double dereference below valid.
  ASSERT_TRUE(first && *first && second && *second);
  EXPECT_EQ((**first)["enabled"], true);
  EXPECT_EQ((**second)["enabled"], true);
  // Both calls report enabled, but only the one that really turned access on sends an event.
  EXPECT_EQ(rig.events_named(held, "agent-status").size(), 1u);

  mcp_test::Client agent(rig.socket);
  agent.send(R"({"tavrin-hello":{"agent":"bot","session":null,"folder":null}})"
             "\n");
  ASSERT_TRUE(agent.line());
  ASSERT_TRUE(commands::call(rig.ctx, "disable_agent_access", "{}"));
  EXPECT_TRUE(agent.closed(2000));
  EXPECT_FALSE(fs::exists(rig.socket));
  EXPECT_FALSE(mcp_test::Client(rig.socket).connected());
}

TEST(AgentSwitch, ARememberedSessionIsRefreshedFromItsAdmissionOn) {
  using agent_access::Mode;
  SwitchRig rig;
  // The clock counts milliseconds and the stored session counts seconds, so this start is expected
  // as 1'800'000'000 on disk.
  auto clock = std::make_shared<support::FakeClock>(1'800'000'000'000);
  util::Override<std::shared_ptr<util::Clock>> in_force(util::clock_seam(), clock);
  rig.add_repo("site", Level::push);
  {
    auto lib = rig.state.library.lock();
    auto access = rig.state.agent_access.lock();
    // The old label, the old folder and the first-seen time of 5 differ from what the agent will
    // announce, so a refreshed field can be told from a kept one.
    ASSERT_TRUE((*access)->set_session_rules(**lib, "s-1", "site", {{"push", Mode::allow}}, "Old name", "/old", 5));
    ASSERT_TRUE((*access)->save(rig.state.agent_access_path));
  }
  // Reads the file anew on each call, so the checks see what was saved and not what is held in
  // memory.
  auto session_on_disk = [&] {
    return Json::parse(support::read_file(rig.state.agent_access_path))["sessions"]["s-1"];
  };
  rig.shell.answer_dialogs({true});
  (void)rig.call("enable_agent_access");

  mcp_test::Client agent(rig.socket);
  agent.send(R"({"tavrin-hello":{"agent":"Claude Code","session":"s-1","folder":"/src/site"}})"
             "\n");
  ASSERT_TRUE(agent.line());
  // The file is read only after the second status event, because the agent's reply alone doesn't
  // show that the session was written.
  ASSERT_TRUE(rig.wait_events(rig.shell, "agent-status", 2));
  Json s = session_on_disk();
  EXPECT_EQ(s["label"], "Claude Code · site");
  EXPECT_EQ(s["folder"], "/src/site");
  // The refresh keeps first_seen at its stored 5 and moves only last_seen to the clock's time.
  EXPECT_EQ(s["first_seen"], 5);
  EXPECT_EQ(s["last_seen"], 1'800'000'000);

  // Every later change of the connection writes again.
  clock->set_unix_ms(1'800'000'100'000);
  agent.send(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"introduce","arguments":{"name":"Reviewer"}}})"
      "\n");
  ASSERT_TRUE(agent.line());
  ASSERT_TRUE(rig.wait_events(rig.shell, "agent-status", 3));
  s = session_on_disk();
  // The clock went forward 100'000 ms, which is 100 seconds on disk.
  EXPECT_EQ(s["last_seen"], 1'800'000'100);
  ASSERT_EQ(rig.state.agents->list().size(), 1u);
  // The stored label has to follow the live connection's label, and the next check shows that the
  // introduction really changed it.
  EXPECT_EQ(s["label"], rig.state.agents->list()[0].label);
  EXPECT_NE(s["label"], "Claude Code · site");
}

}  // namespace
}  // namespace agent_app_test
