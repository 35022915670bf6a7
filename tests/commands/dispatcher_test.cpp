// The command table and the argument decoding every command shares.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "lib/dispatcher.hpp"
#include "lib/shell.hpp"

namespace {

using commands::Answer;
using commands::Args;
using commands::Context;
using commands::Kind;

std::atomic<int> probe_runs{0};

// One command per argument kind: answers what it decoded.
Answer probe_kinds(Context&, const Args& a) {
  ++probe_runs;
  const auto& kind = a.object().find("kind")->s;
  json::Json out;
  if (kind == "text") {
    TRY_ARG(v, a.text("v"));
    out = v;
  } else if (kind == "opt_text") {
    TRY_ARG(v, a.opt_text("v"));
    out = v ? json::Json(*v) : json::Json("none");
  } else if (kind == "flag") {
    TRY_ARG(v, a.flag("v"));
    out = v;
  } else if (kind == "opt_flag") {
    TRY_ARG(v, a.opt_flag("v"));
    out = v ? json::Json(*v) : json::Json("none");
  } else if (kind == "count") {
    TRY_ARG(v, a.count("v"));
    out = v;
  } else if (kind == "number") {
    TRY_ARG(v, a.number("v"));
    out = v;
  } else if (kind == "index") {
    TRY_ARG(v, a.index("v"));
    out = v;
  } else if (kind == "opt_index") {
    TRY_ARG(v, a.opt_index("v"));
    out = v ? json::Json(*v) : json::Json("none");
  } else if (kind == "texts") {
    TRY_ARG(v, a.texts("v"));
    out = v;
  } else if (kind == "opt_texts") {
    TRY_ARG(v, a.opt_texts("v"));
    out = v ? json::Json(*v) : json::Json("none");
  } else if (kind == "indices") {
    TRY_ARG(v, a.indices("v"));
    out = v;
  } else if (kind == "value") {
    TRY_ARG(v, a.value("v"));
    out = v;
  } else if (kind == "record") {
    auto read = [](const json::Node& n) -> json::Result<std::string> {
      std::string name;
      auto r = json::read_record(n, "struct Thing", {{"name", true, json::into(name)}});
      if (!r) return std::unexpected(r.error());
      return name;
    };
    TRY_ARG(v, a.record<std::string>("v", read));
    out = v;
  }
  return out;
}

// Two required parameters: the first failure ends the call before the body.
Answer probe_two(Context&, const Args& a) {
  TRY_ARG(first, a.text("firstKey"));
  TRY_ARG(second, a.flag("secondKey"));
  ++probe_runs;
  return json::Json::array({first, second});
}

Answer probe_context(Context& c, const Args&) {
  return json::Json::array({c.state == nullptr, c.app == nullptr, c.fleet == nullptr});
}

Answer probe_throw(Context&, const Args&) { throw std::runtime_error("boom"); }

std::atomic<std::thread::id> task_thread;
Answer probe_task(Context&, const Args& a) {
  task_thread = std::this_thread::get_id();
  TRY_ARG(v, a.text("v"));
  return json::Json(v);
}

commands::Dispatcher& probes() {
  static commands::Dispatcher d({{"probe_kinds", Kind::main, probe_kinds},
                                 {"probe_two", Kind::main, probe_two},
                                 {"probe_context", Kind::main, probe_context},
                                 {"probe_throw", Kind::main, probe_throw},
                                 {"probe_task", Kind::task, probe_task}});
  return d;
}

std::string call_error(std::string_view name, std::string_view args) {
  auto r = probes().call({}, name, args);
  return r ? "answered " + json::compact(*r) : r.error();
}

std::string call_answer(std::string_view name, std::string_view args) {
  auto r = probes().call({}, name, args);
  return r ? json::compact(*r) : "error " + r.error();
}

}  // namespace

TEST(Dispatcher, OnlyTheExactNameSelectsACommand) {
  for (std::string name : {"Probe_kinds", "probe_kinds ", " probe_kinds", "probe", "probe_kinds\n", "", "PROBE_TWO"}) {
    bool replied = false;
    EXPECT_FALSE(probes().dispatch({}, name, "{}", [&](Answer) { replied = true; })) << name;
    EXPECT_FALSE(replied) << "an unknown name consumes nothing";
    EXPECT_EQ(call_error(name, "{}"), "Command " + name + " not found");
  }
  EXPECT_NE(probes().find("probe_kinds"), nullptr);
}

TEST(Dispatcher, DecodesEveryArgumentKind) {
  struct Case {
    std::string kind;
    std::string v;     // JSON text of the value, empty for absent
    std::string want;  // answer JSON, or the reason after the invalid-args prefix
    bool ok;
  };
  const std::string missing = "command probe_kinds missing required key v";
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
  };
  for (const auto& c : cases) {
    std::string args = R"({"kind":")" + c.kind + "\"" + (c.v.empty() ? "" : ",\"v\":" + c.v) + "}";
    auto r = probes().call({}, "probe_kinds", args);
    if (c.ok) {
      ASSERT_TRUE(r.has_value()) << args << ": " << r.error();
      EXPECT_EQ(json::compact(*r), c.want) << args;
    } else {
      ASSERT_FALSE(r.has_value()) << args << " answered " << json::compact(*r);
      EXPECT_EQ(r.error(), "invalid args `v` for command `probe_kinds`: " + c.want) << args;
    }
  }
}

