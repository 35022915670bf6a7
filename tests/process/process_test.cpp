// The process runner the tests and the benchmarks share: what a run gives
// back, the time-outs that keep a hung child from holding CI, and background
// children that end with their owner.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <functional>

#include "support/process.hpp"
#include "support/support.hpp"

using support::Child;
using support::RunOptions;
using support::Stream;

namespace {

// Seconds on the steady clock, which a change of the system time does not move.
double since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Signal 0 sends nothing and only asks whether the process exists. A child that has ended but was
// not reaped still exists, so true means both ended and reaped.
bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(Run, GivesStatusOutputAndErrorAndTakesItsSetUp) {
  support::TempDir dir;
  const std::string big(300000, 'x');  // more than a pipe holds: input and output must flow together
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    // Changes the options before the run. Left empty, the case runs with the defaults; the loop
    // tests for that, since calling an empty std::function throws.
    std::function<void(RunOptions&)> set_up;
    int status;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {"status and both streams", {"sh", "-c", "echo out; echo err >&2; exit 3"}, {}, 3, "out\n", "err\n"},
      {"input", {"cat"}, [&](RunOptions& o) { o.input = big; }, 0, big, ""},
      {"folder", {"pwd"}, [&](RunOptions& o) { o.cwd = dir.path(); }, 0, dir.path().string() + "\n", ""},
      {"exact environment",
       {"env"},
       [](RunOptions& o) {
         // env replaces the whole environment, so the child prints this one line and nothing
         // inherited.
         o.env = std::map<std::string, std::string>{{"ONLY", "this"}};
       },
       0,
       "ONLY=this\n",
       ""},
      {"added and removed variables",
       {"sh", "-c", "echo \"$ADDED ${HOME:-no home}\""},
       [](RunOptions& o) {
         // These two work on the inherited environment instead: one variable is added and HOME is
         // taken out, which makes the shell fall back to its default text.
         o.extra_env = {{"ADDED", "yes"}};
         o.unset_env = {"HOME"};
       },
       0,
       "yes no home\n",
       ""},
      {"ended by a signal", {"sh", "-c", "kill -TERM $$"}, {}, 128 + SIGTERM, "", ""},
      {"output thrown away",
       {"sh", "-c", "echo out; echo err >&2"},
       [](RunOptions& o) { o.stdout_to = o.stderr_to = Stream::null; },
       0,
       "",
       ""},
  };
  for (const auto& c : cases) {
    RunOptions o;
    if (c.set_up) c.set_up(o);
    auto r = support::run(c.argv, o);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_FALSE(r.timed_out) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }

  // A program that can't be started is a result with status -1 and a reason in err, not an
  // exception. Child, tested below, throws instead.
  auto missing = support::run({"/nonexistent/program"});
  EXPECT_EQ(missing.status, -1);
  EXPECT_EQ(missing.err, "spawn failed: No such file or directory");
}

TEST(Run, LogSendsBothStreamsToOneFile) {
  support::TempDir dir;
  support::write_file(dir / "log", "before\n");
  RunOptions o;
  o.stdout_to = o.stderr_to = Stream::log;
  o.log = dir / "log";
  auto r = support::run({"sh", "-c", "echo out; echo err >&2"}, o);
  EXPECT_EQ(r.status, 0);
  // The old line is still there: the log is appended to. The child's two streams follow in the
  // order in which they were written.
  EXPECT_EQ(support::read_file(dir / "log"), "before\nout\nerr\n");
}

// The time and the peak memory are the child's own: the benchmarks report them.
TEST(Run, MeasuresTheChildsTimeAndMemory) {
  // 64 << 20 bytes are 65536 KiB, so the peak must pass the 61440 KiB checked below. The sleep
  // sets the least time.
  auto r = support::run({"python3", "-c", "import time; b = b'x' * (64 << 20); time.sleep(0.3)"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GE(r.seconds, 0.3);
  EXPECT_LT(r.seconds, 20);
  EXPECT_GT(r.max_rss_kib, 60 * 1024);
  auto small = support::run({"true"});
  // Run after the large child on purpose: a peak taken over all children so far would still show
  // the 64 MiB here.
  EXPECT_LT(small.max_rss_kib, 32 * 1024);
}

TEST(Run, TimeOutEndsEveryKindOfHang) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    Stream out;
  };
  // Each case defeats a simpler wait. In the second, the background sleep keeps the pipe open
  // after the child is killed, so reading to the end would take 20 seconds. In the third, the
  // output ends at once while the child lives on, so the wait for its exit needs the limit too.
  // The last has no output to watch.
  const std::vector<Case> cases = {
      {"a child that never ends", {"sleep", "20"}, Stream::pipe},
      {"its own child keeps the output open", {"sh", "-c", "sleep 20 & echo $!; exec sleep 20"}, Stream::pipe},
      {"it closed its output first", {"sh", "-c", "exec >&- 2>&-; exec sleep 20"}, Stream::pipe},
      {"no pipes at all", {"sleep", "20"}, Stream::null},
  };
  for (const auto& c : cases) {
    RunOptions o;
    o.timeout_ms = 300;
    o.stdout_to = o.stderr_to = c.out;
    auto start = std::chrono::steady_clock::now();
    auto r = support::run(c.argv, o);
    EXPECT_TRUE(r.timed_out) << c.name;
    EXPECT_EQ(r.status, 128 + SIGKILL) << c.name;
    // Far above the 300 ms limit, for slow machines, and well below the 20 seconds of the sleep.
    EXPECT_LT(since(start), 10) << c.name;
    // Only the second case prints anything, the pid of its background sleep. stoi stops at the
    // newline after it.
    if (!r.out.empty()) ::kill(std::stoi(r.out), SIGKILL);  // the child's own child is left to us
  }

  RunOptions o;
  o.timeout_ms = 20000;
  auto quick = support::run({"sh", "-c", "echo done"}, o);
  EXPECT_FALSE(quick.timed_out);
  EXPECT_EQ(quick.out, "done\n");
}

