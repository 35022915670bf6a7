// The Git library's TLS certificates: not read by anything that only reads a
// repository, read before the first connection, and still enforced. Each test
// needs a process in which nothing has reached a remote yet (ctest runs every
// test in a process of its own).
#include <gtest/gtest.h>
#include <git2.h>

#include "git/core/repo.hpp"
#include "git/core/tls.hpp"
#include "git/remote/fetch.hpp"
#include "git/views/snapshot.hpp"
#include "support/https_server.hpp"
#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;
using support::git_ok;

// A clone with a second remote on the loopback HTTPS server, whose
// certificate no system bundle holds.
struct WebRemote {
  support::TempDir dir;
  support::HttpsServer server;
  fs::path local = dir / "local";
  WebRemote() {
    support::init_repo(local);
    git_ok(local, {"remote", "add", "web", server.https_url("/repo.git")});
  }
  std::expected<git::ServerRefs, std::string> list() const {
    hostkeys::KnownHosts hosts;
    return git::list_remote_refs(local.string(), "web", git::RemoteAccess{&hosts, {}, {}, std::nullopt, false});
  }
  bool reached() const { return server.requests().find("/repo.git/info/refs") != std::string::npos; }
};

bool certificate_refused(const std::string& error) {
  return error.find("class=Ssl") != std::string::npos || error.find("certificate") != std::string::npos;
}

#define NEEDS_FRESH_PROCESS() \
  if (git::test_seam::tls_bundle_reads() != 0) GTEST_SKIP() << "the bundle was read by an earlier test"

TEST(TlsBundle, ReadingARepositoryLeavesItUnreadTheFirstRemoteReadsItOnce) {
  NEEDS_FRESH_PROCESS();
  support::TempDir t;
  support::init_repo(t / "repo");
  git_ok(t / "repo", {"branch", "topic"});
  auto repo = git::open_repo((t / "repo").string());
  ASSERT_TRUE(repo.has_value()) << repo.error();
  ASSERT_TRUE(git::snapshot(repo->get(), (t / "repo").string(), {}).has_value());
  git_status_list* status = nullptr;
  ASSERT_EQ(git_status_list_new(&status, repo->get(), nullptr), 0);
  git_status_list_free(status);
  EXPECT_EQ(git::test_seam::tls_bundle_reads(), 0);

  WebRemote web;
  auto listed = web.list();
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(git::test_seam::tls_bundle_reads(), 1);
  web.list();
  EXPECT_EQ(git::test_seam::tls_bundle_reads(), 1);
}

TEST(TlsBundle, AnUnknownCertificateIsStillRefused) {
  NEEDS_FRESH_PROCESS();
  WebRemote web;
  auto listed = web.list();
  ASSERT_FALSE(listed.has_value());
  EXPECT_TRUE(certificate_refused(listed.error())) << listed.error();
  EXPECT_FALSE(web.reached()) << web.server.requests();
}

TEST(TlsBundle, TheBundleIsInPlaceBeforeTheFirstConnection) {
  NEEDS_FRESH_PROCESS();
  WebRemote web;
  // Trusting the server's own certificate: the connection passes verification
  // only if the bundle was loaded before it was made.
  auto listed = [&] {
    util::Override ca(util::test_ca_file(), web.server.certificate());
    return web.list();
  }();
  ASSERT_FALSE(listed.has_value());  // the server speaks no Git
  EXPECT_FALSE(certificate_refused(listed.error())) << listed.error();
  EXPECT_TRUE(web.reached()) << web.server.requests();
}

}  // namespace
