// The command table and the argument decoding every command shares.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "lib/shell/dispatcher.hpp"
#include "lib/shell/shell.hpp"

namespace {

using commands::Answer;
using commands::Context;
using commands::Kind;
namespace arg = commands::arg;

// Counts how often the bodies of probe and probe_two were entered; the other probes leave it
// alone. It is shared by the tests of the process, so a test that reads it sets it to 0 first.
std::atomic<int> probe_runs{0};

// Decoder handed to arg::record and arg::opt_record. "struct Thing" is the wording a wrong JSON
// type is reported with, as in "invalid type: null, expected struct Thing". `name` is required, an
// unlisted key such as `other` is ignored, and a repeated `name` is an error.
json::Result<std::string> read_thing(const json::Node& n) {
  std::string name;
  auto r = json::read_record(n, "struct Thing", {{"name", true, json::into(name)}});
  if (!r) return std::unexpected(r.error());
  return name;
}

// The shown overloads turn each decoded type into an answer, so that one probe template serves all
// argument kinds. This one takes what json::Json can be built from directly.
template <class T>
json::Json shown(const T& v) {
  return json::Json(v);
}
// Being no template, this overload wins over the generic one for a Node, which has to go through
// to_json.
json::Json shown(const json::Node& v) { return v.to_json(); }
// An empty optional becomes the string "none" rather than null, which keeps it apart from the null
// that the `value` kind answers. A filled one goes through shown again for its content, so 7
// answers 7.
template <class T>
json::Json shown(const std::optional<T>& v) {
  return v ? shown(*v) : json::Json("none");
}

// One command per argument kind, `probe_{kind}`: answers what it decoded of `v`.
template <class K>
Answer probe(Context&, const commands::Args<commands::Key<"v", K>>& a) {
  // Counted before anything else, so an unchanged counter proves that decoding stopped the call
  // before the body.
  ++probe_runs;
  return shown(a.template get<"v">());
}

// Two required parameters: the first failure ends the call before the body.
using Two = commands::Args<commands::Key<"firstKey", arg::text>, commands::Key<"secondKey", arg::flag>>;
// Answers both values in the order of the keys, so a test sees from one array that each was
// decoded into its own place.
Answer probe_two(Context&, const Two& a) {
  ++probe_runs;
  return json::Json::array({a.get<"firstKey">(), a.get<"secondKey">()});
}

// Each element is true when that pointer is null, in the order state, app, fleet. The arguments
// are never looked at, so the answer depends on the Context alone.
Answer probe_context(Context& c, const commands::NoArgs&) {
  return json::Json::array({c.state == nullptr, c.app == nullptr, c.fleet == nullptr});
}

// The body throws instead of returning an Answer, which leaves it to the dispatcher to turn the
// exception into one.
Answer probe_throw(Context&, const commands::NoArgs&) { throw std::runtime_error("boom"); }

// The thread that last ran the body of probe_task. Atomic because the body may run on a worker
// while the test lives on another thread.
std::atomic<std::thread::id> task_thread;
Answer probe_task(Context&, const commands::Args<commands::Key<"v", arg::text>>& a) {
  task_thread = std::this_thread::get_id();
  return json::Json(a.get<"v">());
}

// One table for all tests of this file, built on first use. Runners set on it outlive the test
// that set them, so each test that installs one puts nullptr back at its end.
commands::Dispatcher& probes() {
  using commands::command;
  // probe_blocking shares its body with probe_task, so the two rows differ only in which runner
  // takes them. probe_planned has a name and argument types but no body.
  static commands::Dispatcher d({
      command("probe_text", Kind::main, probe<arg::text>),
      command("probe_opt_text", Kind::main, probe<arg::opt_text>),
      command("probe_flag", Kind::main, probe<arg::flag>),
      command("probe_opt_flag", Kind::main, probe<arg::opt_flag>),
      command("probe_count", Kind::main, probe<arg::count>),
      command("probe_number", Kind::main, probe<arg::number>),
      command("probe_index", Kind::main, probe<arg::index>),
      command("probe_opt_index", Kind::main, probe<arg::opt_index>),
      command("probe_texts", Kind::main, probe<arg::texts>),
      command("probe_opt_texts", Kind::main, probe<arg::opt_texts>),
      command("probe_indices", Kind::main, probe<arg::indices>),
      command("probe_value", Kind::main, probe<arg::value>),
      command("probe_record", Kind::main, probe<arg::record<std::string, read_thing, "Thing">>),
      command("probe_opt_record", Kind::main, probe<arg::opt_record<std::string, read_thing, "Thing">>),
      command("probe_two", Kind::main, probe_two),
      command("probe_context", Kind::main, probe_context),
      command("probe_throw", Kind::main, probe_throw),
      command("probe_task", Kind::task, probe_task),
      commands::blocking_task("probe_blocking", probe_task),
      commands::planned<Two>("probe_planned", Kind::main),
  });
  return d;
}

// Flattens an answer into one string so that two calls can be compared with a single EXPECT_EQ.
// The "answered " prefix keeps a success from looking equal to an error with the same text.
std::string outcome(const Answer& r) { return r ? "answered " + json::compact(*r) : r.error(); }

// For calls that should fail: gives the bare error. An unexpected success comes back as "answered
// ..." and so fails the comparison while showing what was answered.
std::string call_error(std::string_view name, std::string_view args) {
  auto r = probes().call({}, name, args);
  return r ? "answered " + json::compact(*r) : r.error();
}

// The counterpart for calls that should succeed: gives the bare compact JSON, and marks a failure
// with "error ".
std::string call_answer(std::string_view name, std::string_view args) {
  auto r = probes().call({}, name, args);
  return r ? json::compact(*r) : "error " + r.error();
}

}  // namespace

