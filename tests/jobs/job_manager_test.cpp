#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <thread>

#include "jobs/job_manager.hpp"
#include "jobs/probe.hpp"
#include "support/fake_clock.hpp"
#include "support/support.hpp"

using namespace std::chrono_literals;
using jobs::AnswerDto;
using jobs::JobManager;
using jobs::JobManagerProbe;
using support::FakeClock;

namespace {

constexpr const char* kStillBusy = "Tavrin is still busy with this repository: try again in a moment";

AnswerDto trust(bool yes) { return AnswerDto{AnswerDto::TrustHost{yes}}; }

TEST(BusySet, OneJobPerKeyUntilFinish) {
  JobManager m;
  ASSERT_TRUE(m.try_start("/r/a"));
  auto second = m.try_start("/r/a");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "a job is already running for /r/a");
  // Exact text: another spelling of the folder is another key.
  EXPECT_TRUE(m.try_start("/r/a/"));
  EXPECT_TRUE(m.try_start("/r/b"));

  m.finish("/r/a");
  EXPECT_TRUE(m.try_start("/r/a"));
  // Finishing a key that is not busy changes nothing.
  m.finish("/r/never");
  EXPECT_EQ(m.try_start("/r/a/").error(), "a job is already running for /r/a/");
}

TEST(BusySet, ExclusiveReleasesOnEveryWayOut) {
  JobManager m;
  auto ok = m.exclusive("/r", [&]() -> std::expected<int, std::string> {
    EXPECT_EQ(m.try_start("/r").error(), "a job is already running for /r");
    return 7;
  });
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 7);
  EXPECT_TRUE(m.try_start("/r"));
  m.finish("/r");

  auto failed =
      m.exclusive("/r", []() -> std::expected<int, std::string> { return std::unexpected("no such branch: x"); });
  EXPECT_EQ(failed.error(), "no such branch: x");
  EXPECT_TRUE(m.try_start("/r"));
  m.finish("/r");

  EXPECT_THROW(m.exclusive("/r", []() -> std::expected<void, std::string> { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_TRUE(m.try_start("/r"));

  // Busy: the work does not run and the refusal is try_start's text.
  bool ran = false;
  auto refused = m.exclusive("/r", [&]() -> std::expected<void, std::string> {
    ran = true;
    return {};
  });
  EXPECT_FALSE(ran);
  EXPECT_EQ(refused.error(), "a job is already running for /r");
  // The refusal must not release the holder's mark.
  EXPECT_FALSE(m.try_start("/r"));
}

TEST(WaitTurn, FreeKeyIsTakenWithoutSleeping) {
  auto clock = std::make_shared<FakeClock>();
  JobManager m(clock, {});
  ASSERT_TRUE(m.wait_turn("/r"));
  EXPECT_EQ(clock->sleeps(), 0);
  EXPECT_EQ(m.try_start("/r").error(), "a job is already running for /r");
}

TEST(WaitTurn, TakesTheKeyAtThePollAfterTheHolderFinishes) {
  auto clock = std::make_shared<FakeClock>();
  JobManager m(clock, {});
  ASSERT_TRUE(m.try_start("/r"));
  clock->at(1000ms, [&] { m.finish("/r"); });
  ASSERT_TRUE(m.wait_turn("/r", 120s));
  EXPECT_EQ(clock->elapsed(), 1000ms);
  EXPECT_EQ(clock->sleeps(), 5);
  EXPECT_FALSE(m.try_start("/r"));  // the waiter holds it now

  // A release between two polls is seen at the next one.
  m.finish("/r");
  ASSERT_TRUE(m.try_start("/r"));
  clock->at(clock->elapsed() + 1050ms, [&] { m.finish("/r"); });
  auto before = clock->elapsed();
  ASSERT_TRUE(m.wait_turn("/r", 120s));
  EXPECT_EQ(clock->elapsed() - before, 1200ms);
}

TEST(WaitTurn, GivesUpAtTheDeadline) {
  auto clock = std::make_shared<FakeClock>();
  JobManager m(clock, {});
  ASSERT_TRUE(m.try_start("/r"));
  auto r = m.wait_turn("/r");  // the default limit: 120 s
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kStillBusy);
  EXPECT_EQ(clock->elapsed(), 120s);
  EXPECT_EQ(clock->sleeps(), 600);

  // Injected limits are used: 1 s at 250 ms.
  auto clock2 = std::make_shared<FakeClock>();
  JobManager quick(clock2, jobs::Limits{250ms, 1s});
  ASSERT_TRUE(quick.try_start("/r"));
  EXPECT_EQ(quick.wait_turn("/r").error(), kStillBusy);
  EXPECT_EQ(clock2->sleeps(), 4);
}

// The system's clock, telling when wait_turn first sleeps (it found the key busy).
class SaysWhenAsleep : public util::Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return util::system_clock()->now(); }
  std::chrono::system_clock::time_point wall() override { return util::system_clock()->wall(); }
  void sleep_for(std::chrono::milliseconds d) override {
    if (!told_.exchange(true)) asleep.count_down();
    util::system_clock()->sleep_for(d);
  }
  std::latch asleep{1};

 private:
  std::atomic<bool> told_{false};
};

