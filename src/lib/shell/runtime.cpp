#include "lib/shell/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <thread>
#include <vector>

#include "diagnostics/diagnostics.hpp"

namespace lib {

namespace {

struct Runtime {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep{io.get_executor()};
  std::vector<std::jthread> threads;
  // Agent tool calls may each wait two minutes for a turn or an answer.
  boost::asio::thread_pool blocking{16};

  Runtime() {
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    for (unsigned i = 0; i < n; ++i)
      threads.push_back(diagnostics::spawn([this] {
        // A handler that throws is logged as a panic; the thread keeps serving.
        while (!diagnostics::run_guarded([this] { io.run(); })) {
        }
      }));
  }
};

Runtime& runtime() {
  // Never destroyed: its threads run until the process ends.
  static Runtime* r = new Runtime();
  return *r;
}

}  // namespace

boost::asio::io_context& io() { return runtime().io; }

void spawn_task(std::function<void()> work) {
  boost::asio::post(runtime().io, [w = std::move(work)] { diagnostics::run_guarded(w); });
}

void spawn_blocking(std::function<void()> work) {
  boost::asio::post(runtime().blocking, [w = std::move(work)] { diagnostics::run_guarded(w); });
}

}  // namespace lib
