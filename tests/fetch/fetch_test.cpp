// Fetching from local remotes (file:// URLs: no callbacks, no hooks) and what
// the fetch tells its caller and the thread's listener.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <thread>

#include "git/remote/fetch.hpp"
#include "git/core/repo.hpp"
#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;
using support::git_ok;

void commit(const fs::path& repo, const std::string& file, const std::string& message) {
  support::commit_file(repo, file, message + "\n", message, support::Stage::all);
}

// `upstream` (a working repository) and `local`, its clone reached as file://.
struct Pair {
  support::TempDir dir;
  fs::path upstream = dir / "upstream";
  fs::path local = dir / "local";
  Pair() {
    support::init_repo(upstream);
    git_ok(upstream, {"branch", "topic"});
    git_ok(dir.path(), {"clone", "-q", "file://" + upstream.string(), local.string()});
  }
};

std::expected<std::pair<git::RepoSnapshot, git::FetchSummary>, std::string> fetch(
    const fs::path& repo, const std::string& remote = "origin") {
  hostkeys::KnownHosts hosts;
  return git::fetch_remote(repo.string(), remote, git::RemoteAccess{&hosts, {}, {}, std::nullopt, false});
}

TEST(FetchSummary, SaysWhatTheFetchBrought) {
  struct Case {
    const char* name;
    std::function<void(Pair&)> change;
    git::FetchSummary expected;
  };
  const Case cases[] = {
      {"nothing new", [](Pair&) {}, {}},
      {"only deletions, pruning",
       [](Pair& p) {
         git_ok(p.upstream, {"branch", "-D", "topic"});
         git_ok(p.local, {"config", "fetch.prune", "true"});
       },
       {0, {}, {}, {"origin/topic"}}},
      {"a new branch whose commits a local branch has",
       [](Pair& p) {
         git_ok(p.local, {"switch", "-q", "-c", "feature"});
         commit(p.local, "f.txt", "local work");
         commit(p.local, "g.txt", "more local work");
         git_ok(p.upstream, {"fetch", "-q", p.local.string(), "feature:feature"});
       },
       {0, {}, {"origin/feature"}, {}}},
      {"new and updated branches with their commits",
       [](Pair& p) {
         commit(p.upstream, "a.txt", "one");
         commit(p.upstream, "b.txt", "two");
         git_ok(p.upstream, {"switch", "-q", "-c", "next"});
         commit(p.upstream, "c.txt", "three");
         git_ok(p.upstream, {"switch", "-q", "main"});
         git_ok(p.upstream, {"branch", "-f", "topic", "main~1"});
       },
       {3, {"origin/main", "origin/topic"}, {"origin/next"}, {}}},
      {"deleted without pruning stays",
       [](Pair& p) {
         git_ok(p.upstream, {"branch", "-D", "topic"});
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    // The clone's symbolic origin/HEAD is there throughout and never listed.
    ASSERT_EQ(git_ok(p.local, {"symbolic-ref", "refs/remotes/origin/HEAD"}), "refs/remotes/origin/main");
    c.change(p);
    auto got = fetch(p.local);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->second, c.expected);
    EXPECT_EQ(got->first.path, p.local.string());
    // The tips the summary was made from agree with git's direct references.
    auto repo = git::open_repo(p.local.string());
    ASSERT_TRUE(repo);
    auto tips = git::remote_tips(repo->get(), "origin");
    ASSERT_TRUE(tips);
    std::string ours;
    for (const auto& [name, id] : *tips) ours += name + " " + id + "\n";
    std::istringstream from_git(
        git_ok(p.local, {"for-each-ref", "--format=%(if)%(symref)%(then)%(else)%(refname:short) %(objectname)%(end)",
                         "refs/remotes/origin/"}));
    std::string theirs;
    for (std::string line; std::getline(from_git, line);)
      if (!line.empty()) theirs += line + "\n";
    EXPECT_EQ(ours, theirs);
  }
}

TEST(FetchSummary, TheFetchFollowsTheRepositorysRefspecsAndWritesFetchHead) {
  Pair p;
  commit(p.upstream, "a.txt", "one");
  git_ok(p.local, {"config", "remote.origin.fetch", "+refs/heads/main:refs/remotes/origin/main"});
  git_ok(p.upstream, {"branch", "other"});
  auto got = fetch(p.local);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->second, (git::FetchSummary{1, {"origin/main"}, {}, {}}));
  EXPECT_TRUE(fs::exists(p.local / ".git" / "FETCH_HEAD"));
  EXPECT_EQ(git_ok(p.local, {"rev-parse", "origin/main"}), git_ok(p.upstream, {"rev-parse", "main"}));
}