TEST(Dispatcher, OnlyTheExactNameSelectsACommand) {
  // A planned row is listed but not handled.
  for (std::string name :
       {"Probe_two", "probe_two ", " probe_two", "probe", "probe_two\n", "", "PROBE_TWO", "probe_planned"}) {
    // dispatch and call report an unknown name differently. dispatch returns false and leaves the
    // callback alone, so the caller must answer; call has only its return value and puts the error
    // there. The name is quoted unchanged, so the empty one gives "Command  not found" with two
    // spaces.
    bool replied = false;
    EXPECT_FALSE(probes().dispatch({}, name, "{}", [&](Answer) { replied = true; })) << name;
    EXPECT_FALSE(replied) << "an unknown name consumes nothing";
    EXPECT_EQ(call_error(name, "{}"), "Command " + name + " not found");
  }
  // The exact spelling is in the table, so the near misses above failed because of their spelling
  // and not for want of the row.
  EXPECT_NE(probes().find("probe_two"), nullptr);
}

TEST(Dispatcher, DecodesEveryArgumentKind) {
  // One value sent as `v` to probe_{kind}, with the answer or error it must give.
  struct Case {
    std::string kind;
    std::string v;     // JSON text of the value, empty for absent
    std::string want;  // answer JSON, or the reason after the invalid-args prefix
    bool ok;
  };
  // A marker, not the real text: the message for an absent key names the command, so it is put
  // together in the loop for each kind.
  const std::string missing = "missing";
  // The numbers sit on the limits of their types: 4294967295 is the largest u32 and one more is
  // refused, and 18446744073709551615 is the largest u64. A negative integer is an invalid value,
  // while 1.5 is an invalid type. The plain kinds refuse null and the optional ones take it as
  // absent, but `value` accepts both and answers null.
  const std::vector<Case> cases = {
      {"text", R"("a b")", R"("a b")", true},
      {"text", "", missing, false},
      {"text", "null", "invalid type: null, expected a string", false},
      {"text", "5", "invalid type: integer `5`, expected a string", false},
      {"opt_text", "", R"("none")", true},
      {"opt_text", "null", R"("none")", true},
      {"opt_text", R"("")", R"("")", true},
      {"opt_text", "true", "invalid type: boolean `true`, expected a string", false},
      {"flag", "false", "false", true},
      {"flag", R"("true")", R"(invalid type: string "true", expected a boolean)", false},
      {"flag", "", missing, false},
      {"opt_flag", "null", R"("none")", true},
      {"opt_flag", "1", "invalid type: integer `1`, expected a boolean", false},
      {"count", "4294967295", "4294967295", true},
      {"count", "4294967296", "invalid value: integer `4294967296`, expected u32", false},
      {"count", "-1", "invalid value: integer `-1`, expected u32", false},
      {"count", "1.5", "invalid type: floating point `1.5`, expected u32", false},
      {"number", "18446744073709551615", "18446744073709551615", true},
      {"number", "-3", "invalid value: integer `-3`, expected u64", false},
      {"index", "0", "0", true},
      {"index", "-1", "invalid value: integer `-1`, expected u64", false},
      {"index", "1.5", "invalid type: floating point `1.5`, expected u64", false},
      {"index", R"("2")", R"(invalid type: string "2", expected u64)", false},
      {"opt_index", "", R"("none")", true},
      {"opt_index", "7", "7", true},
      {"texts", R"(["a","b"])", R"(["a","b"])", true},
      {"texts", "[]", "[]", true},
      {"texts", "null", "invalid type: null, expected a sequence", false},
      {"texts", R"(["a",1])", "invalid type: integer `1`, expected a string", false},
      {"opt_texts", "", R"("none")", true},
      {"opt_texts", "null", R"("none")", true},
      {"opt_texts", "[]", "[]", true},
      {"indices", "[0,3]", "[0,3]", true},
      {"indices", "[0,-1]", "invalid value: integer `-1`, expected u64", false},
      {"value", "", "null", true},
      {"value", R"({"a":[1,"x"]})", R"({"a":[1,"x"]})", true},
      {"record", R"({"name":"n","other":1})", R"("n")", true},
      {"record", "", missing, false},
      {"record", "{}", "missing field `name`", false},
      {"record", R"({"name":"a","name":"b"})", "duplicate field `name`", false},
      {"record", "null", "invalid type: null, expected struct Thing", false},
      {"opt_record", "", R"("none")", true},
      {"opt_record", "null", R"("none")", true},
      {"opt_record", "{}", "missing field `name`", false},
      {"value", "null", "null", true},
  };
  for (const auto& c : cases) {
    const std::string name = "probe_" + c.kind;
    // An empty `v` leaves the key out altogether, which is not the same as sending null: "" gives
    // {} while "null" gives {"v":null}.
    std::string args = c.v.empty() ? "{}" : R"({"v":)" + c.v + "}";
    auto r = probes().call({}, name, args);
    // For the kind `text` the marker becomes "command probe_text missing required key v".
    std::string want = c.want == missing ? "command " + name + " missing required key v" : c.want;
    // The object as the shell parsed it decodes alike, and so does a value in
    // memory (the fleet's), which cannot repeat a key.
    auto parsed = json::parse(args);
    ASSERT_TRUE(parsed.has_value());
    // Moving the parsed object in is fine, since `args` still holds the text for the next
    // comparison.
    EXPECT_EQ(outcome(probes().call({}, name, std::move(*parsed))), outcome(r)) << name << " " << args;
    // Only the row with the repeated `name` is left out: json::Json::parse keeps a single value
    // for it, so the duplicate error could not arise.
    if (args.find(R"("name":"a","name")") == std::string::npos) {
      EXPECT_EQ(outcome(probes().call({}, name, json::to_node(json::Json::parse(args)))), outcome(r))
          << name << " " << args;
    }
    if (c.ok) {
      ASSERT_TRUE(r.has_value()) << args << ": " << r.error();
      EXPECT_EQ(json::compact(*r), want) << name << " " << args;
    } else {
      ASSERT_FALSE(r.has_value()) << name << " " << args << " answered " << json::compact(*r);
      // Whatever the reason, it stands behind the same prefix, which names the argument and the
      // command.
      EXPECT_EQ(r.error(), "invalid args `v` for command `" + name + "`: " + want) << args;
    }
  }
}

