/*
 * Follows jobs that run on one machine for a caller on another. On the member, serve_job claims a
 * job for its caller and forward_job sends the job's events through the relay. Events can come
 * before the claim, and can reach the caller before the job's id does, so both sides keep early
 * ones and replay them first, in order. A final event ends the registration on both sides. Answers
 * to a job's questions travel the other way, to the machine that runs it, and status reports are
 * stored by machine and remote key.
 */
#include <atomic>
#include <thread>

#include "fleet_client/pair.hpp"
#include "jobs/answering.hpp"
#include "jobs/job_manager.hpp"

namespace fleet_test {
namespace {

using RemoteJobs = Pair;
using fleet::client::test_seam::register_job_pause;
using fleet::client::test_seam::serve_job_pause;

// The path after -i must not reach the caller; kHidden is the same text as it should arrive.
const std::string kKey = "GIT_SSH_COMMAND='ssh -i /home/me/.ssh/id_work -o IdentitiesOnly=yes' git fetch";
const std::string kHidden = "GIT_SSH_COMMAND='ssh -i [redacted] -o IdentitiesOnly=yes' git fetch";

std::vector<json> events_of(const lib::RecordingShell& s, const std::string& job) {
  std::vector<json> out;
  for (auto& e : Pair::job_events(s))
    if (e["job_id"] == job) out.push_back(e);
  return out;
}

// Early events are kept under machine and job id together, so the same id from two machines stays
// apart.
bool held_early(fleet::client::Fleet& f, const std::string& machine, const std::string& job) {
  auto held = f.lock();
  return std::any_of(held->early_job_events.begin(), held->early_job_events.end(),
                     [&](const auto& e) { return e.first == std::make_pair(machine, job); });
}

json job_event(const std::string& job, const std::string& kind) {
  return {{"job_id", job}, {"event", {{"kind", kind}, {"message", kind}}}};
}

TEST_F(RemoteJobs, KeptEventsComeFirstInOrderAndBeforeTheJobIdIsAnswered) {
  take_command();
  // The script runs on desk while the call is still waiting. Events a and b come before the claim
  // and are kept; c comes after it and is sent directly. All three precede the reply with the id,
  // so they can be checked without a wait once the call returns.
  runner->set_script([this](const std::string&, const ::json::Json&) -> CallResult {
    desk->forward_job("j1", progress("j1", "a"));
    desk->forward_job("j1", progress("j1", "b"));
    desk->serve_job("j1", "laptop");
    desk->forward_job("j1", progress("j1", "c " + kKey));
    return ::json::Json("j1");
  });
  auto r = call("start_fetch_job");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, ::json::Json("j1"));
  EXPECT_EQ(kinds(events_of(shell, "j1")),
            (std::vector<std::string>{"progress:a", "progress:b", "progress:c " + kHidden}));
  EXPECT_EQ(fleet->remote_job_machine("j1"), "desk");
  EXPECT_EQ(desk->job_caller("j1"), "laptop");

