// The caller of a tool call, per thread and only for the length of the call.
#include <gtest/gtest.h>

#include <barrier>
#include <stdexcept>
#include <thread>

#include "agent_tools/caller.hpp"

namespace {

using agent_tools::as_caller;
using agent_tools::asker;
using agent_tools::caller_session;

// A fresh thread shows the defaults without depending on what other tests did on the main thread.
TEST(Caller, EmptyOutsideACall) {
  std::thread([] {
    EXPECT_EQ(asker(), "An agent");
    EXPECT_EQ(caller_session(), std::nullopt);
    EXPECT_FALSE(agent_tools::CALLER.has_value());
  }).join();
}

TEST(Caller, SetForTheWorkAndEmptiedOnEveryWayOut) {
  // as_caller passes on the value its work returns, here the caller's id.
  int seen = as_caller(7, "Claude", std::string("s-1"), [] {
    EXPECT_EQ(asker(), "Claude");
    EXPECT_EQ(caller_session(), "s-1");
    return static_cast<int>(agent_tools::CALLER->id);
  });
  EXPECT_EQ(seen, 7);
  EXPECT_FALSE(agent_tools::CALLER.has_value());

  // The lambda names int as its return type because a body that only throws would give void. The
  // caller must be cleared when an exception passes through as well.
  EXPECT_THROW(as_caller(8, "Codex", std::nullopt, []() -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_FALSE(agent_tools::CALLER.has_value());
  EXPECT_EQ(asker(), "An agent");
}

TEST(Caller, EachThreadSeesItsOwn) {
  // The first wait makes sure both callers are set before either is read. The second keeps both
  // calls open until both reads are done, so a shared value would show up as a wrong name.
  std::barrier both(2);
  std::string first, second;
  std::thread a([&] {
    as_caller(1, "first", std::nullopt, [&] {
      both.arrive_and_wait();  // the other thread has set its caller too
      first = asker();
      both.arrive_and_wait();
    });
  });
  std::thread b([&] {
    as_caller(2, "second", std::string("s"), [&] {
      both.arrive_and_wait();
      second = asker() + "/" + caller_session().value_or("");
      both.arrive_and_wait();
    });
  });
  a.join();
  b.join();
  EXPECT_EQ(first, "first");
  EXPECT_EQ(second, "second/s");
  EXPECT_EQ(asker(), "An agent");
}

}  // namespace
