// The Git library is set up on the first command that needs it, not at
// start: its isolation must be in force by then all the same, on the first
// start of a data folder (configuration written) and on the next ones
// (nothing to write).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/support.hpp"

namespace fs = std::filesystem;

namespace {

TEST(LateGitSetUp, TheUsersOwnConfigurationStaysUnseen) {
  support::TempDir t;
  const fs::path home = t / "home";
  const fs::path data = t / "data";
  const fs::path repo = t / "repo";
  support::init_repo(repo);
  support::write_file(repo / "untracked.txt", "new\n");
  // Read through the user's configuration, this would hide every untracked file.
  support::write_file(home / "ignore-all", "*\n");
  support::write_file(home / ".gitconfig", "[core]\n\texcludesFile = " + (home / "ignore-all").string() + "\n");
  support::write_file(home / ".config/git/config", "[core]\n\texcludesFile = " + (home / "ignore-all").string() + "\n");

  support::RunOptions o;
  o.extra_env = {{"HOME", home.string()}, {"XDG_CONFIG_HOME", (home / ".config").string()}};
  o.unset_env = {"GIT_CONFIG_NOSYSTEM", "GIT_CONFIG_GLOBAL"};
  o.timeout_ms = 60000;
  for (const char* round : {"first start", "second start"}) {
    auto info = support::run({support::tavrin_cmd_bin(), "--data-dir", data.string(), "app_info"}, o);
    ASSERT_EQ(info.status, 0) << round << ": " << info.err;
    auto status = support::run(
        {support::tavrin_cmd_bin(), "--data-dir", data.string(), "repo_status", "{\"path\":\"" + repo.string() + "\"}"},
        o);
    ASSERT_EQ(status.status, 0) << round << ": " << status.err;
    EXPECT_NE(status.out.find("\"changed_files\":1,"), std::string::npos) << round << ": " << status.out;
  }
}

}  // namespace
