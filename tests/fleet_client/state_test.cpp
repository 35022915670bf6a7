/*
 * Checks the status a client gives of itself and its fleet, from having no fleet through joining
 * to leaving. Changes reach the tests as events recorded by the shell, so a test notes how many
 * there are, acts, and then waits for a matching event after that point. Leaving returns a status
 * as well, which is the same as the newest event. The tests also look at fleet.json, since that
 * file decides whether a client opened later is still in the fleet.
 */
#include <cerrno>
#include <cstring>
#include <future>

#include "fleet_client/fixture.hpp"

namespace fleet_test {
namespace {

using Status = FleetTest;
using Presence = FleetTest;
using Leave = FleetTest;

// Keeps the order of the list, because the tests check each machine's position as well as its
// presence.
std::vector<std::string> names(const json& status) {
  std::vector<std::string> out;
  for (auto& m : status["machines"]) out.push_back(m["name"]);
  return out;
}

TEST_F(Status, WithoutAFleetAllNineKeys) {
  // Comparing the dumped text fixes the order of the keys too, and shows that values not known are
  // written as null instead of being left out.
  EXPECT_EQ(fleet->status().dump(),
            R"({"joined":false,"machine":null,"join_string":null,"state":"off","note":null,"retry_in":null,)"
            R"("machines":[],"boss_until":null,"revision":0})");
  // Starting without a fleet leaves nothing running and announces nothing.
  fleet->start(ctx());
  EXPECT_TRUE(fleet->settle(1s));
  EXPECT_TRUE(shell.events().empty());
}

TEST_F(Status, AStoredIdentityStartsConnectingAtRevisionZero) {
  // One public key fills both key arguments, which is enough for an identity that is only saved
  // and read back here.
  auto keys = fleet_proto::crypto::BoxKeys::generate();
  auto id = fleet::identity::Identity::create("tvr+ws://127.0.0.1:1#x", "ws://127.0.0.1:1", "f", keys.public_b64(),
                                              keys.public_b64(), "laptop", keys);
  ASSERT_TRUE(id.save(tmp.path() / "fleet.json").has_value());
  open_fleet(tmp.path() / "fleet.json");
  auto s = plain(fleet->status());
  EXPECT_EQ(s["joined"], true);
  EXPECT_EQ(s["machine"], "laptop");
  EXPECT_EQ(s["state"], "connecting");
  EXPECT_EQ(s["revision"], 0);
}

TEST_F(Status, TheRevisionOnlyRisesAcrossLeaving) {
  start_relay();
  join_online();
  auto left = fleet->leave(ctx());
  ASSERT_TRUE(left.has_value());
  auto all = statuses();
  ASSERT_FALSE(all.empty());
  // The first event has revision 1 and each later one exactly one more, so a gap or a repeat fails
  // here.
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i]["revision"], i + 1) << all[i];
  // The answer of leaving is its event, the newest of all.
  EXPECT_EQ(plain(*left), all.back());
  // Reading the status doesn't raise the revision: it still equals the number of events.
  EXPECT_EQ(plain(fleet->status())["revision"], all.size());
}

TEST_F(Presence, NewMachinesAppendKnownOnesReplaceRevokedOnesGo) {
  start_relay();
  join_online();
  // Counts all shell events, so the notices caused by joining are left out of the check below.
  size_t from = shell.events().size();
  control({{"cmd", "probe"}, {"name", "desk"}});
  control({{"cmd", "probe"}, {"name", "attic"}});
  auto both = wait_status([](const json& s) { return s["machines"].size() == 3; });
  ASSERT_TRUE(both);
  EXPECT_EQ(names(*both), (std::vector<std::string>{"laptop", "desk", "attic"}));
  // Each notice: "fleet-status", then "fleet-statuses".
  auto events = shell.events();
  int notices = 0;
  for (size_t i = from; i < events.size(); ++i)
    if (events[i].name == "fleet-status") {
      // Guards the access to the following event, as the last one has no successor.
      ASSERT_LT(i + 1, events.size());
      EXPECT_EQ(events[i + 1].name, "fleet-statuses");
      ++notices;
    }
  EXPECT_EQ(notices, 2);

  // From here on the position counts status events only, not all shell events as above, because
  // that is what the wait functions search.
  from = statuses().size();
  control({{"cmd", "probe_close"}, {"probe", "desk"}});
  // A closed connection keeps desk at its place and only marks it offline; revoking takes it out
  // of the list. The size is tested before index 1 is read, so a shorter list is never indexed.
  auto offline =
      wait_status([](const json& s) { return s["machines"].size() == 3 && s["machines"][1]["online"] == false; }, from);
  ASSERT_TRUE(offline);
  EXPECT_EQ(names(*offline), (std::vector<std::string>{"laptop", "desk", "attic"}));

  from = statuses().size();
  control({{"cmd", "revoke"}, {"machine", "desk"}});
  auto revoked = wait_status([](const json& s) { return s["machines"].size() == 2; }, from);
  ASSERT_TRUE(revoked);
  EXPECT_EQ(names(*revoked), (std::vector<std::string>{"laptop", "attic"}));
  EXPECT_EQ(plain(fleet->status())["state"], "online");
}

