#pragma once
// The tests' one clock: it moves only when told (advance, a sleep on it, the
// calendar set), so waits, limits and stamps are known to the millisecond.
// Hand it to what takes a clock, or put it in force for the code that reads
// util::clock(): util::Override in_force(util::clock_seam(), clock);
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "util/clock.hpp"

namespace support {

class FakeClock : public util::Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  // The calendar starts at `unix_start_ms`; the monotonic time at `start`.
  explicit FakeClock(int64_t unix_start_ms = 1'800'000'000'000) : unix_start_(unix_start_ms) {}

  time_point now() override;
  std::chrono::system_clock::time_point wall() override;
  // Moves the time by `d` (no real wait), then runs what fell due (see at).
  void sleep_for(std::chrono::milliseconds d) override;
  void waiting(time_point deadline, bool on) override;

  void advance(std::chrono::milliseconds d);
  // The calendar jumps to `ms`; the monotonic time stays.
  void set_unix_ms(int64_t ms);
  // Runs `f` in the sleep that moves the clock `after` past its start.
  void at(std::chrono::milliseconds after, std::function<void()> f);
  // Waits (real time, up to `limit`) until something waits on this clock, then
  // moves the time to the earliest deadline waited for; false when nothing waited.
  bool run_next(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The earliest deadline waited for now, if any.
  std::optional<time_point> next_deadline();
  // How many waits on this clock have begun so far.
  int waits();

  std::chrono::milliseconds elapsed();
  int sleeps();
  std::chrono::milliseconds slept();

  const time_point start = time_point{} + std::chrono::hours(1);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::chrono::milliseconds moved_{0};
  int64_t unix_start_;
  int sleeps_ = 0;
  int waits_ = 0;
  std::chrono::milliseconds slept_{0};
  std::multiset<time_point> deadlines_;
  std::multimap<time_point, std::function<void()>> due_;
};

// For the tests that set only the calendar: the code reads util::clock() as
// the system's until the first set, then a FakeClock at that time, until this goes.
class FakeCalendar {
 public:
  void set(int64_t unix_ms) {
    clock_->set_unix_ms(unix_ms);
    if (!in_force_) in_force_.emplace(util::clock_seam(), clock_);
  }

 private:
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::optional<util::Override<std::shared_ptr<util::Clock>>> in_force_;
};

}  // namespace support
