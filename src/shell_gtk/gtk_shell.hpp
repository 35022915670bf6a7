#pragma once
// The GTK/WebKitGTK window shell.
#include <memory>

#include "lib/startup/app.hpp"
#include "lib/shell/window.hpp"

namespace shell_gtk {

std::unique_ptr<lib::WindowShell> make_shell(const lib::Options& options);

}  // namespace shell_gtk
