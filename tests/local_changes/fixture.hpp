#pragma once
// A repository made with the git CLI and the application state the local
// change commands run on, with helpers that call them through the table.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "lib/app_state.hpp"
#include "support/support.hpp"
#include "util/json.hpp"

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
};

}  // namespace local
