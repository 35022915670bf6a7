#include <future>

#include "fleet_client/fixture.hpp"
#include "fleet_proto/crypto.hpp"

namespace fleet_test {
namespace {

using Loop = FleetTest;
using fleet::identity::Identity;

const std::string kKeyChanged = "this server's key isn't the one this machine joined: not connecting";
const std::string kRevoked = "this machine was revoked: join again to come back";

// A status that a connection task writes after an attempt, from event `from` on.
std::optional<json> wait_retry(FleetTest& t, size_t from, std::chrono::milliseconds limit = 10s) {
  return t.wait_status([](const json& s) { return !s["retry_in"].is_null() || s["state"] == "refused"; }, from, limit);
}

TEST_F(Loop, BacksOffByTheClockUpToFiveMinutes) {
  auto keys = fleet_proto::crypto::BoxKeys::generate();
  auto id = Identity::create("j", "ws://127.0.0.1:" + std::to_string(dead_port()), "f", keys.public_b64(),
                             keys.public_b64(), "laptop", keys);
  ASSERT_TRUE(id.save(tmp.path() / "fleet.json").has_value());
  open_fleet(tmp.path() / "fleet.json");
  fleet->start(ctx());

  std::vector<uint64_t> waits;
  size_t from = 0;
  for (int i = 0; i < 11; ++i) {
    auto s = wait_retry(*this, from);
    ASSERT_TRUE(s) << "attempt " << i;
    EXPECT_EQ((*s)["state"], "connecting");
    EXPECT_TRUE((*s)["note"].get<std::string>().starts_with("couldn't reach Kestrow: ")) << *s;
    waits.push_back((*s)["retry_in"]);
    from = statuses().size();
    clock->advance(std::chrono::seconds(waits.back()));
  }
  EXPECT_EQ(waits, (std::vector<uint64_t>{2, 4, 8, 16, 32, 64, 128, 256, 300, 300, 300}));
}

TEST_F(Loop, AnOnlineDropRetriesAfterTwoAndAChangedKeyIsNeverAnswered) {
  start_relay();
  join_online();
  // Fresh keys on the same port: the online connection drops, and every later
  // attempt meets a server that is not the one joined.
  auto before = opened().size();
  size_t from = statuses().size();
  control({{"cmd", "restart"}});
  auto dropped = wait_retry(*this, from);
  ASSERT_TRUE(dropped);
  EXPECT_EQ((*dropped)["note"], "the connection dropped");
  EXPECT_EQ((*dropped)["retry_in"], 2);
  for (auto& m : (*dropped)["machines"]) EXPECT_EQ(m["online"], false) << m;

  from = statuses().size();
  clock->advance(2s);
  auto changed = wait_retry(*this, from);
  ASSERT_TRUE(changed);
  EXPECT_EQ((*changed)["note"], kKeyChanged);
  EXPECT_EQ((*changed)["retry_in"], 4);
  EXPECT_EQ((*changed)["state"], "connecting");

  auto conns = opened();
  ASSERT_GT(conns.size(), before);
  for (size_t i = before; i < conns.size(); ++i) EXPECT_TRUE(received(conns[i]).empty()) << conns[i];
}

TEST_F(Loop, ARefusedHelloStopsTheRetrying) {
  start_relay();
  join_online();
  control({{"cmd", "refuse"}, {"name", "laptop"}, {"reason", "This machine was retired."}});
  size_t from = statuses().size();
  control({{"cmd", "drop"}});
  ASSERT_TRUE(wait_retry(*this, from));
  from = statuses().size();
  clock->advance(2s);
  auto refused = wait_retry(*this, from);
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["state"], "refused");
  EXPECT_EQ((*refused)["note"], "This machine was retired.");
  EXPECT_TRUE((*refused)["retry_in"].is_null());
  auto count = opened().size();
  clock->advance(3600s);
  // Once the task has ended, nothing more can open.
  EXPECT_TRUE(fleet->settle(5s));
  EXPECT_EQ(opened().size(), count);
}

TEST_F(Loop, RevokedWhileOnlineStopsTheTask) {
  start_relay();
  join_online();
  size_t from = statuses().size();
  control({{"cmd", "revoke"}, {"machine", "laptop"}});
  auto s = wait_state("refused", from);
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["note"], kRevoked);
  EXPECT_TRUE((*s)["retry_in"].is_null());
  auto count = opened().size();
  clock->advance(3600s);
  EXPECT_TRUE(fleet->settle(5s));
  EXPECT_EQ(opened().size(), count);
}

