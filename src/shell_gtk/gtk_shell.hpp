#pragma once
// The GTK/WebKitGTK window shell.
#include <memory>

#include "lib/app.hpp"
#include "lib/window.hpp"

namespace shell_gtk {

std::unique_ptr<lib::WindowShell> make_shell(const lib::Options& options);

}  // namespace shell_gtk
