/*
 * Checks the JSON text that job events, questions and agent jobs are written as, and the way the
 * emit functions hand that text on. The first tests compare whole compact strings, so a renamed,
 * missing or reordered field fails them. The later ones emit through recording or throwing shells
 * and read back what arrived. Fleet hooks are process-wide state set through
 * jobs::set_fleet_hooks, and they capture test locals by reference, so each test that sets them
 * has them cleared again, either inline or by the Emitting fixture.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "jobs/events.hpp"
#include "lib/shell/shell.hpp"

using jobs::JobEvent;
using jobs::JobQuestion;

namespace {

// Wraps the event in a payload with the fixed id j-1, which is why the expected strings below all
// begin with {"job_id":"j-1","event":.
std::string written(const JobEvent& e) { return json::compact(json::Json(jobs::JobEventPayload{"j-1", e})); }

// The snapshot's own form is written elsewhere; here it stands as a token object.
json::Json snapshot() { return json::Json::parse(R"({"snapshot":"token"})"); }

// One event with the exact text it must produce and the value is_final() must return for it.
struct EventCase {
  JobEvent event;
  std::string json;
  bool final;
};

// The comparison is on text, not on parsed JSON, so field order is part of what is checked.
// Progress and question are the two kinds expected to be non-final; done, checked, synced, cloned
// and failed each end a job.
TEST(JobEvents, EveryKindWritesItsFieldsInOrder) {
  git::FetchSummary summary{3, {"origin/main"}, {"origin/new"}, {"origin/old", "upstream/gone"}};
  std::vector<EventCase> cases;
  cases.push_back({JobEvent{JobEvent::Progress{"Pulling every branch…"}},
                   R"({"job_id":"j-1","event":{"kind":"progress","message":"Pulling every branch…"}})", false});
  cases.push_back(
      {JobEvent{JobEvent::Question{JobQuestion{JobQuestion::Passphrase{"/home/u/.ssh/id_ed25519"}}}},
       R"({"job_id":"j-1","event":{"kind":"question","question":{"kind":"passphrase","key_path":"/home/u/.ssh/id_ed25519"}}})",
       false});
  cases.push_back(
      {JobEvent{JobEvent::Done{snapshot(), summary, {"git fetch origin"}}},
       R"({"job_id":"j-1","event":{"kind":"done","snapshot":{"snapshot":"token"},)"
       R"("summary":{"new_commits":3,"updated_refs":["origin/main"],"new_refs":["origin/new"],"deleted_refs":["origin/old","upstream/gone"]},)"
       R"("commands":["git fetch origin"]}})",
       true});
  // A default summary still writes its four fields: a count of 0 and three empty arrays. No key is
  // left out for being empty.
  cases.push_back({JobEvent{JobEvent::Done{snapshot(), git::FetchSummary{}, {}}},
                   R"({"job_id":"j-1","event":{"kind":"done","snapshot":{"snapshot":"token"},)"
                   R"("summary":{"new_commits":0,"updated_refs":[],"new_refs":[],"deleted_refs":[]},"commands":[]}})",
                   true});
  // Failures are an array of objects in the order given, not an object keyed by remote. Upstream
  // stays ahead of backup here, although sorting by name would swap them.
  cases.push_back(
      {JobEvent{JobEvent::Checked{
           snapshot(), {{"upstream", "could not connect"}, {"backup", "no such remote"}}, {"git ls-remote origin"}}},
       R"({"job_id":"j-1","event":{"kind":"checked","snapshot":{"snapshot":"token"},)"
       R"("failures":[{"remote":"upstream","error":"could not connect"},{"remote":"backup","error":"no such remote"}],)"
       R"("commands":["git ls-remote origin"]}})",
       true});
  cases.push_back({JobEvent{JobEvent::Synced{snapshot(), "Pushed main to origin.", {"git push origin main"}}},
                   R"({"job_id":"j-1","event":{"kind":"synced","snapshot":{"snapshot":"token"},)"
                   R"("message":"Pushed main to origin.","commands":["git push origin main"]}})",
                   true});
  cases.push_back(
      {JobEvent{JobEvent::Cloned{"/home/u/src/app", "Cloned into app.", {"git clone ssh://h/app /home/u/src/app"}}},
       R"({"job_id":"j-1","event":{"kind":"cloned","path":"/home/u/src/app","message":"Cloned into app.",)"
       R"("commands":["git clone ssh://h/app /home/u/src/app"]}})",
       true});
  // The message holds plain quotes, and the writer must escape them: "/r" in the string becomes
  // \"/r\" in the JSON.
  cases.push_back({JobEvent{JobEvent::Failed{"could not open \"/r\": not found"}},
                   R"({"job_id":"j-1","event":{"kind":"failed","error":"could not open \"/r\": not found"}})", true});
  for (const auto& c : cases) {
    EXPECT_EQ(written(c.event), c.json);
    // The JSON is added to the failure message because a bare true/false mismatch would not tell
    // which case failed.
    EXPECT_EQ(c.event.is_final(), c.final) << c.json;
  }
}

// The situation is flattened into the question: its tag goes under "situation" and its own fields
// follow at the same level, not in a nested object. NewHost adds no field, NewType adds "trusted",
// and Changed adds "old" and "was_replaced".
TEST(JobQuestions, TrustHostCarriesTheSituationFieldsBeforeTheConfirmation) {
  // Key views and the confirmation come from the host-key store; tokens here.
  const auto key = [](const char* name) { return json::Json::object({{"key", name}}); };
  const json::Json confirmation = json::Json::object({{"confirmation", "token"}});
  using TH = JobQuestion::TrustHost;
  struct Case {
    TH question;
    std::string json;
  };
  // Changed appears twice so that was_replaced is seen written out both as true and as false, not
  // dropped when false.
  const std::vector<Case> cases = {
      {TH{"github.com", "ssh-ed25519", "SHA256:abc", TH::NewHost{}, confirmation},
       R"({"kind":"trust_host","host":"github.com","key_type":"ssh-ed25519","fingerprint":"SHA256:abc",)"
       R"("situation":"new_host","confirmation":{"confirmation":"token"}})"},
      {TH{"h", "ecdsa-sha2-nistp256", "SHA256:new", TH::NewType{{key("a"), key("b")}}, confirmation},
       R"({"kind":"trust_host","host":"h","key_type":"ecdsa-sha2-nistp256","fingerprint":"SHA256:new",)"
       R"("situation":"new_type","trusted":[{"key":"a"},{"key":"b"}],"confirmation":{"confirmation":"token"}})"},
      {TH{"h", "ssh-rsa", "SHA256:other", TH::Changed{key("old"), true}, confirmation},
       R"({"kind":"trust_host","host":"h","key_type":"ssh-rsa","fingerprint":"SHA256:other",)"
       R"("situation":"changed","old":{"key":"old"},"was_replaced":true,"confirmation":{"confirmation":"token"}})"},
      {TH{"h", "ssh-rsa", "SHA256:other", TH::Changed{key("old"), false}, confirmation},
       R"({"kind":"trust_host","host":"h","key_type":"ssh-rsa","fingerprint":"SHA256:other",)"
       R"("situation":"changed","old":{"key":"old"},"was_replaced":false,"confirmation":{"confirmation":"token"}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::compact(json::Json(JobQuestion{c.question})), c.json);
    // Nesting the question in an event must not alter its text, so c.json is pasted in unchanged.
    // Of the two closing braces, the first ends the event object and the second the payload.
    EXPECT_EQ(written(JobEvent{JobEvent::Question{JobQuestion{c.question}}}),
              R"({"job_id":"j-1","event":{"kind":"question","question":)" + c.json + "}}");
  }
}

// An agent job has its own flat form, without the "event" wrapper, and goes out under the name
// agent-job instead of job-event.
TEST(AgentJobs, AnnouncedStraightToThePage) {
  EXPECT_EQ(json::compact(json::Json(jobs::AgentJob{"j-2", "r-9", "push"})),
            R"({"job_id":"j-2","repo_id":"r-9","kind":"push"})");

  lib::RecordingShell shell;
  std::vector<std::string> forwarded;
  // The forwarding hook is installed only to show that it stays unused: had emit_agent_job gone
  // through the fleet, the id j-2 would land in forwarded.
  jobs::set_fleet_hooks(
      jobs::FleetHooks{[&](const std::string& id, const jobs::JobEventPayload&) { forwarded.push_back(id); }, {}, {}});
  jobs::emit_agent_job(shell, jobs::AgentJob{"j-2", "r-9", "fetch"});
  // Cleared before the assertions, since a failing ASSERT returns at once and this test has no
  // fixture to clean up. A hook left behind would refer to the dead forwarded vector.
  jobs::set_fleet_hooks(std::nullopt);
  ASSERT_EQ(shell.events().size(), 1u);
  EXPECT_EQ(shell.events()[0].name, "agent-job");
  EXPECT_EQ(json::compact(shell.events()[0].payload), R"({"job_id":"j-2","repo_id":"r-9","kind":"fetch"})");
  EXPECT_TRUE(forwarded.empty());
}

// Records what the fleet and the page got, in one sequence.
struct Trail {
  std::mutex m;
  std::vector<std::string> seen;
  // Takes the lock for each append, so entries from different threads would still form one
  // sequence.
  void add(std::string s) {
    std::lock_guard l(m);
    seen.push_back(std::move(s));
  }
};

// Writes each page event to the shared trail, then passes it to the recording base so that
// events() keeps working. The trail is held by reference and must outlive the shell.
class TrailShell : public lib::RecordingShell {
 public:
  explicit TrailShell(Trail& t) : trail_(t) {}
  void emit(const std::string& event, const json::Json& payload) override {
    trail_.add("page " + event + " " + json::compact(payload));
    lib::RecordingShell::emit(event, payload);
  }

 private:
  Trail& trail_;
};

// Stands for a page that has gone away: each emit throws before anything is recorded.
class ThrowingShell : public lib::RecordingShell {
 public:
  void emit(const std::string&, const json::Json&) override { throw std::runtime_error("window gone"); }
};

class Emitting : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so hooks that point at one test's locals do not reach the
  // next test.
  void TearDown() override { jobs::set_fleet_hooks(std::nullopt); }
};

// Both receivers write to the same trail, which makes their relative order visible. Two separate
// recordings could not show who came first.
TEST_F(Emitting, TheFleetGetsEachEventBeforeThePage) {
  Trail trail;
  TrailShell shell(trail);
  jobs::set_fleet_hooks(jobs::FleetHooks{[&](const std::string& id, const jobs::JobEventPayload& p) {
                                           trail.add("fleet " + id + " " + json::compact(json::Json(p)));
                                         },
                                         {},
                                         {}});
  jobs::emit(shell, "j", JobEvent{JobEvent::Progress{"Connecting…"}});
  jobs::emit(shell, "j", JobEvent{JobEvent::Failed{"boom"}});
  const std::string progress = R"({"job_id":"j","event":{"kind":"progress","message":"Connecting…"}})";
  const std::string failed = R"({"job_id":"j","event":{"kind":"failed","error":"boom"}})";
  // The order alternates per event: fleet then page for progress, then fleet and page for failed.
  // The fleet's text and the page's payload are identical.
  EXPECT_EQ(trail.seen, (std::vector<std::string>{"fleet j " + progress, "page job-event " + progress,
                                                  "fleet j " + failed, "page job-event " + failed}));
}

TEST_F(Emitting, WithoutAFleetOnlyThePageAndFailuresAreSwallowed) {
  Trail trail;
  TrailShell shell(trail);
  // The fixture leaves no hooks installed here, so the single entry must be the page's.
  jobs::emit(shell, "j", JobEvent{JobEvent::Progress{"Connecting…"}});
  EXPECT_EQ(trail.seen.size(), 1u);

  // A fleet that throws does not keep the event from the page.
  jobs::set_fleet_hooks(jobs::FleetHooks{
      [](const std::string&, const jobs::JobEventPayload&) { throw std::runtime_error("relay down"); }, {}, {}});
  jobs::emit(shell, "j", JobEvent{JobEvent::Failed{"x"}});
  // One entry from the first emit plus one from this one. The throwing hook adds nothing to the
  // trail itself, so the second entry proves the page was still reached.
  EXPECT_EQ(trail.seen.size(), 2u);

  // A page that cannot take the event does not fail the job.
  ThrowingShell broken;
  // Failed is a final event, so this also covers the last step of a job: an exception escaping
  // here would surface in the thread that is ending it.
  EXPECT_NO_THROW(jobs::emit(broken, "j", JobEvent{JobEvent::Failed{"x"}}));
  EXPECT_NO_THROW(jobs::emit_agent_job(broken, jobs::AgentJob{"j", "r", "fetch"}));
}

// A SyncOutcome is an expected value: a result turns into a synced event with its snapshot,
// message and commands side by side, and an error string turns into a failed event.
TEST_F(Emitting, SyncedOutcomesBecomeSyncedOrFailed) {
  lib::RecordingShell shell;
  jobs::SyncOutcome ok = jobs::SyncResult{snapshot(), equiv::Done{"Pulled main.", {"git pull --ff-only origin main"}}};
  jobs::emit_synced(shell, "j", ok);
  jobs::emit_synced(shell, "j", jobs::SyncOutcome(std::unexpect, "Nothing was pushed."));
  auto events = shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "job-event");
  EXPECT_EQ(json::compact(events[0].payload),
            R"({"job_id":"j","event":{"kind":"synced","snapshot":{"snapshot":"token"},"message":"Pulled main.",)"
            R"("commands":["git pull --ff-only origin main"]}})");
  EXPECT_EQ(json::compact(events[1].payload),
            R"({"job_id":"j","event":{"kind":"failed","error":"Nothing was pushed."}})");
  // The caller keeps its outcome.
  EXPECT_EQ(ok->done.message, "Pulled main.");
}

TEST_F(Emitting, ThePageGetsTheLinesUnredacted) {
  lib::RecordingShell shell;
  // The line is built with the same helpers that build command lines, so the test needs no copy of
  // their quoting. It includes the key path, which has to reach the page as it is.
  std::string line =
      equiv::ssh_prefix(std::filesystem::path("/home/u/.ssh/id"), false) + equiv::git({"fetch", "origin"});
  jobs::emit(shell, "j", JobEvent{JobEvent::Done{snapshot(), {}, {line}}});
  EXPECT_EQ(shell.events().at(0).payload["event"]["commands"][0], line);
}

}  // namespace
