// tavrin-cmd: the start-up without the window, then one command through the
// real command table. A test tool, not installed.
//
//   tavrin-cmd --data-dir D [--wait-ms N] NAME ['JSON']
//
// Events are printed as they come, one JSON line each ({"event":..,"payload":..});
// then the answer as compact JSON on standard output (exit 0) or the error
// text on standard error (exit 1). With --wait-ms the driver keeps printing
// events for that long after the answer, for commands that start jobs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/table/table.hpp"
#include "datadir/datadir.hpp"
#include "diagnostics/diagnostics.hpp"
#include "footprint/footprint.hpp"
#include "lib/app.hpp"
#include "lib/runtime.hpp"
#include "lib/setup.hpp"
#include "lib/shell.hpp"
#include "util/json.hpp"

namespace {

std::mutex out_m;

void print_line(FILE* f, const std::string& line) {
  std::lock_guard l(out_m);
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

// No window: events go to standard output, dialogs are cancelled, nothing is opened.
class HeadlessShell : public lib::Shell {
 public:
  void emit(const std::string& event, const json::Json& payload) override {
    json::Json line = json::Json::object();
    line["event"] = event;
    line["payload"] = payload;
    print_line(stdout, json::compact(line));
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
  void toggle_devtools() override {}
};

int usage() {
  std::fputs("usage: tavrin-cmd --data-dir DIR [--wait-ms N] NAME ['JSON']\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> all(argv + 1, argv + argc);
  std::vector<std::string> positional;
  long wait_ms = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--data-dir" || a == "--wait-ms") {
      if (i + 1 >= argc) return usage();
      if (a == "--wait-ms") wait_ms = std::strtol(argv[i + 1], nullptr, 10);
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
  const std::string& name = positional[0];
  const std::string args = positional.size() == 2 ? positional[1] : "{}";

  footprint::limit();
  auto log = diagnostics::log_plugin(options.data_dir);
  log.to_stdout = false;  // standard output carries the answer
  diagnostics::install(log);

  HeadlessShell shell;
  auto managed = lib::set_up(shell, options);
  if (!managed) {
    diagnostics::panic("the set-up failed: " + managed.error());
    std::fflush(nullptr);
    std::_Exit(1);
  }
  commands::set_task_runner([](std::function<void()> work) { lib::spawn_task(std::move(work)); });
  commands::Context ctx{managed->state.get(), &shell, managed->fleet.get()};

  std::promise<commands::Answer> answered;
  auto answer = answered.get_future();
  bool known = commands::dispatch(ctx, name, args, [&answered](commands::Answer a) { answered.set_value(std::move(a)); });
  commands::Answer result = known ? answer.get() : std::unexpected("Command " + name + " not found");
  if (result) print_line(stdout, json::compact(*result));
  else print_line(stderr, result.error());
  if (wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
  std::fflush(nullptr);
  // The state and the run time's threads stay up until the process ends.
  std::_Exit(result ? 0 : 1);
}
