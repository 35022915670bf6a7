#pragma once
// Repositories for the checkout, branch and tag tests, made with the git CLI.
#include <filesystem>
#include <string>

#include "support/support.hpp"
#include "util/json/json.hpp"

namespace bx {

namespace fs = std::filesystem;
using support::git_ok;

using support::commit_file;
using support::rev;

// "up" has main (README, shared.txt), feature (adds feature.txt, changes
// shared.txt) and topic/login; "work" is a clone of it on main.
struct Cloned {
  support::TempDir t;
  fs::path up = t / "up";
  fs::path work = t / "work";
  std::string main_id, feature_id, login_id;

  Cloned() {
    support::init_repo(up, {{"README", "hello\n"}, {"shared.txt", "base\n"}});
    main_id = rev(up, "HEAD");
    git_ok(up, {"checkout", "-q", "-b", "feature"});
    commit_file(up, "feature.txt", "feature\n", "feature file");
    feature_id = commit_file(up, "shared.txt", "feature\n", "feature shared");
    git_ok(up, {"checkout", "-q", "-b", "topic/login", "main"});
    login_id = commit_file(up, "login.txt", "login\n", "login");
    git_ok(up, {"checkout", "-q", "main"});
    git_ok(t.path(), {"clone", "-q", up.string(), work.string()});
  }
  std::string path() const { return work.string(); }
};

inline std::string config_of(const fs::path& dir, const std::string& key) {
  auto r = support::git(dir, {"config", "--get", key});
  if (r.status != 0) return "<unset>";
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

}  // namespace bx
