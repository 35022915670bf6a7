// Each stage of a remote job opens the job's repository once: a pull its
// fetch, its fast-forward, the submodules it moved, the LFS files and the
// snapshot; every other sync job its own step and the snapshot. Other
// repositories (the submodule, another worktree) are not counted.
#include "remote_jobs/fixture.hpp"

#include <algorithm>
#include <mutex>

#include "git/core/attach.hpp"
#include "support/lfs_server.hpp"

namespace remote_jobs_test {
namespace {

using support::git_ok;

// How often `own` was opened so far, and at each event of the job.
struct Opens {
  fs::path own;
  git::OpenWatch watch;
  std::mutex m;
  std::vector<std::pair<std::string, size_t>> at;  // event text, opens so far

  size_t now() const {
    const auto opened = watch.opened();
    return static_cast<size_t>(std::count(opened.begin(), opened.end(), own));
  }
  void on(Page& page) {
    page.on_event = [this](const std::string& event, const json::Json& payload) {
      if (event != "job-event") return;
      const json::Json& e = payload["event"];
      std::lock_guard l(m);
      at.emplace_back(e["kind"] == "progress" ? e["message"].get<std::string>() : e["kind"].get<std::string>(), now());
    };
  }
  // The opens counted when the first event with this text came.
  std::optional<size_t> when(const std::string& text) {
    std::lock_guard l(m);
    for (const auto& [t, n] : at)
      if (t == text) return n;
    return std::nullopt;
  }
};

// up: a working repository with a submodule "sub" and *.bin in Git LFS (a.bin);
// local: its clone, the submodule in step, a.bin a stub, its LFS server the test's.
struct Upstream {
  support::TempDir t;
  fs::path sub = t / "sub";
  fs::path up = t / "up";
  fs::path local = t / "local";
  support::LfsServer server;
  const std::string a = "alpha content\n";
  const std::string c = "gamma content\n";

