#pragma once
// A repository made with the git CLI and the application state the local
// change commands run on, with helpers that call them through the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "commands/table/table.hpp"
#include "lib/state/app_state.hpp"
#include "support/support.hpp"
#include "util/json/json.hpp"

namespace local {

namespace fs = std::filesystem;

struct Answered {
  std::string message;
  std::vector<std::string> commands;
};

class Local : public ::testing::Test {
 protected:
  support::TempDir t;
  fs::path dir = t.path() / "repo";
  lib::AppState state;
  commands::Context ctx{&state, nullptr, nullptr};

  commands::Answer call(const std::string& name, json::Json args) {
    return commands::call(ctx, name, json::compact(args));
  }
  Answered ok(const std::string& name, json::Json args) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
    if (!r) return {};
    return {(*r)["message"].get<std::string>(), (*r)["commands"].get<std::vector<std::string>>()};
  }
  std::string err(const std::string& name, json::Json args) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r.has_value()) << name << " answered " << (r ? json::compact(*r) : "");
    return r ? "" : r.error();
  }
  std::string git(const std::vector<std::string>& args) { return support::git_ok(dir, args); }
  std::string index_bytes() { return support::read_file(dir / ".git" / "index"); }
  // "mode id stage\tpath" lines of the index.
  std::string staged() { return git({"ls-files", "-s"}); }
  std::string refs(const std::string& under = "refs/tavrin/") {
    return git({"for-each-ref", "--format=%(refname)", under});
  }
};

}  // namespace local

namespace local {

// Every file below `root` but those below `skipped` (the Git folder unless
// told), by relative path, with its bytes (a link as "-> target").
inline std::map<std::string, std::string> tree_of(const fs::path& root,
                                                  const std::vector<std::string>& skipped = {".git"}) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    auto rel = fs::relative(it->path(), root).string();
    if (std::find(skipped.begin(), skipped.end(), rel) != skipped.end()) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink())
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file())
      out[rel] = support::read_file(it->path());
  }
  return out;
}

}  // namespace local
