// The headless driver taking part in a job: answers from standard input, and
// waiting for the job's final event.
#include "remote_jobs/fixture.hpp"

#include "hostkeys/known_hosts.hpp"
#include "support/sshd.hpp"

namespace remote_jobs_test {
namespace {

// Runs the real command-line driver twice on one data folder, against a local SSH server whose
// host key is unknown at first. The first run must answer the trust question from its standard
// input, which stores the host; the second relies on that stored entry and gets empty input. The
// order of the two runs is therefore part of the test.
TEST(Driver, AnswersQuestionsFromItsInputAndWaitsForTheJobsEnd) {
  support::TempDir dir;
  auto keys = support::make_user_keys(dir / "keys");
  support::make_bare_remote(dir / "remote.git", dir / "seed");
  const auto local = dir / "local";
  support::git_ok(dir.path(), {"clone", "-q", (dir / "remote.git").string(), local.string()});
  support::Sshd server(keys);
  // The clone was made from the plain path, so no SSH connection, and no trust question, comes
  // before the first driven fetch.
  support::git_ok(local, {"remote", "set-url", "origin", server.url(dir / "remote.git")});
  const std::string args =
      json::compact(json::Json{{"repoPath", local.string()}, {"sshKeyPath", keys.plain.string()}, {"useAgent", false}});
  auto drive = [&](const std::string& input) {
    support::RunOptions o;
    o.input = input;
    // Keeps an SSH agent of the surrounding session out of the run, leaving the key file as the
    // credential.
    o.unset_env = {"SSH_AUTH_SOCK"};
    auto r = support::run(
        {support::tavrin_cmd_bin(), "--data-dir", (dir / "data").string(), "--wait-job", "start_fetch_job", args}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    return read_lines(r.out);
  };

  auto first = drive(R"({"answer":{"kind":"trust_host","trust":true}})"
                     "\n");
  ASSERT_TRUE(first.answer);
  ASSERT_FALSE(first.events.empty());
  EXPECT_EQ(first.events.back()["job_id"], *first.answer);
  std::vector<std::string> kinds;
  for (const auto& e : first.events) kinds.push_back(e["event"]["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"progress", "question", "done"}));
  EXPECT_EQ(first.events[1]["event"]["question"]["host"], "127.0.0.1");
  auto store = hostkeys::KnownHosts::load(dir / "data" / "known_hosts.json");
  ASSERT_TRUE(store) << store.error();
  EXPECT_TRUE(store->hosts.contains("127.0.0.1"));

  // The key is trusted now: nothing is asked and no input is needed.
  auto second = drive("");
  ASSERT_FALSE(second.events.empty());
  EXPECT_EQ(second.events.back()["event"]["kind"], "done");
  // The two events are the progress and the final one; a repeated question would make it three.
  EXPECT_EQ(second.events.size(), 2u);
}

}  // namespace
}  // namespace remote_jobs_test
