/*
 * Drives calls from one fleet machine to another through the relay: the laptop calls, desk's
 * runner runs the command, and the reply has to match the waiting call by id and by sender. Calls
 * need a Boss session, so take_command comes before the laptop's first one that is to run. Tests
 * hold and release commands by name to fix the order of events, and read the relay's log to see
 * what was really sent. Probes are further machines, in whose name the test sends forged messages
 * with keys, certificates and ids of its choice.
 */
#include "fleet_client/pair.hpp"
#include "lib/shell/runtime.hpp"

namespace fleet_test {
namespace {

using Calls = Pair;

// The script answers what the call asks for: {"answer": value} or {"error": text}.
CallResult as_asked(const std::string&, const ::json::Json& args) {
  // An error wins over an answer, and arguments with neither give "ran".
  if (args.contains("error")) return std::unexpected(args["error"].get<std::string>());
  return args.value("answer", ::json::Json("ran"));
}

// Folds outcome and content into one text to compare. A value is dumped as JSON, so a string
// result keeps its quotes.
std::string text_of(const CallResult& r) { return r ? "value " + r->dump() : "error " + r.error(); }

TEST_F(Calls, RepliesFindTheirCallsInWhateverOrderTheyCome) {
  take_command();
  runner->hold("first");
  auto first = call_async("first", {{"n", 1}});
  // Desk must have the first command in hand before the second is called; only then does the
  // second reply overtake the first.
  ASSERT_TRUE(runner->got(1));
  auto second = call("second", {{"n", 2}, {"list", {1, "two", nullptr}}});
  EXPECT_EQ(text_of(second), "value \"ran second\"");
  EXPECT_EQ(first.wait_for(100ms), std::future_status::timeout);
  runner->release("first");
  EXPECT_EQ(text_of(first.get()), "value \"ran first\"");
  auto seen = runner->seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].caller, "laptop");
  EXPECT_EQ(seen[1].args, json({{"n", 2}, {"list", {1, "two", nullptr}}})) << "the arguments arrive unchanged";
  // An answered call leaves no entry behind.
  EXPECT_TRUE(fleet->lock()->pending_calls.empty());
}

TEST_F(Calls, FailsAtOnceForAnUnknownMachineAndWhileOffline) {
  take_command();
  auto before = relays_from("laptop").size();
  // Machine names are compared with case: the fleet has desk, not Desk.
  auto unknown = call("repo_status", json::object(), "Desk");
  EXPECT_EQ(text_of(unknown), "error no machine named Desk in the fleet");
  EXPECT_EQ(relays_from("laptop").size(), before) << "nothing is sent";

  drop_laptop();
  EXPECT_EQ(text_of(call("repo_status")), "error not connected to Kestrow");
  EXPECT_TRUE(runner->seen().empty());
}

