#pragma once
// Test access to the job manager's locks and a clock that only moves when slept on.
#include <chrono>
#include <functional>
#include <map>

#include "jobs/job_manager.hpp"

namespace jobs {

struct JobManagerProbe {
  static void poison_busy(JobManager& m) { (*m.busy_.lock()).poison(); }
  static void poison_pending(JobManager& m) { (*m.pending_.lock()).poison(); }
  static void poison_adoptable(JobManager& m) { (*m.adoptable_.lock()).poison(); }
};

}  // namespace jobs

namespace jobs_test {

class FakeClock : public jobs::Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  time_point now() override { return now_; }
  void sleep_for(std::chrono::milliseconds d) override {
    ++sleeps;
    slept += d;
    now_ += d;
    for (auto it = due_.begin(); it != due_.end() && it->first <= now_;) {
      auto f = std::move(it->second);
      it = due_.erase(it);
      f();
    }
  }
  // Runs `f` once the clock has moved `after` past its start.
  void at(std::chrono::milliseconds after, std::function<void()> f) { due_.emplace(start + after, std::move(f)); }
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start);
  }

  const time_point start = time_point{} + std::chrono::hours(1);
  int sleeps = 0;
  std::chrono::milliseconds slept{0};

 private:
  time_point now_ = start;
  std::multimap<time_point, std::function<void()>> due_;
};

}  // namespace jobs_test
