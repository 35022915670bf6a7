// The final events of network jobs carry the repository's snapshot; their whole
// "job-event" payloads, written by hand.
#include <gtest/gtest.h>

#include "git/views/snapshot.hpp"
#include "jobs/events.hpp"
#include "lib/shell/shell.hpp"
#include "snapshot/small_repo.hpp"
#include "util/json/json.hpp"

using jobs::JobEvent;

namespace {

// Runs `send` against a recording shell and returns the payload of its one event as compact text.
// With no event or several, the expectation fails and the empty result keeps `events[0]` from
// being read.
std::string emitted_once(const std::function<void(lib::Shell&)>& send) {
  lib::RecordingShell shell;
  send(shell);
  auto events = shell.events();
  EXPECT_EQ(events.size(), 1u);
  if (events.size() != 1) return {};
  EXPECT_EQ(events[0].name, "job-event");
  return json::compact(events[0].payload);
}

}  // namespace

// Payloads are compared as whole strings, so a renamed, extra or reordered key fails the test.
TEST(JobEventsWithSnapshot, DoneCheckedAndSynced) {
  fixture::Small s;
  const std::map<std::string, git::RemoteCheck> checks = {{"origin", s.origin_check()}};
  auto snap = git::open_and_list_branches_with(s.work.string(), &checks);
  ASSERT_TRUE(snap.has_value()) << snap.error();
  // Converted once and reused in all three events; `golden` is spliced in at the same place each
  // time, so a snapshot mismatch fails every comparison below.
  const json::Json written = git::to_json(*snap);
  const std::string golden = s.golden();

  // Each list holds a different ref, so swapping two of them in the output would show.
  git::FetchSummary summary{2, {"origin/main"}, {"origin/new"}, {"origin/old"}};
  EXPECT_EQ(emitted_once([&](lib::Shell& sh) {
              jobs::emit(sh, "job-7", JobEvent{JobEvent::Done{written, summary, {"git fetch origin"}}});
            }),
            R"({"job_id":"job-7","event":{"kind":"done","snapshot":)" + golden +
                R"(,"summary":{"new_commits":2,"updated_refs":["origin/main"],"new_refs":["origin/new"],)"
                R"("deleted_refs":["origin/old"]},"commands":["git fetch origin"]}})");

  EXPECT_EQ(
      emitted_once([&](lib::Shell& sh) {
        // Each failure pair becomes an object with `remote` and `error` keys.
        jobs::emit(
            sh, "job-8",
            JobEvent{JobEvent::Checked{written, {{"upstream", "could not reach it"}}, {"git ls-remote origin"}}});
      }),
      R"({"job_id":"job-8","event":{"kind":"checked","snapshot":)" + golden +
          R"(,"failures":[{"remote":"upstream","error":"could not reach it"}],"commands":["git ls-remote origin"]}})");

  // The message and commands of `equiv::Done` end up beside `snapshot` in the event, not nested
  // under a key of their own.
  jobs::SyncOutcome pushed = jobs::SyncResult{written, equiv::Done{"Pushed main to origin.", {"git push origin main"}}};
  EXPECT_EQ(emitted_once([&](lib::Shell& sh) { jobs::emit_synced(sh, "job-9", pushed); }),
            R"({"job_id":"job-9","event":{"kind":"synced","snapshot":)" + golden +
                R"(,"message":"Pushed main to origin.","commands":["git push origin main"]}})");
}