TEST(WaitTurn, RealClockWaitsForAnotherThread) {
  auto clock = std::make_shared<SaysWhenAsleep>();
  JobManager m(clock, jobs::Limits{});
  ASSERT_TRUE(m.try_start("/r"));
  std::atomic<bool> released{false};
  std::thread holder([&] {
    clock->asleep.wait();
    // While waiting, other keys stay usable: no lock is held across the sleep.
    EXPECT_TRUE(m.try_start("/other"));
    released = true;
    m.finish("/r");
  });
  auto r = m.wait_turn("/r", 10s);
  holder.join();
  ASSERT_TRUE(r);
  EXPECT_TRUE(released);
}

TEST(Answers, ReachTheRegisteredJobInOrder) {
  JobManager m;
  EXPECT_EQ(m.answer("j1", trust(true)).error(), "no job waiting for an answer with id j1");

  auto [tx, rx] = jobs::channel<AnswerDto>();
  m.register_pending("j1", std::move(tx));
  ASSERT_TRUE(m.answer("j1", trust(true)));
  ASSERT_TRUE(m.answer("j1", AnswerDto{AnswerDto::Cancel{}}));
  ASSERT_TRUE(m.answer("j1", AnswerDto{AnswerDto::Passphrase{secret::Secret("pw")}}));

  auto first = rx.try_recv();
  ASSERT_TRUE(first);
  ASSERT_TRUE(std::holds_alternative<AnswerDto::TrustHost>(first->value));
  EXPECT_TRUE(std::get<AnswerDto::TrustHost>(first->value).trust);
  auto second = rx.try_recv();
  ASSERT_TRUE(second);
  EXPECT_TRUE(std::holds_alternative<AnswerDto::Cancel>(second->value));
  auto third = rx.try_recv();
  ASSERT_TRUE(third);
  EXPECT_EQ(std::get<AnswerDto::Passphrase>(third->value).passphrase.view(), "pw");
  EXPECT_EQ(rx.try_recv().error(), jobs::RecvError::timeout);

  // Cleared: the channel is closed for the job and the id is unknown.
  m.clear_pending("j1");
  EXPECT_EQ(rx.try_recv().error(), jobs::RecvError::closed);
  EXPECT_EQ(m.answer("j1", trust(false)).error(), "no job waiting for an answer with id j1");
  m.clear_pending("j1");  // again: nothing happens
}

TEST(Answers, AJobThatStoppedListening) {
  JobManager m;
  {
    auto [tx, rx] = jobs::channel<AnswerDto>();
    m.register_pending("j1", std::move(tx));
  }  // the job's receiving end is gone, its entry not cleared yet
  EXPECT_EQ(m.answer("j1", trust(true)).error(), "the job is no longer listening");
  // The entry stays until clear_pending.
  EXPECT_EQ(m.answer("j1", trust(true)).error(), "the job is no longer listening");
  m.clear_pending("j1");
  EXPECT_EQ(m.answer("j1", trust(true)).error(), "no job waiting for an answer with id j1");
}

