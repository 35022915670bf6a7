#include "fleet/clock.hpp"

#include <thread>

namespace fleet::client {

namespace {

class SystemClock : public Clock {
 public:
  int64_t now_ms() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  int64_t unix_ms() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
};

std::mutex seam_mutex;
std::shared_ptr<Clock> seam_clock;

}  // namespace

std::shared_ptr<Clock> clock() {
  static const std::shared_ptr<Clock> system = std::make_shared<SystemClock>();
  std::lock_guard l(seam_mutex);
  return seam_clock ? seam_clock : system;
}

bool wait_until(int64_t deadline, const std::function<bool()>& ready) {
  auto c = clock();
  if (deadline >= 0) c->waiting(deadline, true);
  bool ok = false;
  for (;;) {
    if (ready()) {
      ok = true;
      break;
    }
    if (deadline >= 0 && c->now_ms() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (deadline >= 0) c->waiting(deadline, false);
  return ok;
}

int64_t ManualClock::now_ms() {
  std::lock_guard l(m_);
  return now_;
}

int64_t ManualClock::unix_ms() {
  std::lock_guard l(m_);
  return unix_start_ + now_;
}

void ManualClock::waiting(int64_t deadline, bool on) {
  std::lock_guard l(m_);
  if (on) {
    deadlines_.insert(deadline);
  } else if (auto it = deadlines_.find(deadline); it != deadlines_.end()) {
    deadlines_.erase(it);
  }
  cv_.notify_all();
}

void ManualClock::advance(std::chrono::milliseconds d) {
  std::lock_guard l(m_);
  now_ += d.count();
}

std::optional<int64_t> ManualClock::next_deadline() {
  std::lock_guard l(m_);
  if (deadlines_.empty()) return std::nullopt;
  return *deadlines_.begin();
}

bool ManualClock::run_next(std::chrono::milliseconds limit) {
  std::unique_lock l(m_);
  if (!cv_.wait_for(l, limit, [&] { return !deadlines_.empty(); })) return false;
  now_ = std::max(now_, *deadlines_.begin());
  return true;
}

namespace test_seam {
void set_clock(std::shared_ptr<Clock> c) {
  std::lock_guard l(seam_mutex);
  seam_clock = std::move(c);
}
}  // namespace test_seam

}  // namespace fleet::client
