#pragma once
// Small pieces of glue to GLib and WebKit that the shell, its dialogs and its
// automation share: the page's messages and their replies, GLib's errors.
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace shell_gtk {

// Page messages on `channel` go to `on_message` with `data`; false when the
// channel could not be registered.
bool add_channel(WebKitUserContentManager* content, const char* channel, GCallback on_message, gpointer data);

// The text of a page message; nullopt when it is not a string.
std::optional<std::string> message_text(JSCValue* message);

// Resolves a page message's promise with null.
void reply_null(WebKitScriptMessageReply* reply, JSCValue* message);

// A page message's reply kept to be answered later, once, on the main thread.
// It holds its references until then: letting go of them is WebKit work too.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCValue* message);
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Resolves the page's promise with `text`, or rejects it with `error`.
  void resolve(const std::string& text);
  void reject(const std::string& error);

 private:
  void release();

  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
};

// The message of `err`, or `fallback` without one; clears `err`.
std::string take_message(GError*& err, const char* fallback);

}  // namespace shell_gtk