TEST(Dispatcher, FirstFailingArgumentEndsTheCallBeforeTheBody) {
  probe_runs = 0;
  EXPECT_EQ(call_error("probe_two", R"({"secondKey":"x"})"),
            "invalid args `firstKey` for command `probe_two`: command probe_two missing required key firstKey");
  EXPECT_EQ(call_error("probe_two", R"({"firstKey":"a","secondKey":"x"})"),
            R"(invalid args `secondKey` for command `probe_two`: invalid type: string "x", expected a boolean)");
  // snake_case is not the page's key form.
  EXPECT_EQ(call_error("probe_two", R"({"first_key":"a","secondKey":true})"),
            "invalid args `firstKey` for command `probe_two`: command probe_two missing required key firstKey");
  EXPECT_EQ(probe_runs, 0);
  EXPECT_EQ(call_answer("probe_two", R"({"firstKey":"a","secondKey":true,"extra":[1]})"), R"(["a",true])");
  EXPECT_EQ(probe_runs, 1);
}

TEST(Dispatcher, PageCannotSupplyShellValues) {
  EXPECT_EQ(call_answer("probe_context", R"({"state":{"x":1},"app":"me","fleet":null,"window":1})"),
            "[true,true,true]");
  lib::RecordingShell shell;
  auto r = probes().call(Context{nullptr, &shell, nullptr}, "probe_context", R"({"app":null})");
  ASSERT_TRUE(r);
  EXPECT_EQ(json::compact(*r), "[true,false,true]");
}

TEST(Dispatcher, ArgumentObjectEdges) {
  // No arguments at all is the empty object.
  EXPECT_EQ(call_error("probe_two", ""),
            "invalid args `firstKey` for command `probe_two`: command probe_two missing required key firstKey");
  // A key sent twice keeps its last value, as JSON.parse does on the page.
  EXPECT_EQ(call_answer("probe_two", R"({"firstKey":"a","firstKey":"b","secondKey":false})"), R"(["b",false])");
}

TEST(Dispatcher, ThrowingCommandAnswersAnErrorAndTheProcessGoesOn) {
  EXPECT_EQ(call_error("probe_throw", "{}"), "probe_throw failed unexpectedly");
  EXPECT_EQ(call_answer("probe_two", R"({"firstKey":"a","secondKey":true})"), R"(["a",true])");
}

TEST(Dispatcher, MainCommandAnswersBeforeDispatchReturns) {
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
  probes().set_task_runner([&](std::function<void()> work) {
    std::lock_guard l(m);
    queued.push_back(std::move(work));
  });
  std::atomic<int> answers{0};
  std::promise<Answer> got;
  bool known = probes().dispatch({}, "probe_task", R"({"v":"x"})", [&](Answer a) {
    ++answers;
    got.set_value(std::move(a));
  });
  EXPECT_TRUE(known);
  EXPECT_EQ(answers, 0) << "a task command returns before it runs";
  ASSERT_EQ(queued.size(), 1u);
  std::thread worker(queued[0]);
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
  queued[0]();
  auto f = failed.get_future().get();
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error(), "invalid args `v` for command `probe_task`: command probe_task missing required key v");
  probes().set_task_runner(nullptr);
}

TEST(Dispatcher, TaskCommandsRunSideBySide) {
  // Without a runner each task gets its own thread; two calls do not wait for each other.
  probes().set_task_runner(nullptr);
  std::promise<Answer> a, b;
  probes().dispatch({}, "probe_task", R"({"v":"1"})", [&](Answer x) { a.set_value(std::move(x)); });
  probes().dispatch({}, "probe_task", R"({"v":"2"})", [&](Answer x) { b.set_value(std::move(x)); });
  EXPECT_EQ(json::compact(*a.get_future().get()), R"("1")");
  EXPECT_EQ(json::compact(*b.get_future().get()), R"("2")");
}

TEST(Dispatcher, TaskThatCannotStartIsStillAnswered) {
  probes().set_task_runner([](std::function<void()>) { throw std::runtime_error("no threads left"); });
  int answers = 0;
  std::string error;
  EXPECT_TRUE(probes().dispatch({}, "probe_task", R"({"v":"x"})", [&](Answer a) {
    ++answers;
    error = a ? "answered" : a.error();
  }));
  probes().set_task_runner(nullptr);
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(error, "probe_task could not be started");
}

TEST(DispatcherDeathTest, ANameListedTwiceEndsTheProcess) {
  auto twice = [] { commands::Dispatcher d({{"same", Kind::main, probe_two}, {"same", Kind::task, probe_task}}); };
  EXPECT_DEATH(twice(), "command same listed twice");
}
