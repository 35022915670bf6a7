// Check jobs: what each remote's server lists, kept per repository and remote
// in remote-checks.json; and the same record made by every fetch of a job.
#include "remote_jobs/fixture.hpp"

#include "git/views/remote_checks.hpp"

namespace remote_jobs_test {
namespace {

// Runs check and fetch jobs to their end and compares three views of the result: the job's events,
// the record in memory and the one read back from disk. run_job starts a job and blocks until its
// final event, so a test may read the file right afterwards without racing the job's thread. A
// null remote has every remote of the repository checked, a name just that one. The same arguments
// serve fetch jobs, which accept the extra key.
json::Json check_args(const fs::path& repo, std::optional<std::string> remote = std::nullopt) {
  return json::Json{{"repoPath", repo.string()},
                    {"remote", remote ? json::Json(*remote) : json::Json(nullptr)},
                    {"sshKeyPath", nullptr},
                    {"useAgent", false}};
}

// If the command is refused, the result is a null value and the test is already marked as failed;
// otherwise it holds the job's id and its last event.
json::Json run_job(Env& env, const std::string& name, const json::Json& args) {
  auto id = env.call(name, args);
  EXPECT_TRUE(id) << id.error();
  if (!id) return {};
  EXPECT_TRUE(env.page.wait_end(*id));
  return json::Json{{"id", *id}, {"last", env.page.of(*id).back()}};
}

// Reads the file and not the record in memory, so that a check which was recorded but never saved
// shows up as a difference.
git::RemoteChecks stored(Env& env) {
  auto loaded = git::RemoteChecks::load(env.state.remote_checks_path);
  EXPECT_TRUE(loaded) << loaded.error();
  return loaded ? *loaded : git::RemoteChecks{};
}

TEST(CheckJob, ChecksEveryRemoteAndReportsTheOneItCouldNotReach) {
  Env env;
  Pair p;
  support::git_ok(p.local, {"remote", "add", "second", "file://" + p.upstream.string()});
  support::git_ok(p.local, {"remote", "add", "gone", "file://" + (p.dir / "nowhere").string()});
  // This record exists in memory alone until the job saves, so finding it in the file later shows
  // that saving writes the whole record. The lock is held for this one statement, which leaves it
  // free for the job.
  env.state.remote_checks.lock().value()->record("/elsewhere", "origin", git::RemoteCheck{7, {}, {}});
  auto done = run_job(env, "start_check_job", check_args(p.local));
  const std::string id = done["id"];
  auto events = env.page.of(id);
  std::vector<std::string> progress;
  for (const auto& e : events)
    if (e["kind"] == "progress") progress.push_back(e["message"]);
  // The remotes are taken in order of name, not in the order they were added: second was added
  // before gone. A remote that cannot be reached does not stop the ones after it.
  EXPECT_EQ(progress, (std::vector<std::string>{"Checking gone…", "Checking origin…", "Checking second…"}));
  const auto& last = done["last"];
  ASSERT_EQ(last["kind"], "checked") << last;
  ASSERT_EQ(last["failures"].size(), 1u);
  EXPECT_EQ(last["failures"][0]["remote"], "gone");
  EXPECT_TRUE(last["failures"][0]["error"].get<std::string>().starts_with("could not reach gone: "));
  // A remote that failed adds no command, so gone is absent here although its progress was
  // announced.
  EXPECT_EQ(last["commands"], json::Json::array({"git ls-remote origin", "git ls-remote second"}));
  EXPECT_TRUE(env.page.channel_gone_at_final[id]);

  auto checks = stored(env);
  const auto* mine = checks.of(p.local.string());
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->size(), 2u);
  EXPECT_TRUE(mine->contains("origin") && mine->contains("second"));
  EXPECT_NE(checks.of("/elsewhere"), nullptr);  // others' checks are kept
  // The final snapshot reads the checks just stored.
  for (const auto& remote : last["snapshot"]["remotes"])
    EXPECT_EQ(remote["checked_at"].is_null(), remote["name"] == "gone") << remote;
}

TEST(CheckJob, ARepositoryWithoutRemotesEndsWithOnlyTheSnapshot) {
  Env env;
  support::TempDir dir;
  support::init_repo(dir / "alone");
  auto done = run_job(env, "start_check_job", check_args(dir / "alone"));
  // With no remote to contact there is no progress event either; the final event is the first one.
  EXPECT_EQ(env.page.kinds(done["id"]), (std::vector<std::string>{"checked"}));
  EXPECT_EQ(done["last"]["failures"], json::Json::array());
  EXPECT_EQ(done["last"]["commands"], json::Json::array());
  EXPECT_EQ(done["last"]["snapshot"]["path"], (dir / "alone").string());
}

TEST(CheckJob, MissingBranchesFollowTheLastFetchAndTagsKeepTheirCommits) {
  Env env;
  Pair p;
  for (const char* b : {"feature/x", "feature/y"}) support::git_ok(p.upstream, {"branch", b});
  support::git_ok(p.upstream, {"tag", "-a", "v1", "-m", "release"});
  // Brings the new branches into the local repository before they are deleted upstream. A branch
  // counts as missing when it is still known locally but no longer listed by the server, so
  // without this fetch feature/y could not be.
  support::git_ok(p.local, {"fetch", "-q"});
  const std::string main_id = support::git_ok(p.upstream, {"rev-parse", "main"});
  support::git_ok(p.upstream, {"branch", "-D", "feature/y", "topic"});
  // origin/HEAD is a symbolic reference and no branch of its own. It is present here so that the
  // comparisons with gone also show it is not counted as missing.
  ASSERT_EQ(support::git_ok(p.local, {"symbolic-ref", "refs/remotes/origin/HEAD"}), "refs/remotes/origin/main");
  const std::map<std::string, std::string> gone = {{"feature/y", main_id}, {"topic", main_id}};
  // v1 is an annotated tag with an object of its own, yet the expected id is that of main's
  // commit: the record follows the tag to what it points at.
  const std::map<std::string, std::string> tags = {{"v1", main_id}};

  // A fetch without pruning keeps the deleted branches locally: they are missing.
  auto fetched = run_job(env, "start_fetch_job", check_args(p.local));
  ASSERT_EQ(fetched["last"]["kind"], "done") << fetched["last"];
  // The copy matters: stored() returns a temporary, and what of() points to ends with this
  // statement.
  auto after_fetch = stored(env).of(p.local.string())->at("origin");
  EXPECT_EQ(after_fetch.missing, gone);
  EXPECT_EQ(after_fetch.tags, tags);

  auto checked = run_job(env, "start_check_job", check_args(p.local, "origin"));
  ASSERT_EQ(checked["last"]["kind"], "checked") << checked["last"];
  auto after_check = stored(env).of(p.local.string())->at("origin");
  EXPECT_EQ(after_check.missing, gone);
  EXPECT_EQ(after_check.tags, tags);
  // The snapshot marks them deleted on the server.
  EXPECT_NE(json::compact(checked["last"]["snapshot"]).find("feature/y"), std::string::npos);

  // With pruning they are gone locally too, and nothing is missing.
  support::git_ok(p.local, {"config", "fetch.prune", "true"});
  ASSERT_EQ(run_job(env, "start_fetch_job", check_args(p.local))["last"]["kind"], "done");
  EXPECT_TRUE(stored(env).of(p.local.string())->at("origin").missing.empty());
  // A check afterwards has to agree with the pruned local branches and must not bring the old
  // entries back.
  ASSERT_EQ(run_job(env, "start_check_job", check_args(p.local, "origin"))["last"]["kind"], "checked");
  EXPECT_TRUE(stored(env).of(p.local.string())->at("origin").missing.empty());
}

TEST(CheckJob, LockAndFileFailuresFailTheJob) {
  Pair p;
  {
    SCOPED_TRACE("remote-checks.json cannot be written");
    Env env;
    // The parent folder does not exist, so saving fails after the server has been asked. For a
    // check job the record is the result, hence the failure; a fetch job in the same position
    // still ends with done.
    env.state.remote_checks_path = env.data / "no-such-folder" / "remote-checks.json";
    auto last = run_job(env, "start_check_job", check_args(p.local))["last"];
    EXPECT_EQ(last["kind"], "failed");
    EXPECT_TRUE(last["error"].get<std::string>().starts_with("could not create ")) << last;
    // It stays recorded in memory.
    EXPECT_NE(env.state.remote_checks.lock().value()->of(p.local.string()), nullptr);
  }
  {
    SCOPED_TRACE("remote checks poisoned");
    Env env;
    (*env.state.remote_checks.lock()).poison();
    EXPECT_EQ(run_job(env, "start_check_job", check_args(p.local))["last"]["error"], "remote checks lock poisoned");
  }
  {
    SCOPED_TRACE("known hosts poisoned");
    Env env;
    (*env.state.known_hosts.lock()).poison();
    EXPECT_EQ(run_job(env, "start_check_job", check_args(p.local))["last"]["error"], "known hosts lock poisoned");
  }
}

}  // namespace
}  // namespace remote_jobs_test