TEST(FetchErrors, NameTheStepThatFailed) {
  Pair p;
  git_ok(p.local, {"remote", "add", "gone", "file://" + (p.dir / "nowhere").string()});
  EXPECT_EQ(fetch(p.dir / "missing").error().rfind("could not open \"" + (p.dir / "missing").string() + "\": ", 0), 0u);
  auto no_remote = fetch(p.local, "upstrem");
  ASSERT_FALSE(no_remote);
  EXPECT_TRUE(no_remote.error().starts_with("no remote named \"upstrem\": remote 'upstrem' does not exist"))
      << no_remote.error();
  auto failed = fetch(p.local, "gone");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("fetch failed: ")) << failed.error();
}

TEST(ServerRefs, PeeledTagEntriesWinInEitherOrder) {
  auto head = [](const char* name, char digit) {
    git_remote_head h{};
    h.name = const_cast<char*>(name);
    std::string hex(40, digit);
    git_oid_fromstr(&h.oid, hex.c_str());
    return h;
  };
  const std::string tag_object(40, 'a'), commit(40, 'c'), plain(40, 'b');
  struct Case {
    const char* name;
    std::vector<git_remote_head> heads;
  };
  const Case cases[] = {
      {"tag first",
       {head("refs/heads/zeta", '1'), head("refs/tags/v1", 'a'), head("refs/tags/v1^{}", 'c'),
        head("refs/tags/light", 'b'), head("HEAD", '1'), head("refs/heads/alpha/x", '2'),
        head("refs/pull/1/head", '3')}},
      {"peeled first",
       {head("refs/tags/v1^{}", 'c'), head("refs/heads/alpha/x", '2'), head("refs/tags/v1", 'a'),
        head("refs/heads/zeta", '1'), head("refs/tags/light", 'b')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const git_remote_head*> ptrs;
    for (const auto& h : c.heads) ptrs.push_back(&h);
    auto refs = git::server_refs(ptrs.data(), ptrs.size());
    EXPECT_EQ(refs.branches, (std::vector<std::string>{"alpha/x", "zeta"}));
    EXPECT_EQ(refs.tags, (std::map<std::string, std::string>{{"light", plain}, {"v1", commit}}));
  }
}

struct Heard {
  std::vector<std::pair<std::string, git::ServerRefs>> calls;
  git::Listener listener() {
    return [this](git_repository*, const std::string& remote, const git::ServerRefs& refs) { calls.emplace_back(remote, refs); };
  }
};

TEST(Listening, HearsOnlyGoodFetchesThatAdvertisedHeads) {
  Pair p;
  git_ok(p.upstream, {"tag", "-a", "v1", "-m", "release"});
  git_ok(p.dir.path(), {"init", "-q", "--bare", (p.dir / "empty.git").string()});
  git_ok(p.local, {"remote", "add", "empty", "file://" + (p.dir / "empty.git").string()});
  git_ok(p.local, {"remote", "add", "gone", "file://" + (p.dir / "nowhere").string()});

  Heard heard;
  auto guard = git::listening(heard.listener());
  ASSERT_TRUE(fetch(p.local, "empty"));
  ASSERT_FALSE(fetch(p.local, "gone"));
  EXPECT_TRUE(heard.calls.empty());

  ASSERT_TRUE(fetch(p.local));
  ASSERT_EQ(heard.calls.size(), 1u);
  EXPECT_EQ(heard.calls[0].first, "origin");
  EXPECT_EQ(heard.calls[0].second.branches, (std::vector<std::string>{"main", "topic"}));
  // The annotated tag is heard with the commit it points to.
  EXPECT_EQ(heard.calls[0].second.tags,
            (std::map<std::string, std::string>{{"v1", git_ok(p.upstream, {"rev-parse", "v1^{commit}"})}}));

  // Listing is not fetching: the listener hears nothing of it.
  hostkeys::KnownHosts hosts;
  auto listed =
      git::list_remote_refs(p.local.string(), "origin", git::RemoteAccess{&hosts, {}, {}, std::nullopt, false});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, heard.calls[0].second);
  EXPECT_EQ(heard.calls.size(), 1u);
}

TEST(Listening, NestedListenersAreRestoredAndOtherThreadsHearNothing) {
  Pair p;
  Heard outer, inner;
  {
    auto a = git::listening(outer.listener());
    {
      auto b = git::listening(inner.listener());
      ASSERT_TRUE(fetch(p.local));
      std::thread other([&] { ASSERT_TRUE(fetch(p.local)); });
      other.join();
    }
    ASSERT_TRUE(fetch(p.local));
  }
  ASSERT_TRUE(fetch(p.local));
  EXPECT_EQ(inner.calls.size(), 1u);
  EXPECT_EQ(outer.calls.size(), 1u);
}

TEST(ListRemoteRefs, ErrorsNameTheRemote) {
  Pair p;
  git_ok(p.local, {"remote", "add", "gone", "file://" + (p.dir / "nowhere").string()});
  hostkeys::KnownHosts hosts;
  auto list = [&](const std::string& path, const std::string& remote) {
    return git::list_remote_refs(path, remote, git::RemoteAccess{&hosts, {}, {}, std::nullopt, false});
  };
  EXPECT_EQ(list("", "origin").error(), "path must not be empty");
  auto missing = list(p.local.string(), "up\"stream");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("no remote named \"up\\\"stream\": ")) << missing.error();
  auto unreachable = list(p.local.string(), "gone");
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("could not reach gone: ")) << unreachable.error();
  // Nothing was fetched by listing.
  commit(p.upstream, "a.txt", "one");
  ASSERT_TRUE(list(p.local.string(), "origin"));
  EXPECT_NE(git_ok(p.local, {"rev-parse", "origin/main"}), git_ok(p.upstream, {"rev-parse", "main"}));
}

}  // namespace

