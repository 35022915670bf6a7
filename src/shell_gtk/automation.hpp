#pragma once
// The automation, only with --automation in a build that has it: WebDriver
// sessions drive the main window's web view, and a test channel lets the
// window tests reach the native side.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "lib/shell/shell.hpp"
#include "util/json/json.hpp"
#include "lib/shell/window.hpp"
#include "shell_gtk/main_thread.hpp"

namespace shell_gtk {

class Automation {
 public:
  // Reads `config` and `widgets` when it is used, not when it is made.
  Automation(lib::Shell& shell, MainLoop& loop, const lib::ShellConfig& config, const Widgets& widgets)
      : shell_(shell), loop_(loop), config_(config), widgets_(widgets) {}

  // Lets WebDriver start sessions on `context`; they drive the main window's view.
  void allow_sessions(WebKitWebContext* context);
  // The page's test channel.
  void add_test_channel(WebKitUserContentManager* content);

 private:
  static gboolean on_test_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer p);
  static void on_session_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer p);
  [[nodiscard]] std::expected<void, std::string> save_screenshot(const std::string& path);
#ifdef TAVRIN_AUTOMATION
  // The native dialogs, the clipboard and the desktop's colour preference; false
  // for a message that is none of these.
  bool drive_desktop(const json::Node& message, JSCValue* value, WebKitScriptMessageReply* reply);
#endif

  lib::Shell& shell_;
  MainLoop& loop_;
  const lib::ShellConfig& config_;
  const Widgets& widgets_;
};

}  // namespace shell_gtk