TEST(Dispatcher, FirstFailingArgumentEndsTheCallBeforeTheBody) {
  // Earlier tests have raised the shared counter, so it starts again from 0 here.
  probe_runs = 0;
  // Both arguments are bad, one absent and one of the wrong type, yet only the first in the order
  // of Two is reported.
  EXPECT_EQ(call_error("probe_two", R"({"secondKey":"x"})"),
            "invalid args `firstKey` for command `probe_two`: command probe_two missing required key firstKey");
  EXPECT_EQ(call_error("probe_two", R"({"firstKey":"a","secondKey":"x"})"),
            R"(invalid args `secondKey` for command `probe_two`: invalid type: string "x", expected a boolean)");
  // snake_case is not the page's key form.
  EXPECT_EQ(call_error("probe_two", R"({"first_key":"a","secondKey":true})"),
            "invalid args `firstKey` for command `probe_two`: command probe_two missing required key firstKey");
  // None of the three failed calls reached the body.
  EXPECT_EQ(probe_runs, 0);
  // A key that no parameter asks for, here `extra`, is ignored and does not fail the call.
  EXPECT_EQ(call_answer("probe_two", R"({"firstKey":"a","secondKey":true,"extra":[1]})"), R"(["a",true])");
  EXPECT_EQ(probe_runs, 1);
}

