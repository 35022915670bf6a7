// Pull jobs with their follow-ups: the submodules the pull moved, then the
// repository's Git LFS files, all under one passphrase.
#include "remote_jobs/fixture.hpp"

#include "git/remote/pull.hpp"
#include "support/sshd.hpp"

namespace remote_jobs_test {
namespace {

// Without a key, sshKeyPath is left out of the arguments rather than sent as null.
json::Json pull_args(const fs::path& repo, const std::string& branch, std::optional<fs::path> key = {}) {
  json::Json a{{"repoPath", repo.string()}, {"branch", branch}, {"useAgent", false}};
  if (key) a["sshKeyPath"] = key->string();
  return a;
}

// Keeps the progress messages in order and drops questions and the final event.
std::vector<std::string> texts(const std::vector<json::Json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events)
    if (e["kind"] == "progress") out.push_back(e["message"]);
  return out;
}

// The twin is pulled directly through git::pull_branch and its result is the expectation for the
// job, so any text or command a follow-up added would show up as a difference.
TEST(PullJob, WithoutSubmodulesOrLfsFilesTheMessageIsThePulls) {
  Env env;
  Pair p;
  support::TempDir twin_dir;
  const fs::path twin = twin_dir / "twin";
  // Cloned before the new commit, so the twin and p.local are equally far behind and their pulls
  // should report the same.
  support::git_ok(twin_dir.path(), {"clone", "-q", "file://" + p.upstream.string(), twin.string()});
  commit(p.upstream, "a.txt", "one");
  hostkeys::KnownHosts hosts;
  auto expected = git::pull_branch(twin.string(), "main", git::RemoteAccess{&hosts, {}, {}, std::nullopt, false});
  ASSERT_TRUE(expected) << expected.error();

  auto id = env.call("start_pull_job", pull_args(p.local, "main"));
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(env.page.wait_end(*id));
  auto events = env.page.of(*id);
  // The LFS stage announces itself even with nothing to get, while no submodule text appears.
  EXPECT_EQ(texts(events), (std::vector<std::string>{"Pulling main…", "Getting Git LFS files…"}));
  ASSERT_EQ(events.back()["kind"], "synced") << events.back().dump();
  EXPECT_EQ(events.back()["message"], expected->message);
  EXPECT_EQ(events.back()["commands"], json::Json(expected->commands));
  EXPECT_EQ(support::git_ok(p.local, {"rev-parse", "main"}), support::git_ok(p.upstream, {"rev-parse", "main"}));

  // The branch was pulled just above, so this run must also end well when main is already up to
  // date.
  auto all = env.call("start_pull_all_job", json::Json{{"repoPath", p.local.string()}, {"useAgent", false}});
  ASSERT_TRUE(all) << all.error();
  ASSERT_TRUE(env.page.wait_end(*all));
  EXPECT_EQ(texts(env.page.of(*all)).front(), "Pulling every branch…");
  EXPECT_EQ(env.page.of(*all).back()["kind"], "synced");
}

TEST(PullJob, AFailedPullHasNoFollowUp) {
  Env env;
  Pair p;
  // Pair creates only main and topic, so this branch doesn't exist upstream.
  auto id = env.call("start_pull_job", pull_args(p.local, "nope"));
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(env.page.wait_end(*id));
  auto events = env.page.of(*id);
  // A single text: the job ended before the LFS stage could announce itself.
  EXPECT_EQ(texts(events), (std::vector<std::string>{"Pulling nope…"}));
  EXPECT_EQ(events.back()["kind"], "failed");
}

TEST(OtherSyncJobs, StartWithTheirOwnTexts) {
  Env env;
  Pair p;
  struct Case {
    std::string command;
    json::Json args;
    std::string first;
    std::string kind;
  };
  // In a repository without LFS, the LFS job fails when asked for directly, though the same stage
  // passes quietly inside a pull. An empty paths array is valid; leaving the key out is an error,
  // as checked after the loop.
  const Case cases[] = {
      {"start_lfs_pull_job", {{"repoPath", p.local.string()}, {"useAgent", false}}, "Getting Git LFS files…", "failed"},
      {"start_update_submodules_job",
       {{"repoPath", p.local.string()}, {"paths", json::Json::array()}, {"sshKeyPath", nullptr}, {"useAgent", false}},
       "Updating submodules…",
       "synced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto id = env.call(c.command, c.args);
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(env.page.wait_end(*id));
    auto events = env.page.of(*id);
    EXPECT_EQ(texts(events).front(), c.first);
    EXPECT_EQ(events.back()["kind"], c.kind) << events.back().dump();
  }
  auto missing =
      env.call("start_update_submodules_job", json::Json{{"repoPath", p.local.string()}, {"useAgent", false}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `paths` for command `start_update_submodules_job`: command "
            "start_update_submodules_job missing required key paths");
}

// Everything on the loopback sshd: the repository and its submodule "sub".
struct OverSsh : ::testing::Test {
  // Builds everything from local folders first and points the origins at the server last, so no
  // setup step needs the key's passphrase or a trusted host.
  void SetUp() override {
    keys = support::make_user_keys(dir / "keys");
    server.emplace(keys);
    support::make_bare_remote(dir / "sub.git", dir / "sub-seed");
    const std::string c1 = support::git_ok(dir / "sub.git", {"rev-parse", "main"});
    support::init_repo(dir / "top-seed");
    support::write_file(dir / "top-seed" / ".gitmodules",
                        "[submodule \"sub\"]\n\tpath = sub\n\turl = " + server->url(dir / "sub.git") + "\n");
    // Mode 160000 is git's entry for a submodule commit. Writing it straight into the index
    // records c1 without a checkout of sub; --add is needed because the path is new, and move_sub
    // can do without it.
    support::git_ok(dir / "top-seed", {"update-index", "--add", "--cacheinfo", "160000," + c1 + ",sub"});
    support::git_ok(dir / "top-seed", {"add", ".gitmodules"});
    support::git_ok(dir / "top-seed", {"commit", "-q", "-m", "sub"});
    // Bare, because git by default refuses a push to the checked-out branch of a working
    // repository, and move_sub pushes main here.
    support::git_ok(dir.path(), {"clone", "-q", "--bare", (dir / "top-seed").string(), (dir / "top.git").string()});
    // The local clone, its submodule set up from the folder, both pointed at the server.
    support::git_ok(dir.path(), {"clone", "-q", (dir / "top.git").string(), local.string()});
    support::git_ok(dir.path(), {"clone", "-q", (dir / "sub.git").string(), (local / "sub").string()});
    // Puts sub at the commit the repository records, so it starts in step and only move_sub leaves
    // it behind.
    support::git_ok(local / "sub", {"checkout", "-q", "--detach", c1});
    support::git_ok(local, {"submodule", "init", "-q"});
    support::git_ok(local, {"remote", "set-url", "origin", server->url(dir / "top.git")});
    support::git_ok(local / "sub", {"remote", "set-url", "origin", server->url(dir / "sub.git")});
  }
  // A new commit of sub, recorded by a new commit of the repository, both on the server.
  std::string move_sub() {
    commit(dir / "sub-seed", "s.txt", "sub two");
    // The submodule's commit is pushed before the one that records it, so top.git doesn't point at
    // a commit that sub.git lacks.
    support::git_ok(dir / "sub-seed", {"push", "-q", (dir / "sub.git").string(), "main"});
    const std::string c2 = support::git_ok(dir / "sub-seed", {"rev-parse", "HEAD"});
    support::git_ok(dir / "top-seed", {"update-index", "--cacheinfo", "160000," + c2 + ",sub"});
    support::git_ok(dir / "top-seed", {"commit", "-q", "-m", "move sub"});
    support::git_ok(dir / "top-seed", {"push", "-q", (dir / "top.git").string(), "main"});
    return c2;
  }

  // Comes first because local is built from it, and is destroyed last, after env and the server.
  support::TempDir dir;
  support::UserKeys keys;
  std::optional<support::Sshd> server;
  fs::path local = dir / "local";
  support::NoAgent no_agent;
  Env env;
};

TEST_F(OverSsh, APullBringsTheMovedSubmoduleAlongAndAsksForThePassphraseOnce) {
  // Runs after SetUp made the local clone, which is therefore one commit behind in both the
  // repository and sub.
  const std::string c2 = move_sub();
  std::vector<std::string> asked;
  env.trust_and_unlock(asked);
  auto id = env.call("start_pull_job", pull_args(local, "main", keys.locked));
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(env.page.wait_end(*id));
  auto events = env.page.of(*id);
  ASSERT_EQ(events.back()["kind"], "synced") << events.back().dump();
  // The pull and the submodule update reach two repositories on the server, yet the host and the
  // passphrase are each asked for once: the follow-up reuses the answers.
  EXPECT_EQ(asked, (std::vector<std::string>{"trust_host", "passphrase"}));
  EXPECT_EQ(support::git_ok(local / "sub", {"rev-parse", "HEAD"}), c2);
  auto progress = texts(events);
  EXPECT_EQ(progress.front(), "Pulling main…");
  EXPECT_EQ(progress.back(), "Getting Git LFS files…");
  // The pull's lines first, then the update's.
  const auto& commands = events.back()["commands"];
  // With at least two entries, the first and the last checked below are different commands.
  ASSERT_GE(commands.size(), 2u);
  EXPECT_NE(commands[0].get<std::string>().find("git "), std::string::npos);
  EXPECT_NE(commands.back().get<std::string>().find("submodule"), std::string::npos) << commands.dump();
}

}  // namespace
}  // namespace remote_jobs_test
