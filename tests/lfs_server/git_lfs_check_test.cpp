// The test LFS server checked against the reference client, Debian's git-lfs:
// what git-lfs pushes, pulls, locks, lists and unlocks through it must work,
// so the answers the Tavrin client is tested against are answers a real
// client understands.
#include <gtest/gtest.h>

#include "support/lfs_server.hpp"
#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;

class GitLfs : public ::testing::Test {
 protected:
  support::RunResult in(const fs::path& repo, const std::vector<std::string>& args) {
    support::RunOptions o;
    o.cwd = repo;
    o.extra_env = support::git_env({.author_date = std::nullopt, .committer_date = std::nullopt}, home / ".gitconfig");
    o.extra_env["HOME"] = home.string();
    o.extra_env["GIT_TERMINAL_PROMPT"] = "0";
    std::vector<std::string> argv = {"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    return support::run(argv, o);
  }
  std::string ok(const fs::path& repo, const std::vector<std::string>& args) {
    auto r = in(repo, args);
    EXPECT_EQ(r.status, 0) << args[0] << " " << (args.size() > 1 ? args[1] : "") << ": " << r.err << r.out;
    return r.out;
  }
  void SetUp() override {
    fs::create_directories(home);
    support::write_file(home / ".gitconfig", "");
    ok(dir.path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
    ok(dir.path(), {"lfs", "install", "--skip-repo"});
  }

  support::TempDir dir;
  fs::path home = dir / "home";
  fs::path bare = dir / "remote.git";
  support::LfsServer server;
};

TEST_F(GitLfs, PushesPullsLocksListsAndUnlocksThroughTheTestServer) {
  const std::string url = server.http_base() + "/remote.git/info/lfs";
  const fs::path work = dir / "work";
  ok(dir.path(), {"init", "-q", "-b", "main", work.string()});
  ok(work, {"config", "lfs.url", url});
  ok(work, {"lfs", "track", "*.bin"});
  const std::string content(3000, 'x');
  support::write_file(work / "big.bin", content);
  ok(work, {"add", ".gitattributes", "big.bin"});
  ok(work, {"commit", "-q", "-m", "one"});
  ok(work, {"remote", "add", "origin", bare.string()});
  ok(work, {"push", "-q", "origin", "main"});
  EXPECT_EQ(server.object(support::sha256_hex(content)), content);

  // Pull into a clone that skipped the files at first.
  const fs::path other = dir / "other";
  ok(dir.path(), {"-c", "lfs.url=" + url, "clone", "-q", "--config", "lfs.url=" + url, bare.string(), other.string()});
  support::write_file(other / "big.bin", "stale");
  ok(other, {"checkout", "--", "big.bin"});
  ok(other, {"lfs", "pull"});
  EXPECT_EQ(support::read_file(other / "big.bin"), content);

  // Locks: take one, see it in the listing and in verification, release it.
  ok(work, {"lfs", "lock", "big.bin"});
  auto held = server.locks();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0]["path"], "big.bin");
  EXPECT_NE(ok(work, {"lfs", "locks"}).find("big.bin"), std::string::npos);
  EXPECT_NE(ok(work, {"lfs", "locks", "--verify"}).find("big.bin"), std::string::npos);
  // Someone else's lock is refused without force and released with it.
  server.add_lock("other.bin", "Somebody Else");
  EXPECT_NE(in(work, {"lfs", "unlock", "other.bin"}).status, 0);
  ok(work, {"lfs", "unlock", "--force", "other.bin"});
  ok(work, {"lfs", "unlock", "big.bin"});
  EXPECT_TRUE(server.locks().empty());

  // Every request was recorded with the client's headers.
  bool saw_batch = false;
  for (const auto& r : server.requests())
    if (r.path.ends_with("/objects/batch")) {
      saw_batch = true;
      EXPECT_EQ(r.header("Accept"), "application/vnd.git-lfs+json");
    }
  EXPECT_TRUE(saw_batch);
}

}  // namespace
