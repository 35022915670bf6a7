// tavrin-cmd: the start-up without the window, then one command through the
// real command table. A test tool, not installed.
//
//   tavrin-cmd --data-dir D [--wait-ms N] [--wait-job] [--lock-wait-ms N] NAME ['JSON']
//   tavrin-cmd --commands
//
// --commands prints the command table as JSON and touches no data folder: every
// row in the table's order with where it runs, its page keys and whether it is
// built yet.
//
// Like the window it holds the data folder's lock while it runs; when another
// copy holds it, it waits up to --lock-wait-ms (30 s by default) and then fails.
// Events are printed as they come, one JSON line each ({"event":..,"payload":..});
// then the answer as compact JSON on standard output (exit 0) or the error
// text on standard error (exit 1). With --wait-ms the driver keeps printing
// events for that long after the answer, for commands that start jobs.
//
// Jobs: with --wait-ms or --wait-job, each "question" event of a job makes the
// driver read one line of standard input, {"jobId":…,"answer":…} (without "jobId": the job the command
// started), and hand it to "answer_job_question" in this process; a refusal
// is printed on standard error. With --wait-job the driver waits, after an
// answer that is a job id, for that job's final event and then exits.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <cstdlib>
#include <future>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/table/table.hpp"
#include "datadir/datadir.hpp"
#include "datadir/lock.hpp"
#include "diagnostics/diagnostics.hpp"
#include "footprint/footprint.hpp"
#include "git/core/git_error.hpp"
#include "git/history/kept_graph.hpp"
#include "lib/startup/app.hpp"
#include "lib/shell/runtime.hpp"
#include "lib/startup/setup.hpp"
#include "lib/shell/shell.hpp"
#include "util/json/json.hpp"

namespace {

std::mutex out_m;

void print_line(FILE* f, const std::string& line) {
  std::lock_guard l(out_m);
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

// Job events the driver acts on: questions to answer from standard input and
// the final events that --wait-job waits for.
class JobWatch {
 public:
  void saw(const json::Json& payload) {
    const auto* id = payload.contains("job_id") && payload["job_id"].is_string() ? &payload["job_id"] : nullptr;
    if (!id || !payload.contains("event") || !payload["event"].contains("kind")) return;
    const std::string kind = payload["event"]["kind"].is_string() ? payload["event"]["kind"].get<std::string>() : "";
    {
      std::lock_guard l(m_);
      if (kind == "question")
        ++questions_[id->get<std::string>()];
      else if (kind != "progress")
        ended_.insert(id->get<std::string>());
    }
    cv_.notify_all();
  }
  // Blocks until a question not yet answered has arrived.
  void next_question() {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return total() > answered_; });
    ++answered_;
  }
  void wait_end(const std::string& job_id) {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return ended_.contains(job_id); });
  }

 private:
  size_t total() const {
    size_t n = 0;
    for (const auto& [id, count] : questions_) n += count;
    return n;
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::map<std::string, size_t> questions_;
  std::set<std::string> ended_;
  size_t answered_ = 0;
};

