// Which submodule paths are submodules here: relative, plain parts, no link
// on the way, inside the working folder.
#include <gtest/gtest.h>

#include "git/views/submodules.hpp"
#include "support/support.hpp"

using support::TempDir;
namespace fs = std::filesystem;

TEST(ConfinedSubmoduleDir, OnlyPlainPathsInsideTheWorkingFolder) {
  TempDir t;
  auto wd = t / "wd";
  fs::create_directories(wd / "libs" / "a");
  fs::create_directories(t / "elsewhere");
  fs::create_symlink(".", wd / "self");
  fs::create_symlink(t / "elsewhere", wd / "out");
  fs::create_symlink("libs", wd / "alias");
  support::write_file(wd / "file", "x");
  struct Case {
    std::string rel;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"libs/a", true},
      {"libs", true},
      {"not-cloned/yet", true},  // nothing there yet, so nothing leads outside
      {"", false},
      {"/abs/path", false},
      {(t / "elsewhere").string(), false},
      {"../outside", false},
      {"libs/../../x", false},
      {"./libs", false},
      {"libs//a", false},
      {"libs/a/", true},
      {"self", false},
      {"out", false},
      {"alias/a", false},
      {"file/below", true},  // no link on the way: opening it simply fails
      {std::string("li\0bs", 5), false},
  };
  for (const auto& c : cases) {
    auto dir = git::confined_submodule_dir(wd, c.rel);
    EXPECT_EQ(dir.has_value(), c.ok) << c.rel;
    if (dir && c.ok) {
      auto rel = c.rel.ends_with('/') ? c.rel.substr(0, c.rel.size() - 1) : c.rel;
      EXPECT_EQ(*dir, wd / rel) << c.rel;
    }
  }
}
