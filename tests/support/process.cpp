#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace support {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string reason(int code) { return std::generic_category().message(code); }

int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// The child's environment as "KEY=value" entries; nothing when it simply inherits ours.
std::optional<std::vector<std::string>> environment(const RunOptions& opts) {
  if (!opts.env && opts.extra_env.empty() && opts.unset_env.empty()) return std::nullopt;
  std::map<std::string, std::string> env;
  if (opts.env) {
    env = *opts.env;
  } else {
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
  }
  for (const auto& k : opts.unset_env) env.erase(k);
  for (const auto& [k, v] : opts.extra_env) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// Points the child's descriptor `fd` where `how` says; `pipe_end` is the
// child's end of its pipe.
void direct(posix_spawn_file_actions_t* fa, int fd, Stream how, int pipe_end, const RunOptions& opts) {
  if (how == Stream::pipe) {
    posix_spawn_file_actions_adddup2(fa, pipe_end, fd);
  } else if (how == Stream::null || (how == Stream::log && fd == 0)) {
    posix_spawn_file_actions_addopen(fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  } else if (how == Stream::log && fd == 2 && opts.stdout_to == Stream::log) {
    posix_spawn_file_actions_adddup2(fa, 1, 2);
  } else if (how == Stream::log) {
    posix_spawn_file_actions_addopen(fa, fd, opts.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  }
}

// A descriptor that polls readable once the child has ended; -1 where the
// kernel has none. Called directly: glibc 2.36's header of it lacks C linkage.
int pidfd_for(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

void record(int st, const rusage& ru, RunResult* r) {
  if (!r) return;
  r->status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r->max_rss_kib = ru.ru_maxrss;
}

}  // namespace

std::expected<Child, std::string> Child::start(const std::vector<std::string>& argv, const RunOptions& opts) {
  if (argv.empty()) return std::unexpected("no program to start");
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& s : args) cargv.push_back(s.data());
  cargv.push_back(nullptr);
  auto envs = environment(opts);
  std::vector<char*> envp;
  if (envs)
    for (auto& s : *envs) envp.push_back(s.data());
  envp.push_back(nullptr);

  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in, out, err}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  auto open_pipe = [](int(&p)[2], Stream how) { return how != Stream::pipe || pipe2(p, O_CLOEXEC) == 0; };
  if (!open_pipe(in, opts.stdin_from) || !open_pipe(out, opts.stdout_to) || !open_pipe(err, opts.stderr_to)) {
    int e = errno;
    close_all();
    return std::unexpected("pipe: " + reason(e));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  direct(&fa, 0, opts.stdin_from, in[0], opts);
  direct(&fa, 1, opts.stdout_to, out[1], opts);
  direct(&fa, 2, opts.stderr_to, err[1], opts);
  if (opts.cwd) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd->c_str());
  Child c;
  c.started_ = Clock::now();
  int rc = posix_spawnp(&c.pid_, cargv[0], &fa, nullptr, cargv.data(), envs ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&fa);
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  if (rc != 0) {
    c.pid_ = -1;
    close_all();
    return std::unexpected(reason(rc));
  }
  c.in_ = in[1];
  c.out_ = out[0];
  c.err_ = err[0];
  return c;
}

Child::Child(const std::vector<std::string>& argv, const RunOptions& opts) {
  auto c = start(argv, opts);
  if (!c) throw std::runtime_error("could not start " + argv.at(0));
  take(*c);
}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    stop();
    take(o);
  }
  return *this;
}

void Child::take(Child& o) noexcept {
  pid_ = std::exchange(o.pid_, -1);
  in_ = std::exchange(o.in_, -1);
  out_ = std::exchange(o.out_, -1);
  err_ = std::exchange(o.err_, -1);
  pending_ = std::exchange(o.pending_, {});
  started_ = o.started_;
}

bool Child::reap_within(std::chrono::milliseconds limit, RunResult* r) {
  const auto deadline = Clock::now() + limit;
  int pidfd = -1;
  for (;;) {
    int st = 0;
    rusage ru{};
    pid_t got = wait4(pid_, &st, WNOHANG, &ru);
    if (got < 0 && errno == EINTR) continue;
    if (got == pid_ || got < 0) {  // ended, or reaped by someone else
      if (got == pid_) record(st, ru, r);
      pid_ = -1;
      close_fd(pidfd);
      return true;
    }
    int left = ms_left(deadline);
    if (left <= 0) {
      close_fd(pidfd);
      return false;
    }
    if (pidfd < 0) pidfd = pidfd_for(pid_);
    pollfd p{pidfd, POLLIN, 0};
    if (pidfd < 0 || poll(&p, 1, left) < 0)
      std::this_thread::sleep_for(std::min(10ms, std::chrono::milliseconds(left)));
  }
}

