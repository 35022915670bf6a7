// The window mode: prepares the process, configures the window shell, runs the
// set-up when the event loop starts, opens the main window and hands the thread
// to the event loop until the window closes.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "commands/table/table.hpp"
#include "datadir/datadir.hpp"
#include "datadir/lock.hpp"
#include "diagnostics/diagnostics.hpp"
#include "footprint/footprint.hpp"
#include "lib/startup/app.hpp"
#include "lib/startup/facilities.hpp"
#include "lib/shell/runtime.hpp"
#include "lib/startup/setup.hpp"
#include "lib/shell/window.hpp"
#include "git/core/git_error.hpp"

namespace lib {

namespace {

// Set once by the setup hook, read by every command afterwards.
Managed* managed = nullptr;
WindowShell* app_shell = nullptr;

std::expected<void, std::string> setup_hook(WindowShell& shell, const Options& options) {
  auto made = set_up(shell, options);
  if (!made) return std::unexpected(made.error());
  managed = new Managed(std::move(*made));  // lives until the process ends
  // The Git library's own set-up while the page loads, so that the page's
  // first read does not wait for it (its TLS certificates wait for a remote).
  spawn_task([] { git::git_init(); });

  // The main window.
  const auto& windows = shell_config().windows;
  auto it = std::find_if(windows.begin(), windows.end(), [](const WindowConfig& w) { return w.label == "main"; });
  if (it == windows.end()) return std::unexpected(std::string("the shell configuration has no main window"));
  WindowConfig config = *it;
  config.title = shell_config().product_name;
  return shell.create_window(config);
}

bool command_handler(std::string_view name, json::Node args, commands::Reply reply) {
  commands::Context ctx;
  ctx.app = app_shell;
  if (managed) {
    ctx.state = managed->state.get();
    ctx.fleet = managed->fleet.get();
  }
  return commands::dispatch(ctx, name, std::move(args), std::move(reply));
}

bool facility_handler(std::string_view name, json::Node args, commands::Reply reply) {
  commands::Context ctx;
  ctx.app = app_shell;
  if (managed) ctx.state = managed->state.get();
  return run_facility(ctx, name, args, reply);
}

struct ContextJob {
  WindowShell* shell;
  std::expected<void, std::string> result;
};

void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  diagnostics::run_guarded([&] { job->result = job->shell->build_context(shell_config()); });
  return nullptr;
}

}  // namespace

int run(const Options& options, MakeWindowShell make_shell) {
  ignore_broken_pipe();
  // Process-wide limits, before any other thread exists.
  footprint::limit();

  // The shell with its defaults.
  auto shell = make_shell ? make_shell(options) : nullptr;
  if (!shell) {
    std::fputs("this build of Tavrin has no window\n", stderr);
    return 1;
  }
  app_shell = shell.get();

  // One running copy per data folder, taken before anything is logged or
  // written there. A folder that cannot be made is left to the set-up to report.
  static datadir::FolderLock folder_lock;
  if (auto dir = options.data_dir ? datadir::app_data_dir(*options.data_dir) : options.data_dir) {
    auto lock = datadir::lock_data_dir(*dir, std::chrono::milliseconds(0));
    if (!lock) {
      std::fprintf(stderr, "%s\n", lock.error().c_str());
      std::fflush(nullptr);
      shell->show_notice(lock.error());
      return 1;
    }
    folder_lock = std::move(*lock);
  }

  // Plugins: logging first, then dialogs, opener and clipboard.
  diagnostics::install(diagnostics::log_plugin(options.data_dir));
  for (auto add : {&WindowShell::add_dialogs, &WindowShell::add_opener, &WindowShell::add_clipboard}) {
    auto r = (shell.get()->*add)();
    if (!r) fatal(r.error());
  }

  // The setup hook and the command handler.
  shell->set_setup_hook([&options](WindowShell& s) { return setup_hook(s, options); });
  shell->set_command_handler(command_handler);
  shell->set_facility_handler(facility_handler);
  commands::set_task_runner([](std::function<void()> work) { spawn_task(std::move(work)); });
  commands::set_blocking_runner([](std::function<void()> work) { spawn_blocking(std::move(work)); });

  // The shell's context, on a thread with room for the compiled assets.
  ContextJob job{shell.get(), std::unexpected(std::string("the context was not built"))};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
  pthread_t thread;
  if (pthread_create(&thread, &attr, build_context, &job) != 0) fatal("unable to create thread with 8MiB stack");
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "error while building the application context: %s\n", job.result.error().c_str());
    std::fflush(nullptr);
    std::_Exit(101);
  }

  // The event loop; the setup hook runs at its start.
  shell->run();
  std::fflush(nullptr);
  // Background threads may still hold work; the process ends here.
  std::_Exit(0);
}

}  // namespace lib
