#pragma once
// Shared fixtures for the test binaries: temporary folders, running processes
// (the built binaries, the git CLI) and small git repositories made with git.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "util/seam.hpp"

namespace support {

// Certificates trusted in place of the system's while it holds one
// (util::test_ca_file()); reset it to withdraw the trust mid-test.
using TrustedCa = std::optional<util::Override<std::optional<std::filesystem::path>>>;

// A fresh folder removed when the test ends.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& s) const { return path_ / s; }

 private:
  std::filesystem::path path_;
};

// The environment every git the tests run gets: no system configuration, and
// `global` as the user's (none unless a test keeps one of its own).
std::map<std::string, std::string> isolated_git_env(const std::filesystem::path& global = "/dev/null");

// Who commits, and when, in git_env (no date: git's own clock).
struct GitIdentity {
  std::string author_name = "Test Author";
  std::string author_email = "author@example.com";
  std::string committer_name = "Test Author";
  std::string committer_email = "author@example.com";
  std::optional<std::string> author_date = "2024-01-01T12:00:00Z";
  std::optional<std::string> committer_date = "2024-01-01T12:00:00Z";
};
// isolated_git_env with a fixed identity and dates.
std::map<std::string, std::string> git_env(const GitIdentity& who = {},
                                           const std::filesystem::path& global = "/dev/null");

// git with a fixed identity and dates, no user or system configuration.
RunResult git(const std::filesystem::path& repo, const std::vector<std::string>& args);
// Like git() but fails the test on a non-zero status; returns stdout trimmed of the final newline.
std::string git_ok(const std::filesystem::path& repo, const std::vector<std::string>& args);

// A repository with one commit on main holding `files` (name → content).
void init_repo(const std::filesystem::path& dir,
               const std::map<std::string, std::string>& files = {{"README", "hello\n"}});
void write_file(const std::filesystem::path& p, const std::string& content);
std::string read_file(const std::filesystem::path& p);

// Writes `content` to `rel` below `repo`, stages that file alone (or, with
// Stage::all, everything: add -A), commits it as `message` and answers the new HEAD id.
enum class Stage { file, all };
std::string commit_file(const std::filesystem::path& repo, const std::string& rel, const std::string& content,
                        const std::string& message, Stage stage = Stage::file);
// Stages everything (add -A), commits it as `message` and answers the new HEAD id.
std::string commit_all(const std::filesystem::path& repo, const std::string& message);
// The full id `what` names in `repo` (rev-parse).
std::string rev(const std::filesystem::path& repo, const std::string& what);

// Sets the times of every file and folder below `dir` (its .git folder left
// alone) `by` into the past, so that an index written afterwards holds no racy
// entry (a file as new as the index is checked by content, not by its stat data).
void set_times_back(const std::filesystem::path& dir, std::chrono::seconds by = std::chrono::seconds(10));

// The calling thread's id, for wait_until_parked.
int this_thread_id();
// Waits, up to `limit`, until thread `tid` of this process sleeps in a lock (a
// futex wait): then a test knows the thread is held, not merely slow to start.
bool wait_until_parked(int tid, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Captures what is logged (file only) while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string text() const;
  // The logged lines without their time stamps.
  std::string lines() const;

 private:
  TempDir dir_;
};

const char* tavrin_bin();
const char* tavrin_cmd_bin();
// The project's source folder, for files committed beside the tests.
const char* source_dir();

}  // namespace support
