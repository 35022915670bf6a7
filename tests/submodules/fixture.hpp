#pragma once
// Repositories with submodules, made with the git CLI, and command calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/table/table.hpp"
#include "support/support.hpp"
#include "util/json/json.hpp"

namespace fx {

namespace fs = std::filesystem;

// git that may clone local paths into submodules.
inline std::string gitf(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "protocol.file.allow=always"});
  return support::git_ok(dir, args);
}

using support::commit_file;

inline std::string head(const fs::path& dir) { return support::rev(dir, "HEAD"); }

inline commands::Answer call(const std::string& name, const json::Json& args) {
  return commands::call(commands::Context{}, name, json::compact(args));
}

// Makes `n` commits on `branch` of an existing repository in one fast-import run.
inline void many_commits(const fs::path& dir, const std::string& branch, int n) {
  std::string stream;
  for (int i = 0; i < n; ++i) {
    std::string msg = "bulk " + std::to_string(i) + "\n";
    stream += "commit refs/heads/" + branch + "\n";
    stream += "committer Test Author <author@example.com> " + std::to_string(1800000000 + i) + " +0000\n";
    stream += "data " + std::to_string(msg.size()) + "\n" + msg;
    if (i == 0) stream += "from refs/heads/" + branch + "^0\n";
    std::string body = std::to_string(i) + "\n";
    stream += "M 100644 inline bulk.txt\ndata " + std::to_string(body.size()) + "\n" + body + "\n";
  }
  support::RunOptions o;
  o.input = stream;
  o.extra_env = support::isolated_git_env();
  auto r = support::run({"git", "-C", dir.string(), "fast-import", "--quiet"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  support::git_ok(dir, {"reset", "-q", "--hard"});
}

// leaf <- mid <- top: top has mid at libs/mid, and mid has leaf at leaf, both
// committed and checked out.
struct Nested {
  support::TempDir tmp;
  fs::path leaf = tmp / "leaf";
  fs::path mid = tmp / "mid";
  fs::path top = tmp / "top";

  Nested() {
    support::init_repo(leaf, {{"leaf.txt", "leaf\n"}});
    support::init_repo(mid, {{"mid.txt", "mid\n"}});
    gitf(mid, {"submodule", "add", "-q", leaf.string(), "leaf"});
    support::git_ok(mid, {"commit", "-q", "-m", "add leaf"});
    support::init_repo(top, {{"top.txt", "top\n"}});
    gitf(top, {"submodule", "add", "-q", mid.string(), "libs/mid"});
    support::git_ok(top, {"commit", "-q", "-m", "add mid"});
    gitf(top, {"submodule", "update", "-q", "--init", "--recursive"});
  }
  fs::path mid_wt() const { return top / "libs/mid"; }
  fs::path leaf_wt() const { return top / "libs/mid/leaf"; }
};

}  // namespace fx