// The Context comes from the caller in C++ only. Argument keys named like its fields are plain
// unknown keys and neither fill nor clear a pointer.
TEST(Dispatcher, PageCannotSupplyShellValues) {
  EXPECT_EQ(call_answer("probe_context", R"({"state":{"x":1},"app":"me","fleet":null,"window":1})"),
            "[true,true,true]");
  lib::RecordingShell shell;
  // Only the second pointer is set, so only the second element turns false, and the "app":null in
  // the arguments does not undo it.
  auto r = probes().call(Context{nullptr, &shell, nullptr}, "probe_context", R"({"app":null})");
  ASSERT_TRUE(r);
  EXPECT_EQ(json::compact(*r), "[true,false,true]");
}

// Repeated keys are treated differently by depth: in the argument object the last value wins,
// while inside a record read by read_record the repetition is an error.
TEST(Dispatcher, ArgumentObjectEdges) {
  // No arguments at all is the empty object.
  EXPECT_EQ(call_error("probe_two", ""),
            "invalid args `firstKey` for command `probe_two`: command probe_two missing required key firstKey");
  // A key sent twice keeps its last value, as JSON.parse does on the page.
  EXPECT_EQ(call_answer("probe_two", R"({"firstKey":"a","firstKey":"b","secondKey":false})"), R"(["b",false])");
}

// The error names the command but leaves out the exception's own text, "boom". The second call
// shows that the same table still works afterwards.
TEST(Dispatcher, ThrowingCommandAnswersAnErrorAndTheProcessGoesOn) {
  EXPECT_EQ(call_error("probe_throw", "{}"), "probe_throw failed unexpectedly");
  EXPECT_EQ(call_answer("probe_two", R"({"firstKey":"a","secondKey":true})"), R"(["a",true])");
}

TEST(Dispatcher, MainCommandAnswersBeforeDispatchReturns) {
  // Plain variables are enough here, because the callback runs on this thread before dispatch
  // returns.
  int answers = 0;
  std::thread::id where;
  bool known = probes().dispatch({}, "probe_two", R"({"firstKey":"a","secondKey":true})", [&](Answer a) {
    ++answers;
    where = std::this_thread::get_id();
    EXPECT_TRUE(a.has_value());
  });
  EXPECT_TRUE(known);
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(where, std::this_thread::get_id());
}

TEST(Dispatcher, TaskCommandRunsOnTheRunnerAndAnswersOnce) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::function<void()>> queued;
  // The runner only stores the work, so the test decides when and on which thread it runs and can
  // look at the state in between.
  probes().set_task_runner([&](std::function<void()> work) {
    std::lock_guard l(m);
    queued.push_back(std::move(work));
  });
  std::atomic<int> answers{0};
  // set_value throws when used a second time, so the promise, like the counter, allows for one
  // answer only.
  std::promise<Answer> got;
  bool known = probes().dispatch({}, "probe_task", R"({"v":"x"})", [&](Answer a) {
    ++answers;
    got.set_value(std::move(a));
  });
  EXPECT_TRUE(known);
  EXPECT_EQ(answers, 0) << "a task command returns before it runs";
  ASSERT_EQ(queued.size(), 1u);
  std::thread worker(queued[0]);
  // The id must be read before join, after which the thread object reports the default id of no
  // thread.
  auto worker_id = worker.get_id();
  worker.join();
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(task_thread.load(), worker_id);
  auto a = got.get_future().get();
  ASSERT_TRUE(a);
  EXPECT_EQ(json::compact(*a), R"("x")");

  // Decoding failures of a task command are answered from the task too.
  queued.clear();
  std::promise<Answer> failed;
  probes().dispatch({}, "probe_task", "{}", [&](Answer answered) { failed.set_value(std::move(answered)); });
  ASSERT_EQ(queued.size(), 1u);
  // Run directly on this thread. Until then nothing is answered, since even the argument check is
  // part of the queued work.
  queued[0]();
  auto f = failed.get_future().get();
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error(), "invalid args `v` for command `probe_task`: command probe_task missing required key v");
  // The runner refers to `m` and `queued` on this stack frame and the table lives on, so it is
  // taken out before they go.
  probes().set_task_runner(nullptr);
}

