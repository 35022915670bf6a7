/*
 * Builds a joined pair for tests that send commands from one client to the other. A call goes from
 * the laptop through the relay to desk, whose runner hands it to the Recorder; the Recorder's
 * result travels back as the call's answer. The Recorder is shared by the test and the threads
 * that run commands, so its mutex guards the calls and the held names. Other helpers read the
 * relay's log and member list to show what crossed the wire.
 */
#pragma once
// Two real fleet clients on the loopback relay: "laptop", which takes command,
// and "desk", a member whose calls go to a recording runner. Both have their
// own data folder and shell; the clock is the tests' for both.
#include <condition_variable>
#include <future>
#include <set>

#include "fleet_client/fixture.hpp"
#include "jobs/events.hpp"

namespace fleet_test {

using fleet::client::CallResult;

// Stands in for the remote command runner: records every call it gets, holds
// the commands it is told to hold, and answers by its script.
struct Recorder {
  struct Call {
    std::string caller, command;
    json args;
  };
  // Unset, each command is answered with "ran " and its name.
  std::function<CallResult(const std::string& command, const ::json::Json& args)> script;

  // Counts the call before taking the lock, so that TearDown also sees calls that are still
  // waiting. Done lowers the count on every way out, an exception included.
  CallResult operator()(const std::string& caller, const std::string& command, const ::json::Json& args) {
    ++active;
    struct Done {
      std::atomic<int>& n;
      ~Done() { --n; }
    } done{active};
    std::unique_lock l(m);
    calls.push_back({caller, command, plain(args)});
    // Announced before the hold, so `got` can see a call that is still held.
    cv.notify_all();
    // The wait gives up the mutex, and after 20 s of real time a held command is answered anyway.
    cv.wait_for(l, 20s, [&] { return !held.contains(command); });
    // The script is copied and run without the lock: it may then call `seen` or `release` without
    // deadlock, and other calls can go on meanwhile.
    auto s = script;
    l.unlock();
    return s ? s(command, args) : CallResult(::json::Json("ran " + command));
  }
  // Names are kept in a set, so one release undoes repeated holds. Hold a command before calling
  // it, or it may be answered first.
  void hold(const std::string& command) {
    std::lock_guard l(m);
    held.insert(command);
  }
  void release(const std::string& command) {
    std::lock_guard l(m);
    // Callers of `got` and held calls share one condition variable, so all are woken to check
    // their own condition.
    held.erase(command);
    cv.notify_all();
  }
  void release_all() {
    std::lock_guard l(m);
    held.clear();
    cv.notify_all();
  }
  // Returns a copy, which stays valid while new calls are added.
  std::vector<Call> seen() {
    std::lock_guard l(m);
    return calls;
  }
  // Counts all calls since the start, not just new ones; false means that fewer than n came in
  // time.
  bool got(size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock l(m);
    return cv.wait_for(l, limit, [&] { return calls.size() >= n; });
  }