namespace {

TEST(SeenKey, NamesTheKeyTypeAndNeedsTheRawBytes) {
  const std::string blob = "raw key bytes";
  auto hostkey = [&](int flags, git_cert_ssh_raw_type_t type) {
    git_cert_hostkey c{};
    c.parent.cert_type = GIT_CERT_HOSTKEY_LIBSSH2;
    c.type = static_cast<git_cert_ssh_t>(flags);
    c.raw_type = type;
    c.hostkey = blob.data();
    c.hostkey_len = blob.size();
    return c;
  };
  const std::pair<git_cert_ssh_raw_type_t, const char*> types[] = {
      {GIT_CERT_SSH_RAW_TYPE_UNKNOWN, "unknown"},
      {GIT_CERT_SSH_RAW_TYPE_RSA, "ssh-rsa"},
      {GIT_CERT_SSH_RAW_TYPE_DSS, "ssh-dss"},
      {GIT_CERT_SSH_RAW_TYPE_KEY_ECDSA_256, "ecdsa-sha2-nistp256"},
      {GIT_CERT_SSH_RAW_TYPE_KEY_ECDSA_384, "ecdsa-sha2-nistp384"},
      {GIT_CERT_SSH_RAW_TYPE_KEY_ECDSA_521, "ecdsa-sha2-nistp521"},
      {GIT_CERT_SSH_RAW_TYPE_KEY_ED25519, "ssh-ed25519"},
  };
  for (const auto& [type, name] : types) {
    auto cert = hostkey(GIT_CERT_SSH_RAW | GIT_CERT_SSH_SHA256, type);
    auto seen = git::seen_key(&cert.parent);
    ASSERT_TRUE(seen && *seen) << name;
    EXPECT_EQ(**seen, hostkeys::SeenKey::from_raw(name, blob));
  }
  auto hashes_only = hostkey(GIT_CERT_SSH_SHA256, GIT_CERT_SSH_RAW_TYPE_KEY_ED25519);
  EXPECT_EQ(git::seen_key(&hashes_only.parent).error(), "host key has no usable fingerprint");
  git_cert x509{GIT_CERT_X509};
  auto passed = git::seen_key(&x509);
  ASSERT_TRUE(passed);
  EXPECT_FALSE(*passed);
}

TEST(PublicKeyOf, ReadsThePublicHalfOfAnEncryptedKey) {
  support::TempDir dir;
  ASSERT_EQ(support::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "locked", "-f", (dir / "k").string()}).status, 0);
  auto pub = support::read_file(dir / "k.pub");
  EXPECT_EQ(git::public_key_of(dir / "k").value() + " ", pub.substr(0, pub.rfind(' ') + 1));
  support::write_file(dir / "pem", "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n");
  EXPECT_FALSE(git::public_key_of(dir / "pem"));
  EXPECT_FALSE(git::public_key_of(dir / "missing"));
}

}  // namespace
