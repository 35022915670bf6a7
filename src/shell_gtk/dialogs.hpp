#pragma once
// The native dialogs: the core's questions and folder picker, the page's alert
// and confirm, the notice before any window. Main thread only; `parent` is the
// main window or null.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "lib/shell.hpp"

namespace shell_gtk::dialogs {

// `done` is called once: true for OK; false for Cancel and for a dialog that
// goes without an answer.
void ask(GtkWindow* parent, const lib::MessageDialog& dialog, std::function<void(bool)> done);

// `done` is called once with the chosen folder's path (its URL when it is not
// local); nullopt when cancelled or when the picker goes without an answer.
void pick_folder(GtkWindow* parent, const std::string& title, std::function<void(std::optional<std::string>)> done);

// Shows the page's alert or confirm under `title`; false for the other kinds,
// which the web view handles itself.
bool script_dialog(GtkWindow* parent, const std::string& title, WebKitScriptDialog* dialog);

// Before any event loop: a modal notice that returns when it is closed, at
// once without a display.
void notice(const std::string& text);

}  // namespace shell_gtk::dialogs
