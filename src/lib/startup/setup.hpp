#pragma once
// The set-up that every start runs, the window's and the headless driver's:
// loads each stored file in a fixed order and builds the application state.
#include <expected>
#include <memory>
#include <string>

#include "fleet/client.hpp"
#include "lib/startup/app.hpp"
#include "lib/state/app_state.hpp"
#include "lib/shell/shell.hpp"

namespace lib {

// The managed values handed to the shell; they live until the process ends.
struct Managed {
  std::unique_ptr<AppState> state;
  std::unique_ptr<fleet::client::Fleet> fleet;
};

// Everything before the main window. An error is the failing step's own text;
// nothing written by earlier steps is undone.
[[nodiscard]] std::expected<Managed, std::string> set_up(Shell& app, const Options& options);

// Ends the process with a fatal error: logged as "panic: {what}" once the
// fatal-error hook is in place, and written to standard error.
[[noreturn]] void fatal(std::string_view what);

}  // namespace lib
