#pragma once
// An application state in this process over a small library, a recording
// window whose dialogs answer from a script, and helpers that wait for events.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "activity/activity.hpp"
#include "commands/agent_commands.hpp"
#include "lib/shell/shell.hpp"
#include "lib/state/app_state.hpp"
#include "support/support.hpp"

namespace agent_app_test {

namespace fs = std::filesystem;
using agent_access::Level;
using json::Json;

// A window whose dialogs stay open until the test answers them.
class HeldShell : public lib::RecordingShell {
 public:
  void message_dialog(const lib::MessageDialog& dialog, std::function<void(bool)> done) override {
    std::lock_guard l(m_);
    open_.push_back({dialog, std::move(done)});
    cv_.notify_all();
  }
  // Waits until `n` dialogs are open.
  bool wait_open(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, limit, [&] { return open_.size() >= n; });
  }
  std::vector<lib::MessageDialog> open() {
    std::lock_guard l(m_);
    std::vector<lib::MessageDialog> out;
    for (const auto& o : open_) out.push_back(o.dialog);
    return out;
  }
  // Answers the oldest open dialog.
  void answer(bool yes) {
    std::function<void(bool)> done;
    {
      std::lock_guard l(m_);
      if (open_.empty()) return;
      done = std::move(open_.front().done);
      open_.pop_front();
    }
    done(yes);
  }

 private:
  struct Open {
    lib::MessageDialog dialog;
    std::function<void(bool)> done;
  };
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Open> open_;
};

struct Rig {
  support::TempDir tmp;
  fs::path data = tmp / "data";
  // The windows outlive the state: an endpoint's callbacks may still reach
  // them until the destructor has stopped it.
  lib::RecordingShell shell;
  HeldShell held;
  lib::AppState state{util::system_clock(), jobs::Limits{std::chrono::milliseconds(5), std::chrono::milliseconds(200),
                                                         std::chrono::milliseconds(5), std::chrono::milliseconds(200)}};

  commands::Context ctx{&state, &shell, nullptr};

  explicit Rig(std::function<uint64_t()> seconds = mcp::agents::system_seconds) {
    fs::create_directories(data);
    fs::permissions(data, fs::perms::owner_all);
    state.data_dir = data;
    state.library_path = data / "library.json";
    state.agent_access_path = data / "agent-access.json";
    state.known_hosts_path = data / "known_hosts.json";
    state.remote_checks_path = data / "remote-checks.json";
    state.executable = "/opt/tavrin/bin/tavrin";
    state.agents = std::make_shared<mcp::agents::Agents>(std::move(seconds));
    **state.activity.lock() = activity::ActivityLog::open(data / "activity");
    auto lib = state.library.lock();
    (*lib)->profiles.push_back(library::Profile{.id = "p1",
                                                .name = "Work",
                                                .color = "#336699",
                                                .ssh_key_path = std::nullopt,
                                                .use_agent = false,
                                                .author_name = "Ada",
                                                .author_email = "ada@example.com",
                                                .always_merge_commit = false,
                                                .git = {}});
  }
  ~Rig() {
    // No endpoint may outlive the state its callbacks reach.
    if (auto slot = state.listener.lock(); slot && (*slot)->has_value()) {
      std::optional<mcp::server::Listener> l = std::exchange(**slot, std::nullopt);
      std::move(*l).stop();
    }
    // Its handlers still running hold the agents' registry through the endpoint:
    // once the state holds it alone, none is left that could reach the state.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (state.agents.use_count() > 1 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // A library repository at `level` (none: no rules); a real repository when `real`.
  fs::path add_repo(const std::string& id, std::optional<Level> level, bool real = false) {
    fs::path dir = tmp / id;
    if (real)
      support::init_repo(dir);
    else
      fs::create_directories(dir);
    library::RepoEntry e;
    e.id = id;
    e.profile_id = "p1";
    e.name = id;
    e.path = dir.string();
    auto lib = state.library.lock();
    (*lib)->repos.push_back(e);
    (void)(*lib)->save(state.library_path);
    if (level) {
      auto access = state.agent_access.lock();
      EXPECT_TRUE((*access)->set(**lib, {id}, *level));
    }
    return dir;
  }

  std::vector<lib::RecordingShell::Event> events_named(lib::RecordingShell& window, const std::string& name) {
    std::vector<lib::RecordingShell::Event> out;
    for (auto& e : window.events())
      if (e.name == name) out.push_back(std::move(e));
    return out;
  }
  // Waits until `shell` recorded `n` events of that name.
  bool wait_events(lib::RecordingShell& window, const std::string& name, size_t n,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (events_named(window, name).size() < n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
};

}  // namespace agent_app_test
