/*
 * Checks how a Boss session is begun, renewed, dropped and lost, as the laptop's client sees it.
 * take_command leaves a certificate in the client's locked state and a later call relies on it:
 * with 601 seconds left the call goes straight out, with 600 it is renewed first, and from its
 * expiry on the call is refused. The tests reach these moments by setting the clock from the
 * certificate's expires, which counts seconds while the clock takes milliseconds. The relay's
 * record of the connection shows which requests were sent, and runner shows which calls were
 * carried out.
 */
#include "fleet_client/pair.hpp"

namespace fleet_test {
namespace {

using Session = Pair;
class PaddedPassword : public Pair {
 public:
  // GoogleTest runs the constructor before SetUp, so the padded password is in place before the
  // set-up can read it.
  PaddedPassword() { password = "  fleet password "; }
};

// The client's own refusal, given without asking the relay. A renewal that the relay refuses ends
// in a different text.
const std::string kNoSession = "take command first: remote work needs a Boss session";

// The requests of one kind the relay opened from the laptop.
std::vector<json> requests(FleetTest& t, const std::string& conn, const std::string& type) {
  std::vector<json> out;
  for (auto& l : t.received(conn)) {
    // The test for "text" must come first: entries without it have nothing to parse. Of the rest,
    // only "to_server" messages hold a request that can be opened.
    if (!l.contains("text") || json::parse(l["text"].get<std::string>())["type"] != "to_server") continue;
    auto opened = t.opened_request(l);
    if (opened["type"] == type) out.push_back(opened);
  }
  return out;
}

// Gives 0 for no session, so tests can compare plain numbers instead of handling null.
int64_t boss_until(fleet::client::Fleet& f) {
  auto s = plain(f.status());
  return s["boss_until"].is_null() ? 0 : s["boss_until"].get<int64_t>();
}

TEST_F(PaddedPassword, TheCodeIsTrimmedThePasswordGoesAsTyped) {
  auto r = fleet->take_command(ctx(), password, " \t123456  ");
  ASSERT_TRUE(r.has_value()) << r.error();
  auto sent = requests(*this, my_conn(), "take_command");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["password"], "  fleet password ");
  EXPECT_EQ(sent[0]["code"], "123456");
  auto answer = plain(*r);
  EXPECT_FALSE(answer["boss_until"].is_null());
  EXPECT_EQ(answer, statuses().back()) << "the answer is the status the event carried";
}

TEST_F(Session, TakingCommandFailsWithTheReasonOrTheConnectionsText) {
  // This refusal comes from the relay's answer, so it has to be tested before the connection is
  // dropped.
  auto refused = fleet->take_command(ctx(), password, "000000");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "wrong code");
  EXPECT_EQ(boss_until(*fleet), 0);

  drop_laptop();
  auto offline = fleet->take_command(ctx(), password, code);
  ASSERT_FALSE(offline.has_value());
  EXPECT_EQ(offline.error(), "not connected to Kestrow");

  fleet::client::Fleet outside;
  auto none = outside.take_command(ctx(), password, code);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "this machine is in no fleet");
}

TEST_F(Session, TakingCommandAgainReplacesTheCertificate) {
  take_command();
  // Copied out, because the lock ends with this statement and the next take_command replaces the
  // stored certificate.
  auto first = *fleet->lock()->boss_cert;
  take_command();
  auto second = *fleet->lock()->boss_cert;
  EXPECT_NE(first.session, second.session);
  // The members take the new one.
  auto r = call("repo_status");
  ASSERT_TRUE(r.has_value()) << r.error();
}

TEST_F(Session, DroppingWhileOfflineSucceedsAndTheSessionEndsAtItsExpiry) {
  take_command();
  int64_t expires = fleet->lock()->boss_cert->expires;
  // With an expiry of second 1000, the clock at 999,000 ms still shows the session and at
  // 1,000,000 ms shows none.
  clock->set_unix_ms((expires - 1) * 1000);
  EXPECT_EQ(boss_until(*fleet), expires);
  clock->set_unix_ms(expires * 1000);
  EXPECT_EQ(boss_until(*fleet), 0) << "good up to, not at, its second";
  auto r = call("repo_status");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), kNoSession);

  // The clock stands at the old expiry, and dropping needs a live session to drop, so time goes
  // back before command is taken again.
  clock->set_unix_ms(real_unix_ms());
  take_command();
  drop_laptop();
  // Without a connection the drop still clears the certificate and announces exactly one new
  // status.
  auto before = statuses().size();
  auto dropped = plain(fleet->drop_command(ctx()));
  EXPECT_TRUE(dropped["boss_until"].is_null());
  EXPECT_FALSE(fleet->lock()->boss_cert.has_value());
  EXPECT_EQ(statuses().size(), before + 1);
}