struct Close {
  std::string name;
  json close;
  std::string note;
};

void PrintTo(const Close& c, std::ostream* os) { *os << c.name; }

class HandshakeClose : public FleetTest, public ::testing::WithParamInterface<Close> {};

TEST_P(HandshakeClose, BecomesTheNote) {
  start_relay();
  join_online();
  control({{"cmd", "silent"}, {"on", true}});
  size_t from = statuses().size();
  auto count = opened().size();
  control({{"cmd", "drop"}});
  ASSERT_TRUE(wait_retry(*this, from));
  from = statuses().size();
  clock->advance(2s);
  ASSERT_TRUE(eventually([&] { return opened().size() > count; }));
  json cmd = GetParam().close;
  cmd["cmd"] = "close";
  cmd["conn"] = opened().back();
  control(cmd);
  auto s = wait_retry(*this, from);
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["note"], GetParam().note);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HandshakeClose,
    ::testing::Values(
        Close{"WithReason", {{"code", 4001}, {"reason", "maintenance"}}, "Kestrow closed the connection: maintenance"},
        Close{"WithoutReason", {{"code", 1000}, {"reason", ""}}, "Kestrow closed the connection"}),
    [](const auto& p) { return p.param.name; });

TEST_F(Loop, PingsHoldTheHandshakeReadUntilTheyStop) {
  start_relay();
  join_online();
  // The hello's answer never comes, but the server keeps pinging.
  control({{"cmd", "delay"}, {"seconds", 600}});
  control({{"cmd", "ping"}, {"every", 0.02}});
  size_t from = statuses().size();
  auto count = opened().size();
  control({{"cmd", "drop"}});
  ASSERT_TRUE(wait_retry(*this, from));
  from = statuses().size();
  clock->advance(2s);
  ASSERT_TRUE(eventually([&] { return opened().size() > count && !received(opened().back()).empty(); }));
  // The read's limit, begun again by a ping read since the clock last moved.
  auto restarted = [&] {
    auto d = clock->next_deadline();
    return d && *d == clock->now() + 30s;
  };
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(eventually([&] { return clock->next_deadline().has_value(); }));
    clock->advance(20s);
    ASSERT_TRUE(eventually(restarted)) << "round " << i;
  }
  EXPECT_FALSE(wait_retry(*this, from, 0ms)) << "the read ended although pings kept coming";
  control({{"cmd", "ping"}, {"every", 0}});
  // A ping already on its way may still be read after the clock moves: it begins
  // the limit again, and the clock moves on until the read ends.
  std::optional<json> s;
  for (int i = 0; i < 3 && !s; ++i) {
    clock->advance(31s);
    ASSERT_TRUE(eventually([&] { return (s = wait_retry(*this, from, 0ms)) || restarted(); }));
  }
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["note"], "Kestrow didn't answer");
}

TEST_F(Loop, JunkTextChangesNothing) {
  start_relay();
  join_online();
  size_t from = statuses().size();
  control({{"cmd", "junk"}, {"machine", "laptop"}, {"text", "{\"type\":\"nonsense\"}"}});
  control({{"cmd", "junk"}, {"machine", "laptop"}, {"text", "not json at all"}});
  // The connection still carries traffic; its answer comes after the junk, which
  // has therefore been read by then.
  auto a = fleet->ask(fleet_proto::wire::ToServer{fleet_proto::wire::ToServer::GetFleet{}});
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(statuses().size(), from);
  EXPECT_EQ(plain(fleet->status())["state"], "online");
}

TEST_F(Loop, NothingComesFromTheOldTaskAfterLeavingWhileOnline) {
  start_relay();
  join_online();
  auto conn = my_conn();
  ASSERT_FALSE(conn.empty()) << control({{"cmd", "members"}}).dump();
  auto left = fleet->leave(ctx());
  ASSERT_TRUE(left.has_value()) << left.error();
  size_t count = statuses().size();
  // A presence notice of another machine goes to whatever is still connected.
  control({{"cmd", "probe"}, {"name", "desk"}});
  EXPECT_TRUE(eventually([&] {
    for (auto& l : relay_log())
      if (l["log"] == "close" && l["conn"] == conn) return true;
    return false;
  }));
  // Once the old task has ended, nothing more can come from it.
  (void)fleet->settle(10s);
  EXPECT_EQ(statuses().size(), count);
  EXPECT_EQ(plain(fleet->status())["state"], "off");
}

}  // namespace
}  // namespace fleet_test