// No window: events go to standard output, dialogs are cancelled, nothing is opened.
class HeadlessShell : public lib::Shell {
 public:
  explicit HeadlessShell(JobWatch& watch) : watch_(watch) {}
  void emit(const std::string& event, const json::Json& payload) override {
    json::Json line = json::Json::object();
    line["event"] = event;
    line["payload"] = payload;
    print_line(stdout, json::compact(line));
    if (event == "job-event") watch_.saw(payload);
  }
  void message_dialog(const lib::MessageDialog&, std::function<void(bool)> done) override { done(false); }
  void pick_folder(const std::string&, std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  std::expected<void, std::string> open_url(const std::string&) override {
    return std::unexpected(std::string("there is no window to open it from"));
  }
  std::expected<void, std::string> open_path(const std::string&) override {
    return std::unexpected(std::string("there is no window to open it from"));
  }
  std::expected<void, std::string> write_clipboard(const std::string&) override { return {}; }
  std::expected<void, std::string> show_in_folder(const std::vector<std::string>&) override {
    return std::unexpected(std::string("there is no window to show it from"));
  }
  void toggle_devtools() override {}

 private:
  JobWatch& watch_;
};

// One line of standard input per question, handed to "answer_job_question".
void answer_from_stdin(const commands::Context& ctx, JobWatch& watch, const std::string& started) {
  for (;;) {
    watch.next_question();
    std::string line;
    if (!std::getline(std::cin, line)) return;
    auto node = json::parse(line);
    if (!node || !node->is_object()) {
      print_line(stderr, "answer line is not a JSON object: " + line);
      continue;
    }
    // The line's own job id, the last one sent, unless it gives none.
    json::Node* id = nullptr;
    for (auto& m : node->members)
      if (m.key == "jobId") id = &m.value;
    if (!id || id->is_null()) {
      json::Node job = json::to_node(json::Json(started));
      if (id)
        *id = std::move(job);
      else
        node->members.push_back(json::Node::Member{"jobId", {}, std::move(job)});
    }
    auto answered = commands::call(ctx, "answer_job_question", std::move(*node));
    if (!answered) print_line(stderr, answered.error());
  }
}

int usage() {
  std::fputs(
      "usage: tavrin-cmd --data-dir DIR [--wait-ms N] [--wait-job] [--lock-wait-ms N] NAME ['JSON']\n"
      "       tavrin-cmd --commands\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> all(argv + 1, argv + argc);
  if (all.size() == 1 && all[0] == "--commands") {
    print_line(stdout, json::compact(commands::command_table()));
    return 0;
  }
  std::vector<std::string> positional;
  long wait_ms = 0;
  long lock_wait_ms = 30000;
  bool wait_job = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--wait-job") {
      wait_job = true;
    } else if (a == "--data-dir" || a == "--wait-ms" || a == "--lock-wait-ms") {
      if (i + 1 >= argc) return usage();
      if (a == "--wait-ms") wait_ms = std::strtol(argv[i + 1], nullptr, 10);
      if (a == "--lock-wait-ms") lock_wait_ms = std::strtol(argv[i + 1], nullptr, 10);
      ++i;
    } else if (a.starts_with("--data-dir=")) {
    } else {
      positional.push_back(a);
    }
  }
  const auto data_dir_override = datadir::from_args(all);
  if (positional.empty() || positional.size() > 2 || !data_dir_override) return usage();
  lib::Options options;
  options.data_dir = *data_dir_override;
  {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(*data_dir_override, ec);
    options.data_dir_arg = ec ? *data_dir_override : absolute;
  }
  const std::string& name = positional[0];
  const std::string args = positional.size() == 2 ? positional[1] : "{}";

  // Before anything is logged or written in the data folder.
  datadir::FolderLock folder_lock;
  if (auto dir = datadir::app_data_dir(*data_dir_override)) {
    auto lock = datadir::lock_data_dir(*dir, std::chrono::milliseconds(std::max(0L, lock_wait_ms)));
    if (!lock) {
      print_line(stderr, lock.error());
      std::fflush(nullptr);
      std::_Exit(1);
    }
    folder_lock = std::move(*lock);
  }

  footprint::limit();
  auto log = diagnostics::log_plugin(options.data_dir);
  log.to_stdout = false;  // standard output carries the answer
  diagnostics::install(log);

  JobWatch watch;
  HeadlessShell shell(watch);
  // The Git library's set-up (about 1 ms: its TLS and SSH back ends) runs
  // beside the driver's own; the command waits for it on its way in. After
  // footprint::limit, the last to change the environment the set-up reads,
  // and after the log's set-up, which waited for it when begun beside it.
  if (name != "app_info") std::thread([] { git::git_init(); }).detach();
  auto managed = lib::set_up(shell, options);
  if (!managed) {
    diagnostics::panic("the set-up failed: " + managed.error());
    std::fflush(nullptr);
    std::_Exit(1);
  }
  commands::set_task_runner([](std::function<void()> work) { lib::spawn_task(std::move(work)); });
  commands::set_blocking_runner([](std::function<void()> work) { lib::spawn_blocking(std::move(work)); });
  commands::Context ctx{managed->state.get(), &shell, managed->fleet.get()};

  std::promise<commands::Answer> answered;
  auto answer = answered.get_future();
  bool known =
      commands::dispatch(ctx, name, args, [&answered](commands::Answer a) { answered.set_value(std::move(a)); });
  commands::Answer result = known ? answer.get() : std::unexpected("Command " + name + " not found");
  if (result)
    print_line(stdout, json::compact(*result));
  else
    print_line(stderr, result.error());
  // Questions are answered only once the job's id is known.
  const std::string started = result && result->is_string() ? result->get<std::string>() : std::string();
  // Only a driver that waits on has questions to answer.
  if (wait_job || wait_ms > 0)
    std::thread([&ctx, &watch, started] { answer_from_stdin(ctx, watch, started); }).detach();
  if (wait_job && !started.empty()) watch.wait_end(started);
  if (wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
  std::fflush(nullptr);
  // The answer is out: a commit-graph the read started keeping is finished
  // before the process ends (a write cut short leaves only its temporary
  // file), so that the next process finds it.
  if (!git::wait_for_kept_graphs(std::chrono::seconds(10)))
    diagnostics::debug("commit_graph", "a graph write still ran when the command ended");
  // The state and the run time's threads stay up until the process ends.
  std::_Exit(result ? 0 : 1);
}
