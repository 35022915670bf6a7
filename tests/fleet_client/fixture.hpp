#pragma once
// The real fleet client against the loopback test relay, on a clock the test
// drives; the shell records what the page would be sent.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fleet/client.hpp"
#include "fleet/clock.hpp"
#include "support/fake_clock.hpp"
#include "lib/shell/dispatcher.hpp"
#include "lib/shell/shell.hpp"
#include "support/relay.hpp"
#include "support/support.hpp"

namespace fleet_test {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

inline json plain(const ::json::Json& j) { return json::parse(j.dump()); }

// Polls `ready` for up to `limit` of real time.
inline bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit = 10s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A loopback port where nothing listens.
inline int dead_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

// A folder that nobody may change: a tmpfs mounted read-only when the tests
// run as root (who passes every mode), else mode 0500.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(fs::path at) : at_(std::move(at)) {
    fs::create_directories(at_);
    if (::geteuid() == 0) mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  // From here on nothing in it can be made, changed or deleted.
  void seal() {
    if (mounted_) {
      ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m");
    } else {
      ::chmod(at_.c_str(), 0500);
    }
  }
  // Writable again (the folder keeps its files when it was not a mount).
  void unseal() {
    if (mounted_) {
      ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT, "size=1m");
    } else {
      ::chmod(at_.c_str(), 0700);
    }
  }
  ~ReadOnlyFolder() {
    if (mounted_) {
      ::umount2(at_.c_str(), MNT_DETACH);
    } else {
      ::chmod(at_.c_str(), 0700);
    }
  }
  const fs::path& path() const { return at_; }
  // Root passes every mode: without the mount nothing here is read-only for it.
  bool usable() const { return mounted_ || ::geteuid() != 0; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// The page's recording; it also notes the threads that said the fleet is online.
class Page : public lib::RecordingShell {
 public:
  void emit(const std::string& event, const ::json::Json& payload) override {
    if (event == "fleet-status" && payload["state"] == "online") {
      std::lock_guard l(m_);
      online_from_.insert(support::this_thread_id());
    }
    lib::RecordingShell::emit(event, payload);
  }
  // The connection task, which reads every frame: the thread besides `caller`
  // that said so (a command such as take_command says it from its caller's
  // thread); 0 when there is none.
  int connection_task(int caller) {
    std::lock_guard l(m_);
    for (int tid : online_from_)
      if (tid != caller) return tid;
    return 0;
  }

 private:
  std::mutex m_;
  std::set<int> online_from_;
};

class FleetTest : public ::testing::Test {
 public:
  support::TempDir tmp;
  std::shared_ptr<support::FakeClock> clock = std::make_shared<support::FakeClock>();
  util::Override<std::shared_ptr<util::Clock>> clock_in_force{util::clock_seam(), clock};
  Page shell;
  std::unique_ptr<fleet::client::Fleet> fleet;
  std::unique_ptr<support::TestRelay> relay;
  std::string password = "fleet password";
  std::string code = "123456";

  void SetUp() override { open_fleet(tmp.path() / "fleet.json"); }
  void TearDown() override { stop_fleet(); }

  // A new client from the file, as at a start of the application.
  void open_fleet(const fs::path& file) {
    stop_fleet();
    fleet = std::make_unique<fleet::client::Fleet>(fleet::client::Fleet::create(file));
  }
  // Makes every task stale and waits for them to end: the shell outlives them.
  void stop_fleet() {
    if (!fleet) return;
    {
      auto held = fleet->lock();
      ++held->generation;
    }
    EXPECT_TRUE(fleet->settle(10s));
  }

  commands::Context ctx() { return commands::Context{nullptr, &shell, fleet.get()}; }

  void start_relay(support::TestRelay::Options o = {}) {
    o.password = password;
    o.code = code;
    relay = std::make_unique<support::TestRelay>(o);
  }
  json control(const json& cmd) {
    auto a = relay->control(cmd);
    EXPECT_FALSE(a.contains("error")) << cmd.dump() << ": " << a.dump();
    return a;
  }
  std::vector<json> relay_log() {
    // The relay streams its log; a control message reads the lines before its answer.
    control({{"cmd", "members"}});
    return relay->log();
  }
  std::vector<std::string> opened() {
    std::vector<std::string> out;
    for (auto& l : relay_log())
      if (l["log"] == "open") out.push_back(l["conn"]);
    return out;
  }
  // What the relay received on one connection (text frames, opened when sealed).
  std::vector<json> received(const std::string& conn) {
    std::vector<json> out;
    for (auto& l : relay_log())
      if (l["log"] == "in" && l["conn"] == conn) out.push_back(l);
    return out;
  }

  // A request that the machine sealed for the relay, opened with the relay's key.
  json opened_request(const json& line) {
    auto frame = json::parse(line["text"].get<std::string>());
    auto plain_text = control({{"cmd", "open"}, {"their", frame["sender"]}, {"sealed", frame["sealed"]}});
    return json::parse(plain_text["text"].get<std::string>());
  }

  std::vector<json> statuses() {
    std::vector<json> out;
    for (auto& e : shell.events())
      if (e.name == "fleet-status") out.push_back(plain(e.payload));
    return out;
  }
  // The first "fleet-status" event from index `from` on that satisfies `pred`.
  std::optional<json> wait_status(const std::function<bool(const json&)>& pred, size_t from = 0,
                                  std::chrono::milliseconds limit = 10s) {
    std::optional<json> found;
    eventually(
        [&] {
          auto all = statuses();
          for (size_t i = from; i < all.size(); ++i)
            if (pred(all[i])) {
              found = all[i];
              return true;
            }
          return false;
        },
        limit);
    return found;
  }
  std::optional<json> wait_state(const std::string& state, size_t from = 0) {
    return wait_status([&](const json& s) { return s["state"] == state; }, from);
  }

  std::expected<::json::Json, std::string> join(const std::string& name = "laptop") {
    return fleet->join(ctx(), relay->info()["join_string"].get<std::string>(), name, password, code);
  }
  // Joined and online.
  void join_online(const std::string& name = "laptop") {
    auto r = join(name);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_TRUE(wait_state("online")) << shell.events().size();
  }
  std::string my_conn() {
    auto members = control({{"cmd", "members"}});
    for (auto& c : members["connections"])
      if (c["machine"] == "laptop") return c["conn"];
    return "";
  }
};

}  // namespace fleet_test