  desk->forward_job("j1", failed("j1", "stopped"));
  // This event follows the reply and arrives on its own, so the test has to wait for it.
  ASSERT_TRUE(eventually([&] { return events_of(shell, "j1").size() == 4; }));
  EXPECT_EQ(events_of(shell, "j1").back(),
            json({{"job_id", "j1"}, {"event", {{"kind", "failed"}, {"error", "stopped"}}}}));
  // No wait here: both sides have let go of the job by the time its last event shows on the page.
  EXPECT_FALSE(fleet->remote_job_machine("j1"));
  EXPECT_FALSE(desk->job_caller("j1"));
  // The member's own window saw none of this: the jobs were forwarded, not emitted, here.
  EXPECT_TRUE(job_events(desk_shell).empty());
}

TEST_F(RemoteJobs, AJobThatEndedBeforeItWasClaimedArrivesWholeAndIsNotRegistered) {
  take_command();
  // The job is over before anyone claims it. The claim still sends both kept events, but must
  // leave no caller behind, or a dead job would stay registered.
  runner->set_script([this](const std::string&, const ::json::Json&) -> CallResult {
    desk->forward_job("j2", progress("j2", "a"));
    desk->forward_job("j2", failed("j2", "gone"));
    desk->serve_job("j2", "laptop");
    return ::json::Json("j2");
  });
  ASSERT_TRUE(call("start_fetch_job").has_value());
  // The texts are kind and message joined by a colon. A failed event has an error and no message,
  // so nothing follows its colon.
  EXPECT_EQ(kinds(events_of(shell, "j2")), (std::vector<std::string>{"progress:a", "failed:"}));
  EXPECT_FALSE(desk->job_caller("j2"));
  EXPECT_FALSE(fleet->remote_job_machine("j2"));
}

TEST_F(RemoteJobs, ASeventeenthUnclaimedJobPushesTheFirstOutOnBothSides) {
  auto probe = add_probe("probe");
  // Each round leaves one unclaimed job on both sides: desk keeps its own event, and the laptop
  // holds the probe's because it has no such job. There is room for 16, so k17 pushes out k1 and
  // leaves k2 to k17.
  for (int i = 1; i <= 17; ++i) {
    std::string job = "k" + std::to_string(i);
    desk->forward_job(job, progress(job, "x"));
    control({{"cmd", "probe_event"},
             {"probe", "probe"},
             {"to", "laptop"},
             {"kind", "job"},
             {"data", job_event(job, "progress")}});
  }
  ASSERT_TRUE(eventually([&] { return held_early(*fleet, "probe", "k17"); }));
  EXPECT_FALSE(held_early(*fleet, "probe", "k1"));
  EXPECT_TRUE(held_early(*fleet, "probe", "k2"));
  EXPECT_EQ(fleet->lock()->early_job_events.size(), 16u);

  // Claimed now, the first job has nothing left to send; the second has its event.
  desk->serve_job("k1", "laptop");
  // The laptop started neither job, so what desk now sends is held there in turn, under desk's
  // name. k1 was claimed first, so any event of its own would have come ahead of k2's, and its
  // absence can be checked straight after.
  desk->serve_job("k2", "laptop");
  ASSERT_TRUE(eventually([&] { return held_early(*fleet, "desk", "k2"); }));
  EXPECT_FALSE(held_early(*fleet, "desk", "k1"));
}

TEST_F(RemoteJobs, TheFinalKindsEndARemoteJobAndNoOtherKindDoes) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"done", true},    {"synced", true},    {"checked", true},   {"failed", true},
      {"cloned", false}, {"progress", false}, {"question", false},
  };
  json answers = json::object();
  // An id is registered only for a command named start_..._job, so each case gets a command of its
  // own: start_k0_job answers with k0.
  for (size_t i = 0; i < cases.size(); ++i)
    answers["start_k" + std::to_string(i) + "_job"] = {{"Ok", "k" + std::to_string(i)}};
  add_probe("probe", answers);
  take_command();
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& [kind, ends] = cases[i];
    std::string job = "k" + std::to_string(i);
    ASSERT_TRUE(call("start_k" + std::to_string(i) + "_job", json::object(), "probe").has_value());
    ASSERT_EQ(fleet->remote_job_machine(job), "probe");
    // The progress event sent second shows whether the job is still registered. After a final kind
    // it lands among the early events and the page has one event; after another kind the page gets
    // both.
    for (const std::string& k : {kind, std::string("progress")})
      control(
          {{"cmd", "probe_event"}, {"probe", "probe"}, {"to", "laptop"}, {"kind", "job"}, {"data", job_event(job, k)}});
    if (ends) {
      ASSERT_TRUE(eventually([&] { return held_early(*fleet, "probe", job); })) << kind;
      EXPECT_EQ(events_of(shell, job).size(), 1u) << kind;
      EXPECT_FALSE(fleet->remote_job_machine(job)) << kind;
    } else {
      ASSERT_TRUE(eventually([&] { return events_of(shell, job).size() == 2; })) << kind;
      EXPECT_EQ(fleet->remote_job_machine(job), "probe") << kind;
    }
  }
}

