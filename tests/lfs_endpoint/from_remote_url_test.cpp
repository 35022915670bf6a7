#include <gtest/gtest.h>

#include "lfs/endpoint.hpp"
#include "support/support.hpp"

using lfs::endpoint::Endpoint;
using lfs::endpoint::SshRemote;

namespace {

Endpoint server(std::string href) { return Endpoint{Endpoint::Server{std::move(href), std::nullopt}}; }
Endpoint ssh(std::string href, std::string user, std::string host, std::string path, uint16_t port) {
  return Endpoint{
      Endpoint::Server{std::move(href), SshRemote{std::move(user), std::move(host), std::move(path), port}}};
}
Endpoint local(std::filesystem::path p) { return Endpoint{Endpoint::Local{std::move(p)}}; }

std::string shown(const std::optional<Endpoint>& e) {
  if (!e) return "nothing";
  if (auto* s = std::get_if<Endpoint::Server>(&e->kind)) {
    std::string out = "server " + s->href;
    if (s->ssh)
      out +=
          " ssh " + s->ssh->user + " @ " + s->ssh->host + " : " + std::to_string(s->ssh->port) + " / " + s->ssh->path;
    return out;
  }
  return "local " + std::get<Endpoint::Local>(e->kind).path.string();
}

TEST(FromRemoteUrl, Addresses) {
  struct Case {
    std::string url;
    std::optional<Endpoint> expected;
  };
  const std::vector<Case> cases = {
      {"git@github.com:org/repo.git",
       ssh("https://github.com/org/repo.git/info/lfs", "git", "github.com", "org/repo.git", 22)},
      {"  deploy@git.example.org:org/repo  ",
       ssh("https://git.example.org/org/repo.git/info/lfs", "deploy", "git.example.org", "org/repo", 22)},
      {"a@b@host:path", ssh("https://host/path.git/info/lfs", "a@b", "host", "path", 22)},
      {"host.example:/srv/repo/",
       ssh("https://host.example/srv/repo.git/info/lfs", "git", "host.example", "srv/repo", 22)},
      {"[::1]:repo", local("[::1]:repo")},
      {"[host]:repo", ssh("https://[host]/repo.git/info/lfs", "git", "[host]", "repo", 22)},
      {"ssh://alice@git.example.org:2222/org/repo/",
       ssh("https://git.example.org/org/repo.git/info/lfs", "alice", "git.example.org", "org/repo", 2222)},
      {"ssh://git.example.org/org/repo.git",
       ssh("https://git.example.org/org/repo.git/info/lfs", "git", "git.example.org", "org/repo.git", 22)},
      {"git+ssh://u@h:+7/r", ssh("https://h/r.git/info/lfs", "u", "h", "r", 7)},
      {"ssh+git://u@h/r", ssh("https://h/r.git/info/lfs", "u", "h", "r", 22)},
      {"ssh://u@[fe80::1]:2222/r", ssh("https://fe80::1/r.git/info/lfs", "u", "fe80::1", "r", 2222)},
      {"ssh://u@[fe80::1]/r", ssh("https://fe80::1/r.git/info/lfs", "u", "fe80::1", "r", 22)},
      {"ssh://u@h:port/r", ssh("https://h:port/r.git/info/lfs", "u", "h:port", "r", 22)},
      {"ssh://u@h:65536/r", ssh("https://h:65536/r.git/info/lfs", "u", "h:65536", "r", 22)},
      {"ssh://u@h:/r", ssh("https://h:/r.git/info/lfs", "u", "h:", "r", 22)},
      {"ssh://u@a:b@h/r", ssh("https://h/r.git/info/lfs", "u@a:b", "h", "r", 22)},
      {"ssh://git.example.org", std::nullopt},
      {"https://user:secret@git.example.org/org/repo", server("https://git.example.org/org/repo.git/info/lfs")},
      {"https://git.example.org/org/a@b", server("https://git.example.org/org/a@b.git/info/lfs")},
      {"https://git.example.org/org/repo/", server("https://git.example.org/org/repo.git/info/lfs")},
      {"https://git.example.org/org/repo.git", server("https://git.example.org/org/repo.git/info/lfs")},
      {"http://h:8080/r//", server("http://h:8080/r.git/info/lfs")},
      {"HTTPS://h/r", local("HTTPS://h/r")},
      {"C:/work/repo", local("C:/work/repo")},
      {"c:\\work\\repo", local("c:\\work\\repo")},
      {"ftp://h/r", local("ftp://h/r")},
      {"/srv/git/repo.git", local("/srv/git/repo.git")},
      {"relative/repo", local("relative/repo")},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(lfs::endpoint::from_remote_url(c.url)), shown(c.expected)) << c.url;
}

TEST(FromRemoteUrl, LocalFoldersPreferTheirGitFolder) {
  support::TempDir d;
  support::init_repo(d / "work");
  support::git_ok(d.path(), {"init", "-q", "--bare", (d / "bare.git").string()});
  for (const std::string prefix : {"", "file://"}) {
    EXPECT_EQ(lfs::endpoint::from_remote_url(prefix + (d / "work").string()), local(d / "work" / ".git")) << prefix;
    EXPECT_EQ(lfs::endpoint::from_remote_url(prefix + (d / "bare.git").string()), local(d / "bare.git")) << prefix;
    EXPECT_EQ(lfs::endpoint::from_remote_url(prefix + (d / "missing").string()), local(d / "missing")) << prefix;
  }
  EXPECT_EQ(lfs::endpoint::local_git_dir(d / "work"), d / "work" / ".git");
}

TEST(FromRemoteUrl, DotGitAndSshEndpoint) {
  const std::pair<std::string, std::string> cases[] = {{"org/repo", "org/repo.git"},
                                                       {"org/repo.git", "org/repo.git"},
                                                       {"org/repo///", "org/repo.git"},
                                                       {"org/repo.git/", "org/repo.git"},
                                                       {"", ".git"},
                                                       {"/", ".git"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(lfs::endpoint::with_dot_git(in), out) << in;
  EXPECT_EQ(lfs::endpoint::ssh_endpoint("u", "h", 2200, "//a/b//"),
            ssh("https://h/a/b.git/info/lfs", "u", "h", "a/b", 2200));
}

}  // namespace
