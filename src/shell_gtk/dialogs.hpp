#pragma once
// The native dialogs: the core's questions and folder picker, the page's alert
// and confirm, the notice before any window. Main thread only; `parent` is the
// main window or null.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/shell/shell.hpp"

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

#ifdef TAVRIN_AUTOMATION
// What the window tests see of the open dialogs and how they answer them.
struct Shown {
  std::string kind;  // "message" (questions, alerts, confirms) or "folder"
  std::string title;
  std::string text;
  std::vector<std::string> buttons;
};
std::vector<Shown> shown();
// Clicks the button labelled `label` of the first open message dialog that has
// one and, when `title` is given, has that title.
[[nodiscard]] std::expected<void, std::string> press(const std::string& label,
                                                     const std::optional<std::string>& title = std::nullopt);
// Answers the oldest open folder picker with `folder`, or cancels it with nullopt.
[[nodiscard]] std::expected<void, std::string> answer_folder(std::optional<std::string> folder);
#endif

}  // namespace shell_gtk::dialogs
