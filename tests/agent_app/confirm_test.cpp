// Confirming that a connection is the remembered session it claims to be,
// on a registry and a calendar the test moves.
#include <gtest/gtest.h>

#include <atomic>

#include "agent_tools/caller.hpp"
#include "commands/agent_commands.hpp"
#include "commands/table/table.hpp"
#include "agent_app/rig.hpp"
#include "support/fake_clock.hpp"
#include "support/support.hpp"

namespace agent_app_test {
namespace {

// Runs confirmations against two time sources set from this one instant: the registry's admission
// time in seconds and the commands' clock in milliseconds. A test stores session rules in the
// policy, admits a connection that names that session, scripts the dialog's answer and then
// confirms. The outcome is read back in three places: the returned bool, the dialogs the window
// recorded, and the registry's three-way confirmed() value of yes, no or not yet answered.
constexpr int64_t kNow = 1'800'000'000;  // seconds

// Made before the rig, whose registry reads it.
struct AdmissionTime {
  // Shared because the registry's time callback keeps its own copy of this pointer, so the value
  // lives as long as the callback does.
  std::shared_ptr<std::atomic<uint64_t>> admitted_at = std::make_shared<std::atomic<uint64_t>>(kNow);
};

// Bases are constructed in the order listed here, so AdmissionTime has to stay first: the
// constructor copies admitted_at into the callback while it is still building Rig.
struct ConfirmRig : AdmissionTime, Rig {
  std::shared_ptr<support::FakeClock> clock = std::make_shared<support::FakeClock>(kNow * 1000);
  // Must stay below clock, since members are initialised in declaration order and this one is
  // given that pointer.
  util::Override<std::shared_ptr<util::Clock>> in_force{util::clock_seam(), clock};

  ConfirmRig() : Rig([at = admitted_at] { return at->load(); }) {}

