// The status of agent access: its counts, its setup command, the lock texts,
// and the "agent-status" events as agents come and go through the endpoint.
#include <gtest/gtest.h>

#include "commands/agent_commands.hpp"
#include "commands/table/table.hpp"
#include "mcp/endpoint.hpp"
#include "agent_app/rig.hpp"
#include "mcp/rig.hpp"

namespace agent_app_test {
namespace {

// Checks what the status reports about agent access, from counts computed directly on the state to
// events sent while clients connect and leave. The first tests need no running endpoint, so
// enabled and connected stay false there. Later ones go through the command table, run the command
// program in another folder, or enable access and speak to the socket. The counts nest: a
// repository whose pushes are allowed unasked also counts as open, changeable and pushable, so
// read, push and push_always with one unruled repository give 3, 2, 2 and 1.
TEST(AgentStatus, CountsWhatAgentsCanReachChangeAndPush) {
  struct Case {
    const char* name;
    std::vector<std::optional<Level>> levels;
    uint64_t open, change, push, push_unasked;
  };
  const std::vector<Case> cases = {
      {"empty library", {}, 0, 0, 0, 0},
      {"no rules", {std::nullopt}, 0, 0, 0, 0},
      {"read only", {Level::read}, 1, 0, 0, 0},
      {"fetch only", {Level::fetch}, 1, 0, 0, 0},
      {"write asks", {Level::write_ask}, 1, 1, 0, 0},
      {"push asks", {Level::push}, 1, 1, 1, 0},
      {"push allowed", {Level::push_always}, 1, 1, 1, 1},
      {"all of them", {Level::read, Level::push, Level::push_always, std::nullopt}, 3, 2, 2, 1},
  };
  for (const auto& c : cases) {
    Rig rig;
    int n = 0;
    for (auto level : c.levels) rig.add_repo("r" + std::to_string(++n), level);
    auto s = commands::agent_status(rig.state);
    ASSERT_TRUE(s) << c.name << ": " << s.error();
    EXPECT_EQ(s->open, c.open) << c.name;
    EXPECT_EQ(s->change, c.change) << c.name;
    EXPECT_EQ(s->push, c.push) << c.name;
    EXPECT_EQ(s->push_unasked, c.push_unasked) << c.name;
    EXPECT_FALSE(s->enabled) << c.name;
    EXPECT_FALSE(s->connected) << c.name;
  }
}

TEST(AgentStatus, RecordFieldsInTheirOrder) {
  Rig rig;
  rig.add_repo("r1", Level::push);
  auto s = commands::agent_status(rig.state);
  ASSERT_TRUE(s);
  // Compared as text rather than as parsed JSON, because parsing would hide a change in the order
  // of the fields.
  EXPECT_EQ(json::compact(commands::to_json(*s)),
            R"({"enabled":false,"connected":false,"agents":[],"open":1,"change":1,"push":1,"push_unasked":0,)"
            R"("setup_command":"claude mcp add tavrin -- /opt/tavrin/bin/tavrin --mcp-bridge"})");
}

TEST(AgentStatus, SetupCommandQuotesThePathsAndNamesTheDataFolder) {
  struct Case {
    fs::path program;
    std::optional<fs::path> data_dir;
    std::string want;
  };
  // A path is quoted only when it needs it, as with a space or an apostrophe. Inside single quotes
  // a shell has no escape, so it's becomes 'it'\''s': close the quote, add an escaped apostrophe,
  // open it again. An empty program path falls back to the bare name.
  const std::vector<Case> cases = {
      {"/usr/bin/tavrin", std::nullopt, "claude mcp add tavrin -- /usr/bin/tavrin --mcp-bridge"},
      {"/usr/bin/tavrin", "/tmp/x", "claude mcp add tavrin -- /usr/bin/tavrin --mcp-bridge --data-dir=/tmp/x"},
      {"/opt/My Apps/tavrin", std::nullopt, "claude mcp add tavrin -- '/opt/My Apps/tavrin' --mcp-bridge"},
      {"/opt/it's/tavrin", "/home/me/My Data",
       R"(claude mcp add tavrin -- '/opt/it'\''s/tavrin' --mcp-bridge --data-dir='/home/me/My Data')"},
      {"", std::nullopt, "claude mcp add tavrin -- tavrin --mcp-bridge"},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.state.executable = c.program;
    // The rig always sets data_dir, yet the option appears only when this argument is given.
    rig.state.data_dir_arg = c.data_dir;
    EXPECT_EQ(commands::setup_command(rig.state), c.want);
  }
}

// The driver is started with a relative folder from another working folder:
// the command it gives agents must still find that folder.
TEST(AgentStatus, RelativeDataFolderIsWrittenAbsolute) {
  support::TempDir tmp;
  fs::create_directories(tmp / "work");
  support::RunOptions o;
  o.cwd = tmp / "work";
  // The folder name contains a space, so the result has to be both absolute and quoted.
  auto r = support::run({support::tavrin_cmd_bin(), "--data-dir=rel data", "agent_access_status"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  auto status = Json::parse(r.out);
  const std::string want = " --mcp-bridge --data-dir='" + (tmp / "work" / "rel data").string() + "'";
  const std::string got = status["setup_command"].get<std::string>();
  // Only the two ends are compared, since the program's own path between them depends on where the
  // tests were built.
  EXPECT_TRUE(got.ends_with(want)) << got;
  EXPECT_TRUE(got.starts_with("claude mcp add tavrin -- ")) << got;
}

TEST(AgentStatus, PoisonedLocksAnswerTheirTexts) {
  struct Case {
    const char* want;
    std::function<void(lib::AppState&)> poison;
  };
  // Each lock has its own text, and all four commands must report it, whichever part of the state
  // they are mainly about.
  const std::vector<Case> cases = {
      {"library lock poisoned", [](lib::AppState& s) { (*s.library.lock()).poison(); }},
      {"agent access lock poisoned", [](lib::AppState& s) { (*s.agent_access.lock()).poison(); }},
      {"agent lock poisoned", [](lib::AppState& s) { (*s.listener.lock()).poison(); }},
  };
  for (const auto& c : cases) {
    Rig rig;
    auto& shell = rig.shell;
    auto& ctx = rig.ctx;
    c.poison(rig.state);
    for (const char* name :
         {"agent_access_status", "enable_agent_access", "disable_agent_access", "confirm_session_connections"}) {
      auto r = commands::call(ctx, name, "{}");
      ASSERT_FALSE(r) << name;
      EXPECT_EQ(r.error(), c.want) << name;
    }
    // The failure has to come before any question: a user must not be asked to allow something
    // that then cannot be done.
    EXPECT_TRUE(shell.dialogs().empty()) << c.want;
    EXPECT_TRUE(rig.events_named(shell, "agent-status").empty()) << c.want;
  }
}

TEST(AgentStatus, EventsOnAdmissionAndLeavingNoneForARefusedFifth) {
  Rig rig;
  auto& shell = rig.shell;
  auto& ctx = rig.ctx;
  // Enabling asks the user first, so the yes has to be in the script before the call.
  shell.answer_dialogs({true});
  ASSERT_TRUE(commands::call(ctx, "enable_agent_access", "{}"));
  ASSERT_TRUE(rig.wait_events(shell, "agent-status", 1));
  // The socket's path is derived from the data folder, which keeps each rig's endpoint apart.
  const fs::path socket = mcp::endpoint::endpoint(rig.data);

  // Holding the clients here keeps their connections open; one that went out of scope would leave
  // and cause an event of its own.
  std::vector<std::unique_ptr<mcp_test::Client>> four;
  for (int i = 0; i < 4; ++i) {
    auto c = std::make_unique<mcp_test::Client>(socket);
    ASSERT_TRUE(c->connected());
    c->send(R"({"tavrin-hello":{"agent":"bot)" + std::to_string(i) +
            R"(","session":null,"folder":null}})"
            "\n");
    ASSERT_TRUE(c->line()) << i;  // welcome
    // Enabling made the first event, so client i brings the total to 2 + i, up to 5 after the
    // fourth. Waiting in each round also keeps the admissions from overlapping.
    ASSERT_TRUE(rig.wait_events(shell, "agent-status", size_t(2 + i))) << i;
    four.push_back(std::move(c));
  }
  auto last = rig.events_named(shell, "agent-status").back().payload;
  EXPECT_EQ(last["agents"].size(), 4u);
  EXPECT_EQ(last["connected"], true);

  mcp_test::Client fifth(socket);
  fifth.send(R"({"tavrin-hello":{"agent":"late","session":null,"folder":null}})"
             "\n");
  auto refused = fifth.line();
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->starts_with(R"({"tavrin-refused":)")) << *refused;
  // A refused client is told why and then cut off, so it does not hold a connection open.
  EXPECT_TRUE(fifth.closed());

  // The refusal announced nothing: the next event is the next change's, and
  // each change is told once (the one after is the next change's again).
  four.back()->close();
  ASSERT_TRUE(rig.wait_events(shell, "agent-status", 6));
  // The fixed index matters. One event for enabling and four for admissions fill 0 to 4, so index
  // 5 must already show three agents; an event for the refusal would sit there with four.
  EXPECT_EQ(rig.events_named(shell, "agent-status").at(5).payload["agents"].size(), 3u);
  four[2]->close();
  ASSERT_TRUE(rig.wait_events(shell, "agent-status", 7));
  EXPECT_EQ(rig.events_named(shell, "agent-status").at(6).payload["agents"].size(), 2u);
}

}  // namespace
}  // namespace agent_app_test