TEST(Answers, ANewRegistrationReplacesTheOldOne) {
  JobManager m;
  auto [old_tx, old_rx] = jobs::channel<AnswerDto>();
  auto [new_tx, new_rx] = jobs::channel<AnswerDto>();
  m.register_pending("j", std::move(old_tx));
  m.register_pending("j", std::move(new_tx));
  EXPECT_EQ(old_rx.try_recv().error(), jobs::RecvError::closed);
  ASSERT_TRUE(m.answer("j", trust(true)));
  EXPECT_TRUE(new_rx.try_recv());
}

TEST(Adoption, WakesTheWaitingAgentJob) {
  JobManager m;
  EXPECT_EQ(m.adopt("a1").error(), "no agent job waiting with id a1");

  auto [tx, rx] = jobs::channel<jobs::Wake>();
  m.put_adoptable("a1", std::move(tx));
  std::thread waiter([rx = std::move(rx)]() mutable { EXPECT_TRUE(rx.recv_for(10s)); });
  ASSERT_TRUE(m.adopt("a1"));
  waiter.join();
  // The waiter stopped listening but its entry is still there.
  EXPECT_EQ(m.adopt("a1").error(), "the job is no longer waiting");
  m.remove_adoptable("a1");
  EXPECT_EQ(m.adopt("a1").error(), "no agent job waiting with id a1");
}

TEST(PoisonedLocks, FailOrDoNothingAsEachOperationShould) {
  auto clock = std::make_shared<FakeClock>();
  JobManager m(clock, {});
  auto [tx, rx] = jobs::channel<AnswerDto>();
  m.register_pending("j", tx);
  auto [wtx, wrx] = jobs::channel<jobs::Wake>();
  m.put_adoptable("a", wtx);
  ASSERT_TRUE(m.try_start("/held"));

  JobManagerProbe::poison_busy(m);
  JobManagerProbe::poison_pending(m);
  JobManagerProbe::poison_adoptable(m);

  EXPECT_EQ(m.try_start("/r").error(), "job lock poisoned");
  EXPECT_EQ(m.answer("j", trust(true)).error(), "job lock poisoned");
  EXPECT_EQ(m.adopt("a").error(), "job lock poisoned");
  EXPECT_EQ(rx.try_recv().error(), jobs::RecvError::timeout);  // the answer was discarded

  m.finish("/held");
  m.clear_pending("j");
  m.remove_adoptable("a");

  // wait_turn counts the poisoned lock as busy and gives up at its deadline.
  EXPECT_EQ(m.wait_turn("/r", 2s).error(), kStillBusy);
  EXPECT_EQ(clock->sleeps(), 10);

  // A channel registered now is dropped at once: its job finds it closed.
  auto [late_tx, late_rx] = jobs::channel<AnswerDto>();
  m.register_pending("late", std::move(late_tx));
  EXPECT_EQ(late_rx.try_recv().error(), jobs::RecvError::closed);
}

TEST(Channel, ClosesWhenEverySenderIsGoneAndDropsWithTheReceiver) {
  auto [tx, rx] = jobs::channel<int>();
  auto copy = tx;
  EXPECT_TRUE(tx.send(1));
  { auto gone = std::move(tx); }
  EXPECT_TRUE(copy.send(2));
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  { auto gone = std::move(copy); }
  EXPECT_EQ(rx.recv(), std::nullopt);

  auto [tx2, rx2] = jobs::channel<int>();
  // Sent only once the reader waits for it.
  std::thread late([tx2 = tx2, reader = support::this_thread_id()] {
    support::wait_until_parked(reader);
    tx2.send(9);
  });
  EXPECT_EQ(rx2.recv_for(10s).value(), 9);
  late.join();
  { auto gone = std::move(rx2); }
  EXPECT_FALSE(tx2.send(3));
}

}  // namespace
