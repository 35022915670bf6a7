// The LFS step of pushes against the test LFS server and a local-folder
// remote: nothing without LFS attributes, uploads once per object, and the
// refusals that stop the push before Git sends anything.
#include <gtest/gtest.h>

#include <algorithm>

#include "git/push.hpp"
#include "git/repo.hpp"
#include "lfs/store/store.hpp"
#include "support/lfs_server.hpp"
#include "support/sshd.hpp"
#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;
using support::git_ok;

struct LfsPush : ::testing::Test {
  void SetUp() override {
    support::make_bare_remote(bare, dir / "seed");
    git_ok(dir.path(), {"clone", "-q", "file://" + bare.string(), local.string()});
  }
  std::string href() const { return server.http_base() + "/team/repo.git/info/lfs"; }
  void use_server() { git_ok(local, {"config", "remote.origin.lfsurl", href()}); }
  void attributes(const std::string& text) {
    support::write_file(local / ".gitattributes", text);
    git_ok(local, {"add", ".gitattributes"});
  }
  // A pointer file at `path`; its content in the local store when `stored`.
  std::string lfs_file(const std::string& path, const std::string& content, bool stored = true) {
    auto repo = git::open_repo(local.string());
    EXPECT_TRUE(repo);
    const std::string oid = support::sha256_hex(content);
    if (stored) {
      auto p = lfs::store::store(lfs::store::root(repo->get()), content);
      EXPECT_TRUE(p);
    }
    support::write_file(local / path, "version https://git-lfs.github.com/spec/v1\noid sha256:" + oid + "\nsize " +
                                          std::to_string(content.size()) + "\n");
    git_ok(local, {"add", path});
    return oid;
  }
  void commit(const std::string& message) { git_ok(local, {"commit", "-q", "-m", message}); }
  std::expected<equiv::Done, std::string> push(const std::string& remote = "origin") {
    return git::push_branch(local.string(), "main", remote, "main", false, std::nullopt, std::nullopt, false, hosts,
                            {}, {});
  }
  size_t batches() {
    size_t n = 0;
    for (const auto& r : server.requests())
      if (r.path.find("/objects/batch") != std::string::npos) ++n;
    return n;
  }
  std::string remote_main() { return git_ok(bare, {"rev-parse", "main"}); }

  support::LfsServer server;
  support::TempDir dir;
  fs::path bare = dir / "remote.git";
  fs::path local = dir / "local";
  hostkeys::KnownHosts hosts;
};

TEST_F(LfsPush, WithoutLfsAttributesNoServerIsAsked) {
  use_server();
  attributes("*.bin lockable\n*.dat diff=lfs\n");
  lfs_file("a.bin", "not an LFS file here");
  commit("pointer-like");
  auto done = push();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->commands, std::vector<std::string>{"git push origin main"});
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(LfsPush, UploadsEachObjectOnceBeforeThePushAndSaysSo) {
  use_server();
  attributes("*.bin filter=lfs diff=lfs merge=lfs -text\n");
  const std::string oid = lfs_file("a.bin", "shared content");
  lfs_file("copy.bin", "shared content");
  commit("one");
  lfs_file("b.bin", "shared content");
  commit("two");
  auto done = push();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->commands, (std::vector<std::string>{"git lfs push origin main", "git push origin main"}));
  EXPECT_EQ(server.object(oid), "shared content");
  EXPECT_EQ(batches(), 1u);
  bool uploads_named_main = false;
  for (const auto& r : server.requests())
    if (r.path.find("/objects/batch") != std::string::npos)
      uploads_named_main = r.body.find("\"refs/heads/main\"") != std::string::npos &&
                           r.body.find("\"upload\"") != std::string::npos;
  EXPECT_TRUE(uploads_named_main);
  EXPECT_EQ(remote_main(), git_ok(local, {"rev-parse", "main"}));

  // Nothing new: no object, no server, no LFS line.
  server.clear();
  auto again = push();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(batches(), 0u);
}

TEST_F(LfsPush, ObjectsFoundNowhereStopThePush) {
  use_server();
  attributes("*.bin filter=lfs -text\n");
  for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"}) lfs_file(name, name, false);
  commit("never downloaded");
  const std::string before = remote_main();
  auto done = push();
  ASSERT_FALSE(done);
  // Named in the order the transfer met them: by object id.
  std::vector<std::string> names{"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"};
  std::sort(names.begin(), names.end(),
            [](const std::string& x, const std::string& y) { return support::sha256_hex(x) < support::sha256_hex(y); });
  EXPECT_EQ(done.error(), "LFS objects not uploaded: " + names[0] + ", " + names[1] + ", " + names[2] +
                              " and 2 more aren't in this repository's LFS store, nor on the server (their content "
                              "was never downloaded here). Nothing was pushed.");
  EXPECT_EQ(remote_main(), before);
}

TEST_F(LfsPush, AServerOrEndpointFailureStopsThePushInOneSentence) {
  attributes("*.bin filter=lfs -text\n");
  lfs_file("a.bin", "content");
  commit("one");
  const std::string before = remote_main();

  use_server();
  server.rule({"POST", "/objects/batch$", 500, R"({"message":"down for maintenance..."})"});
  auto refused = push();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("LFS objects not uploaded: ")) << refused.error();
  EXPECT_TRUE(refused.error().ends_with(". Nothing was pushed.")) << refused.error();
  EXPECT_EQ(refused.error().find(".. Nothing"), std::string::npos) << refused.error();

  // Committed settings may not send objects to a folder on this machine.
  git_ok(local, {"config", "--unset", "remote.origin.lfsurl"});
  support::write_file(local / ".lfsconfig", "[lfs]\n\turl = " + (dir / "elsewhere").string() + "\n");
  auto unresolved = push();
  ASSERT_FALSE(unresolved);
  EXPECT_TRUE(unresolved.error().starts_with("LFS objects not uploaded: ")) << unresolved.error();
  EXPECT_EQ(remote_main(), before);

  // A tag push meets the LFS step before it looks for the remote.
  git_ok(local, {"tag", "v1"});
  auto tag = git::push_tag(local.string(), "v1", "nope", std::nullopt, false, hosts, {}, {});
  ASSERT_FALSE(tag);
  EXPECT_TRUE(tag.error().starts_with("LFS objects not uploaded: ")) << tag.error();
}

TEST_F(LfsPush, ALocalFolderRemoteGetsTheObjectsStoreToStore) {
  attributes("*.bin filter=lfs -text\n");
  const std::string oid = lfs_file("a.bin", "copied over");
  commit("one");
  git_ok(local, {"remote", "set-url", "origin", bare.string()});
  auto done = push();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->commands, (std::vector<std::string>{"git lfs push origin main", "git push origin main"}));
  auto remote_repo = git::open_repo(bare.string());
  ASSERT_TRUE(remote_repo);
  EXPECT_EQ(support::read_file(lfs::store::object_path(lfs::store::root(remote_repo->get()), oid)), "copied over");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