TEST_F(RemoteJobs, EventsWithoutAJobIdOrFromAnotherMachineAreHeldBack) {
  add_probe("probe", {{"start_a_job", {{"Ok", "a1"}}}, {"start_e_job", {{"Ok", ""}}}});
  add_probe("other");
  take_command();
  ASSERT_TRUE(call("start_a_job", json::object(), "probe").has_value());
  // The right job id from the wrong machine: a1 was started on probe, so this event from other
  // must not reach the page.
  control({{"cmd", "probe_event"},
           {"probe", "other"},
           {"to", "laptop"},
           {"kind", "job"},
           {"data", job_event("a1", "progress")}});
  // An event without an id is held under the empty one. It is sent second, so once it is seen the
  // event from other should be there too.
  control({{"cmd", "probe_event"},
           {"probe", "probe"},
           {"to", "laptop"},
           {"kind", "job"},
           {"data", {{"event", {{"kind", "progress"}, {"message", "no id"}}}}}});
  ASSERT_TRUE(eventually([&] { return held_early(*fleet, "probe", ""); }));
  EXPECT_TRUE(held_early(*fleet, "other", "a1"));
  EXPECT_TRUE(job_events(shell).empty());
  // A job answered with the empty id takes what was held under it.
  ASSERT_TRUE(call("start_e_job", json::object(), "probe").has_value());
  EXPECT_EQ(kinds(job_events(shell)), (std::vector<std::string>{"progress:no id"}));
}

TEST_F(RemoteJobs, AnEventEmittedWhileTheMemberClaimsTheJobStillComesAfterTheKeptOnes) {
  take_command();
  std::thread late;
  // The hook runs in the middle of serve_job. The thread it starts tries to forward b and the
  // final event during the claim, and the claim goes on only when that thread is parked.
  util::Override pause(serve_job_pause(), [&] {
    // tid lives only as long as the hook. The thread writes it before anything else and the hook
    // waits for that write, so the reference isn't used after the hook has returned.
    std::atomic<int> tid{0};
    late = std::thread([this, &tid] {
      tid = support::this_thread_id();
      desk->forward_job("j4", progress("j4", "b"));
      desk->forward_job("j4", failed("j4", "end"));
    });
    // Held on the lock the claim holds.
    while (tid.load() == 0) std::this_thread::yield();
    support::wait_until_parked(tid.load());
  });
  runner->set_script([&](const std::string&, const ::json::Json&) -> CallResult {
    desk->forward_job("j4", progress("j4", "a"));
    desk->serve_job("j4", "laptop");
    // Joining here puts both late events ahead of the reply with the id. It also ends the thread
    // before its std::thread object is destroyed, which would otherwise terminate the program.
    late.join();
    return ::json::Json("j4");
  });
  ASSERT_TRUE(call("start_fetch_job").has_value());
  ASSERT_TRUE(eventually([&] { return events_of(shell, "j4").size() == 3; }));
  EXPECT_EQ(kinds(events_of(shell, "j4")), (std::vector<std::string>{"progress:a", "progress:b", "failed:"}));
  EXPECT_FALSE(fleet->remote_job_machine("j4"));
}

TEST_F(RemoteJobs, AnEventArrivingWhileTheCallerReplaysHeldOnesWaitsForThem) {
  take_command();
  // The call and its replay run on this thread. take_command may also have announced the online
  // state from here, so connection_task needs this id to pick the other thread.
  const int mine = support::this_thread_id();
  util::Override pause(register_job_pause(), [&] {
    // Sent while a is held and not yet emitted. If the connection task didn't wait, b would reach
    // the page first.
    desk->forward_job("j5", progress("j5", "b"));
    // The connection task reads it and waits for the held ones to be emitted.
    EXPECT_TRUE(support::wait_until_parked(shell.connection_task(mine)));
  });
  runner->set_script([&](const std::string&, const ::json::Json&) -> CallResult {
    // Claimed before its first event, so a goes out at once and reaches the laptop ahead of the
    // job id, which is what makes it an early event there.
    desk->serve_job("j5", "laptop");
    desk->forward_job("j5", progress("j5", "a"));
    return ::json::Json("j5");
  });
  ASSERT_TRUE(call("start_fetch_job").has_value());
  ASSERT_TRUE(eventually([&] { return events_of(shell, "j5").size() == 2; }));
  EXPECT_EQ(kinds(events_of(shell, "j5")), (std::vector<std::string>{"progress:a", "progress:b"}));
}

