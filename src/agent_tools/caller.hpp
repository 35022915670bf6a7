#pragma once
// Which agent the tool call on this thread runs for. The endpoint sets it
// around each call; the tools, the approvals and the backend read it here
// instead of carrying it through every argument list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace agent_tools {

struct Caller {
  uint64_t id = 0;
  std::string label;
  std::optional<std::string> session;
};

// Readable only on the thread that set it; empty outside a tool call.
extern thread_local std::optional<Caller> CALLER;

// Sets CALLER for its lifetime and empties it on every way out, an unwinding
// one included: a caller left behind would credit the next call on this
// thread to the wrong agent.
class CallerGuard {
 public:
  CallerGuard(uint64_t id, std::string_view label, const std::optional<std::string>& session);
  ~CallerGuard();
  CallerGuard(const CallerGuard&) = delete;
  CallerGuard& operator=(const CallerGuard&) = delete;
};

template <class F>
decltype(auto) as_caller(uint64_t id, std::string_view label, const std::optional<std::string>& session, F&& work) {
  CallerGuard guard(id, label, session);
  return std::forward<F>(work)();
}

std::optional<std::string> caller_session();
// The caller's label, or "An agent".
std::string asker();

}  // namespace agent_tools
