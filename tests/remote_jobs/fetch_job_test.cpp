// Fetch jobs as the page starts them: through the real dispatcher, on their
// own threads, with their events and the release of the repository in order.
#include "remote_jobs/fixture.hpp"

#include "diagnostics/diagnostics.hpp"
#include "git/views/remote_checks.hpp"

namespace remote_jobs_test {
namespace {

// Starts jobs through the command dispatcher and follows them by the events they send to the page.
// A start takes the repository's busy mark and returns an id, the work runs on another thread, and
// the mark is released before the final snapshot is read and the final event sent. The tests pin
// that order by holding back progress events, by holding a lock the job needs or by trying the
// mark from inside the page. Failures before the thread runs come back from the call itself, later
// ones as the final event.
json::Json fetch_args(const fs::path& repo) {
  return json::Json{{"repoPath", repo.string()}, {"sshKeyPath", nullptr}, {"useAgent", false}};
}

TEST(FetchJob, AnswersAnIdAtOnceThenConnectsFetchesAndEndsAfterTheRelease) {
  Env env;
  Pair p;
  commit(p.upstream, "a.txt", "one");
  // Keeps the job from getting past its progress event, so that the two refused starts below
  // surely meet a running job.
  env.page.hold_progress();
  auto id = env.call("start_fetch_job", fetch_args(p.local));
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(id->is_string());
  const std::string job = *id;
  EXPECT_TRUE(is_v4_uuid(job)) << job;

  // While it runs the repository is taken, for fetches and checks alike.
  EXPECT_EQ(env.call("start_fetch_job", fetch_args(p.local)).error(),
            "a job is already running for " + p.local.string());
  // These arguments have no remote key. The command accepts that, since the call gets as far as
  // the busy mark.
  EXPECT_EQ(env.call("start_check_job", fetch_args(p.local)).error(),
            "a job is already running for " + p.local.string());
  env.page.release_progress();
  ASSERT_TRUE(env.page.wait_end(job));

  EXPECT_EQ(env.page.kinds(job), (std::vector<std::string>{"progress", "done"}));
  auto events = env.page.of(job);
  EXPECT_EQ(events[0]["message"], "Connecting…");
  EXPECT_EQ(events[1]["summary"], json::Json::parse(R"({"new_commits":1,"updated_refs":["origin/main"],)"
                                                    R"("new_refs":[],"deleted_refs":[]})"));
  EXPECT_EQ(events[1]["commands"], json::Json::array({"git fetch origin"}));
  EXPECT_EQ(events[1]["snapshot"]["path"], p.local.string());
  // The fetch's listener stored the remote's check, and the snapshot shows it.
  EXPECT_TRUE(events[1]["snapshot"]["remotes"][0]["checked_at"].is_number());
  EXPECT_TRUE(env.page.channel_gone_at_final[job]);
  EXPECT_TRUE(fs::exists(env.state.remote_checks_path));

  // Over: a new one starts.
  auto again = env.call("start_fetch_job", fetch_args(p.local));
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(again->get<std::string>(), job);
  ASSERT_TRUE(env.page.wait_end(*again));
  // The first job already brought the one new commit, so the second succeeds with nothing to
  // count.
  EXPECT_EQ(env.page.of(*again).back()["summary"]["new_commits"], 0);
}

TEST(FetchJob, TheRepositoryIsFreeWhenTheFinalEventArrives) {
  // The page of this fixture tries the busy mark as each final event arrives.
  struct FreeAtFinal : Page {
    using Page::Page;
    // Runs on the thread that delivers the event. The mark is tried before the event is passed on,
    // because passing it on may wake wait_end and the test would then read free too early. A mark
    // taken here is given back at once.
    void emit(const std::string& event, const json::Json& payload) override {
      if (event == "job-event" && payload["event"]["kind"] == "done") {
        auto started = mark->try_start(key);
        free = started.has_value();
        if (started) mark->finish(key);
      }
      Page::emit(event, payload);
    }
    jobs::JobManager* mark = nullptr;
    std::string key;
    bool free = false;
  };
  Env env;
  Pair p;
  // Takes the place of env.page for this job, hence the separate context below. It is declared
  // after env, whose job manager it uses, so it is destroyed first.
  FreeAtFinal page(env.state.jobs);
  page.mark = &env.state.jobs;
  page.key = p.local.string();
  commands::Context ctx{&env.state, &page, nullptr};
  auto id = commands::call(ctx, "start_fetch_job", json::compact(fetch_args(p.local)));
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(page.wait_end(*id));
  EXPECT_TRUE(page.free);
}

TEST(FetchJob, AFetchAndACheckOfTwoRepositoriesRunSideBySide) {
  Env env;
  Pair a("a"), b("b");
  // Both jobs are held at their progress, so the second start happens while the first is still
  // running. A single mark shared by all repositories would refuse it.
  env.page.hold_progress();
  auto fetch = env.call("start_fetch_job", fetch_args(a.local));
  auto check = env.call("start_check_job", fetch_args(b.local));
  ASSERT_TRUE(fetch) << fetch.error();
  ASSERT_TRUE(check) << check.error();
  env.page.release_progress();
  ASSERT_TRUE(env.page.wait_end(*fetch));
  ASSERT_TRUE(env.page.wait_end(*check));
  EXPECT_EQ(env.page.kinds(*fetch).back(), "done");
  EXPECT_EQ(env.page.kinds(*check).back(), "checked");
}

TEST(FetchJob, FailuresOfTheJobArriveAsItsFinalEvent) {
  Env env;
  Pair p;
  struct Case {
    const char* name;
    json::Json args;
    std::string error_start;
  };
  const Case cases[] = {
      {"no such folder", fetch_args(p.dir / "nowhere"), "could not open \"" + (p.dir / "nowhere").string() + "\": "},
      {"a server nobody listens for", fetch_args(p.local), "fetch failed: failed to connect to 127.0.0.1"},
  };
  // The second case depends on this address; the first fails earlier, on opening the folder, and
  // never gets to a remote.
  support::git_ok(p.local, {"remote", "set-url", "origin", "ssh://git@127.0.0.1:1/r.git"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = env.call("start_fetch_job", c.args);
    // The command succeeds even for a folder that does not exist: the repository is opened by the
    // job, not by the call that starts it.
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(env.page.wait_end(*id));
    auto last = env.page.of(*id).back();
    EXPECT_EQ(last["kind"], "failed");
    const std::string error = last["error"];
    EXPECT_TRUE(error.starts_with(c.error_start)) << error;
  }
}

TEST(FetchJob, AGoodFetchOfAFolderThatCannotBeOpenedAfterwardsFails) {
  Env env;
  Pair p;
  // A remote that advertises nothing: the fetch succeeds and stores no check.
  support::git_ok(p.dir.path(), {"init", "-q", "--bare", (p.dir / "empty.git").string()});
  // The empty remote is essential. A check to store would need the lock held below, so the job
  // would wait for it before releasing the mark, and the loop that waits for the mark would never
  // end.
  support::git_ok(p.local, {"remote", "set-url", "origin", "file://" + (p.dir / "empty.git").string()});
  // The snapshot after the release reads under the remote checks' lock, held here.
  auto held = env.state.remote_checks.lock();
  ASSERT_TRUE(held);
  auto id = env.call("start_fetch_job", fetch_args(p.local));
  ASSERT_TRUE(id) << id.error();
  // The mark is released before the snapshot is read.
  while (!env.state.jobs.try_start(p.local.string())) std::this_thread::sleep_for(1ms);
  // The loop ended by taking the mark itself, so it is handed back here.
  env.state.jobs.finish(p.local.string());
  // The job has finished fetching but cannot read its snapshot until the lock is let go, so the
  // folder stops being a repository exactly between the two steps.
  fs::rename(p.local / ".git", p.dir / "moved.git");
  { auto release = std::move(*held); }
  ASSERT_TRUE(env.page.wait_end(*id));
  auto last = env.page.of(*id).back();
  EXPECT_EQ(last["kind"], "failed");
  EXPECT_TRUE(last["error"].get<std::string>().starts_with("could not open \"" + p.local.string() + "\": "))
      << last["error"];
}

TEST(FetchJob, PoisonedLocksAndAFailingCheckStoreHaveTheirTexts) {
  Pair p;
  {
    SCOPED_TRACE("known hosts poisoned: nothing is attempted");
    Env env;
    (*env.state.known_hosts.lock()).poison();
    // Gives the fetch something to bring: with the known hosts unusable, origin/main has to stay
    // behind the upstream's main.
    commit(p.upstream, "a.txt", "one");
    auto id = env.call("start_fetch_job", fetch_args(p.local));
    ASSERT_TRUE(env.page.wait_end(*id));
    EXPECT_EQ(env.page.of(*id).back()["error"], "known hosts lock poisoned");
    EXPECT_NE(support::git_ok(p.local, {"rev-parse", "origin/main"}),
              support::git_ok(p.upstream, {"rev-parse", "main"}));
  }
  {
    SCOPED_TRACE("remote checks poisoned: the fetch happened, the job fails");
    support::LogCapture log;
    Env env;
    (*env.state.remote_checks.lock()).poison();
    auto id = env.call("start_fetch_job", fetch_args(p.local));
    ASSERT_TRUE(env.page.wait_end(*id));
    // Storing the check fails on the same lock but is merely logged. What fails the job is the
    // snapshot, which needs that lock too, and by then the new commit has already arrived.
    EXPECT_EQ(env.page.of(*id).back()["error"], "remote checks lock poisoned");
    EXPECT_EQ(support::git_ok(p.local, {"rev-parse", "origin/main"}),
              support::git_ok(p.upstream, {"rev-parse", "main"}));
    EXPECT_NE(log.lines().find("remote checks: remote checks lock poisoned"), std::string::npos) << log.lines();
  }
  {
    SCOPED_TRACE("remote-checks.json cannot be written: only a warning");
    support::LogCapture log;
    Env env;
    env.state.remote_checks_path = env.data / "no-such-folder" / "remote-checks.json";
    commit(p.upstream, "b.txt", "two");
    auto id = env.call("start_fetch_job", fetch_args(p.local));
    ASSERT_TRUE(env.page.wait_end(*id));
    // Here the lock works and just the file cannot be written, so the snapshot can still be made
    // and the job ends well.
    EXPECT_EQ(env.page.of(*id).back()["kind"], "done");
    EXPECT_NE(log.lines().find("remote checks: could not create"), std::string::npos) << log.lines();
  }
}

TEST(WindowJob, AThreadThatCannotStartGivesTheRepositoryAndTheIdBack) {
  Env env;
  auto app = env.app();
  // Refuses every thread, so the job's work never runs and the made-up path is never opened.
  app.start_thread = [](std::function<void()>) -> std::expected<void, std::string> {
    return std::unexpected(std::string("Resource temporarily unavailable"));
  };
  auto started = jobs::start_fetch_job(app, env.state.known_hosts_path, jobs::RemoteJob{"/some/repo", {}});
  EXPECT_EQ(started.error(), "could not start the job: Resource temporarily unavailable");
  // The mark was taken before the thread was asked for, so the failed start has to undo it or the
  // repository would stay busy for good.
  EXPECT_TRUE(env.state.jobs.try_start("/some/repo"));
  EXPECT_TRUE(env.page.events().empty());
}

}  // namespace
}  // namespace remote_jobs_test

namespace remote_jobs_test {
namespace {

TEST(JobCommands, DecodeTheirKeysInOrderAndStartNothingOnAFailure) {
  Env env;
  struct Case {
    const char* command;
    const char* args;
    std::string error_start;
  };
  // Several rows hold two mistakes, and the error names the earlier key. The first lacks repoPath
  // and has a number for useAgent, and repoPath is reported. The third shows that a null
  // sshKeyPath is accepted, and the last that it may be left out, as decoding goes on to useAgent
  // in both.
  const Case cases[] = {
      {"start_fetch_job", R"({"useAgent":1})",
       "invalid args `repoPath` for command `start_fetch_job`: command start_fetch_job missing required key repoPath"},
      {"start_fetch_job", R"({"repoPath":"/r","sshKeyPath":5})",
       "invalid args `sshKeyPath` for command `start_fetch_job`: "},
      {"start_fetch_job", R"({"repoPath":"/r","sshKeyPath":null})",
       "invalid args `useAgent` for command `start_fetch_job`: command start_fetch_job missing required key useAgent"},
      {"start_check_job", R"({"repoPath":"/r","remote":true,"useAgent":false})",
       "invalid args `remote` for command `start_check_job`: "},
      {"start_check_job", R"({"repoPath":"/r","remote":"origin"})",
       "invalid args `useAgent` for command `start_check_job`: command start_check_job missing required key useAgent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto got = commands::call(env.ctx, c.command, c.args);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with(c.error_start)) << got.error();
  }
  EXPECT_TRUE(env.page.events().empty());
  // Decoding comes before the busy mark is taken, so the rows that did name /r have not left it
  // busy.
  EXPECT_TRUE(env.state.jobs.try_start("/r"));
}

}  // namespace
}  // namespace remote_jobs_test
