// Where a remote's LFS objects live, read from real repositories made with git.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "git/core/handle.hpp"
#include "lfs/endpoint.hpp"
#include "support/support.hpp"
#include "git/core/git_error.hpp"

namespace {

namespace fs = std::filesystem;
using lfs::endpoint::Endpoint;
using support::git_ok;

// A fresh repository whose origin has an SSH address. Tests write settings with the git command,
// and resolve then reads them back through the library.
class Resolve : public ::testing::Test {
 protected:
  void SetUp() override {
    git::git_init();
    support::init_repo(repo);
    git_ok(repo, {"remote", "add", "origin", "git@example.com:org/repo.git"});
  }
  // Opens the repository anew on every call, so that settings git has just written are seen.
  std::expected<Endpoint, std::string> resolve(const std::string& remote = "origin") {
    git_repository* raw = nullptr;
    EXPECT_EQ(git_repository_open(&raw, repo.c_str()), 0);
    git::Repo r(raw);
    return lfs::endpoint::resolve(r.get(), remote);
  }
  // The expected value for a plain HTTP address: the href alone, with no SSH remote to sign in
  // through.
  static Endpoint server(std::string href) { return Endpoint{Endpoint::Server{std::move(href), std::nullopt}}; }
  void lfsconfig(const std::string& key, const std::string& value) {
    git_ok(repo, {"config", "-f", ".lfsconfig", key, value});
  }

  support::TempDir dir;
  fs::path repo = dir / "repo";
};

// From strongest to weakest: the remote's own key in the git configuration, the same key in
// .lfsconfig, lfs.url in the configuration, lfs.url in .lfsconfig, and last the address derived
// from the remote's URL.
TEST_F(Resolve, LooksUpTheRemotesKeyThenLfsUrlInTheConfigurationBeforeLfsconfig) {
  // Each step adds a lower-ranked source; the winner must stay the higher one.
  EXPECT_EQ(resolve(), *lfs::endpoint::from_remote_url("git@example.com:org/repo.git"));
  lfsconfig("lfs.url", "https://lfsconfig-lfs-url.example/x");
  EXPECT_EQ(resolve(), server("https://lfsconfig-lfs-url.example/x"));
  git_ok(repo, {"config", "lfs.url", "https://config-lfs-url.example/x"});
  EXPECT_EQ(resolve(), server("https://config-lfs-url.example/x"));
  // The more specific key wins over the stronger file: this .lfsconfig entry beats the lfs.url in
  // the git configuration.
  lfsconfig("remote.origin.lfsurl", "https://lfsconfig-remote.example/x");
  EXPECT_EQ(resolve(), server("https://lfsconfig-remote.example/x"));
  git_ok(repo, {"config", "remote.origin.lfsurl", "https://config-remote.example/x//"});
  EXPECT_EQ(resolve(), server("https://config-remote.example/x"));
  // Another remote's key is not this remote's.
  git_ok(repo, {"remote", "add", "other", "https://other.example/o.git"});
  // Its own URL is usable, yet the general lfs.url still comes first.
  EXPECT_EQ(resolve("other"), server("https://config-lfs-url.example/x"));
}

TEST_F(Resolve, BlankValuesCountAsUnsetAndAddressesAreTrimmed) {
  // Spaces here and a tab in .lfsconfig both count as unset, so the search goes on to lfs.url
  // instead of failing on a blank address.
  git_ok(repo, {"config", "remote.origin.lfsurl", "   "});
  lfsconfig("remote.origin.lfsurl", "\t");
  git_ok(repo, {"config", "lfs.url", "  ssh://me@example.com:2222/org/repo/  "});
  EXPECT_EQ(resolve(), lfs::endpoint::ssh_endpoint("me", "example.com", 2222, "org/repo"));
}

TEST_F(Resolve, WordsEachFailure) {
  git_ok(repo, {"config", "remote.broken.url", "ssh://no-slash-here"});
  // A lone 0xFF byte is not valid UTF-8. The remote exists, so it is reported as having no URL,
  // not as missing.
  git_ok(repo, {"config", "remote.bad.url", "\xff"});
  EXPECT_EQ(resolve("nowhere"), std::unexpected(std::string("no remote named nowhere")));
  EXPECT_EQ(resolve("bad"), std::unexpected(std::string("bad has no URL")));
  EXPECT_EQ(resolve("broken"),
            std::unexpected(
                std::string("can't tell where broken's Git LFS files are kept from its URL ssh://no-slash-here")));
  // Origin's URL would do, but a set address that cannot be used is an error and does not fall
  // through to it. The message shows the address trimmed.
  git_ok(repo, {"config", "lfs.url", " ssh://also-no-slash "});
  EXPECT_EQ(resolve(), std::unexpected(std::string("can't use the LFS address ssh://also-no-slash")));
}

TEST_F(Resolve, AFolderAddressIsRefusedFromLfsconfigButNotFromTheConfiguration) {
  const fs::path other = dir / "other";
  support::init_repo(other);
  for (const std::string& address : {other.string(), "file://" + other.string()}) {
    SCOPED_TRACE(address);
    lfsconfig("lfs.url", address);
    // Refused outright: the search does not move on to origin's URL.
    EXPECT_EQ(resolve(), std::unexpected("can't use the LFS address " + address));
    git_ok(repo, {"config", "lfs.url", address});
    // The folder given is the work tree, while the endpoint names the .git folder inside it.
    EXPECT_EQ(resolve(), (Endpoint{Endpoint::Local{other / ".git"}}));
    // Removed so that the next pass tests .lfsconfig alone again; the configuration's lfs.url
    // would win over it.
    git_ok(repo, {"config", "--unset", "lfs.url"});
  }
  // Its http(s) and SSH addresses stay.
  lfsconfig("lfs.url", "git@host.example:team/repo.git");
  // This short form carries no port, so 22 is filled in.
  EXPECT_EQ(resolve(), lfs::endpoint::ssh_endpoint("git", "host.example", 22, "team/repo.git"));
  lfsconfig("lfs.url", "http://plain.example/lfs");
  EXPECT_EQ(resolve(), server("http://plain.example/lfs"));
  // The remote's own URL may be a folder.
  fs::remove(repo / ".lfsconfig");
  // With .lfsconfig gone and no lfs.url set, the remote's URL is the only source left.
  git_ok(repo, {"remote", "set-url", "origin", other.string()});
  EXPECT_EQ(resolve(), (Endpoint{Endpoint::Local{other / ".git"}}));
}

// A FIFO would block the configuration reader forever.
TEST_F(Resolve, ALfsconfigThatIsNoRegularFileIsPassedOver) {
  // Opening a FIFO to read waits for a writer, and none ever comes here. The result must equal
  // that of a repository without the file.
  ASSERT_EQ(::mkfifo((repo / ".lfsconfig").c_str(), 0644), 0);
  EXPECT_EQ(resolve(), *lfs::endpoint::from_remote_url("git@example.com:org/repo.git"));
}

}  // namespace