  // A remembered session with `rules` on repository `repo`.
  void remember(const std::string& session, const std::string& repo, agent_access::Rules rules) {
    // The library is locked before the policy, the same order add_repo uses. Both guards end with
    // this helper, and a failed ASSERT leaves only the helper, not the test that called it.
    auto lib = state.library.lock();
    auto access = state.agent_access.lock();
    // The folder stored here is not what the dialog shows: the case admitted without a folder
    // expects "unknown" although "/src/site" is remembered for its session.
    ASSERT_TRUE((*access)->set_session_rules(**lib, session, repo, std::move(rules), "Claude Code", "/src/site", 1));
  }
  uint64_t admit(std::optional<std::string> session, std::optional<std::string> folder = "/src/site",
                 int64_t seconds_ago = 0) {
    // Set before admitting, because the registry takes its time from this value. The fake clock
    // stays at kNow, so 61 seconds ago reads as an age of 61 seconds.
    admitted_at->store(static_cast<uint64_t>(kNow - seconds_ago));
    auto id = state.agents->admit(mcp::agents::Hello{"Claude Code", std::move(session), std::move(folder)});
    EXPECT_TRUE(id) << id.error();
    // A refused admission has already been recorded as a failure above; 0 merely lets the test run
    // on.
    return id.value_or(0);
  }
};

const std::string kSession = "5f1c2a9e-77aa-4b1e-9c3d-000000000001";

// Builds the whole expected text, so a changed word or blank line fails the comparison. The
// session comes in already shortened as the dialog shows it, and `risky` adds one paragraph
// between the permissions and the closing warning.
std::string message(const std::string& label, const std::string& session, const std::string& folder,
                    const std::string& connected, const std::string& lines, bool risky) {
  return label + " wants the extra permissions you gave its session.\n\nThis connection: session " + session +
         ", folder " + folder + ", connected " + connected + ".\n\nExtra permissions:\n" + lines +
         (risky ? "\n\nThat includes pushing or discarding without asking." : "") +
         "\n\nAn agent can claim any session's id: allow only if this is that session. Yes lasts until it "
         "disconnects.";
}

TEST(SessionConfirmation, TheDialogSaysWhoWhereSinceWhenAndWhat) {
  struct Case {
    const char* name;
    std::string session;
    std::optional<std::string> folder;
    int64_t seconds_ago;
    agent_access::Rules rules;
    std::string want;
  };
  using agent_access::Mode;
  // The ages sit on both sides of a minute: 59 s is "just now", 61 s is "1 min ago", and 3600 s
  // stays in minutes as "60 min ago". An id is cut to its first eight characters, while the
  // shorter "abc" is shown whole. The group working_tree is spelled out as its four actions.
  const std::vector<Case> cases = {
      {"push without asking, 59 s",
       kSession,
       "/src/site",
       59,
       {{"push", Mode::allow}},
       message("Claude Code · site", "5f1c2a9e", "/src/site", "just now", "Work › site: push", true)},
      {"61 s, no folder",
       kSession,
       std::nullopt,
       61,
       {{"push", Mode::allow}},
       message("Claude Code", "5f1c2a9e", "unknown", "1 min ago", "Work › site: push", true)},
      {"short id shown whole, not risky",
       "abc",
       "/src/site",
       3600,
       {{"working_tree", Mode::allow}},
       message("Claude Code · site", "abc", "/src/site", "60 min ago",
               "Work › site: stage, stash, stash_apply, unstage", false)},
  };
  for (const auto& c : cases) {
    ConfirmRig rig;
    rig.add_repo("site", Level::write_ask);
    // At Level::push the repository itself only asks before a push, so the session's allow is an
    // extra on top. The working_tree case stays at write_ask. The guards close with this block,
    // before remember() takes the same locks.
    if (c.rules.contains("push")) {
      auto lib = rig.state.library.lock();
      auto access = rig.state.agent_access.lock();
      ASSERT_TRUE((*access)->set(**lib, {"site"}, Level::push));
    }
    rig.remember(c.session, "site", c.rules);
    const uint64_t id = rig.admit(c.session, c.folder, c.seconds_ago);
    // The answer is queued before the call, as the recording window answers from its script.
    rig.shell.answer_dialogs({true});
    EXPECT_TRUE(commands::confirm_connection(rig.ctx, id, c.session, false)) << c.name;
    ASSERT_EQ(rig.shell.dialogs().size(), 1u) << c.name;
    const auto d = rig.shell.dialogs()[0];
    EXPECT_EQ(d.title, "Session permissions");
    EXPECT_EQ(d.ok_label, "Allow");
    EXPECT_EQ(d.cancel_label, "Cancel");
    EXPECT_EQ(d.message, c.want) << c.name;
    EXPECT_EQ(rig.state.agents->confirmed(id), true) << c.name;
    // One answer gives one status event.
    EXPECT_EQ(rig.events_named(rig.shell, "agent-status").size(), 1u) << c.name;
    // Asked once: the answer stays with the connection.
    EXPECT_TRUE(commands::confirm_connection(rig.ctx, id, c.session, true)) << c.name;
    EXPECT_EQ(rig.shell.dialogs().size(), 1u) << c.name;
  }
}

TEST(SessionConfirmation, NothingToConfirmShowsNoDialog) {
  struct Case {
    const char* name;
    std::function<uint64_t(ConfirmRig&)> set_up;
    std::string session;
  };
  using agent_access::Mode;
  const std::vector<Case> cases = {
      {"a session the policy does not remember", [](ConfirmRig& r) { return r.admit("unknown"); }, "unknown"},
      {"rules that only restrict",
       [](ConfirmRig& r) {
         r.remember(kSession, "site", {{"stage", Mode::off}});
         return r.admit(kSession);
       },
       kSession},
      {"the connection left",
       [](ConfirmRig& r) {
         r.remember(kSession, "site", {{"push", Mode::allow}});
         const uint64_t id = r.admit(kSession);
         r.state.agents->leave(id);
         return id;
       },
       kSession},
      {"a poisoned library",
       [](ConfirmRig& r) {
         // Poisoning comes last in the set-up, since remember() needs a usable library and policy
         // to store the rules.
         r.remember(kSession, "site", {{"push", Mode::allow}});
         const uint64_t id = r.admit(kSession);
         (*r.state.library.lock()).poison();
         return id;
       },
       kSession},
      {"a poisoned policy",
       [](ConfirmRig& r) {
         r.remember(kSession, "site", {{"push", Mode::allow}});
         const uint64_t id = r.admit(kSession);
         (*r.state.agent_access.lock()).poison();
         return id;
       },
       kSession},
  };
  for (const auto& c : cases) {
    ConfirmRig rig;
    rig.add_repo("site", Level::push);
    const uint64_t id = c.set_up(rig);
    // A yes is waiting in the script, so a dialog shown by mistake would be accepted and turn the
    // result true.
    rig.shell.answer_dialogs({true});
    EXPECT_FALSE(commands::confirm_connection(rig.ctx, id, c.session, true)) << c.name;
    EXPECT_TRUE(rig.shell.dialogs().empty()) << c.name;
    // Unanswered is nullopt, which differs from the false a decline leaves behind.
    EXPECT_EQ(rig.state.agents->confirmed(id), std::nullopt) << c.name;
  }
}

// The tools see the extras only after a yes; a no holds for them, while the
// window's command asks again.
TEST(SessionConfirmation, ADeclineHoldsForToolsAndTheWindowAsksAgain) {
  using agent_access::Mode;
  ConfirmRig rig;
  rig.add_repo("site", Level::push);
  rig.remember(kSession, "site", {{"push", Mode::allow}});
  const uint64_t id = rig.admit(kSession);
  commands::AppBackend backend(rig.ctx);
  // Reads the push mode as the tools would, by asking for the allowed repositories under this
  // caller's identity. That request can itself raise the dialog, so how often this is called
  // matters to the counts below. If the list does not hold exactly one repository it gives off,
  // which matches none of the expectations.
  auto push_mode = [&] {
    auto repos = agent_tools::as_caller(id, "Claude Code", kSession, [&] { return backend.allowed(); });
    return repos.size() == 1 ? repos[0].perms.modes.at("push") : Mode::off;
  };

  rig.shell.answer_dialogs({false});
  EXPECT_EQ(push_mode(), Mode::ask);
  // The second read must neither ask again nor gain the permission.
  EXPECT_EQ(push_mode(), Mode::ask);
  EXPECT_EQ(rig.shell.dialogs().size(), 1u);
  EXPECT_EQ(rig.state.agents->confirmed(id), false);

  // No session, no dialog, the repository's own rules.
  auto plain = agent_tools::as_caller(id, "Claude Code", std::nullopt, [&] { return backend.allowed(); });
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].perms.modes.at("push"), Mode::ask);
  EXPECT_EQ(backend.allowed().size(), 1u);  // no caller at all
  EXPECT_EQ(rig.shell.dialogs().size(), 1u);

