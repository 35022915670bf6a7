#pragma once
#include <string>

#include "lib/shell/shell.hpp"

namespace confirm {

// Asks a yes-or-no question in a native dialog and blocks until it is answered:
// true only for the OK button. Never call it on the thread that runs the dialogs.
bool confirm(lib::Shell& app, const std::string& title, const std::string& message, const std::string& ok_label);

}  // namespace confirm
