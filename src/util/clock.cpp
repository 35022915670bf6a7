/*
 * Answers requests for the time from the clock held by the seam, else from one shared wrapper over
 * the standard clocks. clock() asks the seam anew on each call, so a pointer kept by a caller does
 * not follow a later change.
 */
#include "util/clock.hpp"

#include <thread>

namespace util {

namespace {

class SystemClock : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wall() override { return std::chrono::system_clock::now(); }
  void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
  static const std::shared_ptr<Clock> system = std::make_shared<SystemClock>();
  return system;
}

Seam<std::shared_ptr<Clock>>& clock_seam() {
  static Seam<std::shared_ptr<Clock>> seam;
  return seam;
}

std::shared_ptr<Clock> clock() {
  auto c = clock_seam().get();
  return c ? c : system_clock();
}

// The cast truncates toward zero: 1.9 ms before the epoch gives -1, not -2.
int64_t unix_ms(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace util