TEST_F(Calls, NoReplyInOneHundredAndTwentySecondsByTheClock) {
  take_command();
  runner->hold("slow");
  auto pending = call_async("slow");
  ASSERT_TRUE(runner->got(1));
  // The call's deadline has to be on the clock before time moves, or its 120 seconds would count
  // from a later moment and the exact limit below would be missed.
  ASSERT_TRUE(eventually([&] { return clock->next_deadline().has_value(); }));
  // 119,999 ms leave the call one millisecond short of its limit; the single millisecond after
  // that ends it.
  clock->advance(119'999ms);
  EXPECT_EQ(pending.wait_for(100ms), std::future_status::timeout);
  clock->advance(1ms);
  EXPECT_EQ(text_of(pending.get()), "error desk didn't answer");
  EXPECT_TRUE(fleet->lock()->pending_calls.empty());
  // The late reply finds no call.
  runner->release("slow");
  ASSERT_TRUE(eventually([&] { return runner->active.load() == 0; }));
  EXPECT_EQ(text_of(call("next")), "value \"ran next\"");
}

TEST_F(Calls, UndeliveredAndDroppedCallsAnswerAtOnce) {
  take_command();
  runner->hold("slow");
  auto pending = call_async("slow");
  ASSERT_TRUE(runner->got(1));
  // Cuts the laptop's connection only. Desk still holds the command, so the error can't have come
  // from a reply.
  control({{"cmd", "drop"}, {"machine", "laptop"}});
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(text_of(pending.get()), "error the connection to Kestrow dropped");

  // Counting from here keeps the online status of the first connection from satisfying the wait
  // below.
  auto from = statuses().size();
  // The reconnect waits on the fake clock, so the test has to set it off.
  ASSERT_TRUE(clock->run_next());
  ASSERT_TRUE(wait_state("online", from));
  // A raised generation makes desk's tasks stale. They end and its connection goes, but desk stays
  // a member of the fleet.
  ++desk->lock()->generation;
  ASSERT_TRUE(desk->settle(10s));
  // Waits until the laptop's own list no longer shows desk online. An empty list is ruled out
  // first, because none_of is true for it.
  ASSERT_TRUE(eventually([&] {
    auto held = fleet->lock();
    return !held->machines.empty() && std::none_of(held->machines.begin(), held->machines.end(),
                                                   [](const auto& m) { return m.name == "desk" && m.online; });
  }));
  EXPECT_EQ(text_of(call("repo_status")), "error desk is offline") << "the relay's reason, unchanged";
  EXPECT_TRUE(fleet->lock()->pending_calls.empty());
}

TEST_F(Calls, TheMembersAnswersComeBackRedacted) {
  take_command();
  const std::string key = "GIT_SSH_COMMAND='ssh -i /home/me/.ssh/id_work -o IdentitiesOnly=yes' git fetch origin";
  const std::string hidden = "GIT_SSH_COMMAND='ssh -i [redacted] -o IdentitiesOnly=yes' git fetch origin";
  // The key path leaves by each way a command can end: an exception, an error, and a string nested
  // in a result.
  runner->script = [&](const std::string& command, const ::json::Json&) -> CallResult {
    if (command == "throws") throw std::runtime_error("stopped: " + key);
    if (command == "fails") return std::unexpected("fetch failed: " + key);
    return ::json::Json{{"commands", {key, "git status"}}, {"n", 3}};
  };
  struct Case {
    std::string command, expected;
  };
  // Only the path after -i is replaced. The text around it, the other string and the number come
  // back unchanged, and an exception also gets the prefix "the command failed: ".
  const std::vector<Case> cases = {
      {"fails", "error fetch failed: " + hidden},
      {"throws", "error the command failed: stopped: " + hidden},
      {"works", "value " + json({{"commands", {hidden, "git status"}}, {"n", 3}}).dump()},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(call(c.command)), c.expected) << c.command;
}

TEST_F(Calls, OnlyAStartJobCallAnsweredWithATextRegistersAJob) {
  take_command();
  runner->script = as_asked;
  struct Case {
    std::string command;
    json args;
    std::string job;
    bool registered;
  };
  // Registration needs both a command name of the form start_..._job and a result that is a
  // string. So start_fetch fails on its name, and job-4 fails because the id sits inside an
  // object. The job-2 row looks for an id that no answer held, since an error registers nothing.
  const std::vector<Case> cases = {
      {"start_fetch_job", {{"answer", "job-1"}}, "job-1", true},
      {"start_fetch_job", {{"error", "no such repository here"}}, "job-2", false},
      {"fleet_repositories", {{"answer", "job-3"}}, "job-3", false},
      {"start_push_job", {{"answer", {{"id", "job-4"}}}}, "job-4", false},
      {"start_fetch", {{"answer", "job-5"}}, "job-5", false},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    EXPECT_EQ(fleet->remote_job_machine(c.job).has_value(), c.registered) << c.command << " " << text_of(r);
  }
  EXPECT_EQ(fleet->remote_job_machine("job-1"), "desk");
}

TEST_F(Calls, MoreWaitingCallsThanTheRunTimeHasThreadsAllGetTheirReplies) {
  take_command();
  constexpr int kCalls = 40;
  runner->hold("c0");
  std::mutex m;
  std::map<int, std::string> results;
  // i is captured by value because the loop changes it while tasks are still starting.
  for (int i = 0; i < kCalls; ++i)
    lib::spawn_task([&, i] {
      auto r = fleet->call(ctx(), "desk", "c" + std::to_string(i), ::json::Json::object());
      // Locked only after the call has returned. Held around it, the lock would let one call run
      // at a time, and the held c0 could block the rest.
      std::lock_guard l(m);
      results[i] = text_of(r);
    });
  // One call is held on the member while all the others come and go.
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard l(m);
        return results.size() == kCalls - 1;
      },
      60s));
  runner->release("c0");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(m);
    return results.size() == kCalls;
  }));
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(results[i], "value \"ran c" + std::to_string(i) + "\"");
}

