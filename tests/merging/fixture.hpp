#pragma once
// Repositories for the merge, pick, revert, reset and undo tests, made with the git CLI.
#include <filesystem>
#include <string>
#include <vector>

#include "equiv/equiv.hpp"
#include "support/support.hpp"
#include "util/json/json.hpp"

namespace mx {

namespace fs = std::filesystem;
using support::git_ok;

inline const std::string kName = "Ann";
inline const std::string kEmail = "ann@example.com";

using support::commit_file;
using support::rev;

inline std::string text(const std::expected<equiv::Done, std::string>& d) {
  if (!d) return "error: " + d.error();
  return json::compact(json::Json(*d));
}

inline std::string done(const std::string& message, std::vector<std::string> commands) {
  return json::compact(json::Json(equiv::Done{message, std::move(commands)}));
}

// main: base (a.txt, b.txt), then m1 (m.txt). feature from base: f1 (x.txt),
// f2 (y.txt). ahead: main plus one commit (z.txt). theirs: main plus a change
// of a.txt that conflicts with main's own change "conflict" (not committed
// until a test asks for it). old: main~1.
struct Repo {
  support::TempDir t;
  fs::path dir = t / "repo";
  std::string base, m1;

  Repo() {
    support::init_repo(dir, {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
    base = rev(dir, "HEAD");
    git_ok(dir, {"branch", "feature"});
    m1 = commit_file(dir, "m.txt", "m\n", "m1");
    git_ok(dir, {"branch", "old", "main~1"});
    git_ok(dir, {"checkout", "-q", "-b", "ahead"});
    commit_file(dir, "z.txt", "z\n", "z");
    git_ok(dir, {"checkout", "-q", "-b", "theirs", "main"});
    commit_file(dir, "a.txt", "theirs\n", "theirs a");
    git_ok(dir, {"checkout", "-q", "feature"});
    commit_file(dir, "x.txt", "x\n", "f1");
    commit_file(dir, "y.txt", "y\n", "f2");
    git_ok(dir, {"checkout", "-q", "main"});
  }
  std::string path() const { return dir.string(); }
  // main changes a.txt too, so merging theirs conflicts.
  void conflict_on_main() { commit_file(dir, "a.txt", "ours\n", "ours a"); }
};

inline std::string porcelain(const fs::path& dir) { return git_ok(dir, {"status", "--porcelain"}); }

}  // namespace mx
