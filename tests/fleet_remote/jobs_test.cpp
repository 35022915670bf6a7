// Jobs another machine starts here: registered for that machine, run with this
// machine's settings, and reaching no remote but a configured one.
#include <gtest/gtest.h>

#include "fleet_remote/fixture.hpp"

using namespace remote_test;
using support::git_ok;

// The origin is a bare repository on disk, so the fetch can finish without a network. The second
// bare repository is there only to show whether a push reached it.
TEST(Jobs, AStartedJobBelongsToItsCallerAndUsesOnlyConfiguredRemotes) {
  Member m;
  fs::path origin = m.data / "origin.git";
  fs::path elsewhere = m.data / "elsewhere.git";
  git_ok(m.data.path(), {"init", "-q", "--bare", origin.string()});
  git_ok(m.data.path(), {"init", "-q", "--bare", elsewhere.string()});
  const std::string url = origin.string();
  fs::path app = m.add_repo("app", url);
  git_ok(app, {"push", "-q", "origin", "main"});

  auto id = m.run("start_fetch_job", Json{{"path", url}, {"sshKeyPath", "/nowhere/key"}, {"useAgent", true}});
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(id->is_string());
  EXPECT_EQ(m.fleet.job_caller(id->get<std::string>()), "Boss");
  Json done = final_event(m, *id);
  EXPECT_EQ(done["kind"], "done") << done.dump();

  // The job exists but belongs to Boss, so Other gets the same text as for an unknown id. Without
  // a jobId the argument reader fails first.
  EXPECT_EQ(error_of(m.run("answer_job_question", Json{{"jobId", *id}, {"answer", nullptr}}, "Other")),
            "no job of Other's waiting with id " + id->get<std::string>());
  EXPECT_EQ(error_of(m.run("answer_job_question", Json::object(), "Other")), "jobId is required");

  // A remote the caller spells as a URL is no configured remote.
  auto push = m.run("start_push_job",
                    Json{{"path", url}, {"branch", "main"}, {"remote", elsewhere.string()}, {"remoteBranch", "main"}});
  // Either outcome is accepted: an outright refusal, or a job id whose job then ends in failed.
  // The empty ref list below must hold in both.
  if (push) {
    Json last = final_event(m, *push);
    EXPECT_EQ(last["kind"], "failed") << last.dump();
  }
  EXPECT_EQ(git_ok(elsewhere, {"for-each-ref"}), "");

  // The guard holds for jobs too; nothing is registered after it refuses.
  auto refused = m.run("start_fetch_job", Json{{"path", url}, {"expect", {{"branch", "dev"}}}});
  EXPECT_FALSE(refused);
}

TEST(Jobs, ABusyRepositoryAnswersTheJobManagersText) {
  Member m;
  const std::string url = "git@Server1:team/app.git";
  fs::path app = m.add_repo("app", url);
  std::string head = support::rev(app, "HEAD");
  // The claim is keyed by the local path, spelt as the library entry holds it, not by the origin
  // URL the commands pass.
  ASSERT_TRUE(m.state.jobs.try_start(app.string()));
  auto again = m.state.jobs.try_start(app.string());
  ASSERT_FALSE(again);
  EXPECT_EQ(error_of(m.run("create_branch", Json{{"path", url}, {"name", "x"}, {"at", head}})), again.error());
  EXPECT_EQ(error_of(m.run("start_fetch_job", Json{{"path", url}})), again.error());
  m.state.jobs.finish(app.string());
  // The refused call must have left no branch behind; otherwise the retry after finish would
  // collide with it.
  EXPECT_EQ(git_ok(app, {"branch", "--list", "x"}), "");
  EXPECT_TRUE(m.run("create_branch", Json{{"path", url}, {"name", "x"}, {"at", head}}));
}
