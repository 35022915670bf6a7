/*
 * Drives Fleet::ask against the loopback relay and checks which question each answer is handed to,
 * and how an ask ends when no answer comes. The relay's delays pass in real seconds, while an
 * ask's time limit runs on the fake clock that the test advances. Asks that have to overlap run on
 * threads of their own, since ask blocks until it has a result.
 */
#include <atomic>
#include <future>

#include "fleet_client/fixture.hpp"
#include "lib/shell/runtime.hpp"

namespace fleet_test {
namespace {

using Ask = FleetTest;
using fleet_proto::wire::FromServer;
using fleet_proto::wire::ToServer;

const ToServer kGetFleet{ToServer::GetFleet{}};
// The relay refuses this one, so its answer can't be mistaken for the fleet that kGetFleet gets.
const ToServer kWrongPassword{ToServer::TakeCommand{"not the password", "000000"}};

std::string kind(const std::expected<FromServer, std::string>& a) {
  if (!a) return "error: " + a.error();
  return fleet_proto::wire::to_json(*a)["type"].get<std::string>();
}

TEST_F(Ask, FailsAtOnceOutsideAFleetAndWhileConnecting) {
  EXPECT_EQ(kind(fleet->ask(kGetFleet)), "error: this machine is in no fleet");
  auto keys = fleet_proto::crypto::BoxKeys::generate();
  {
    // With an identity set by hand the ask gets past the no-fleet check and fails on the state
    // instead.
    auto held = fleet->lock();
    held->identity = fleet::identity::Identity::create("j", "ws://127.0.0.1:1", "f", keys.public_b64(),
                                                       keys.public_b64(), "laptop", keys);
    held->state = "connecting";
  }
  EXPECT_EQ(kind(fleet->ask(kGetFleet)), "error: not connected to Kestrow");
}

TEST_F(Ask, AnswersGoToTheAsksInOrder) {
  start_relay();
  join_online();
  control({{"cmd", "delay"}, {"seconds", 0.2}});
  auto first = std::async(std::launch::async, [&] { return fleet->ask(kWrongPassword); });
  // A deadline on the clock is the sign that the first ask is waiting. Without this the two
  // threads could ask in either order.
  ASSERT_TRUE(eventually([&] { return clock->next_deadline().has_value(); }));
  auto second = std::async(std::launch::async, [&] { return fleet->ask(kGetFleet); });
  auto a = first.get();
  ASSERT_EQ(kind(a), "refused");
  EXPECT_EQ(fleet_proto::wire::to_json(*a)["reason"], "wrong password");
  EXPECT_EQ(kind(second.get()), "fleet");
}

TEST_F(Ask, ALateAnswerIsDroppedAndTheNextAskGetsItsOwn) {
  start_relay();
  join_online();
  control({{"cmd", "delay"}, {"seconds", 0.5}});
  auto first = std::async(std::launch::async, [&] { return fleet->ask(kWrongPassword); });
  ASSERT_TRUE(eventually([&] { return clock->next_deadline().has_value(); }));
  // Ends the ask's 30 seconds at once, while the relay still holds the answer back for half a real
  // second.
  clock->advance(30s);
  EXPECT_EQ(kind(first.get()), "error: Kestrow didn't answer");
  control({{"cmd", "delay"}, {"seconds", 0}});
  // The first answer is still on its way: it belongs to the timed-out ask.
  EXPECT_EQ(kind(fleet->ask(kGetFleet)), "fleet");
}

TEST_F(Ask, WaitingAsksFailWhenTheConnectionDrops) {
  start_relay();
  join_online();
  control({{"cmd", "delay"}, {"seconds", 600}});
  auto conn = my_conn();
  auto before = received(conn).size();
  std::vector<std::future<std::expected<FromServer, std::string>>> asks;
  for (int i = 0; i < 3; ++i) asks.push_back(std::async(std::launch::async, [&] { return fleet->ask(kGetFleet); }));
  // All three questions must have reached the relay before the drop, or a late one would fail as
  // not connected instead.
  ASSERT_TRUE(eventually([&] { return received(conn).size() >= before + 3; }));
  control({{"cmd", "drop"}});
  for (auto& a : asks) {
    ASSERT_EQ(a.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(kind(a.get()), "error: the connection to Kestrow dropped");
  }
}

TEST_F(Ask, MoreAsksThanTheRunTimeHasThreadsAllGetAnswered) {
  start_relay();
  join_online();
  control({{"cmd", "delay"}, {"seconds", 0.05}});
  constexpr int kAsks = 40;
  std::atomic<int> answered{0}, failed{0};
  // Failures are counted too, so the wait ends when all 40 tasks have finished, even if some went
  // wrong.
  for (int i = 0; i < kAsks; ++i)
    lib::spawn_task([&] { (kind(fleet->ask(kGetFleet)) == "fleet" ? answered : failed).fetch_add(1); });
  ASSERT_TRUE(eventually([&] { return answered + failed == kAsks; }, 30s)) << answered << " answered";
  EXPECT_EQ(answered.load(), kAsks);
}

}  // namespace
}  // namespace fleet_test
