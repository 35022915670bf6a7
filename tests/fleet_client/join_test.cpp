/*
 * Runs joins against a relay on the loopback address and checks both ends: what the relay
 * received, and what the client returned, stored and reported. One test follows a join that
 * succeeds; a table holds those that fail. Each row's hooks run in a fixed order: `before`,
 * `join_string`, then the join on its own thread with `during` beside it, and `expected` once it
 * has ended. Read limits follow the tests' clock, so a row that needs a timeout first waits until
 * the client is inside the right read and only then moves the clock.
 */
#include <sys/stat.h>

#include <cctype>
#include <future>

#include "fleet_client/fixture.hpp"
#include "fleet_proto/join.hpp"

namespace fleet_test {
namespace {

using Join = FleetTest;

// Changes only what follows "#sha256:", which is 8 characters long: "x#sha256:ab1" becomes
// "x#sha256:AB1". The cast to unsigned char is needed because toupper is undefined for other
// negative values than EOF.
std::string upper_hex(std::string s) {
  auto hash = s.find("#sha256:");
  for (size_t i = hash + 8; i < s.size(); ++i) s[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
  return s;
}

TEST_F(Join, StoresTheWelcomedIdentityAndAnswersTheStatusItSent) {
  // The spaces at both ends would show if the password were trimmed like the name and the code.
  password = "  two spaces around  ";
  start_relay();
  // Port 9 and a fingerprint of 64 b's differ from the relay's own, so the checks below can tell
  // the welcomed string from the typed one.
  const std::string welcomed = "tvr+ws://127.0.0.1:9#" + std::string("sha256:") + std::string(64, 'b');
  control({{"cmd", "welcome_join_string"}, {"value", welcomed}});
  const std::string typed = relay->info()["join_string"];
  const int port = relay->info()["port"];

  // Tabs, spaces, a newline and a no-break space surround the inputs, and the fingerprint is in
  // upper case; the join must accept them all.
  auto r = fleet->join(ctx(), " \t" + upper_hex(typed) + "  ", "\u00a0 laptop\t", password, "\t123456 \n");
  ASSERT_TRUE(r.has_value()) << r.error();

  // What reached the relay: one connection, one sealed request with the
  // name and code trimmed and the password exactly as typed.
  auto conns = opened();
  // A minimum, since the client may connect again after joining; the join's own connection is the
  // first.
  ASSERT_GE(conns.size(), 1u);
  auto in = received(conns[0]);
  ASSERT_EQ(in.size(), 1u);
  const json req = opened_request(in[0]);
  EXPECT_EQ(req["type"], "join");
  EXPECT_EQ(req["name"], "laptop");
  EXPECT_EQ(req["password"], "  two spaces around  ");
  EXPECT_EQ(req["code"], "123456");
  EXPECT_EQ(req["version"], "0.2.0");

  const auto file = tmp.path() / "fleet.json";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask 07777 drops the file type bits and keeps the permissions; 0600 lets the owner alone
  // read and write.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  auto text = support::read_file(file);
  // An ordered_json keeps the keys in file order, where plain json would sort them and hide a
  // change of order.
  auto stored = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (auto& [k, v] : stored.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"join_string", "url", "fingerprint", "server_box", "server_sign", "machine",
                                            "box_secret"}));
  EXPECT_EQ(stored["join_string"], welcomed);
  // The address is the one that was dialled, not port 9 from the welcomed string.
  EXPECT_EQ(stored["url"], "ws://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(stored["fingerprint"], relay->info()["fingerprint"]);
  EXPECT_EQ(stored["server_box"], relay->info()["server_box"]);
  EXPECT_EQ(stored["server_sign"], relay->info()["server_sign"]);
  EXPECT_EQ(stored["machine"], "laptop");
  EXPECT_EQ(text.find(password), std::string::npos);

  json answer = plain(*r);
  EXPECT_EQ(answer["joined"], true);
  EXPECT_EQ(answer["machine"], "laptop");
  EXPECT_EQ(answer["join_string"], welcomed);
  // The returned answer must equal, field for field, one of the statuses the client sent.
  auto sent = statuses();
  EXPECT_NE(std::find(sent.begin(), sent.end(), answer), sent.end()) << answer.dump();
}

// One row of the table. The defaults suit a join that connects once and fails before it sends
// anything.
struct Failure {
  std::string name;
  // Steers the relay (or the client) before the join; may run beside it.
  std::function<void(FleetTest&)> before;
  // The join string to use; empty: the relay's.
  std::function<std::string(FleetTest&)> join_string;
  // Drives the join once started (the clock, the relay); null: nothing.
  std::function<void(FleetTest&)> during;
  // Called after the join has ended, so it can build the text from the fixture's final state.
  std::function<std::string(FleetTest&)> expected;
  // True compares only the start of the error, for texts whose end varies, such as a port or a
  // system message.
  bool prefix = false;
  // Connections the relay saw in the whole test; 0 means that none reached it.
  int openings = 1;
  int frames = 0;  // text frames from the machine
  bool readonly = false;
};

// The case by its name where the test is listed.
void PrintTo(const Failure& c, std::ostream* os) { *os << c.name; }

class JoinFails : public FleetTest, public ::testing::WithParamInterface<Failure> {};

std::string open_conn(FleetTest& t);

TEST_P(JoinFails, EndsWithItsTextAndLeavesNoIdentity) {
  const Failure& f = GetParam();
  start_relay();
  // Declared out here so that the folder object outlives the join.
  std::optional<ReadOnlyFolder> ro;
  if (f.readonly) {
    ro.emplace(tmp.path() / "ro");
    ro->seal();
    open_fleet(ro->path() / "fleet.json");
  }
  if (f.before) f.before(*this);
  // Built before the thread starts, which reads js by reference. The future is declared later, so
  // on an early return its destructor waits for the thread while js still exists.
  std::string js = f.join_string ? f.join_string(*this) : relay->info()["join_string"].get<std::string>();
  auto running = std::async(std::launch::async, [&] { return fleet->join(ctx(), js, "laptop", password, code); });
  if (f.during) f.during(*this);
  // These 10 s are real time, not the tests' clock.
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready) << "the join did not end";
  auto r = running.get();
  ASSERT_FALSE(r.has_value());
  std::string want = f.expected(*this);
  if (f.prefix) {
    EXPECT_TRUE(r.error().starts_with(want)) << r.error() << " / " << want;
  } else {
    EXPECT_EQ(r.error(), want);
  }

