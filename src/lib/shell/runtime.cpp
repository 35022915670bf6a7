#include "lib/shell/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "diagnostics/diagnostics.hpp"

namespace lib {

namespace {

// Threads are made as work comes, up to each pool's size, and then serve
// until the process ends: a one-shot command starts two or three, not two dozen.

// The event loop's threads: one more than the tasks running or waiting (so
// that I/O handlers always find a free thread while below the cap), at most `cap`.
struct Reactor {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep{io.get_executor()};
  const unsigned cap = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  std::atomic<unsigned> tasks{0};
  std::atomic<unsigned> running{0};
  std::mutex m;
  std::vector<std::jthread> threads;

  void at_least(unsigned wanted) {
    wanted = std::min(wanted, cap);
    if (running.load(std::memory_order_acquire) >= wanted) return;
    std::lock_guard l(m);
    while (threads.size() < wanted) {
      threads.push_back(diagnostics::spawn([this] {
        // A handler that throws is logged as a panic; the thread keeps serving.
        while (!diagnostics::run_guarded([this] { io.run(); })) {
        }
      }));
      running.store(static_cast<unsigned>(threads.size()), std::memory_order_release);
    }
  }
};

// The blocking pool: a thread for each piece of work no idle thread can take, at most `cap`.
class Blocking {
 public:
  explicit Blocking(unsigned cap) : cap_(cap) {}

  void post(std::function<void()> work) {
    {
      std::lock_guard l(m_);
      queue_.push_back(std::move(work));
      if (queue_.size() > idle_ && threads_.size() < cap_) threads_.push_back(diagnostics::spawn([this] { serve(); }));
    }
    cv_.notify_one();
  }

 private:
  void serve() {
    std::unique_lock l(m_);
    for (;;) {
      ++idle_;
      cv_.wait(l, [this] { return !queue_.empty(); });
      --idle_;
      auto work = std::move(queue_.front());
      queue_.pop_front();
      l.unlock();
      work();
      l.lock();
    }
  }

  const unsigned cap_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t idle_ = 0;
  std::vector<std::jthread> threads_;
};

struct Runtime {
  Reactor reactor;
  // Agent tool calls may each wait two minutes for a turn or an answer.
  Blocking blocking{16};
};

Runtime& runtime() {
  // Never destroyed: its threads run until the process ends.
  static Runtime* r = new Runtime();
  return *r;
}

}  // namespace

boost::asio::io_context& io() {
  Reactor& r = runtime().reactor;
  r.at_least(1);
  return r.io;
}

void spawn_task(std::function<void()> work) {
  Reactor& r = runtime().reactor;
  r.at_least(r.tasks.fetch_add(1) + 2);
  boost::asio::post(r.io, [&r, w = std::move(work)] {
    diagnostics::run_guarded(w);
    r.tasks.fetch_sub(1);
  });
}

void spawn_blocking(std::function<void()> work) {
  runtime().blocking.post([w = std::move(work)] { diagnostics::run_guarded(w); });
}

}  // namespace lib