// A call from the probe, sealed with `secret` and sent as from `from`.
json forged_call(const std::string& id, const std::string& from, const std::string& secret, const std::string& box,
                 const json& cert, const std::string& command) {
  // The name in from and the secret are independent, so a test can speak under one machine's name
  // with another machine's key. The peer part is what gets sealed, for the receiver's box key.
  return {{"cmd", "forge"},
          {"machine", "desk"},
          {"relay",
           {{"id", id},
            {"from", from},
            {"to", "desk"},
            {"secret", secret},
            {"for", box},
            {"peer", {{"type", "call"}, {"cert", cert}, {"command", command}, {"args", json::object()}}}}}};
}

TEST_F(Calls, TheMemberChecksEveryCertificateBeforeAnythingRuns) {
  auto probe = add_probe("probe");
  auto box = box_of("desk");
  // Expiry is in seconds and is built from the client's own idea of now, so the case at the limit
  // is exact.
  int64_t t = static_cast<int64_t>(fleet::client::now());
  auto sign = [&](const std::string& machine, int64_t expires) {
    return control({{"cmd", "sign"}, {"machine", machine}, {"session", "s1"}, {"expires", expires}})["cert"];
  };
  // This certificate would pass but for its signature, so no other check can be the one that
  // refuses it.
  auto bad_signature = sign("probe", t + 3600);
  bad_signature["signature"] = "!!!!";
  struct Case {
    std::string what;
    json cert;
    std::string text;
  };
  // The laptop's certificate is properly signed and in date, but the sender is probe. One that
  // expires at t is already refused at t: the expiry second is no longer part of the session.
  const std::vector<Case> cases = {
      {"another machine", sign("laptop", t + 3600), "the Boss session belongs to another machine"},
      {"expires now", sign("probe", t), "the Boss session has expired: take command again"},
      {"signature", bad_signature, "not a Boss session the server issued"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // An id of its own for each case keeps a reply from being taken for that of an earlier case.
    std::string id = "cert-" + std::to_string(i);
    control(forged_call(id, "probe", probe["secret"], box, cases[i].cert, "discard_changes"));
    std::optional<json> reply;
    ASSERT_TRUE(eventually([&] { return (reply = probe_reply("probe", id)).has_value(); })) << cases[i].what;
    EXPECT_EQ(*reply, json({{"Err", cases[i].text}})) << cases[i].what;
  }
  // Refusing with the right text isn't enough: the command must not have reached the runner
  // either.
  EXPECT_TRUE(runner->seen().empty());
}

TEST_F(Calls, CallsFromUnlistedRevokedOrWrongKeysGetNoReply) {
  auto old = add_probe("old");
  control({{"cmd", "revoke"}, {"machine", "old"}});
  // Desk has to know of the revocation before the old key turns up under a new name, or the call
  // could be judged too early.
  ASSERT_TRUE(eventually([&] { return desk->lock()->revoked_keys.contains(old["public"].get<std::string>()); }));
  // Listed under a new name, with the revoked key.
  add_probe("again", json::object(), old["secret"].get<std::string>());
  auto probe = add_probe("probe");
  auto stranger = control({{"cmd", "keypair"}});
  auto box = box_of("desk");
  int64_t t = static_cast<int64_t>(fleet::client::now());
  // Each call carries a certificate made out to the name it claims, so a missing reply is due to
  // the sender's name or key and not to the certificate.
  auto cert_of = [&](const std::string& machine) {
    return control({{"cmd", "sign"}, {"machine", machine}, {"session", "s"}, {"expires", t + 3600}})["cert"];
  };
  control(forged_call("unlisted", "ghost", probe["secret"], box, cert_of("ghost"), "bad_unlisted"));
  control(forged_call("revoked", "again", old["secret"], box, cert_of("again"), "bad_revoked"));
  control(forged_call("wrong-key", "probe", stranger["secret"], box, cert_of("probe"), "bad_key"));
  // Sent last, so that its reply shows desk has got past the three before it; only then does their
  // silence mean anything.
  control(forged_call("good", "probe", probe["secret"], box, cert_of("probe"), "good"));
  ASSERT_TRUE(eventually([&] { return probe_reply("probe", "good").has_value(); }));
  ASSERT_TRUE(eventually([&] { return runner->active.load() == 0; }));
  auto seen = runner->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].command, "good");
  for (auto& f : relays_from("desk")) EXPECT_EQ(f["id"], "good") << "no reply to " << f["id"];
}