// A task that waits on the user never takes a thread of the task runner,
// which also serves agents; without a blocking runner it falls back to it.
TEST(Dispatcher, BlockingTasksRunOnTheBlockingRunner) {
  std::vector<std::string> used;
  std::mutex m;
  // Makes a runner that notes its label and then runs the work at once on the calling thread, so
  // `got` is already filled when dispatch returns.
  auto runner = [&](const char* which) {
    return [&, which](std::function<void()> work) {
      {
        // Held only while noting the label, not while the work runs.
        std::lock_guard l(m);
        used.push_back(which);
      }
      work();
    };
  };
  probes().set_task_runner(runner("task"));
  struct Case {
    const char* command;
    bool blocking_runner;
    const char* want;
  };
  for (const Case& c : {Case{"probe_blocking", true, "blocking"}, Case{"probe_task", true, "task"},
                        Case{"probe_blocking", false, "task"}}) {
    // The lambda is wrapped in TaskRunner by hand because a bare lambda and nullptr have no common
    // type for the conditional. In the third case nullptr removes the blocking runner, and the
    // label "task" shows the fallback.
    probes().set_blocking_runner(c.blocking_runner ? commands::TaskRunner(runner("blocking")) : nullptr);
    used.clear();
    std::optional<Answer> got;
    ASSERT_TRUE(probes().dispatch({}, c.command, R"({"v":"x"})", [&](Answer a) { got = std::move(a); }));
    ASSERT_TRUE(got && *got) << c.command;
    EXPECT_EQ(used, std::vector<std::string>{c.want}) << c.command;
  }
  probes().set_blocking_runner(nullptr);
  probes().set_task_runner(nullptr);
  // The description gives a blocking row the same "task" as other tasks; which runner takes it
  // does not show there.
  const auto rows = commands::describe(probes().rows());
  for (const auto& row : rows) {
    if (row["name"] == "probe_blocking") {
      EXPECT_EQ(row["run"], "task");
    }
  }
}

TEST(Dispatcher, TaskCommandsRunSideBySide) {
  // Without a runner each task gets its own thread; two calls do not wait for each other.
  probes().set_task_runner(nullptr);
  // One promise for each call, so it does not matter which task finishes first; each get below
  // waits for its own answer.
  std::promise<Answer> a, b;
  probes().dispatch({}, "probe_task", R"({"v":"1"})", [&](Answer x) { a.set_value(std::move(x)); });
  probes().dispatch({}, "probe_task", R"({"v":"2"})", [&](Answer x) { b.set_value(std::move(x)); });
  EXPECT_EQ(json::compact(*a.get_future().get()), R"("1")");
  EXPECT_EQ(json::compact(*b.get_future().get()), R"("2")");
}

TEST(Dispatcher, TaskThatCannotStartIsStillAnswered) {
  // Throws before the work was taken, as happens when a thread cannot be created.
  probes().set_task_runner([](std::function<void()>) { throw std::runtime_error("no threads left"); });
  int answers = 0;
  std::string error;
  EXPECT_TRUE(probes().dispatch({}, "probe_task", R"({"v":"x"})", [&](Answer a) {
    ++answers;
    error = a ? "answered" : a.error();
  }));
  probes().set_task_runner(nullptr);
  // dispatch returned true for the known name, so it owes exactly one answer and gives it itself,
  // on this thread.
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(error, "probe_task could not be started");
}

// A name may stand once in the table whatever the row is: here the two differ in kind, and one is
// only planned. The check is made while the table is built, before any call, and EXPECT_DEATH
// looks for the message on the error output of a child process.
TEST(DispatcherDeathTest, ANameListedTwiceEndsTheProcess) {
  auto twice = [] {
    commands::Dispatcher d(
        {commands::command("same", Kind::main, probe_two), commands::planned<Two>("same", Kind::task)});
  };
  EXPECT_DEATH(twice(), "command same listed twice");
}