  std::mutex m;
  std::condition_variable cv;
  std::vector<Call> calls;
  std::set<std::string> held;
  // Atomic because it changes outside the mutex.
  std::atomic<int> active{0};
};

inline int64_t real_unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class Pair : public FleetTest {
 public:
  lib::RecordingShell desk_shell;
  std::unique_ptr<fleet::client::Fleet> desk;
  // Shared with the function given to desk, which keeps its own reference.
  std::shared_ptr<Recorder> runner = std::make_shared<Recorder>();

  void SetUp() override {
    FleetTest::SetUp();
    // The relay stamps its certificates by the real calendar.
    clock->set_unix_ms(real_unix_ms());
    start_relay();
    fs::create_directories(tmp.path() / "desk");
    desk = std::make_unique<fleet::client::Fleet>(fleet::client::Fleet::create(tmp.path() / "desk" / "fleet.json"));
    // Set before the join, so that no command can reach desk without a runner.
    desk->set_runner([r = runner](const commands::Context&, const std::string& caller, const std::string& command,
                                  const ::json::Json& args) { return (*r)(caller, command, args); });
    auto joined = desk->join(desk_ctx(), relay->info()["join_string"].get<std::string>(), "desk", password, code);
    ASSERT_TRUE(joined.has_value()) << joined.error();
    ASSERT_TRUE(eventually([&] { return desk->lock()->state == "online"; }));
    join_online("laptop");
    // The laptop being online doesn't mean that desk has heard of it yet.
    ASSERT_TRUE(lists(*desk, "laptop"));
  }
  void TearDown() override {
    // Held calls must be let go first, or the wait below could last until their own limit.
    runner->release_all();
    EXPECT_TRUE(eventually([&] { return runner->active.load() == 0; }));
    // Null if SetUp stopped before creating desk.
    if (desk) {
      ++desk->lock()->generation;
      EXPECT_TRUE(desk->settle(10s));
    }
    FleetTest::TearDown();
  }

  commands::Context desk_ctx() { return commands::Context{nullptr, &desk_shell, desk.get()}; }

  // Takes the lock anew for each look, so the client can update its list in between.
  static bool lists(fleet::client::Fleet& f, const std::string& name) {
    return eventually([&] {
      auto held = f.lock();
      return std::any_of(held->machines.begin(), held->machines.end(),
                         [&](const auto& m) { return m.name == name && m.online; });
    });
  }

  // The relay cuts the laptop's connection; the laptop waits to retry.
  void drop_laptop() {
    // Taken before the drop, so an earlier "connecting" status can't match.
    auto from = statuses().size();
    control({{"cmd", "drop"}, {"machine", "laptop"}});
    ASSERT_TRUE(wait_state("connecting", from));
  }
  void take_command() {
    auto r = fleet->take_command(ctx(), password, code);
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  std::future<CallResult> call_async(const std::string& command, json args = json::object(),
                                     const std::string& to = "desk") {
    // Captures copies, since the caller's arguments may be gone before the thread runs. The
    // arguments pass through text to change from one JSON type to the other.
    return std::async(std::launch::async, [this, command, args, to] {
      return fleet->call(ctx(), to, command, ::json::Json::parse(args.dump()));
    });
  }
  // Blocks until the answer; to hold a command and release it from the test, use `call_async`.
  CallResult call(const std::string& command, json args = json::object(), const std::string& to = "desk") {
    return call_async(command, std::move(args), to).get();
  }

  std::string conn_of(const std::string& machine) {
    auto members = control({{"cmd", "members"}});
    for (auto& c : members["connections"])
      if (c["machine"] == machine) return c["conn"];
    return "";
  }
  std::string box_of(const std::string& machine) {
    auto members = control({{"cmd", "members"}});
    for (auto& m : members["machines"])
      if (m["name"] == machine) return m["box_key"];
    return "";
  }
  // Relay frames the relay received from `machine` (parsed).
  std::vector<json> relays_from(const std::string& machine) {
    std::vector<json> out;
    // Looks only at the machine's current connection: frames from before a reconnect are left out.
    auto conn = conn_of(machine);
    for (auto& l : relay_log()) {
      if (l["log"] != "in" || l["conn"] != conn || !l.contains("text")) continue;
      auto f = json::parse(l["text"].get<std::string>());
      if (f["type"] == "relay") out.push_back(f);
    }
    return out;
  }
  // "job-event" payloads a shell was sent, in order.
  static std::vector<json> job_events(const lib::RecordingShell& s) {
    std::vector<json> out;
    for (auto& e : s.events())
      if (e.name == "job-event") out.push_back(plain(e.payload));
    return out;
  }
  // Joins kind and message, so {"kind":"x","message":"half"} gives "x:half"; a missing kind
  // becomes "?" and a missing message is empty.
  static std::vector<std::string> kinds(const std::vector<json>& events) {
    std::vector<std::string> out;
    for (auto& e : events) out.push_back(e["event"].value("kind", "?") + ":" + e["event"].value("message", ""));
    return out;
  }

  // A scripted third machine, listed by both clients.
  json add_probe(const std::string& name, json answers = json::object(), std::optional<std::string> secret = {}) {
    json cmd = {{"cmd", "probe"}, {"name", name}, {"answers", answers}};
    if (secret) cmd["secret"] = *secret;
    auto p = control(cmd);
    // Waits under the name the relay answered with, until each client lists the probe as online.
    EXPECT_TRUE(lists(*fleet, p["machine"]));
    EXPECT_TRUE(lists(*desk, p["machine"]));
    return p;
  }
  // Replies that reached a probe, by relay id.
  std::optional<json> probe_reply(const std::string& probe, const std::string& id) {
    // Looks once without waiting: nullopt means that no such reply is in the inbox yet.
    auto inbox = control({{"cmd", "probe_inbox"}, {"probe", probe}});
    for (auto& e : inbox["inbox"])
      if (e.contains("peer") && e["relay"]["id"] == id && e["peer"]["type"] == "reply") return e["peer"]["result"];
    return std::nullopt;
  }
};

inline jobs::JobEventPayload progress(const std::string& job, const std::string& message) {
  return {job, jobs::JobEvent{jobs::JobEvent::Progress{message}}};
}
inline jobs::JobEventPayload failed(const std::string& job, const std::string& error) {
  return {job, jobs::JobEvent{jobs::JobEvent::Failed{error}}};
}

}  // namespace fleet_test
