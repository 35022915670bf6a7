/*
 * Converts between steady-clock time points and plain millisecond counts, and polls a condition
 * against a deadline on the clock that util::clock() returns.
 */
#include "fleet/clock.hpp"

#include <thread>

namespace fleet::client {

int64_t ms_of(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::chrono::steady_clock::time_point at_ms(int64_t ms) {
  return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms));
}

int64_t now_ms() { return ms_of(util::clock()->now()); }

int64_t unix_ms() { return util::unix_ms(util::clock()->wall()); }

bool wait_until(int64_t deadline, const std::function<bool()>& ready) {
  auto c = util::clock();
  const auto at = at_ms(deadline);
  if (deadline >= 0) c->waiting(at, true);
  bool ok = false;
  for (;;) {
    // The condition is tested before the deadline, so one that holds when the deadline has already
    // passed still gives true.
    if (ready()) {
      ok = true;
      break;
    }
    if (deadline >= 0 && ms_of(c->now()) >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (deadline >= 0) c->waiting(at, false);
  return ok;
}

}  // namespace fleet::client
