// The run time starts its threads as work comes: work that waits for other
// work must still find a thread, as it did when every thread was made at once.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "lib/shell/runtime.hpp"

namespace {

using namespace std::chrono_literals;

// Waits until `count` arrivals, or gives up (a pool that did not grow).
class Meeting {
 public:
  explicit Meeting(int count) : left_(count) {}
  bool arrive_and_wait() {
    std::unique_lock l(m_);
    if (--left_ == 0) cv_.notify_all();
    return cv_.wait_for(l, 60s, [&] { return left_ <= 0; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int left_;
};

TEST(RunTime, SixteenBlockingPiecesThatWaitForEachOtherAllRun) {
  constexpr int kPieces = 16;
  Meeting meeting(kPieces);
  std::vector<std::promise<bool>> met(kPieces);
  for (auto& m : met) lib::spawn_blocking([&meeting, &m] { m.set_value(meeting.arrive_and_wait()); });
  for (auto& m : met) EXPECT_TRUE(m.get_future().get());
}

TEST(RunTime, ATaskWaitingForAnIoHandlerDoesNotStarveIt) {
  for (int round = 0; round < 3; ++round) {
    std::promise<bool> done;
    lib::spawn_task([&done] {
      std::promise<void> handled;
      boost::asio::post(lib::io(), [&handled] { handled.set_value(); });
      done.set_value(handled.get_future().wait_for(60s) == std::future_status::ready);
    });
    EXPECT_TRUE(done.get_future().get()) << "round " << round;
  }
}

}  // namespace