  auto conns = opened();
  EXPECT_EQ(static_cast<int>(conns.size()), f.openings);
  int frames = 0;
  for (auto& c : conns)
    for (auto& l : received(c)) frames += l.contains("text") ? 1 : 0;
  EXPECT_EQ(frames, f.frames);
  // That row puts an identity in memory itself, so its status stays joined.
  if (f.name != "AlreadyInAFleet") {
    EXPECT_FALSE(fs::exists(fleet->path()));
    EXPECT_EQ(plain(fleet->status())["joined"], false);
  }
}

// Returns the newest connection's id, or an empty string if none opens before `eventually` gives
// up.
std::string open_conn(FleetTest& t) {
  std::string conn;
  eventually([&] {
    auto o = t.opened();
    if (o.empty()) return false;
    conn = o.back();
    return true;
  });
  return conn;
}

// Waits until the client waits on the clock in its first read. The relay logs
// the opening a moment before the client has read the upgrade's answer, and the
// opening's limit must not be the one the clock moves past: opening a plain
// connection waits three times (for the name, the connection and the upgrade).
void until_first_read(FleetTest& t) {
  // The fourth wait is the first read's, and a deadline shows that a wait is still pending, so
  // moving the clock can end it.
  EXPECT_TRUE(eventually([&] { return t.clock->waits() > 3 && t.clock->next_deadline().has_value(); }));
}

// Waits until the client has handled a ping since now: each ping it reads
// begins a new wait, and the second one begins after the first was handled.
void until_pinged(FleetTest& t) {
  const int from = t.clock->waits();
  EXPECT_TRUE(eventually([&] { return t.clock->waits() >= from + 2; }));
}

// Fields are given by position, in the order of Failure; an empty {} leaves a hook unset, and
// trailing fields left out keep their defaults.
INSTANTIATE_TEST_SUITE_P(
    Table, JoinFails,
    ::testing::Values(
        Failure{"AlreadyInAFleet",
                [](FleetTest& x) {
                  // The lock is let go when this lambda returns, before the join starts.
                  auto held = x.fleet->lock();
                  held->identity = fleet::identity::Identity{"j", "ws://127.0.0.1:1", "f", "b", "s", "m", "x"};
                },
                {},
                {},
                [](FleetTest&) { return std::string("this machine is in a fleet already: leave it first"); },
                false,
                0},
        Failure{"BadJoinString",
                {},
                [](FleetTest&) { return std::string("kestrow://nowhere"); },
                {},
                [](FleetTest&) { return fleet_proto::join::JoinString::parse("kestrow://nowhere").error(); },
                false,
                0},
        Failure{"NothingListens",
                {},
                [](FleetTest& x) {
                  // The fingerprint is the relay's real one, so the port without a listener is all
                  // that's wrong.
                  return "tvr+ws://127.0.0.1:" + std::to_string(dead_port()) + "#" +
                         x.relay->info()["fingerprint"].get<std::string>();
                },
                {},
                [](FleetTest&) { return std::string("couldn't reach ws://127.0.0.1:"); },
                true,
                0},
        Failure{"SilentServer",
                [](FleetTest& x) {
                  // Set before the join, so the connection opens but no challenge follows.
                  x.control({{"cmd", "silent"}, {"on", true}});
                },
                {},
                [](FleetTest& x) {
                  open_conn(x);
                  // Moving the clock earlier could end one of the opening's waits instead; the 30
                  // s below are exactly the read's limit.
                  until_first_read(x);
                  x.clock->advance(30s);
                },
                [](FleetTest&) { return std::string("Kestrow didn't answer"); }},
        Failure{"FirstFrameNoChallenge",
                [](FleetTest& x) {
                  x.control({{"cmd", "silent"}, {"on", true}});
                },
                {},
                [](FleetTest& x) {
                  auto c = open_conn(x);
                  // The connection opened in silence and so has had no challenge, which makes the
                  // forged frame the first one the client reads.
                  x.control({{"cmd", "silent"}, {"on", false}});
                  x.control({{"cmd", "forge"},
                             {"conn", c},
                             {"frame", {{"type", "undelivered"}, {"id", "1"}, {"reason", "x"}}}});
                },
                [](FleetTest&) { return std::string("not a Kestrow: no challenge"); }},
        Failure{"FingerprintDiffers",
                {},
                [](FleetTest& x) {
                  // Right address, wrong key: the row's default of 0 frames checks that nothing
                  // was sent, as the error says.
                  return "tvr+ws://127.0.0.1:" + std::to_string(x.relay->info()["port"].get<int>()) +
                         "#sha256:" + std::string(64, 'a');
                },
                {},
                [](FleetTest&) {
                  return std::string(
                      "this is not the Kestrow your join string names: its key doesn't match. Nothing was sent.");
                }},
        Failure{"Refused",
                [](FleetTest& x) {
                  // Matches the name the test joins with; the reason must come back word for word.
                  x.control({{"cmd", "refuse"}, {"name", "laptop"}, {"reason", "Laptops stay home, said Ada."}});
                },
                {},
                {},
                [](FleetTest&) { return std::string("Laptops stay home, said Ada."); },
                false,
                1,
                1},
        Failure{"ErrorAnswer",
                [](FleetTest& x) {
                  // Holds back the relay's own answer, so the error told below arrives first.
                  x.control({{"cmd", "delay"}, {"seconds", 30}});
                },
                {},
                [](FleetTest& x) {
                  auto c = open_conn(x);
                  // With the request received, the error falls where the join's answer is due, and
                  // the frame count is 1.
                  eventually([&] { return !x.received(c).empty(); });
                  x.control({{"cmd", "tell"},
                             {"conn", c},
                             {"message", {{"type", "error"}, {"message", "the fleet is full"}}}});
                },
                [](FleetTest&) { return std::string("unexpected answer: Error { message: \"the fleet is full\" }"); },
                false,
                1,
                1},
        Failure{"SaveIntoReadOnlyFolder",
                {},
                {},
                {},
                [](FleetTest& x) { return (x.fleet->path().parent_path() / "fleet.json.tmp").string() + ": "; },
                true,
                1,
                1,
                true},
        // Pings every 20 s must not hold the join: its read ends 30 s after it began.
        Failure{"PingingServer",
                [](FleetTest& x) {
                  x.control({{"cmd", "delay"}, {"seconds", 600}});
                  x.control({{"cmd", "ping"}, {"every", 0.02}});
                },
                {},
                [](FleetTest& x) {
                  auto c = open_conn(x);
                  eventually([&] { return !x.received(c).empty(); });
                  // The request is out: the wait on the clock now is the second read's.
                  EXPECT_TRUE(eventually([&] { return x.clock->next_deadline().has_value(); }));
                  // Counted from the second read's start: the clock goes to 20 s, a ping is
                  // handled, and 11 s more make 31 s, past the limit of 30 s. Had the ping begun
                  // the limit again, it would end at 50 s and the join would still be waiting.
                  x.clock->advance(20s);
                  until_pinged(x);
                  x.clock->advance(11s);
                },
                [](FleetTest&) { return std::string("Kestrow didn't answer"); },
                false,
                1,
                1}),
    [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace fleet_test
