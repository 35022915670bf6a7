#pragma once
// The program's one source of time: a clock that never goes back (waits and
// limits), the calendar (what is stored or shown) and the waits themselves.
// Code that is handed no clock reads the one in force, the system's unless a
// test put one of its own in force (a util::Override on clock_seam()).
#include <chrono>
#include <cstdint>
#include <memory>

#include "util/seam.hpp"

namespace util {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual std::chrono::system_clock::time_point wall() = 0;
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
  // Told while something waits for `deadline` on this clock (on), and when it stops (off).
  virtual void waiting(std::chrono::steady_clock::time_point /*deadline*/, bool /*on*/) {}
};

// The system's clocks and a real sleep.
std::shared_ptr<Clock> system_clock();

Seam<std::shared_ptr<Clock>>& clock_seam();
// The clock in force: the test's, else the system's.
std::shared_ptr<Clock> clock();

// Milliseconds since 1970-01-01 00:00:00 UTC by `t` (negative before it).
int64_t unix_ms(std::chrono::system_clock::time_point t);

}  // namespace util