TEST_F(Calls, ACallTheRelaySendsAgainRunsOnce) {
  take_command();
  ASSERT_TRUE(call("discard_changes").has_value());
  std::string id = relays_from("laptop").back()["id"];
  auto desk_conn = conn_of("desk");
  std::optional<int> seq;
  // Looks for the frame in which the relay passed this call on to desk. The id can be read in the
  // frame's text, and the last match wins.
  for (auto& l : relay_log())
    if (l["log"] == "out" && l["conn"] == desk_conn && l.contains("text") &&
        l["text"].get<std::string>().find(id) != std::string::npos)
      seq = l["seq"];
  ASSERT_TRUE(seq);
  control({{"cmd", "resend"}, {"seq", *seq}, {"conn", desk_conn}});
  // A new call made after the repeat: once it is answered, desk has had the repeated frame as
  // well, and the counts below are final.
  ASSERT_TRUE(call("after").has_value());
  ASSERT_TRUE(eventually([&] { return runner->active.load() == 0; }));
  std::vector<std::string> commands;
  for (auto& c : runner->seen()) commands.push_back(c.command);
  EXPECT_EQ(commands, (std::vector<std::string>{"discard_changes", "after"}));
  int replies = 0;
  // Adds one for each reply with this id. The repeat must not bring a second one.
  for (auto& f : relays_from("desk")) replies += f["id"] == id;
  EXPECT_EQ(replies, 1);
}

TEST_F(Calls, AReplyFromAnotherMachineWithTheLiveIdIsIgnored) {
  auto probe = add_probe("probe");
  take_command();
  runner->hold("slow");
  auto pending = call_async("slow");
  ASSERT_TRUE(runner->got(1));
  std::string id = relays_from("laptop").back()["id"];
  // The forged reply has the live id and is sealed with probe's own valid key. What gives it away
  // is the sender, which isn't the machine that was called.
  control({{"cmd", "forge"},
           {"machine", "laptop"},
           {"relay",
            {{"id", id},
             {"from", "probe"},
             {"to", "laptop"},
             {"secret", probe["secret"]},
             {"for", box_of("laptop")},
             {"peer", {{"type", "reply"}, {"result", {{"Ok", "forged"}}}}}}}});
  EXPECT_EQ(pending.wait_for(300ms), std::future_status::timeout);
  runner->release("slow");
  EXPECT_EQ(text_of(pending.get()), "value \"ran slow\"");
}

}  // namespace
}  // namespace fleet_test