// Joins answer_job_question to this test's fleet through two hooks: one finds the machine that
// runs a job, the other makes the call to it.
class Answers : public Pair {
 public:
  // No job is ever started in it, so an answer that isn't sent to another machine ends in an error
  // here.
  jobs::JobManager manager;
  void SetUp() override {
    Pair::SetUp();
    jobs::FleetHooks hooks;
    hooks.remote_job_machine = [this](const std::string& id) { return fleet->remote_job_machine(id); };
    hooks.call = [this](const std::string& machine, const std::string& command, const ::json::Json& args) {
      return fleet->call(ctx(), machine, command, args);
    };
    jobs::set_fleet_hooks(std::move(hooks));
  }
  void TearDown() override {
    // The hooks hold a pointer to this fixture and use its fleet, so they must be gone before Pair
    // takes things down.
    jobs::set_fleet_hooks(std::nullopt);
    Pair::TearDown();
  }
  std::string answer(const std::string& job, const std::string& text) {
    auto node = ::json::parse(text);
    EXPECT_TRUE(node.has_value());
    auto r = jobs::answer_job_question(manager, job, *node);
    return r ? "ok" : r.error();
  }
};

TEST_F(Answers, GoToTheMachineThatRunsTheJobUntilItsLastEvent) {
  take_command();
  runner->set_script([this](const std::string& command, const ::json::Json& args) -> CallResult {
    // The same script serves both commands, and a null result is enough for the answer to count as
    // delivered.
    if (command == "answer_job_question") return ::json::Json(nullptr);
    std::string job = args["job"].get<std::string>();
    desk->serve_job(job, "laptop");
    return ::json::Json(job);
  });
  ASSERT_TRUE(call("start_fetch_job", {{"job", "j6"}}).has_value());
  // The spaces at both ends of the passphrase must arrive untouched, as trimming would change the
  // secret.
  const std::string given = R"({"passphrase":" pass phrase ","kind":"passphrase"})";
  EXPECT_EQ(answer("j6", given), "ok");
  auto seen = runner->seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].caller, "laptop");
  EXPECT_EQ(seen[1].command, "answer_job_question");
  EXPECT_EQ(seen[1].args, json({{"jobId", "j6"}, {"answer", json::parse(given)}}));

  desk->forward_job("j6", failed("j6", "stopped"));
  ASSERT_TRUE(eventually([&] { return !fleet->remote_job_machine("j6"); }));
  // With the registration gone the answer is looked for among the local jobs, and nothing more
  // goes to desk.
  EXPECT_EQ(answer("j6", given), "no job waiting for an answer with id j6");
  EXPECT_EQ(runner->seen().size(), 2u);

  ASSERT_TRUE(call("start_fetch_job", {{"job", "j7"}}).has_value());
  // Moves the clock to the exact second at which the session ends; expires is in seconds and the
  // clock takes milliseconds.
  clock->set_unix_ms(fleet->lock()->boss_cert->expires * 1000);
  EXPECT_EQ(answer("j7", given), "take command first: remote work needs a Boss session");
  // The three are the start of j6, its answer and the start of j7. The refused answer never left
  // the laptop.
  EXPECT_EQ(runner->seen().size(), 3u);
}

TEST_F(RemoteJobs, StatusReportsAreStoredUnderTheirRemoteKey) {
  add_probe("probe");
  auto report = [&](const json& data) {
    control({{"cmd", "probe_event"}, {"probe", "probe"}, {"to", "laptop"}, {"kind", "status"}, {"data", data}});
  };
  auto announced = [&] {
    size_t n = 0;
    for (auto& e : shell.events()) n += e.name == "fleet-statuses";
    return n;
  };
  auto before = announced();
  report({{"url", "https://Server1/Team/App.git/"}, {"changed", 1}});
  report({{"name", "no url"}});
  report({{"url", "Server1:Team/App.git"}, {"changed", 2}});
  report({{"url", "ssh://server1/other"}, {"changed", 3}});
  // Four reports give three announcements, because the one without a url is dropped. The first and
  // third name the same remote in different forms and share a key, so two entries remain.
  ASSERT_TRUE(eventually([&] { return fleet->lock()->statuses.size() == 2 && announced() == before + 3; }));
  auto held = fleet->lock();
  // Only the host is lower-cased in the key; the path keeps its capitals.
  auto key = std::make_pair(std::string("probe"), std::string("server1/Team/App"));
  ASSERT_TRUE(held->statuses.contains(key));
  EXPECT_EQ(plain(held->statuses.at(key))["changed"], 2) << "the later report replaces the earlier";
  EXPECT_TRUE(held->statuses.contains({"probe", "server1/other"}));
}

}  // namespace
}  // namespace fleet_test
