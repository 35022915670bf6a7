#pragma once
// Repositories for the commit log, made with the git CLI at fixed, distinct
// times so that the walk order is newest commit first.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/support.hpp"

namespace fixture {

struct Who {
  std::string name = "Test Author";
  std::string email = "author@example.com";
};

inline constexpr int64_t kBase = 1700000000;

// git with the given identity; committer time `time`, author date `author_date`
// (a git date text, by default the same time in UTC).
inline support::RunResult git_at(const std::filesystem::path& dir, const std::vector<std::string>& args, int64_t time,
                                 const Who& who = {}, const std::string& author_date = "") {
  std::vector<std::string> argv = {"git", "-C", dir.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  support::RunOptions o;
  const std::string date = "@" + std::to_string(time) + " +0000";
  o.extra_env = support::git_env(
      {who.name, who.email, "Test Committer", "committer@example.com", author_date.empty() ? date : author_date, date});
  return support::run(argv, o);
}

// Runs git_at and fails the test on a non-zero status; returns stdout without its last newline.
std::string git_at_ok(const std::filesystem::path& dir, const std::vector<std::string>& args, int64_t time,
                      const Who& who = {}, const std::string& author_date = "");

// An empty commit on the current branch; returns its id.
std::string commit_at(const std::filesystem::path& dir, int64_t time, const std::string& message, const Who& who = {},
                      const std::string& author_date = "");

// The history used by most commit log tests; ids by name.
//
//   D ─ M ─────── C ─ B ─ A      main: D; base, zz-local, origin/main, v1.0 (annotated),
//        ╲       ╱       ╱             release-1.10, release-1.2: M; feature: F2; side: S
//         F2 ─ F1       S
//
// Commit times rise from A to D in the order A B S F1 C F2 M D. Also present:
// a symbolic refs/remotes/origin/HEAD, a tag of a tree, a stash, a note,
// a commit only refs/tavrin/kept/x reaches, and HEAD detached at a commit X
// that no branch or tag reaches.
struct History {
  std::filesystem::path dir;
  std::map<std::string, std::string> id;
  std::map<std::string, int64_t> author_time;
};
History make_history(const std::filesystem::path& dir);

const Who kAna{"Ana María Lopez", "ana@example.org"};
const Who kBob{"Bob Stone", "bob.builder@example.com"};

}  // namespace fixture
