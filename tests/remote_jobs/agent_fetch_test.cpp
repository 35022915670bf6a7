// Agent fetches: they wait for the repository's turn on the agent's thread,
// announce themselves to the window and give it a moment to adopt them.
#include "remote_jobs/fixture.hpp"

#include "support/fake_clock.hpp"

namespace remote_jobs_test {
namespace {

// Runs agent fetches on the test's own thread against a manager of its own, whose waits for a busy
// repository pass on a fake clock. app() swaps that manager in for the one in env, so a test that
// takes or frees the mark through manager competes with the fetch itself. The clock must stay
// declared before the manager, which is constructed from it.
struct AgentEnv {
  std::shared_ptr<support::FakeClock> clock = std::make_shared<support::FakeClock>();
  jobs::JobManager manager;
  Env env;
  explicit AgentEnv(std::chrono::milliseconds adoption) : manager(clock, jobs::Limits{200ms, 120s, adoption, 120s}) {}
  jobs::App app() {
    auto a = env.app();
    a.jobs = &manager;
    return a;
  }
  std::expected<jobs::AgentFetch, std::string> fetch(const fs::path& repo) {
    return jobs::run_agent_fetch(app(), env.state.known_hosts_path, "repo-id-1", jobs::RemoteJob{repo.string(), {}});
  }
  std::vector<lib::RecordingShell::Event> announcements() const {
    std::vector<lib::RecordingShell::Event> out;
    for (const auto& e : env.page.events())
      if (e.name == "agent-job") out.push_back(e);
    return out;
  }
};

TEST(AgentFetch, StartsAsSoonAsAWindowJobReleasesTheRepository) {
  AgentEnv a(1ms);
  Pair p;
  commit(p.upstream, "a.txt", "one");
  ASSERT_TRUE(a.manager.try_start(p.local.string()));
  // The release falls between two tries: the one at 600 ms still finds the mark taken and the
  // next, at 800 ms, gets it, so the elapsed time is 800 and not 700.
  a.clock->at(700ms, [&] { a.manager.finish(p.local.string()); });
  auto got = a.fetch(p.local);
  ASSERT_TRUE(got) << got.error();
  // Tried at once and every 200 ms: free at the fourth try.
  EXPECT_EQ(a.clock->elapsed(), 800ms);
  EXPECT_EQ(got->summary.new_commits, 1u);
  EXPECT_EQ(got->commands, (std::vector<std::string>{"git fetch origin"}));

  auto announced = a.announcements();
  ASSERT_EQ(announced.size(), 1u);
  const std::string id = announced[0].payload["job_id"];
  EXPECT_TRUE(is_v4_uuid(id));
  EXPECT_EQ(announced[0].payload, (json::Json{{"job_id", id}, {"repo_id", "repo-id-1"}, {"kind", "fetch"}}));
  EXPECT_EQ(a.env.page.kinds(id), (std::vector<std::string>{"progress", "done"}));
  EXPECT_TRUE(a.env.page.channel_gone_at_final[id]);
  EXPECT_TRUE(a.manager.try_start(p.local.string()));
}

TEST(AgentFetch, GivesUpWhenTheRepositoryStaysBusy) {
  AgentEnv a(1ms);
  Pair p;
  ASSERT_TRUE(a.manager.try_start(p.local.string()));
  EXPECT_EQ(a.fetch(p.local).error(), "Tavrin is still busy with this repository: try again in a moment");
  // The wait ends exactly at the limit given to the manager, and costs no real time because the
  // clock is fake.
  EXPECT_EQ(a.clock->elapsed(), 120s);
  EXPECT_TRUE(a.env.page.events().empty());
}

TEST(AgentFetch, StartsAtOnceWhenAdoptedAndAfterTheAdoptionWaitOtherwise) {
  Pair p;
  for (bool adopt : {true, false}) {
    SCOPED_TRACE(adopt ? "adopted" : "not adopted");
    AgentEnv a(adopt ? 30s : 300ms);
    std::string id;
    // The handler adopts while the announcement is still being delivered, so the entry has to be
    // registered before the event goes out.
    a.env.page.on_event = [&](const std::string& event, const json::Json& payload) {
      if (event != "agent-job") return;
      id = payload["job_id"];
      if (adopt) {
        EXPECT_TRUE(a.manager.adopt(id));
      }
    };
    // The adoption wait is measured in real time. A fetch that ignored the adoption would take at
    // least 30 s and break the 10 s bound.
    const auto start = std::chrono::steady_clock::now();
    auto got = a.fetch(p.local);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(got) << got.error();
    if (adopt) {
      EXPECT_LT(took, 10s);
    } else {
      EXPECT_GE(took, 300ms);
    }
    // The entry is gone either way.
    EXPECT_EQ(a.manager.adopt(id).error(), "no agent job waiting with id " + id);
  }
}

TEST(AgentFetch, AFailedFetchIsReportedToTheAgentAndThePage) {
  AgentEnv a(1ms);
  support::TempDir dir;
  auto got = a.fetch(dir / "nowhere");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("could not open ")) << got.error();
  const std::string id = a.announcements().at(0).payload["job_id"];
  // The agent and the page get the same text, and the failure comes after the announcement, so the
  // page already knows the id.
  EXPECT_EQ(a.env.page.of(id).back(), (json::Json{{"kind", "failed"}, {"error", got.error()}}));
  EXPECT_TRUE(a.manager.try_start((dir / "nowhere").string()));
}

}  // namespace
}  // namespace remote_jobs_test
