// The include check, run on a repository made for it: an include names its
// folder, and nothing in its path stays put or climbs out of that folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/support.hpp"

namespace fs = std::filesystem;

TEST(IncludeCheck, RefusesAPathThatStaysPutOrClimbsOut) {
  support::TempDir dir;
  fs::path root = dir.path();
  support::git_ok(root, {"init", "-q"});
  fs::create_directories(root / "scripts");
  fs::copy_file(fs::path(support::source_dir()) / "scripts/check_includes.sh", root / "scripts/check_includes.sh");
  support::write_file(root / "src/git/core/repo.hpp", "#pragma once\n");
  support::git_ok(root, {"add", "."});

  struct Case {
    std::string line;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"#include \"git/core/repo.hpp\"", false},
      {"  #  include \"git/core/repo.hpp\"", false},
      {"#include <vector>", false},
      {"#include \"git/core/..repo.hpp\"", false},
      {"#include \"git/core/.repo.hpp\"", false},
      // Climbs out in the middle: compiles, against a module above.
      {"#include \"git/core/../../../jobs/jobs/channel.hpp\"", true},
      {"#include \"git/core/..\"", true},
      {"#include \"git/./core/repo.hpp\"", true},
      {"#include \"./repo.hpp\"", true},
      {"#include \"../core/repo.hpp\"", true},
      {"  #  include \"git/core/../core/repo.hpp\"", true},
      {"#include \"repo.hpp\"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    support::write_file(root / "src/git/core/probe.cpp", c.line + "\nint probe;\n");
    support::git_ok(root, {"add", "src/git/core/probe.cpp"});
    auto r = support::run({"bash", (root / "scripts/check_includes.sh").string()}, {.cwd = root, .timeout_ms = 60000});
    EXPECT_EQ(r.status, c.refused ? 1 : 0) << r.err;
    EXPECT_EQ(r.err.find("src/git/core/probe.cpp:1:") != std::string::npos, c.refused) << r.err;
  }
}
