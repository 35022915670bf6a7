#pragma once
// A recording window that a test can wait on: every event it records wakes the
// waiters, so a test waits for the event it expects instead of polling.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "lib/shell/shell.hpp"

namespace support {

class WaitingShell : public lib::RecordingShell {
 public:
  void emit(const std::string& event, const json::Json& payload) override {
    lib::RecordingShell::emit(event, payload);
    // Under the lock: a waiter that sees what it waited for may destroy the window at once.
    std::lock_guard l(m_);
    cv_.notify_all();
  }
  // Waits, up to `limit`, until `ready` holds for the events recorded so far.
  bool wait_until(const std::function<bool(const std::vector<Event>&)>& ready,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, limit, [&] { return ready(events()); });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
};

}  // namespace support