void Child::reap(RunResult* r) {
  int st = 0;
  rusage ru{};
  pid_t got;
  while ((got = wait4(pid_, &st, 0, &ru)) < 0 && errno == EINTR) {
  }
  if (got == pid_) record(st, ru, r);
  pid_ = -1;
}

bool Child::running() { return pid_ > 0 && !reap_within(0ms, nullptr); }

void Child::stop() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  pending_.clear();
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  if (reap_within(2s, nullptr)) return;
  ::kill(pid_, SIGKILL);
  reap(nullptr);
}

bool Child::write_in(std::string_view data) {
  while (!data.empty()) {
    if (in_ < 0) return false;
    ssize_t n = ::write(in_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Child::close_in() { close_fd(in_); }

std::expected<std::string, Child::ReadEnd> Child::read_line(int timeout_ms) {
  while (pending_.find('\n') == std::string::npos) {
    if (out_ < 0) return std::unexpected(ReadEnd::closed);
    pollfd p{out_, POLLIN, 0};
    int ready = poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::unexpected(ReadEnd::timed_out);
    char buf[65536];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return std::unexpected(ReadEnd::closed);
    pending_.append(buf, static_cast<size_t>(n));
  }
  auto nl = pending_.find('\n');
  std::string line = pending_.substr(0, nl);
  pending_.erase(0, nl + 1);
  return line;
}

bool Child::wait_until(std::chrono::milliseconds limit, const std::function<bool()>& ready) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (ready()) return true;
    if (Clock::now() >= deadline || !running()) return false;
    std::this_thread::sleep_for(10ms);
  }
}

RunResult Child::finish(std::string_view input, std::optional<int> timeout_ms) {
  RunResult r;
  r.out = std::exchange(pending_, {});
  if (input.empty()) close_in();
  // Not blocking: input larger than the pipe holds is written while the output is read.
  if (in_ >= 0) fcntl(in_, F_SETFL, fcntl(in_, F_GETFL) | O_NONBLOCK);
  size_t written = 0;
  char buf[65536];
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms.value_or(0));
  auto kill_now = [&] {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    r.timed_out = true;
  };
  while (out_ >= 0 || err_ >= 0 || in_ >= 0) {
    std::vector<pollfd> fds;
    if (out_ >= 0) fds.push_back({out_, POLLIN, 0});
    if (err_ >= 0) fds.push_back({err_, POLLIN, 0});
    if (in_ >= 0) fds.push_back({in_, POLLOUT, 0});
    if (timeout_ms && !r.timed_out && ms_left(deadline) <= 0) kill_now();
    // Once killed, what its own children keep open is not waited for.
    int wait_ms = r.timed_out ? 2000 : timeout_ms ? ms_left(deadline) : -1;
    int ready = poll(fds.data(), fds.size(), wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0 && r.timed_out) break;
    for (auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == in_) {
        ssize_t n = ::write(in_, input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written >= input.size()) close_in();
        continue;
      }
      ssize_t n = ::read(p.fd, buf, sizeof buf);
      if (n > 0)
        (p.fd == out_ ? r.out : r.err).append(buf, static_cast<size_t>(n));
      else
        close_fd(p.fd == out_ ? out_ : err_);
    }
  }
  close_in();
  close_fd(out_);
  close_fd(err_);
  // A child that closed its output may still be running: the time-out holds for it too.
  if (pid_ > 0 && timeout_ms && !r.timed_out && !reap_within(std::chrono::milliseconds(ms_left(deadline)), &r))
    kill_now();
  if (pid_ > 0) reap(&r);
  r.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
  return r;
}

RunResult run(const std::vector<std::string>& argv, const RunOptions& opts) {
  auto child = Child::start(argv, opts);
  if (!child) {
    RunResult r;
    r.err = "spawn failed: " + child.error();
    return r;
  }
  return child->finish(opts.input, opts.timeout_ms);
}

}  // namespace support