// Leaving without a fleet is no error, and it still announces one status, which takes the revision
// from 0 to 1.
TEST_F(Leave, InNoFleetSucceedsOneRevisionHigher) {
  auto r = fleet->leave(ctx());
  ASSERT_TRUE(r.has_value());
  auto s = plain(*r);
  EXPECT_EQ(s["state"], "off");
  EXPECT_EQ(s["joined"], false);
  EXPECT_EQ(s["revision"], 1);
  ASSERT_EQ(statuses().size(), 1u);
}

TEST_F(Leave, WhileOnlineForgetsTheFleetAndFailsTheWaitingAsk) {
  start_relay();
  join_online();
  // With the answer held back for 600 seconds, the ask can only end because the client leaves.
  control({{"cmd", "delay"}, {"seconds", 600}});
  auto conn = my_conn();
  auto before = received(conn).size();
  auto waiting = std::async(std::launch::async, [&] { return fleet->ask({fleet_proto::wire::ToServer::GetFleet{}}); });
  // Leaving must find the ask already sent. Without this wait, leave could run first and the ask
  // would fail for another reason.
  ASSERT_TRUE(eventually([&] { return received(conn).size() > before; }));
  auto r = fleet->leave(ctx());
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  auto a = waiting.get();
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error(), "the connection to Kestrow dropped");
  auto s = plain(*r);
  EXPECT_EQ(s["state"], "off");
  EXPECT_EQ(s["joined"], false);
  EXPECT_TRUE(s["machine"].is_null());
  EXPECT_TRUE(s["join_string"].is_null());
  EXPECT_EQ(s["machines"], json::array());
  EXPECT_TRUE(s["boss_until"].is_null());
  EXPECT_FALSE(fs::exists(tmp.path() / "fleet.json"));
}

// The record is cleared before the file is deleted: when the delete fails the
// page must still hear that the machine is off, and a restart finds it back.
TEST_F(Leave, AnUndeletableFileStillAnnouncesTheChange) {
  start_relay();
  ReadOnlyFolder ro(tmp.path() / "data");
  if (!ro.usable()) GTEST_SKIP() << "running as root where a tmpfs cannot be mounted: no folder is read-only here";
  open_fleet(ro.path() / "fleet.json");
  join_online();
  // Sealed only now, because joining has to write fleet.json into this folder first.
  ro.seal();
  size_t from = statuses().size();
  auto r = fleet->leave(ctx());
  ASSERT_FALSE(r.has_value());
  // The reason depends on how the folder was made read-only: a read-only mount gives EROFS,
  // missing write permission gives EACCES.
  EXPECT_TRUE(r.error().starts_with(std::strerror(EROFS)) || r.error().starts_with(std::strerror(EACCES))) << r.error();
  auto off = wait_state("off", from);
  ASSERT_TRUE(off) << "no event after the failed delete";
  EXPECT_EQ((*off)["joined"], false);
  EXPECT_EQ(plain(fleet->status())["state"], "off");

  // Opening the same path again plays the restart: the file is still there, so the client is a
  // member again.
  open_fleet(ro.path() / "fleet.json");
  auto back = plain(fleet->status());
  EXPECT_EQ(back["joined"], true);
  EXPECT_EQ(back["machine"], "laptop");
}

}  // namespace
}  // namespace fleet_test
