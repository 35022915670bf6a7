#pragma once
// The async run time (task commands, the agent endpoint, the fleet connection)
// and the blocking pool (work that may wait for long). Both start on first use
// and live until the process ends.
#include <functional>

namespace boost::asio {
class io_context;
}

namespace lib {

// The run time's event loop, for modules that run their own asynchronous I/O on it.
boost::asio::io_context& io();

// Runs `work` on a thread of the async run time. An escaping exception is logged
// as a panic and the thread goes on.
void spawn_task(std::function<void()> work);

// Runs `work` on the blocking pool, never on a reactor thread.
void spawn_blocking(std::function<void()> work);

}  // namespace lib
