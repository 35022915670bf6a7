#include "support/support.hpp"

#include "diagnostics/diagnostics.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace support {

TempDir::TempDir() {
  auto base = std::filesystem::temp_directory_path() / "tavrin-test-XXXXXX";
  std::string tmpl = base.string();
  char* made = mkdtemp(tmpl.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  path_ = std::filesystem::canonical(made);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

RunResult run(const std::vector<std::string>& argv, const RunOptions& opts) {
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
  std::vector<std::string> envs;
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& s : args) cargv.push_back(s.data());
  cargv.push_back(nullptr);

  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  if (opts.cwd) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd->c_str());
  pid_t pid;
  int rc = posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  RunResult r;
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    r.err = std::string("spawn failed: ") + strerror(rc);
    return r;
  }
  size_t written = 0;
  if (opts.input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  bool out_open = true, err_open = true;
  char buf[65536];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(opts.timeout_ms.value_or(0));
  while (out_open || err_open || in[1] >= 0) {
    std::vector<pollfd> fds;
    if (out_open) fds.push_back({out[0], POLLIN, 0});
    if (err_open) fds.push_back({err[0], POLLIN, 0});
    if (in[1] >= 0) fds.push_back({in[1], POLLOUT, 0});
    int wait_ms = r.timed_out ? 2000 : -1;  // killed: what its children keep open is not waited for
    if (opts.timeout_ms && !r.timed_out) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        kill(pid, SIGKILL);
        r.timed_out = true;
      } else {
        wait_ms = static_cast<int>(left.count());
      }
    }
    int ready = poll(fds.data(), fds.size(), wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0 && r.timed_out) break;
    for (auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == in[1]) {
        ssize_t n = write(in[1], opts.input.data() + written, opts.input.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        if (n < 0 || written >= opts.input.size()) {
          close(in[1]);
          in[1] = -1;
        }
        continue;
      }
      ssize_t n = read(p.fd, buf, sizeof buf);
      if (n <= 0) {
        if (p.fd == out[0]) out_open = false;
        else err_open = false;
      } else {
        (p.fd == out[0] ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  close(out[0]);
  close(err[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

std::map<std::string, std::string> isolated_git_env() {
  return {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
}

std::map<std::string, std::string> git_env(const GitIdentity& who) {
  auto env = isolated_git_env();
  env["GIT_AUTHOR_NAME"] = who.author_name;
  env["GIT_AUTHOR_EMAIL"] = who.author_email;
  env["GIT_COMMITTER_NAME"] = who.committer_name;
  env["GIT_COMMITTER_EMAIL"] = who.committer_email;
  env["GIT_AUTHOR_DATE"] = who.author_date;
  env["GIT_COMMITTER_DATE"] = who.committer_date;
  return env;
}

RunResult git(const std::filesystem::path& repo, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"git", "-C", repo.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions o;
  o.extra_env = git_env();
  return run(argv, o);
}

std::string git_ok(const std::filesystem::path& repo, const std::vector<std::string>& args) {
  auto r = git(repo, args);
  std::string joined;
  for (const auto& a : args) joined += a + " ";
  EXPECT_EQ(r.status, 0) << "git " << joined << ": " << r.err;
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

void write_file(const std::filesystem::path& p, const std::string& content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << content;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void init_repo(const std::filesystem::path& dir, const std::map<std::string, std::string>& files) {
  std::filesystem::create_directories(dir);
  git_ok(dir, {"init", "-q", "-b", "main"});
  for (const auto& [name, content] : files) write_file(dir / name, content);
  git_ok(dir, {"add", "-A"});
  git_ok(dir, {"commit", "-q", "-m", "initial"});
}

LogCapture::LogCapture() {
  diagnostics::LogConfig c;
  c.folder = dir_.path() / "logs";
  c.to_stdout = false;
  diagnostics::install(c);
}

LogCapture::~LogCapture() { diagnostics::uninstall(); }

std::string LogCapture::text() const {
  std::error_code ec;
  auto p = dir_.path() / "logs" / "Tavrin.log";
  return std::filesystem::exists(p, ec) ? read_file(p) : std::string();
}

std::string LogCapture::lines() const {
  std::string out, all = text();
  size_t at = 0;
  while (at < all.size()) {
    auto end = all.find('\n', at);
    auto line = all.substr(at, end - at);
    out += line.substr(line.find(']') + 1) + "\n";
    at = end == std::string::npos ? all.size() : end + 1;
  }
  return out;
}

const char* tavrin_bin() { return TAVRIN_BIN; }
const char* tavrin_cmd_bin() { return TAVRIN_CMD_BIN; }

}  // namespace support
