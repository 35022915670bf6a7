// Getting LFS files from a server: through the SSH sign-in script and the
// test LFS server, and the texts of the jobs that do it.
#include <gtest/gtest.h>

#include "lfs_work/fixture.hpp"
#include "git/remote/lfs_jobs.hpp"
#include "lfs/actions/work_tree.hpp"
#include "support/sshd.hpp"

namespace {

namespace fs = std::filesystem;
using lw::LfsPair;
using support::git_ok;

struct Served {
  support::NoAgent no_agent;
  LfsPair p;
  support::UserKeys keys = support::make_user_keys(p.tmp / "keys");
  support::LfsAuthenticate script;
  support::LfsServer server;
  std::optional<support::Sshd> sshd;
  hostkeys::KnownHosts hosts;
  Served() {
    support::SshdOptions o;
    o.path_first = script.folder();
    sshd.emplace(keys, o);
    hosts.record(
        {hostkeys::Change{hostkeys::Change::Trust{1, hostkeys::How::you(), sshd->address(), sshd->host_key_type(),
                                                  sshd->host_key_base64(), sshd->host_key_fingerprint()}}});
    git_ok(p.clone, {"remote", "set-url", "origin", sshd->url("/team/repo")});
    script.answer(R"({"href":")" + server.http_base() +
                  R"(/team/repo.git/info/lfs","header":{"Authorization":"RemoteAuth t0k3n"}})");
  }
  std::vector<support::LfsRequest> batches() {
    std::vector<support::LfsRequest> out;
    for (auto& r : server.requests())
      if (r.path.find("/objects/batch") != std::string::npos) out.push_back(r);
    return out;
  }
};

TEST(LfsPull, GetsWhatTheServerHasThroughTheSignInAndCountsWhatIsLeft) {
  Served s;
  s.server.put_object(support::sha256_hex(s.p.a), s.p.a);
  s.server.put_object(support::sha256_hex(s.p.c), s.p.c);
  EXPECT_EQ(lfs::state(s.p.clone.string()), (lfs::LfsState{true, 3, 3}));

  lfs::SignInSettings settings{&s.hosts, {}, {}, s.keys.plain, false};
  std::vector<std::string> lines;
  auto got = lfs::pull(s.p.clone.string(), "origin", settings, [&](std::string l) { lines.push_back(l); });
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (lfs::Got{2, 1}));
  EXPECT_EQ(support::read_file(s.p.clone / "a.bin"), s.p.a);
  EXPECT_EQ(support::read_file(s.p.clone / "c.bin"), s.p.c);
  EXPECT_EQ(support::read_file(s.p.clone / "dir" / "b.bin"), lw::pointer_text(s.p.b));
  EXPECT_EQ(lfs::state(s.p.clone.string()), (lfs::LfsState{true, 1, 3}));
  EXPECT_EQ(git_ok(s.p.clone, {"status", "--porcelain"}), "");
  ASSERT_FALSE(s.script.calls().empty());
  EXPECT_NE(s.script.calls()[0].find("[download]"), std::string::npos) << s.script.calls()[0];
  auto batches = s.batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].header("Authorization"), "RemoteAuth t0k3n");
  EXPECT_NE(batches[0].body.find(R"("refs/heads/main")"), std::string::npos) << batches[0].body;
  EXPECT_FALSE(lines.empty());

  // The job's texts over the same repository: the server still lacks b.bin,
  // then has it, then there is nothing left to get.
  const std::string line = equiv::ssh_prefix(s.keys.plain, false) + "git lfs pull";
  auto job = git::lfs_download(s.p.clone.string(), git::RemoteAccess{&s.hosts, {}, {}, s.keys.plain, false});
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(*job, (equiv::Done{"Got 0 files from Git LFS. 1 stub still is: the server didn't have them.", {line}}));
  s.server.put_object(support::sha256_hex(s.p.b), s.p.b);
  auto after = git::lfs_after_pull(s.p.clone.string(), git::RemoteAccess{&s.hosts, {}, {}, s.keys.plain, false});
  EXPECT_EQ(after, (equiv::Done{"Got 1 file from Git LFS.", {line}}));
  const size_t asked = s.batches().size();
  job = git::lfs_download(s.p.clone.string(), git::RemoteAccess{&s.hosts, {}, {}, s.keys.plain, false});
  EXPECT_EQ(job, (equiv::Done{"Nothing to get: every Git LFS file is here already.", {}}));
  EXPECT_EQ(git::lfs_after_pull(s.p.clone.string(), git::RemoteAccess{&s.hosts, {}, {}, s.keys.plain, false}),
            std::nullopt);
  EXPECT_EQ(s.batches().size(), asked) << "no transfer when nothing is missing";
}

TEST(LfsJobTexts, TheCountsInSingularAndPlural) {
  struct Case {
    uint64_t got, left;
    const char* text;
  };
  const Case cases[] = {
      {1, 2, "Got 1 file from Git LFS. 2 stubs still are: the server didn't have them."},
      {0, 1, "Got 0 files from Git LFS. 1 stub still is: the server didn't have them."},
      {3, 0, "Got 3 files from Git LFS."},
  };
  for (const auto& c : cases) EXPECT_EQ(git::lfs_got(c.got, c.left), c.text);
}

TEST(LfsJobTexts, NoLfsFilesAndFailedDownloads) {
  hostkeys::KnownHosts hosts;
  support::TempDir t;
  support::init_repo(t / "plain");
  support::init_repo(t / "marked", {{".gitattributes", "*.bin filter=lfs\n"}, {"a.txt", "a\n"}});
  for (const char* name : {"plain", "marked"}) {
    SCOPED_TRACE(name);
    const std::string path = (t / name).string();
    EXPECT_EQ(git::lfs_download(path, git::RemoteAccess{&hosts, {}, {}, std::nullopt, false}),
              std::unexpected(std::string("this repository has no Git LFS files checked out")));
    EXPECT_EQ(git::lfs_after_pull(path, git::RemoteAccess{&hosts, {}, {}, std::nullopt, false}), std::nullopt);
  }

  LfsPair p;
  support::LfsServer server;
  git_ok(p.clone, {"config", "lfs.url", server.http_base() + "/team/repo.git/info/lfs"});
  server.rule({"POST", "/objects/batch$", 500, "down for maintenance"});
  auto failed = git::lfs_download(p.clone.string(), git::RemoteAccess{&hosts, {}, {}, std::nullopt, false});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("its Git LFS files weren't fetched: the LFS server answered 500"))
      << failed.error();
  auto after = git::lfs_after_pull(p.clone.string(), git::RemoteAccess{&hosts, {}, {}, std::nullopt, false});
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->message.starts_with("Not everything came: the LFS server answered 500")) << after->message;
  EXPECT_TRUE(after->message.ends_with("; Get LFS files tries again.")) << after->message;
  EXPECT_EQ(after->commands, std::vector<std::string>{"git lfs pull"});
  EXPECT_EQ(lfs::state(p.clone.string()), (lfs::LfsState{true, 3, 3}));
}

}  // namespace