  Upstream() {
    support::init_repo(sub, {{"s.txt", "one\n"}});
    support::init_repo(up, {{"plain.txt", "plain\n"}});
    git_ok(up, {"lfs", "install", "--local"});
    git_ok(up, {"lfs", "track", "*.bin"});
    support::write_file(up / "a.bin", a);
    git_ok(up, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.string(), "sub"});
    git_ok(up, {"add", "-A"});
    git_ok(up, {"commit", "-q", "-m", "sub and a.bin"});
    git_ok(t.path(), {"-c", "protocol.file.allow=always", "clone", "-q", "--recurse-submodules", up.string(),
                      local.string()});
    git_ok(local, {"config", "lfs.url", server.http_base() + "/team/repo.git/info/lfs"});
    server.put_object(support::sha256_hex(a), a);
    server.put_object(support::sha256_hex(c), c);
  }
  // A new commit of sub recorded by a new commit of up that also adds c.bin.
  std::string move() {
    commit(sub, "s.txt", "two");
    const std::string moved = git_ok(sub, {"rev-parse", "HEAD"});
    git_ok(up / "sub", {"fetch", "-q", "origin"});
    git_ok(up / "sub", {"checkout", "-q", "--detach", moved});
    support::write_file(up / "c.bin", c);
    git_ok(up, {"add", "-A"});
    git_ok(up, {"commit", "-q", "-m", "move sub, add c.bin"});
    return moved;
  }
};

json::Json job_args(const fs::path& repo, json::Json rest = json::Json::object()) {
  rest["repoPath"] = repo.string();
  rest["sshKeyPath"] = nullptr;
  rest["useAgent"] = false;
  return rest;
}

TEST(OneOpen, APullJobOpensItsRepositoryOncePerStage) {
  Env env;
  Upstream u;
  const std::string moved = u.move();
  Opens opens{fs::canonical(u.local / ".git")};
  opens.on(env.page);

  auto id = env.call("start_pull_job", job_args(u.local, {{"branch", "main"}}));
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(env.page.wait_end(*id));
  const auto events = env.page.of(*id);
  ASSERT_EQ(events.back()["kind"], "synced") << events.back().dump();
  // Every stage did its work: the branch, the submodule and both LFS files came.
  EXPECT_EQ(git_ok(u.local, {"rev-parse", "main"}), git_ok(u.up, {"rev-parse", "main"}));
  EXPECT_EQ(git_ok(u.local / "sub", {"rev-parse", "HEAD"}), moved);
  EXPECT_EQ(support::read_file(u.local / "c.bin"), u.c);
  EXPECT_EQ(support::read_file(u.local / "a.bin"), u.a);
  const std::string message = events.back()["message"];
  EXPECT_NE(message.find("Submodules followed 1 submodule: sub"), std::string::npos) << message;
  EXPECT_NE(message.find("Got 2 files from Git LFS."), std::string::npos) << message;

  // Nothing before the first progress text; the fetch, the fast-forward and
  // the submodules before the LFS files; then the LFS files and the snapshot.
  EXPECT_EQ(opens.when("Pulling main…"), 0u);
  EXPECT_EQ(opens.when("Getting Git LFS files…"), 3u);
  EXPECT_EQ(opens.when("synced"), 5u);
}

TEST(OneOpen, EveryOtherSyncJobOpensItsRepositoryForItsStepAndTheSnapshot) {
  Env env;
  Upstream u;
  // A bare remote to publish to and delete on, and a stub to fetch.
  const fs::path pub = u.t / "pub.git";
  git_ok(u.t.path(), {"clone", "-q", "--bare", u.up.string(), pub.string()});
  git_ok(pub, {"branch", "side"});
  git_ok(u.local, {"remote", "add", "pub", pub.string()});
  commit(u.local, "b.txt", "local work");
  git_ok(u.local, {"tag", "v1"});
  const fs::path own = fs::canonical(u.local / ".git");
  struct Case {
    std::string command;
    json::Json args;
    size_t opens;
    std::string kind;
  };
  const Case cases[] = {
      {"start_lfs_pull_job", job_args(u.local), 2, "synced"},
      {"start_lfs_lock_job", job_args(u.local, {{"action", {{"kind", "list"}}}}), 2, "synced"},
      {"start_update_submodules_job", job_args(u.local, {{"paths", json::Json::array({"sub"})}}), 2, "synced"},
      {"start_push_job",
       job_args(u.local, {{"branch", "main"}, {"remote", "pub"}, {"remoteBranch", "pushed"}, {"setUpstream", true}}),
       2, "synced"},
      {"start_push_tag_job", job_args(u.local, {{"tag", "v1"}, {"remote", "pub"}}), 2, "synced"},
      {"start_delete_remote_job", job_args(u.local, {{"remote", "pub"}, {"kind", "branch"}, {"name", "side"}}), 2,
       "synced"},
      {"start_pull_all_job", job_args(u.local), 5, "synced"},
      {"start_fetch_job", job_args(u.local), 2, "done"},
      // Both remotes checked on the one handle.
      {"start_check_job", job_args(u.local), 2, "checked"},
      // A step that fails ends the job before its snapshot.
      {"start_push_tag_job", job_args(u.local, {{"tag", "v1"}, {"remote", "nowhere"}}), 1, "failed"},
      // Aligning nothing: its checks pass, its commit stage finds nothing to record.
      {"start_align_job",
       job_args(u.local, {{"plan",
                           {{"items", json::Json::array()},
                            {"message", "m"},
                            {"push", false},
                            {"author_name", "A"},
                            {"author_email", "a@example.com"}}}}),
       2, "failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    git::OpenWatch watch;
    auto id = env.call(c.command, c.args);
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(env.page.wait_end(*id));
    const auto events = env.page.of(*id);
    EXPECT_EQ(events.back()["kind"], c.kind) << events.back().dump();
    const auto opened = watch.opened();
    EXPECT_EQ(static_cast<size_t>(std::count(opened.begin(), opened.end(), own)), c.opens);
  }
  // The steps landed.
  EXPECT_EQ(support::read_file(u.local / "a.bin"), u.a);
  EXPECT_EQ(git_ok(pub, {"rev-parse", "pushed"}), git_ok(u.local, {"rev-parse", "main"}));
  EXPECT_EQ(git_ok(pub, {"rev-parse", "v1"}), git_ok(u.local, {"rev-parse", "v1"}));
  EXPECT_EQ(git_ok(pub, {"branch", "--list", "side"}), "");
}

// Aligning runs its checks, each submodule's change and push, the
// repository's commit with its tag, the repository's push and the snapshot:
// the repository opened once for each of its four, the submodule once for
// each of its own (the commit reads its HEAD once besides).
TEST(OneOpen, AligningOpensItsRepositoryOncePerStage) {
  Env env;
  Upstream u;
  // Bare servers for both, as pushes need: the submodule's with a new commit.
  commit(u.sub, "s.txt", "two");
  const std::string moved = git_ok(u.sub, {"rev-parse", "HEAD"});
  const fs::path pub = u.t / "pub.git", sub_pub = u.t / "sub.git";
  git_ok(u.t.path(), {"init", "-q", "--bare", pub.string()});
  git_ok(u.t.path(), {"clone", "-q", "--bare", u.sub.string(), sub_pub.string()});
  git_ok(u.local, {"remote", "set-url", "origin", pub.string()});
  git_ok(u.local / "sub", {"remote", "set-url", "origin", sub_pub.string()});
  git_ok(u.local / "sub", {"fetch", "-q", "origin"});
  Opens opens{fs::canonical(u.local / ".git")};
  Opens sub{fs::canonical(u.local / ".git" / "modules" / "sub")};
  opens.on(env.page);
  auto both = env.page.on_event;
  env.page.on_event = [&](const std::string& event, const json::Json& payload) {
    both(event, payload);
    if (event != "job-event") return;
    const json::Json& e = payload["event"];
    std::lock_guard l(sub.m);
    sub.at.emplace_back(e["kind"] == "progress" ? e["message"].get<std::string>() : e["kind"].get<std::string>(),
                        sub.now());
  };

  const json::Json plan = {{"new_branch", "aligned"},
                           {"tag", "r1"},
                           {"items", {{{"path", "sub"}, {"commit", moved}, {"tag", "s1"}, {"push_tag", true}}}},
                           {"message", "Align sub"},
                           {"push", true},
                           {"author_name", "Ada"},
                           {"author_email", "ada@example.com"}};
  auto id = env.call("start_align_job", job_args(u.local, {{"plan", plan}}));
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(env.page.wait_end(*id));
  const auto events = env.page.of(*id);
  ASSERT_EQ(events.back()["kind"], "synced") << events.back().dump();
  // Every stage did its work.
  EXPECT_EQ(git_ok(u.local, {"rev-parse", "--abbrev-ref", "HEAD"}), "aligned");
  EXPECT_EQ(git_ok(u.local, {"rev-parse", "HEAD:sub"}), moved);
  EXPECT_EQ(git_ok(u.local, {"rev-parse", "r1^{commit}"}), git_ok(u.local, {"rev-parse", "HEAD"}));
  EXPECT_EQ(git_ok(pub, {"rev-parse", "aligned"}), git_ok(u.local, {"rev-parse", "HEAD"}));
  EXPECT_EQ(git_ok(sub_pub, {"rev-parse", "s1^{commit}"}), moved);

  // The repository: the checks, then the commit with its tag, then the push, then the snapshot.
  const std::string short_id = moved.substr(0, 7);
  EXPECT_EQ(opens.when("Checking everything first…"), 0u);
  EXPECT_EQ(opens.when("Checking out sub at " + short_id + "…"), 1u);
  EXPECT_EQ(opens.when("Committing the repository…"), 1u);
  EXPECT_EQ(opens.when("Pushing aligned…"), 2u);
  EXPECT_EQ(opens.when("synced"), 4u);
  // The submodule: its checks, its change, its push, the commit's look at its HEAD.
  EXPECT_EQ(sub.when("Checking out sub at " + short_id + "…"), 2u);
  EXPECT_EQ(sub.when("Pushing sub's tag s1…"), 3u);
  EXPECT_EQ(sub.when("Committing the repository…"), 3u);
  EXPECT_EQ(sub.when("Pushing aligned…"), 4u);
}

}  // namespace
}  // namespace remote_jobs_test
