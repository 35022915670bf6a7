#pragma once
// What the job runners reach of the application state, for the commands that start jobs.
#include "jobs/runners/runners.hpp"

namespace lib {
struct AppState;
class Shell;
}  // namespace lib

namespace commands {

jobs::App job_app(lib::AppState& state, lib::Shell& shell);

}  // namespace commands
