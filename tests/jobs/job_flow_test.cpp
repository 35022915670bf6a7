/*
 * Runs jobs from start to end across the job manager, the command table, the page and the fleet
 * hooks. A job thread emits events and blocks on a channel, while the test thread waits for those
 * events and answers through commands::call, which finds the channel's sender by job id in
 * state.jobs. A job's busy mark and its channel must be in place before its thread starts, and
 * both must be released before its final event goes out. The remaining tests cover refused
 * answers, relaying to another machine, keeping passphrases out of the log, and adopting an
 * agent's job.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/table/table.hpp"
#include "jobs/events.hpp"
#include "jobs/job_manager.hpp"
#include "lib/state/app_state.hpp"
#include "lib/shell/shell.hpp"
#include "diagnostics/diagnostics.hpp"
#include "support/support.hpp"

using namespace std::chrono_literals;
using jobs::AnswerDto;
using jobs::JobEvent;
using jobs::JobQuestion;

namespace {

// A page that lets the test wait for events, and that looks at the job
// manager the moment a job's final event arrives.
class Page : public lib::RecordingShell {
 public:
  // The key must be the one the job was started under, since emit probes that key to see whether
  // the repository is free.
  Page(jobs::JobManager& m, std::string key) : jobs_(m), key_(std::move(key)) {}

  // Runs on whichever thread emits, so the probes below happen inside the job's own final emit,
  // before the test thread can see the event.
  void emit(const std::string& event, const json::Json& payload) override {
    if (event == "job-event") {
      const std::string kind = payload["event"]["kind"];
      // Anything other than progress or question counts as final here, so a new non-final kind
      // would have to be added to this condition.
      if (kind != "progress" && kind != "question") {
        auto started = jobs_.try_start(key_);
        free_at_final = started.has_value();
        // A successful probe has itself taken the key, so it is given back. Otherwise the
        // repository would look busy for the rest of the test.
        if (started) jobs_.finish(key_);
        auto answered = jobs_.answer(payload["job_id"], AnswerDto{AnswerDto::Cancel{}});
        // The exact text matters. An entry that is still registered but has lost its receiver
        // gives a different error, "the job is no longer listening", and that would not show that
        // the entry was cleared.
        channel_gone_at_final = !answered && answered.error() == "no job waiting for an answer with id " +
                                                                     payload["job_id"].get<std::string>();
      }
    }
    // Recorded only after the probes, so once the final event can be counted both flags already
    // have their values.
    lib::RecordingShell::emit(event, payload);
    { std::lock_guard l(m_); }  // a waiter between its check and its sleep still wakes
    cv_.notify_all();
  }

  // Waits until at least count events have been recorded, and returns false after ten seconds, so
  // a stuck job fails the test instead of hanging it.
  bool wait_for(size_t count) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, 10s, [&] { return events().size() >= count; });
  }

  bool free_at_final = false;
  bool channel_gone_at_final = false;

 private:
  jobs::JobManager& jobs_;
  std::string key_;
  std::mutex m_;
  std::condition_variable cv_;
};

class JobFlow : public ::testing::Test {
 protected:
  void TearDown() override { jobs::set_fleet_hooks(std::nullopt); }

  // Each test gets a new fixture and so its own job manager. The fleet hooks are global and need
  // the TearDown above.
  lib::AppState state;
};

// A background job as the runners frame it: the mark and the channel are
// taken by the starter, the thread ends through end_job.
TEST_F(JobFlow, ProgressQuestionAnswerAndTheEndArriveInOrder) {
  const std::string repo = "/home/u/src/app";
  const std::string id = "6f0c2a8e-1b7d-4c1e-9a51-0d7e3f8b2c44";
  Page page(state.jobs, repo);
  commands::Context ctx{&state, &page, nullptr};

  std::vector<std::string> fleet_kinds;
  std::mutex fleet_m;
  // The first hook runs on the job thread, hence the mutex. The second knows no machine for any
  // id, which keeps the answers local.
  jobs::set_fleet_hooks(jobs::FleetHooks{[&](const std::string&, const jobs::JobEventPayload& p) {
                                           std::lock_guard l(fleet_m);
                                           fleet_kinds.push_back(json::Json(p.event)["kind"]);
                                         },
                                         [](const std::string&) { return std::optional<std::string>(); },
                                         {}});

  ASSERT_TRUE(state.jobs.try_start(repo));
  auto [tx, rx] = jobs::channel<AnswerDto>();
  // The manager now owns the sender. The job keeps the receiver, so clearing the entry is what
  // closes the channel.
  state.jobs.register_pending(id, std::move(tx));
  std::string got;
  // Only the receiver moves into the thread. Everything else is captured by reference, so the join
  // has to come before those locals are read or go away.
  std::thread job([&, rx = std::move(rx)]() mutable {
    jobs::emit(page, id, JobEvent{JobEvent::Progress{"Connecting…"}});
    jobs::emit(page, id, JobEvent{JobEvent::Question{JobQuestion{JobQuestion::Passphrase{"/home/u/.ssh/id_ed25519"}}}});
    auto answer = rx.recv_for(10s);
    std::string line = equiv::ssh_prefix(std::filesystem::path("/home/u/.ssh/id_ed25519"), false) +
                       equiv::git({"push", "origin", "main"});
    // An absent answer after the timeout and an answer of another kind both take the failing
    // branch, so the job ends through end_job either way.
    if (answer && std::holds_alternative<AnswerDto::Passphrase>(answer->value)) {
      got = std::get<AnswerDto::Passphrase>(answer->value).passphrase.view();
      // end_job has to free the repository and drop the channel before it emits, and the page
      // checks exactly that when this event arrives.
      jobs::end_job(state.jobs, page, repo, id,
                    JobEvent{JobEvent::Synced{json::Json::object(), "Pushed main to origin.", {line}}});
    } else {
      jobs::end_job(state.jobs, page, repo, id, JobEvent{JobEvent::Failed{"no passphrase"}});
    }
  });

  // Two events, progress and question, mean the job has asked and is waiting or about to wait. An
  // answer sent early is held by the channel.
  ASSERT_TRUE(page.wait_for(2));
  // The repository is busy while the job waits for the user.
  EXPECT_EQ(commands::call(ctx, "answer_job_question", R"({"jobId":"other","answer":{"kind":"cancel"}})").error(),
            "no job waiting for an answer with id other");
  EXPECT_EQ(state.jobs.try_start(repo).error(), "a job is already running for /home/u/src/app");
  auto answered =
      commands::call(ctx, "answer_job_question",
                     R"({"jobId":")" + id + R"(","answer":{"kind":"passphrase","passphrase":"correct horse"}})");
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_TRUE(answered->is_null());
  ASSERT_TRUE(page.wait_for(3));
  // After the join, got, the page's flags and fleet_kinds can be read without locking, because
  // their writer has finished.
  job.join();

  EXPECT_EQ(got, "correct horse");
  auto events = page.events();
  ASSERT_EQ(events.size(), 3u);
  std::vector<std::string> kinds;
  for (const auto& e : events) {
    EXPECT_EQ(e.name, "job-event");
    EXPECT_EQ(e.payload["job_id"], id);
    kinds.push_back(e.payload["event"]["kind"]);
    // The passphrase never travels in an event.
    EXPECT_EQ(json::compact(e.payload).find("correct horse"), std::string::npos);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"progress", "question", "synced"}));
  EXPECT_EQ(json::compact(events[1].payload["event"]),
            R"({"kind":"question","question":{"kind":"passphrase","key_path":"/home/u/.ssh/id_ed25519"}})");
  EXPECT_TRUE(page.free_at_final);
  EXPECT_TRUE(page.channel_gone_at_final);
  // The fleet saw the same three kinds in the same order as the page, including the final one.
  EXPECT_EQ(fleet_kinds, kinds);

  // Over: answers have nowhere to go, and the repository is free.
  EXPECT_EQ(
      commands::call(ctx, "answer_job_question", R"({"jobId":")" + id + R"(","answer":{"kind":"cancel"}})").error(),
      "no job waiting for an answer with id " + id);
  EXPECT_TRUE(state.jobs.try_start(repo));
}

// The unknown id nope is used with malformed answers too, and those report the shape error, not
// the missing job. The answer is therefore parsed before the id is looked up.
TEST_F(JobFlow, AnswerCommandErrors) {
  lib::RecordingShell shell;
  commands::Context ctx{&state, &shell, nullptr};
  struct Case {
    std::string args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"jobId":"nope","answer":{"kind":"cancel"}})", "no job waiting for an answer with id nope"},
      {R"({"jobId":"nope","answer":{"kind":"trust_host"}})", "missing field `trust`"},
      {R"({"jobId":"nope","answer":{"kind":"later"}})",
       "unknown variant `later`, expected one of `passphrase`, `trust_host`, `cancel`"},
      {R"({"jobId":"nope","answer":null})", "invalid type: null, expected internally tagged enum AnswerDto"},
      // An absent JSON value arrives as null.
      {R"({"jobId":"nope"})", "invalid type: null, expected internally tagged enum AnswerDto"},
      {R"({"answer":{"kind":"cancel"}})",
       "invalid args `jobId` for command `answer_job_question`: command answer_job_question missing required key "
       "jobId"},
  };
  for (const auto& c : cases) {
    auto r = commands::call(ctx, "answer_job_question", c.args);
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error(), c.error) << c.args;
  }

  // A refused answer never reaches the job.
  auto [tx, rx] = jobs::channel<AnswerDto>();
  state.jobs.register_pending("j", std::move(tx));
  EXPECT_FALSE(commands::call(ctx, "answer_job_question", R"({"jobId":"j","answer":"cancel"})"));
  // Timeout means the channel is open but empty. If the refused call had delivered something,
  // try_recv would have returned it, and a dropped sender would give closed.
  EXPECT_EQ(rx.try_recv().error(), jobs::RecvError::timeout);
  { auto gone = std::move(rx); }
  // The receiver has been destroyed but the entry for j is still registered, so the error speaks
  // of a job that no longer listens, not of an unknown id.
  EXPECT_EQ(commands::call(ctx, "answer_job_question", R"({"jobId":"j","answer":{"kind":"cancel"}})").error(),
            "the job is no longer listening");
}

TEST_F(JobFlow, AnAnswerForAJobOnAnotherMachineGoesThroughTheFleet) {
  lib::RecordingShell shell;
  commands::Context ctx{&state, &shell, nullptr};
  std::vector<std::string> calls;
  // Captured by reference in the relay hook: while it is empty the relay succeeds, and setting it
  // later makes the same hook refuse.
  std::string fail;
  // The second hook names the machine that owns a job and the third sends the command there. The
  // first is empty because this test emits no events.
  jobs::set_fleet_hooks(jobs::FleetHooks{{},
                                         [](const std::string& id) -> std::optional<std::string> {
                                           if (id == "remote-job") return "studio";
                                           return std::nullopt;
                                         },
                                         [&](const std::string& machine, const std::string& command,
                                             const json::Json& args) -> std::expected<json::Json, std::string> {
                                           calls.push_back(machine + " " + command + " " + json::compact(args));
                                           if (!fail.empty()) return std::unexpected(fail);
                                           return json::Json("the member's own answer");
                                         }});
  // A local job of the same id must not be consulted.
  auto [tx, rx] = jobs::channel<AnswerDto>();
  state.jobs.register_pending("remote-job", std::move(tx));

  // Passed on as received, even a shape this machine would refuse.
  auto r = commands::call(ctx, "answer_job_question",
                          R"({"jobId":"remote-job","answer":{"kind":"later","trust":[1,{"a":null}]}})");
  ASSERT_TRUE(r) << r.error();
  // The member replied with a string, yet the caller gets null: a relayed answer reports only
  // success, as a local one does.
  EXPECT_TRUE(r->is_null());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0],
            R"(studio answer_job_question {"jobId":"remote-job","answer":{"kind":"later","trust":[1,{"a":null}]}})");
  // The local channel under the same id stayed open and empty, so the fleet is asked first and its
  // claim on the id wins.
  EXPECT_EQ(rx.try_recv().error(), jobs::RecvError::timeout);

  fail = "take command first: remote work needs a Boss session";
  // The member's refusal comes back word for word, with nothing added about the machine or the
  // relay.
  EXPECT_EQ(commands::call(ctx, "answer_job_question", R"({"jobId":"remote-job","answer":{"kind":"cancel"}})").error(),
            fail);

  // Jobs the fleet does not know are local.
  EXPECT_EQ(commands::call(ctx, "answer_job_question", R"({"jobId":"local","answer":{"kind":"cancel"}})").error(),
            "no job waiting for an answer with id local");
  // Two calls are the accepted relay and the refused one. The job named local added none, as the
  // lookup hook returned nothing for it.
  EXPECT_EQ(calls.size(), 2u);
}

// Takes a recognisable passphrase through each outcome of answering: unknown job, dead receiver,
// delivery, and a relay that throws. Afterwards it searches the log and the page's events for it.
TEST_F(JobFlow, PassphrasesStayOutOfTheLog) {
  support::TempDir t;
  diagnostics::LogConfig config;
  config.folder = t.path() / "logs";
  config.to_stdout = false;
  // Trace lets the most detailed messages through, so a passphrase written at a low level would
  // show up as well.
  config.level = diagnostics::Level::Trace;
  diagnostics::install(config);

  Page page(state.jobs, "/r");
  commands::Context ctx{&state, &page, nullptr};
  const std::string pw = "pa55-Phrase-never-logged";
  // The tail of a JSON object, starting at the comma. Joined to {"jobId":"none" it gives
  // {"jobId":"none","answer":{...}}, so each call below changes only the id.
  const std::string answer = R"(,"answer":{"kind":"passphrase","passphrase":")" + pw + R"("}})";
  EXPECT_FALSE(commands::call(ctx, "answer_job_question", R"({"jobId":"none")" + answer));
  {
    auto [tx, rx] = jobs::channel<AnswerDto>();
    state.jobs.register_pending("gone", std::move(tx));
  }
  EXPECT_FALSE(commands::call(ctx, "answer_job_question", R"({"jobId":"gone")" + answer));
  auto [tx, rx] = jobs::channel<AnswerDto>();
  state.jobs.register_pending("live", std::move(tx));
  EXPECT_TRUE(commands::call(ctx, "answer_job_question", R"({"jobId":"live")" + answer));
  // Relayed, and a fleet that throws while relaying.
  jobs::set_fleet_hooks(jobs::FleetHooks{
      [](const std::string&, const jobs::JobEventPayload&) { throw std::runtime_error("relay down"); },
      [](const std::string&) -> std::optional<std::string> { return "studio"; },
      [](const std::string&, const std::string&, const json::Json&) -> std::expected<json::Json, std::string> {
        throw std::runtime_error("connection lost");
      }});
  // The entry for live is still registered, but the hooks now place the job on studio. The relay's
  // exception must come back as an error result, not escape the command.
  EXPECT_FALSE(commands::call(ctx, "answer_job_question", R"({"jobId":"live")" + answer));
  jobs::emit(page, "live", JobEvent{JobEvent::Failed{"x"}});
  // The file log is taken down before it is read, and logging no longer points into the temporary
  // folder when the test ends.
  diagnostics::uninstall();
  diagnostics::install(diagnostics::LogConfig{});  // back to standard output only

  auto log = support::read_file(t.path() / "logs" / "Tavrin.log");
  // Without this check an empty log would pass the next line. The relay's error text shows that
  // the failing calls really were logged.
  EXPECT_NE(log.find("connection lost"), std::string::npos);  // the log was written
  EXPECT_EQ(log.find(pw), std::string::npos);
  for (const auto& e : page.events()) EXPECT_EQ(json::compact(e.payload).find(pw), std::string::npos);
}

TEST_F(JobFlow, AdoptingAnAgentJob) {
  lib::RecordingShell shell;
  commands::Context ctx{&state, &shell, nullptr};
  EXPECT_EQ(commands::call(ctx, "adopt_agent_job", R"({"jobId":"a1"})").error(), "no agent job waiting with id a1");
  EXPECT_EQ(commands::call(ctx, "adopt_agent_job", R"({"jobId":5})").error(),
            "invalid args `jobId` for command `adopt_agent_job`: invalid type: integer `5`, expected a string");

  // The agent side of the handshake: offer, announce, wait, withdraw.
  auto [tx, rx] = jobs::channel<jobs::Wake>();
  // Offered before it is announced, so a page that adopts as soon as it hears of the job finds the
  // entry.
  state.jobs.put_adoptable("a1", std::move(tx));
  jobs::emit_agent_job(shell, jobs::AgentJob{"a1", "repo-id", "fetch"});
  std::thread agent([&, rx = std::move(rx)]() mutable {
    EXPECT_TRUE(rx.recv_for(10s));
    // The agent withdraws its own offer once woken; adopting does not remove the entry.
    state.jobs.remove_adoptable("a1");
  });
  auto adopted = commands::call(ctx, "adopt_agent_job", R"({"jobId":"a1"})");
  // The join ensures the offer has been withdrawn. Without it the second adoption below could
  // still find the entry and get another error.
  agent.join();
  ASSERT_TRUE(adopted) << adopted.error();
  EXPECT_TRUE(adopted->is_null());
  EXPECT_EQ(commands::call(ctx, "adopt_agent_job", R"({"jobId":"a1"})").error(), "no agent job waiting with id a1");

  // Stopped waiting without withdrawing yet.
  {
    // The receiver dies at the end of this block while the manager still holds the sender, which
    // gives the "no longer waiting" error instead of the unknown id one.
    auto [late_tx, late_rx] = jobs::channel<jobs::Wake>();
    state.jobs.put_adoptable("a2", std::move(late_tx));
  }
  EXPECT_EQ(commands::call(ctx, "adopt_agent_job", R"({"jobId":"a2"})").error(), "the job is no longer waiting");
  // The two commands are registered with different kinds, adopting as main and answering as task,
  // and a change to either registration fails here.
  EXPECT_EQ(commands::find_command("adopt_agent_job")->kind, commands::Kind::main);
  EXPECT_EQ(commands::find_command("answer_job_question")->kind, commands::Kind::task);
}

}  // namespace