TEST_F(Session, RenewsWithSixHundredSecondsLeftNotSixHundredAndOne) {
  take_command();
  int64_t expires = fleet->lock()->boss_cert->expires;
  auto conn = my_conn();
  // 601 seconds left is the last moment without a renewal; one second later the same call sends
  // one.
  clock->set_unix_ms((expires - 601) * 1000);
  ASSERT_TRUE(call("repo_status").has_value());
  EXPECT_EQ(requests(*this, conn, "renew").size(), 0u);

  clock->set_unix_ms((expires - 600) * 1000);
  auto r = call("repo_status");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(requests(*this, conn, "renew").size(), 1u);
  EXPECT_GT(fleet->lock()->boss_cert->expires, expires - 600) << "the renewed certificate is kept";
  // Both calls were carried out: the one that renewed first still went on to the desk.
  EXPECT_EQ(runner->seen().size(), 2u);
}

TEST_F(Session, AnExpiredCertificateAsksNothingAndIsNeverRenewed) {
  take_command();
  int64_t expires = fleet->lock()->boss_cert->expires;
  // In whole seconds, 999 ms past the expiry is still the expiry second, and that already counts
  // as expired.
  clock->set_unix_ms(expires * 1000 + 999);
  auto conn = my_conn();
  auto before = received(conn).size();
  auto r = call("repo_status");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), kNoSession);
  // An unchanged count means that neither a renewal nor the call itself reached the relay.
  EXPECT_EQ(received(conn).size(), before);
  EXPECT_TRUE(fleet->lock()->boss_cert.has_value()) << "the stored certificate stays";
  EXPECT_TRUE(runner->seen().empty());
}

TEST_F(Session, ARefusedRenewalEndsTheSession) {
  take_command();
  int64_t expires = fleet->lock()->boss_cert->expires;
  // A new connection holds no session at the relay, so it refuses to renew.
  drop_laptop();
  // Noted before the retry is run, so an "online" event that comes at once isn't missed.
  auto from = statuses().size();
  ASSERT_TRUE(clock->run_next());
  ASSERT_TRUE(wait_state("online", from));
  ASSERT_TRUE(lists(*fleet, "desk"));
  // 300 seconds left is inside the renewal window, so the call has to ask the relay first.
  clock->set_unix_ms((expires - 300) * 1000);
  auto before = statuses().size();
  auto r = call("repo_status");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "the Boss session has ended: take command again");
  // A refusal clears the certificate, unlike an expiry or a renewal that times out, which both
  // leave it stored.
  EXPECT_FALSE(fleet->lock()->boss_cert.has_value());
  ASSERT_GT(statuses().size(), before);
  EXPECT_TRUE(statuses().back()["boss_until"].is_null());
  EXPECT_TRUE(runner->seen().empty());
}

TEST_F(Session, ARenewalThatTimesOutKeepsTheCertificateForTheNextCall) {
  take_command();
  auto cert = *fleet->lock()->boss_cert;
  clock->set_unix_ms((cert.expires - 60) * 1000);
  // The relay's delay passes in real time, while the client's time limit runs on the test clock.
  // Advancing that clock by 30 seconds therefore ends the wait before the answer comes.
  control({{"cmd", "delay"}, {"seconds", 0.3}});
  auto pending = call_async("repo_status");
  // The request must have set its deadline before the clock moves; an advance made earlier would
  // not count towards it.
  ASSERT_TRUE(eventually([&] { return clock->next_deadline().has_value(); }));
  clock->advance(30s);
  auto r = pending.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Kestrow didn't answer");
  EXPECT_EQ(*fleet->lock()->boss_cert, cert);
  control({{"cmd", "delay"}, {"seconds", 0}});
  // The late answer belongs to the request that gave up; this one gets its own.
  auto next = call("repo_status");
  ASSERT_TRUE(next.has_value()) << next.error();
  // One renewal is the request that timed out, the other belongs to the second call. The runner
  // saw one call only, because the first stopped at its failed renewal.
  EXPECT_EQ(requests(*this, my_conn(), "renew").size(), 2u);
  EXPECT_EQ(runner->seen().size(), 1u);
}

}  // namespace
}  // namespace fleet_test