TEST(Child, EndsWithItsOwnerEvenWhenItIgnoresTerm) {
  struct Case {
    const char* name;
    std::string script;
    // A child that obeys TERM must be gone within 1.5 seconds, so its owner can't be waiting out a
    // fixed delay. One that ignores TERM gets more time, as it has to be ended by other means.
    double at_most_seconds;
  };
  const std::vector<Case> cases = {
      {"ends on TERM", "echo up; exec sleep 20", 1.5},
      {"ignores TERM", "trap '' TERM; echo up; while :; do sleep 0.05; done", 10},
  };
  for (const auto& c : cases) {
    pid_t pid;
    auto start = std::chrono::steady_clock::now();
    {
      RunOptions o;
      o.stderr_to = Stream::inherit;
      Child child({"sh", "-c", c.script}, o);
      pid = child.pid();
      // Waiting for "up" makes sure the trap is in place before the owner goes away; otherwise
      // TERM could arrive while the shell still obeys it.
      ASSERT_EQ(child.read_line(10000).value_or("no line"), "up") << c.name;
      EXPECT_TRUE(child.running()) << c.name;
    }
    // Checked right after the block: the destructor must have ended and reaped the child before it
    // returned.
    EXPECT_TRUE(gone(pid)) << c.name << ": still there or not reaped";
    EXPECT_LT(since(start), c.at_most_seconds) << c.name;
  }

  Child moved_from({"sleep", "20"}, RunOptions{});
  const pid_t first = moved_from.pid();
  Child owner = std::move(moved_from);
  // The temporary is destroyed at the end of this line. Its child must live on under owner, as the
  // check on running() confirms.
  owner = Child({"sleep", "20"}, RunOptions{});  // the first child ends when its place is taken
  EXPECT_TRUE(gone(first));
  EXPECT_TRUE(owner.running());

  // EXPECT_THROW looks only at the type, so the inner handler checks the message and throws the
  // exception on.
  EXPECT_THROW(
      {
        try {
          Child({"/nonexistent/program"}, RunOptions{});
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "could not start /nonexistent/program");
          throw;
        }
      },
      std::runtime_error);
}

TEST(Child, SpeaksLineByLineAndWaitsForReadiness) {
  // Answers each line it reads. When its input ends, it prints "tail" without a newline and exits.
  Child echo({"sh", "-c", "while read l; do echo \"got $l\"; done; printf tail"}, RunOptions{});
  // Two lines sent in one write still come back one per read_line.
  ASSERT_TRUE(echo.write_in("one\ntwo\n"));
  EXPECT_EQ(echo.read_line(10000).value_or("none"), "got one");
  EXPECT_EQ(echo.read_line(10000).value_or("none"), "got two");
  // A time-out is told apart from the end of the output, and the child can still be used after it.
  auto silent = echo.read_line(100);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), Child::ReadEnd::timed_out);
  echo.close_in();
  auto ended = echo.read_line(10000);  // an unfinished last line is no line
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), Child::ReadEnd::closed);

  Child waits({"sleep", "20"}, RunOptions{});
  int polls = 0;
  // The condition is asked again until it holds, here on the third call.
  EXPECT_TRUE(waits.wait_until(std::chrono::seconds(10), [&] { return ++polls == 3; }));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(waits.wait_until(std::chrono::milliseconds(200), [] { return false; }));
  EXPECT_GE(since(start), 0.2);

  Child ends({"true"}, RunOptions{});
  start = std::chrono::steady_clock::now();
  // The condition never holds, but the child has ended, so the wait gives up long before its 10
  // seconds.
  EXPECT_FALSE(ends.wait_until(std::chrono::seconds(10), [] { return false; }));
  EXPECT_LT(since(start), 5) << "an ended child is not waited for";
  EXPECT_FALSE(ends.running());
}

}  // namespace
