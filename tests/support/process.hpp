#pragma once
// Child processes for the tests and the benchmarks: one run to its end with its
// output captured, or one kept running in the background (a server) that is
// stopped and reaped when its owner ends. POSIX only and without the test
// framework, so that bench/ links it too.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

struct RunResult {
  int status = -1;
  bool timed_out = false;  // killed after RunOptions::timeout_ms
  std::string out;
  std::string err;
  // From the start until the child was reaped, and the child's peak resident memory.
  double seconds = 0;
  long max_rss_kib = 0;
};

// Where a standard stream of the child goes.
enum class Stream {
  pipe,     // to this process: captured by run(), or spoken through by a Child
  null,     // /dev/null
  inherit,  // this process's own
  log,      // appended to RunOptions::log; stderr joins stdout there when both say so
};

struct RunOptions {
  std::optional<std::filesystem::path> cwd;
  // When set, the child gets exactly this environment.
  std::optional<std::map<std::string, std::string>> env;
  // Added to (or replacing in) the inherited environment.
  std::map<std::string, std::string> extra_env;
  std::vector<std::string> unset_env;
  std::string input;
  // A child still running after this long is killed (SIGKILL) and reported as
  // timed out, so a hang fails the test instead of holding CI.
  std::optional<int> timeout_ms;
  Stream stdin_from = Stream::pipe;
  Stream stdout_to = Stream::pipe;
  Stream stderr_to = Stream::pipe;
  std::filesystem::path log;
};

// A started child process. It is stopped (SIGTERM, then SIGKILL when it is
// still there two seconds later) and reaped when the object ends.
class Child {
 public:
  enum class ReadEnd { timed_out, closed };

  Child() = default;
  // Starts argv (the program looked up on PATH); throws std::runtime_error
  // "could not start <program>" when it cannot. RunOptions::input and
  // timeout_ms are for finish().
  Child(const std::vector<std::string>& argv, const RunOptions& opts);
  // The same with the reason as a value.
  static std::expected<Child, std::string> start(const std::vector<std::string>& argv, const RunOptions& opts);
  Child(Child&& o) noexcept { take(o); }
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  pid_t pid() const { return pid_; }
  // False once the child has ended (it is reaped then).
  bool running();
  void stop();

  // Through Stream::pipe: false when the child no longer reads.
  bool write_in(std::string_view data);
  void close_in();
  // The next line of standard output without its newline; waits at most
  // timeout_ms for each piece of it.
  std::expected<std::string, ReadEnd> read_line(int timeout_ms);

  // Polls `ready` every 10 ms until it holds (true), the child ends or `limit`
  // has passed (false).
  bool wait_until(std::chrono::milliseconds limit, const std::function<bool()>& ready);

  // Writes `input` and closes standard input, collects standard output and
  // error until they close, kills the child once `timeout_ms` has passed, and
  // reaps it.
  RunResult finish(std::string_view input = {}, std::optional<int> timeout_ms = {});

 private:
  void take(Child& o) noexcept;
  bool reap_within(std::chrono::milliseconds limit, RunResult* r);
  void reap(RunResult* r);

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string pending_;  // read from stdout past the last line handed out
  std::chrono::steady_clock::time_point started_;
};

// Runs argv to its end; see RunOptions. A program that cannot start gives
// status -1 and "spawn failed: <reason>" as its error output.
RunResult run(const std::vector<std::string>& argv, const RunOptions& opts = {});

}  // namespace support
