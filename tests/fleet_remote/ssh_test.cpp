// A fetch another machine starts, over the loopback sshd: it logs in with the
// key this machine's library gives the repository, and only its caller may
// answer its questions.
#include <gtest/gtest.h>

#include "fleet_remote/fixture.hpp"
#include "gitconfig/gitconfig.hpp"
#include "support/sshd.hpp"

using namespace remote_test;

namespace {

class IsolatedGit : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(gitconfig::isolate(dir_.path())); }

 private:
  support::TempDir dir_;
};
const auto* isolated = ::testing::AddGlobalTestEnvironment(new IsolatedGit);

// The events of job `id` so far.
std::vector<Json> events_of(Member& m, const std::string& id) {
  std::vector<Json> out;
  for (const auto& e : m.shell.events())
    if (e.name == "job-event" && e.payload["job_id"] == id) out.push_back(e.payload["event"]);
  return out;
}

// Waits for the job's next event past `seen`; null after 30 s.
Json next_event(Member& m, const std::string& id, size_t seen) {
  if (!m.shell.wait_until([&](const auto&) { return events_of(m, id).size() > seen; }, std::chrono::seconds(30)))
    return nullptr;
  return events_of(m, id)[seen];
}

}  // namespace

TEST(SshJob, UsesTheLibrarysKeyAndOnlyItsCallerAnswers) {
  Member m;
  support::UserKeys keys = support::make_user_keys(m.data / "keys");
  support::make_bare_remote(m.data / "remote.git", m.data / "seed");
  support::NoAgent no_agent;
  support::Sshd server(keys);
  const std::string url = server.url(m.data / "remote.git");
  m.add_repo("app", url);
  {
    auto lib = m.state.library.lock();
    (**lib).profiles.at(0).ssh_key_path = keys.locked.string();
  }

  // The caller's own key (one the server refuses) is never used.
  auto id = m.run("start_fetch_job", Json{{"path", url}, {"sshKeyPath", keys.stranger.string()}, {"useAgent", true}});
  ASSERT_TRUE(id) << id.error();
  const std::string job = *id;

  size_t seen = 0;
  std::vector<std::string> asked;
  for (;;) {
    Json e = next_event(m, job, seen);
    ASSERT_FALSE(e.is_null()) << "no further event";
    ++seen;
    if (e["kind"] != "question") {
      if (e["kind"] == "progress") continue;
      EXPECT_EQ(e["kind"], "done") << e.dump();
      ASSERT_TRUE(e.contains("commands"));
      EXPECT_NE(e["commands"][0].get<std::string>().find(keys.locked.string()), std::string::npos) << e.dump();
      break;
    }
    std::string kind = e["question"]["kind"];
    asked.push_back(kind);
    Json answer = kind == "trust_host" ? Json{{"kind", "trust_host"}, {"trust", true}}
                                       : Json{{"kind", "passphrase"}, {"passphrase", support::UserKeys::passphrase()}};
    // Another machine cannot answer; the job keeps waiting for its caller.
    EXPECT_EQ(error_of(m.run("answer_job_question", Json{{"jobId", job}, {"answer", answer}}, "Other")),
              "no job of Other's waiting with id " + job);
    auto sent = m.run("answer_job_question", Json{{"jobId", job}, {"answer", answer}});
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_TRUE(sent->is_null());
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"trust_host", "passphrase"}));
  // Exactly one last word, and it is the last event.
  auto all = events_of(m, job);
  EXPECT_EQ(all.size(), seen);
}
