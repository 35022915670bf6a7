/*
 * Keeps simulated time as one offset, moved_, added to a fixed monotonic start and to a calendar
 * origin, so both readings advance together. Code under test registers its deadlines through
 * waiting, which wakes a run_next blocked in another thread, and that call jumps the offset to the
 * earliest one. One mutex guards all this changing state.
 */
#include "support/fake_clock.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace support {

FakeClock::time_point FakeClock::now() {
  std::lock_guard l(m_);
  return start + moved_;
}

std::chrono::system_clock::time_point FakeClock::wall() {
  std::lock_guard l(m_);
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(unix_start_) + moved_);
}

void FakeClock::sleep_for(std::chrono::milliseconds d) {
  // Due callbacks are collected under the lock but run after its release: m_ is not recursive, so
  // a callback that used this clock would otherwise deadlock.
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard l(m_);
    ++sleeps_;
    slept_ += d;
    moved_ += d;
    for (auto it = due_.begin(); it != due_.end() && it->first <= start + moved_;) {
      ready.push_back(std::move(it->second));
      it = due_.erase(it);
    }
  }
  for (auto& f : ready) f();
}

void FakeClock::waiting(time_point deadline, bool on) {
  std::lock_guard l(m_);
  if (on) {
    ++waits_;
    deadlines_.insert(deadline);
  } else if (auto it = deadlines_.find(deadline); it != deadlines_.end()) {
    // Erasing by iterator removes one entry, so another wait with the same deadline stays
    // registered.
    deadlines_.erase(it);
  }
  cv_.notify_all();
}

// Callbacks that fall due here stay queued until the next sleep_for.
void FakeClock::advance(std::chrono::milliseconds d) {
  std::lock_guard l(m_);
  moved_ += d;
}

void FakeClock::set_unix_ms(int64_t ms) {
  std::lock_guard l(m_);
  // With moved_ at 5000, setting 20000 stores 15000, so wall() reads 20000 at once.
  unix_start_ = ms - moved_.count();
}

void FakeClock::at(std::chrono::milliseconds after, std::function<void()> f) {
  std::lock_guard l(m_);
  due_.emplace(start + after, std::move(f));
}

bool FakeClock::run_next(std::chrono::milliseconds limit) {
  std::unique_lock l(m_);
  if (!cv_.wait_for(l, limit, [&] { return !deadlines_.empty(); })) return false;
  // The max keeps time from running backwards when the earliest deadline has already passed.
  moved_ = std::max(moved_, std::chrono::duration_cast<std::chrono::milliseconds>(*deadlines_.begin() - start));
  return true;
}

std::optional<FakeClock::time_point> FakeClock::next_deadline() {
  std::lock_guard l(m_);
  if (deadlines_.empty()) return std::nullopt;
  return *deadlines_.begin();
}

int FakeClock::waits() {
  std::lock_guard l(m_);
  return waits_;
}

std::chrono::milliseconds FakeClock::elapsed() {
  std::lock_guard l(m_);
  return moved_;
}

int FakeClock::sleeps() {
  std::lock_guard l(m_);
  return sleeps_;
}

std::chrono::milliseconds FakeClock::slept() {
  std::lock_guard l(m_);
  return slept_;
}

}  // namespace support
