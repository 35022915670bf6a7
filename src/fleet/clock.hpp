#pragma once
// The fleet's one source of time: the time now and every wait (back-off, the
// opening, read and ask limits) go through it, so tests can drive a clock of
// their own and run a whole back-off ladder in milliseconds.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace fleet::client {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds on a clock that never goes back; only differences matter.
  virtual int64_t now_ms() = 0;
  // Milliseconds since 1970-01-01 00:00:00 UTC (negative before it).
  virtual int64_t unix_ms() = 0;
  // Told while something waits for `deadline` (on), and when it stops (off).
  virtual void waiting(int64_t /*deadline*/, bool /*on*/) {}
};

// The process's clock: the system's unless a test set another.
std::shared_ptr<Clock> clock();

// Waits until `ready` holds (true) or the clock reaches `deadline` (false),
// looking every few milliseconds; `deadline` < 0 waits for `ready` alone.
bool wait_until(int64_t deadline, const std::function<bool()>& ready);

// A clock that moves only when told to.
class ManualClock : public Clock {
 public:
  explicit ManualClock(int64_t unix_start_ms = 1'800'000'000'000) : unix_start_(unix_start_ms) {}
  int64_t now_ms() override;
  int64_t unix_ms() override;
  void waiting(int64_t deadline, bool on) override;
  void advance(std::chrono::milliseconds d);
  // Waits (real time, up to `limit`) until something waits on this clock, then
  // moves the time to the earliest deadline waited for; false when nothing waited.
  bool run_next(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The earliest deadline waited for now, if any.
  std::optional<int64_t> next_deadline();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int64_t now_ = 0;
  int64_t unix_start_;
  std::multiset<int64_t> deadlines_;
};

namespace test_seam {
// For tests only: the clock that every fleet wait and `now` go by; null restores the system's.
void set_clock(std::shared_ptr<Clock> c);
// For tests only: the certificates a wss relay is verified against in place of
// the system's. Verification itself is never switched off.
void set_ca_file(std::optional<std::string> pem_path);
}  // namespace test_seam

}  // namespace fleet::client
