/*
 * Builds what the tests stand on: temporary folders, small repositories made by the git CLI,
 * back-dated files and captured logs. The git helpers are layered: git() adds the isolated
 * environment, git_ok() turns a failure into a test failure, and the commit helpers write, stage,
 * commit and then ask rev() for the new id. With fixed identity and dates, equal content and
 * history give equal commit ids.
 */
#include "support/support.hpp"

#include "diagnostics/diagnostics.hpp"
#include "git/core/git_error.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace support {

namespace {

// The programs set the Git library up on a command's way in; the tests call
// its functions directly, so it is set up before any test runs.
[[maybe_unused]] const bool git_ready = (git::git_init(), true);

}  // namespace

TempDir::TempDir() {
  auto base = std::filesystem::temp_directory_path() / "tavrin-test-XXXXXX";
  std::string tmpl = base.string();
  // mkdtemp overwrites the six X in place, hence the writable string.
  char* made = mkdtemp(tmpl.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  // Symlinks are resolved so that paths built from here equal those reported by programs that
  // resolve them.
  path_ = std::filesystem::canonical(made);
}

TempDir::~TempDir() {
  // A destructor must not throw, so a folder that cannot be removed is left behind silently.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::map<std::string, std::string> isolated_git_env(const std::filesystem::path& global) {
  return {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", global.string()}};
}

std::map<std::string, std::string> git_env(const GitIdentity& who, const std::filesystem::path& global) {
  auto env = isolated_git_env(global);
  env["GIT_AUTHOR_NAME"] = who.author_name;
  env["GIT_AUTHOR_EMAIL"] = who.author_email;
  env["GIT_COMMITTER_NAME"] = who.committer_name;
  env["GIT_COMMITTER_EMAIL"] = who.committer_email;
  // An absent date is not put in the map at all, as opposed to being passed empty.
  if (who.author_date) env["GIT_AUTHOR_DATE"] = *who.author_date;
  if (who.committer_date) env["GIT_COMMITTER_DATE"] = *who.committer_date;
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
  // EXPECT records the failure but does not stop, so after a failed command callers go on with
  // whatever was printed, perhaps nothing. Just one newline is cut: "a\n\n" gives "a\n".
  EXPECT_EQ(r.status, 0) << "git " << joined << ": " << r.err;
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

void write_file(const std::filesystem::path& p, const std::string& content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << content;
}

// A missing file reads as an empty string; callers that must tell the two apart check that it
// exists first.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// `files` must not be empty, or the commit has nothing to record and fails the test. Naming the
// branch keeps it independent of git's default.
void init_repo(const std::filesystem::path& dir, const std::map<std::string, std::string>& files) {
  std::filesystem::create_directories(dir);
  git_ok(dir, {"init", "-q", "-b", "main"});
  for (const auto& [name, content] : files) write_file(dir / name, content);
  git_ok(dir, {"add", "-A"});
  git_ok(dir, {"commit", "-q", "-m", "initial"});
}

std::string commit_file(const std::filesystem::path& repo, const std::string& rel, const std::string& content,
                        const std::string& message, Stage stage) {
  write_file(repo / rel, content);
  if (stage == Stage::all) return commit_all(repo, message);
  // The -- keeps a name starting with a dash from being read as an option. The commit also takes
  // in anything staged earlier.
  git_ok(repo, {"add", "--", rel});
  git_ok(repo, {"commit", "-q", "-m", message});
  return rev(repo, "HEAD");
}

std::string commit_all(const std::filesystem::path& repo, const std::string& message) {
  git_ok(repo, {"add", "-A"});
  git_ok(repo, {"commit", "-q", "-m", message});
  return rev(repo, "HEAD");
}

std::string rev(const std::filesystem::path& repo, const std::string& what) {
  return git_ok(repo, {"rev-parse", what});
}

void set_times_back(const std::filesystem::path& dir, std::chrono::seconds by) {
  const auto then = std::chrono::system_clock::now() - by;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(then.time_since_epoch()).count();
  // Splits nanoseconds into whole seconds and rest: 1699999990250000000 becomes 1699999990 s and
  // 250000000 ns.
  const timespec at{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  const timespec both[2] = {at, at};
  auto set = [&](const std::filesystem::path& p) {
    // Sets a symlink's own times, so dangling links work and targets stay untouched. A failed
    // ASSERT leaves this lambda only; the walk goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), both, AT_SYMLINK_NOFOLLOW), 0) << p;
  };
  set(dir);
  for (auto it = std::filesystem::recursive_directory_iterator(dir);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git" && it->path().parent_path() == dir) {
      // In a linked worktree .git is a file, with nothing to descend into. Only the one directly
      // in `dir` is skipped.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    set(it->path());
  }
}

int this_thread_id() { return static_cast<int>(::gettid()); }

bool wait_until_parked(int tid, std::chrono::milliseconds limit) {
  const auto file = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Opened anew on each round to get the thread's current state. The first field is the number
    // of the system call it is blocked in; a running thread shows a word instead, the read fails
    // and polling goes on.
    std::ifstream f(file);
    long nr = -1;
    if (f >> nr && nr == SYS_futex) return true;
    // Checked after the probe, so even a zero limit looks once.
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

LogCapture::LogCapture() {
  diagnostics::LogConfig c;
  c.folder = dir_.path() / "logs";
  c.to_stdout = false;
  diagnostics::install(c);
}

// The body runs before dir_ is destroyed, so logging ends before its folder goes.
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
    // Cuts through the first ']': "[12:00] ready" gives " ready". Without one, find returns npos,
    // and adding 1 wraps to 0, which keeps the whole line.
    out += line.substr(line.find(']') + 1) + "\n";
    at = end == std::string::npos ? all.size() : end + 1;
  }
  return out;
}

const char* tavrin_bin() { return TAVRIN_BIN; }
const char* tavrin_cmd_bin() { return TAVRIN_CMD_BIN; }
const char* source_dir() { return TAVRIN_SOURCE_DIR; }

}  // namespace support
