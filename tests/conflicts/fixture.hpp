#pragma once
// Conflicts made with the git CLI: a base commit on main, a topic branch that
// changes files one way and main that changes them another, then `git merge`
// (or the application's own merge).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "git/change/merge.hpp"
#include "support/support.hpp"

namespace fixture {

namespace fs = std::filesystem;
// name → content; nullopt deletes the file.
using Changes = std::map<std::string, std::optional<std::string>>;

inline void apply_changes(const fs::path& dir, const Changes& changes) {
  for (const auto& [name, content] : changes) {
    if (content)
      support::write_file(dir / name, *content);
    else
      fs::remove(dir / name);
  }
}

inline std::string commit_all(const fs::path& dir, const std::string& message) {
  support::git_ok(dir, {"add", "-A"});
  support::git_ok(dir, {"commit", "-q", "--allow-empty", "-m", message});
  return support::git_ok(dir, {"rev-parse", "HEAD"});
}

struct Merge {
  support::TempDir t;
  fs::path dir = t.path() / "repo";
  std::string base, ours, theirs;

  // Builds the three commits; `merge` runs `git merge topic`, which must stop on conflicts.
  Merge(const std::map<std::string, std::string>& base_files, const Changes& ours_changes,
        const Changes& theirs_changes, bool merge = true) {
    fs::create_directories(dir);
    support::git_ok(dir, {"init", "-q", "-b", "main"});
    apply_changes(dir, Changes(base_files.begin(), base_files.end()));
    base = commit_all(dir, "base");
    support::git_ok(dir, {"checkout", "-q", "-b", "topic"});
    apply_changes(dir, theirs_changes);
    theirs = commit_all(dir, "topic side");
    support::git_ok(dir, {"checkout", "-q", "main"});
    apply_changes(dir, ours_changes);
    ours = commit_all(dir, "main side");
    if (merge) {
      auto r = support::git(dir, {"merge", "-q", "topic"});
      EXPECT_NE(r.status, 0) << "the merge was expected to stop on conflicts";
    }
  }

  std::string path() const { return dir.string(); }
  std::string staged(const std::string& args) const { return support::git_ok(dir, {"ls-files", "-s", "--", args}); }
};

// Starts the merge of `branch` into main with its conflicts, as the window does.
inline void start_merge(const fs::path& dir, const char* branch) {
  auto started = git::merge_into(dir.string(), std::nullopt, branch, "Ann", "ann@example.com", true, false);
  ASSERT_TRUE(started.has_value()) << started.error();
}

inline std::string s7(const std::string& id) { return id.substr(0, 7); }

}  // namespace fixture