  rig.shell.answer_dialogs({true});
  auto r = commands::call(rig.ctx, "confirm_session_connections", R"({"session":")" + kSession + R"("})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(rig.shell.dialogs().size(), 2u);
  ASSERT_EQ((*r)["agents"].size(), 1u);
  EXPECT_EQ((*r)["agents"][0]["confirmed"], true);
  EXPECT_EQ(push_mode(), Mode::allow);

  // Confirmed connections are not asked again; other sessions are left alone.
  const uint64_t other = rig.admit("another-session");
  ASSERT_TRUE(commands::call(rig.ctx, "confirm_session_connections", R"({"session":")" + kSession + R"("})"));
  ASSERT_TRUE(commands::call(rig.ctx, "confirm_session_connections", "{}"));
  EXPECT_EQ(rig.shell.dialogs().size(), 2u);
  EXPECT_EQ(rig.state.agents->confirmed(other), std::nullopt);
}

TEST(SessionConfirmation, DialogsOfTwoConnectionsComeOneAfterTheOther) {
  using agent_access::Mode;
  ConfirmRig rig;
  // Dialogs now stay open until the test answers them, which makes the overlap of the two calls
  // visible.
  rig.ctx.app = &rig.held;
  rig.add_repo("site", Level::push);
  rig.remember(kSession, "site", {{"push", Mode::allow}});
  const uint64_t a = rig.admit(kSession);
  const uint64_t b = rig.admit(kSession);
  std::optional<bool> got_a, got_b;
  // Atomic because the test polls them while the threads run; 0 means the thread has not started
  // yet.
  std::atomic<int> tid_a{0}, tid_b{0};
  {
    std::jthread first([&] {
      tid_a = support::this_thread_id();
      got_a = commands::confirm_connection(rig.ctx, a, kSession, false);
    });
    std::jthread second([&] {
      tid_b = support::this_thread_id();
      got_b = commands::confirm_connection(rig.ctx, b, kSession, false);
    });
    ASSERT_TRUE(rig.held.wait_open(1));
    // Both held: one on its dialog, the other waiting for its turn.
    for (auto* tid : {&tid_a, &tid_b}) {
      while (tid->load() == 0) std::this_thread::yield();
      // Without waiting for both threads to block, a single open dialog could just mean that the
      // second call had not got that far.
      ASSERT_TRUE(support::wait_until_parked(tid->load()));
    }
    EXPECT_EQ(rig.held.open().size(), 1u);
    rig.held.answer(true);
    // answer() removed the first dialog, so one open dialog now is the second connection's.
    ASSERT_TRUE(rig.held.wait_open(1));
    rig.held.answer(false);
  }
  ASSERT_TRUE(got_a && got_b);
  // Either thread may reach its dialog first, so the test asks only that one got yes and the other
  // no, and that each connection kept its own answer.
  EXPECT_NE(*got_a, *got_b);
  EXPECT_EQ(rig.state.agents->confirmed(a), got_a);
  EXPECT_EQ(rig.state.agents->confirmed(b), got_b);
}

}  // namespace
}  // namespace agent_app_test
