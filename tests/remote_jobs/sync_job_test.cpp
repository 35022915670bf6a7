// Sync and clone jobs started through the command table: their first
// progress texts and outcomes, the stored tag lists they keep in step, the
// agent's sync, and how the commands read their keys.
#include "remote_jobs/fixture.hpp"

#include "support/fake_clock.hpp"
#include "jobs/runners/sync.hpp"
#include "support/sshd.hpp"

namespace remote_jobs_test {
namespace {

// A bare remote with main, and a clone of it with one new commit and a tag.
struct Published {
  // Declared first because bare and local are built from it.
  support::TempDir dir;
  fs::path bare = dir / "remote.git";
  fs::path local = dir / "local";
  // Leaves local main one commit ahead of origin/main, with v1 on that new commit and known to the
  // clone alone. The branch feature and the tag old are put on the remote at main~1, the commit
  // both sides share, so the deletion tests have something to delete. Their targets are spelled
  // out as refs/heads/ and refs/tags/ because git can't tell from main~1 whether a branch or a tag
  // is meant.
  Published() {
    support::make_bare_remote(bare, dir / "seed");
    support::git_ok(dir.path(), {"clone", "-q", "file://" + bare.string(), local.string()});
    commit(local, "a.txt", "one");
    support::git_ok(local, {"tag", "v1"});
    support::git_ok(local, {"push", "-q", "origin", "main~1:refs/heads/feature", "main~1:refs/tags/old"});
    support::git_ok(local, {"fetch", "-q"});
  }
  std::string rev(const std::string& r) { return support::rev(local, r); }
};

// Takes the arguments by value, so the caller's table stays unchanged while the keys shared by the
// repository commands are filled in.
json::Json with_repo(const fs::path& repo, json::Json rest) {
  rest["repoPath"] = repo.string();
  rest["sshKeyPath"] = nullptr;
  rest["useAgent"] = false;
  return rest;
}

// Starts a job and blocks until its end has reached the page, so the caller can read the complete
// events and the results on disk straight away.
std::string run_job(Env& env, const std::string& command, const json::Json& args) {
  auto id = env.call(command, args);
  EXPECT_TRUE(id) << id.error();
  // A refused command has no id to wait for or dereference; the expectation above has already
  // recorded the failure.
  if (!id) return "";
  EXPECT_TRUE(is_v4_uuid(*id));
  EXPECT_TRUE(env.page.wait_end(*id));
  return *id;
}

// The cases share one repository and run in order, so a job that kept its busy mark would make the
// next start fail.
TEST(SyncJob, EachKindAnnouncesItselfAndEndsSynced) {
  Env env;
  Published p;
  // A well-formed plan with no items: it decodes, the job starts, and the refusal arrives as the
  // job's outcome and not as a command error.
  const json::Json plan = {{"items", json::Json::array()},
                           {"message", "m"},
                           {"push", false},
                           {"author_name", "A"},
                           {"author_email", "a@example.com"}};
  struct Case {
    std::string command;
    json::Json args;
    std::string first;
    std::string kind;
    std::string text;  // the message of "synced" or the error of "failed"
  };
  // A kind is announced as it was sent and judged afterwards. That is why "Tag" with a capital
  // still gets its "Deleting Tag old on origin…" before the job fails, while the lower-case "tag"
  // is accepted in the next test.
  const Case cases[] = {
      {"start_push_job",
       {{"branch", "main"}, {"remote", "origin"}, {"remoteBranch", "main"}, {"setUpstream", false}},
       "Pushing main to origin…",
       "synced",
       "Pushed 1 commit to origin/main."},
      {"start_push_tag_job",
       {{"tag", "v1"}, {"remote", "origin"}},
       "Pushing tag v1 to origin…",
       "synced",
       "Pushed tag v1 to origin."},
      {"start_delete_remote_job",
       {{"remote", "origin"}, {"kind", "branch"}, {"name", "feature"}},
       "Deleting branch feature on origin…",
       "synced",
       "Deleted branch feature on origin."},
      {"start_delete_remote_job",
       {{"remote", "origin"}, {"kind", "Tag"}, {"name", "old"}},
       "Deleting Tag old on origin…",
       "failed",
       "can't delete a Tag on a remote"},
      {"start_align_job",
       {{"plan", plan}},
       "Checking everything first…",
       "failed",
       "nothing to record: every submodule is at the commit this repository records. Nothing was changed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.first);
    const std::string id = run_job(env, c.command, with_repo(p.local, c.args));
    auto events = env.page.of(id);
    // The progress text and the outcome must be two separate events; front() and back() below rely
    // on there being some.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), (json::Json{{"kind", "progress"}, {"message", c.first}}));
    EXPECT_EQ(events.back()["kind"], c.kind);
    if (c.kind == "synced") {
      EXPECT_EQ(events.back()["message"], c.text);
      EXPECT_EQ(events.back()["snapshot"]["path"], p.local.string());
    } else {
      EXPECT_EQ(events.back()["error"], c.text);
    }
    EXPECT_TRUE(env.page.channel_gone_at_final[id]);
  }
  // Asked of the bare repository itself, so the push is proved by the remote's own branch and not
  // by the message alone.
  EXPECT_EQ(support::git_ok(p.bare, {"rev-parse", "main"}), p.rev("main"));
}

// Follows one stored check through a tag push, a branch deletion and a tag deletion, and compares
// the whole record after each, so a change to an unrelated field would show too.
TEST(SyncJob, TagPushesAndTagDeletionsKeepTheStoredTagListInStep) {
  Env env;
  Published p;
  support::git_ok(p.local, {"remote", "add", "mirror", "file://" + p.bare.string()});
  const std::string repo = p.local.string();
  // "x" and "y" are no real commit ids: after v1 is pushed, "y" must have become the pushed
  // commit, while "x" proves that the entry for old wasn't refreshed along with it.
  const git::RemoteCheck listed{5, {{"gone", "abc"}}, std::map<std::string, std::string>{{"old", "x"}, {"v1", "y"}}};
  // nullopt means that no tag list is known, which is different from a known list with no tags in
  // it.
  const git::RemoteCheck no_tags{7, {}, std::nullopt};
  {
    // The block ends the lock before the jobs run; stored() below takes the same lock again.
    auto checks = env.state.remote_checks.lock();
    ASSERT_TRUE(checks);
    (*checks)->record(repo, "origin", listed);
    (*checks)->record(repo, "mirror", no_tags);
  }
  // Returns a copy, because a plain auto return type drops the reference. The comparison therefore
  // needs no lock.
  auto stored = [&](const std::string& remote) {
    auto checks = env.state.remote_checks.lock();
    return (*checks)->of(repo)->at(remote);
  };

  run_job(env, "start_push_tag_job", with_repo(p.local, {{"tag", "v1"}, {"remote", "origin"}}));
  // v1 is a lightweight tag on the newest commit, so its recorded value is main's own id. The rest
  // of the check keeps what was recorded before the push.
  git::RemoteCheck expected = listed;
  (*expected.tags)["v1"] = p.rev("main");
  EXPECT_EQ(stored("origin"), expected);
  // The list is also written to disk by the time the job has ended, so a restart would find the
  // same tags.
  auto saved = git::RemoteChecks::load(env.state.remote_checks_path);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->repos.at(repo).at("origin"), expected);

  run_job(env, "start_delete_remote_job",
          with_repo(p.local, {{"remote", "origin"}, {"kind", "branch"}, {"name", "feature"}}));
  // Deleting a branch is no reason to touch the tags: old is still listed here and goes only with
  // the next job.
  EXPECT_EQ(stored("origin"), expected);
  run_job(env, "start_delete_remote_job", with_repo(p.local, {{"remote", "origin"}, {"kind", "tag"}, {"name", "old"}}));
  expected.tags->erase("old");
  EXPECT_EQ(stored("origin"), expected);

  // A check without a tag list stays as it is.
  support::git_ok(p.local, {"tag", "v2"});
  // mirror points at the same bare repository, so the push itself works. Its check must not gain a
  // list holding just v2, which would leave out the tags old and v1.
  run_job(env, "start_push_tag_job", with_repo(p.local, {{"tag", "v2"}, {"remote", "mirror"}}));
  EXPECT_EQ(stored("mirror"), no_tags);
  EXPECT_EQ(support::git_ok(p.bare, {"rev-parse", "v2"}), p.rev("v2"));
}

TEST(SyncJob, ACloneJobEndsWithTheFolderExactlyAsSent) {
  Env env;
  Published p;
  // The trailing slash is the point of the test: it must survive in the event's path and in the
  // message, without being tidied away.
  const std::string dest = (p.dir / "copy").string() + "/";
  // sshKeyPath is left out here and sent as null in the other tests; both are accepted as no key.
  auto id =
      env.call("start_clone_job",
               {{"url", "file://" + p.bare.string()}, {"dest", dest}, {"submodules", false}, {"useAgent", false}});
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(env.page.wait_end(*id));
  auto events = env.page.of(*id);
  EXPECT_EQ(events.front()["message"], "Connecting…");
  ASSERT_EQ(events.back()["kind"], "cloned") << events.back().dump();
  EXPECT_EQ(events.back()["path"], dest);
  EXPECT_EQ(events.back()["message"], "Cloned into " + dest + ", main checked out.");
  // Asks for the mark under the same spelling, slash included, which works only if the finished
  // job has released it.
  EXPECT_TRUE(env.state.jobs.try_start(dest));
}

// Bad arguments must be refused before a job exists, so the answer is an error and the page hears
// nothing. The second half covers well-formed arguments that meet a busy mark.
TEST(JobCommands, DecodeKeysInOrderAndRefuseABusyRepositoryOrDestination) {
  Env env;
  Published p;
  const std::string repo = p.local.string();
  auto invalid = [](const std::string& key, const std::string& command, const std::string& reason) {
    return "invalid args `" + key + "` for command `" + command + "`: " + reason;
  };
  // The reason names the command and key a second time, as in "invalid args `kind` for command
  // `start_delete_remote_job`: command start_delete_remote_job missing required key kind".
  auto missing = [&](const std::string& key, const std::string& command) {
    return invalid(key, command, "command " + command + " missing required key " + key);
  };
  struct Case {
    std::string command;
    json::Json args;
    std::string error;  // a prefix of the error
  };
  // Where several keys are wrong, the expected error shows which is read first. The second case
  // has a number for tag and no repoPath, and it is repoPath that gets reported; with repoPath
  // present, the third case reports the tag.
  const Case cases[] = {
      {"start_push_job",
       {{"repoPath", repo}, {"branch", "main"}, {"remote", "origin"}, {"remoteBranch", "main"}, {"useAgent", false}},
       missing("setUpstream", "start_push_job")},
      {"start_push_tag_job", {{"tag", 1}}, missing("repoPath", "start_push_tag_job")},
      {"start_push_tag_job",
       {{"repoPath", repo}, {"tag", 1}, {"useAgent", false}},
       invalid("tag", "start_push_tag_job", "invalid type: integer `1`, expected a string")},
      {"start_delete_remote_job",
       {{"repoPath", repo}, {"remote", "origin"}, {"name", "x"}, {"useAgent", false}},
       missing("kind", "start_delete_remote_job")},
      {"start_clone_job",
       {{"url", "u"}, {"dest", "d"}, {"submodules", "yes"}, {"useAgent", false}},
       invalid("submodules", "start_clone_job", "invalid type: string \"yes\", expected a boolean")},
      {"start_align_job",
       {{"repoPath", repo},
        {"plan", {{"items", json::Json::array()}, {"push", false}, {"author_name", "a"}, {"author_email", "e"}}},
        {"useAgent", false}},
       invalid("plan", "start_align_job", "missing field `message`")},
      {"start_align_job",
       {{"repoPath", repo}, {"plan", nullptr}, {"useAgent", false}},
       invalid("plan", "start_align_job", "invalid type: null")},
      {"start_push_tag_job",
       {{"repoPath", repo}, {"tag", "v1"}, {"remote", "origin"}, {"sshKeyPath", 3}, {"useAgent", false}},
       invalid("sshKeyPath", "start_push_tag_job", "invalid type: integer `3`")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    auto answer = env.call(c.command, c.args);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
  }
  // None of the refused commands above may have sent an event, not even a first progress text.
  EXPECT_TRUE(env.page.events().empty());

  // The busy mark: the repository as sent, and a clone's destination.
  ASSERT_TRUE(env.state.jobs.try_start(repo));
  auto busy = env.call(
      "start_push_job",
      with_repo(p.local, {{"branch", "main"}, {"remote", "origin"}, {"remoteBranch", "main"}, {"setUpstream", false}}));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "a job is already running for " + repo);
  env.state.jobs.finish(repo);
  const std::string dest = (p.dir / "target").string();
  ASSERT_TRUE(env.state.jobs.try_start(dest));
  auto clone = env.call("start_clone_job", {{"url", "file://" + p.bare.string()},
                                            {"dest", dest},
                                            {"submodules", true},
                                            {"sshKeyPath", nullptr},
                                            {"useAgent", false}});
  ASSERT_FALSE(clone);
  EXPECT_EQ(clone.error(), "a job is already running for " + dest);
  // The refusal comes before anything is written, so the destination folder must not have been
  // created.
  EXPECT_FALSE(fs::exists(dest));
}

// The suggestion joins the parent folder of the profile's repository to the last part of the URL
// without ".git": /srv/code/a and team/app.git give /srv/code/app. The entry of profile p2 is
// there to show that its folder, /elsewhere, isn't picked.
TEST(CloneDestinationCommand, UsesTheProfilesRepositories) {
  Env env;
  {
    // Held just for this block, so the library is unlocked again before the command needs it.
    auto lib = env.state.library.lock();
    ASSERT_TRUE(lib);
    library::Profile work;
    work.id = "p1";
    work.name = "Work";
    (*lib)->profiles.push_back(work);
    library::RepoEntry a;
    a.id = "r1";
    a.profile_id = "p1";
    a.path = "/srv/code/a";
    library::RepoEntry other;
    other.id = "r2";
    other.profile_id = "p2";
    other.path = "/elsewhere/b";
    (*lib)->repos = {a, other};
  }
  auto got = env.call("clone_destination", {{"profileId", "p1"}, {"url", "git@host:team/app.git"}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, "/srv/code/app");
  auto unknown = env.call("clone_destination", {{"profileId", "nope"}, {"url", "x"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "no profile with id nope");
}

TEST(AgentSync, AnnouncesItsKindAndWaitsForTheRepositorysTurn) {
  // A clock driven by the test: the waiting below happens in its time, and 600ms can be checked
  // exactly.
  auto clock = std::make_shared<support::FakeClock>();
  jobs::JobManager manager(clock, jobs::Limits{200ms, 120s, 1ms, 120s});
  Env env;
  Published p;
  auto app = env.app();
  // Replaces the manager that env supplies, so the job queues on the one that uses the fake clock
  // and already holds the mark.
  app.jobs = &manager;
  ASSERT_TRUE(manager.try_start(p.local.string()));
  // The mark is tried at 0, 200 and 400ms and found taken; it is freed at 500ms, and the try at
  // 600ms gets it. That is the elapsed time expected below.
  clock->at(500ms, [&] { manager.finish(p.local.string()); });
  auto done = jobs::run_agent_sync(app, env.state.known_hosts_path, "repo-1", jobs::RemoteJob{p.local.string(), {}},
                                   "push_tag", jobs::Sync{jobs::Sync::PushTag{"v1", "origin"}});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->message, "Pushed tag v1 to origin.");
  EXPECT_EQ(clock->elapsed(), 600ms);
  // The result is used for its message only, so the job's id is taken from the "agent-job" event.
  // Comparing the whole payload then checks the other two fields and that there are no more.
  std::string id;
  for (const auto& e : env.page.events())
    if (e.name == "agent-job") {
      id = e.payload["job_id"];
      EXPECT_EQ(e.payload, (json::Json{{"job_id", id}, {"repo_id", "repo-1"}, {"kind", "push_tag"}}));
    }
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(env.page.kinds(id), (std::vector<std::string>{"progress", "synced"}));
  // Shows that the job gave its mark back, and takes it again. The call below isn't held up by
  // that, because it names another folder.
  EXPECT_TRUE(manager.try_start(p.local.string()));

  auto failed =
      jobs::run_agent_sync(app, env.state.known_hosts_path, "repo-1", jobs::RemoteJob{(p.dir / "nowhere").string(), {}},
                           "push", jobs::Sync{jobs::Sync::Push{"main", "origin", "main", false, {}}});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("could not open ")) << failed.error();
}

}  // namespace
}  // namespace remote_jobs_test
