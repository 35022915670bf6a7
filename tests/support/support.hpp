#pragma once
// Shared fixtures for the test binaries: temporary folders, running processes
// (the built binaries, the git CLI) and small git repositories made with git.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace support {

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

// The environment every git the tests run gets: no system or user configuration.
std::map<std::string, std::string> isolated_git_env();

// Who commits, and when, in git_env.
struct GitIdentity {
  std::string author_name = "Test Author";
  std::string author_email = "author@example.com";
  std::string committer_name = "Test Author";
  std::string committer_email = "author@example.com";
  std::string author_date = "2024-01-01T12:00:00Z";
  std::string committer_date = "2024-01-01T12:00:00Z";
};
// isolated_git_env with a fixed identity and dates.
std::map<std::string, std::string> git_env(const GitIdentity& who = {});

// git with a fixed identity and dates, no user or system configuration.
RunResult git(const std::filesystem::path& repo, const std::vector<std::string>& args);
// Like git() but fails the test on a non-zero status; returns stdout trimmed of the final newline.
std::string git_ok(const std::filesystem::path& repo, const std::vector<std::string>& args);

// A repository with one commit on main holding `files` (name → content).
void init_repo(const std::filesystem::path& dir,
               const std::map<std::string, std::string>& files = {{"README", "hello\n"}});
void write_file(const std::filesystem::path& p, const std::string& content);
std::string read_file(const std::filesystem::path& p);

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
