/*
 * Connects page message handlers, reads string messages and answers them, either at once or
 * through a reply kept for later. A kept reply holds its own references to WebKit's objects until
 * it is resolved or rejected.
 */
#include "shell_gtk/glue.hpp"

namespace shell_gtk {

bool add_channel(WebKitUserContentManager* content, const char* channel, GCallback on_message, gpointer data) {
  // The channel name is the signal's detail, so the handler gets only this channel's messages. It
  // is connected before registering, so no message arrives unheard.
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + channel).c_str(), on_message, data);
  return webkit_user_content_manager_register_script_message_handler_with_reply(content, channel, nullptr);
}

std::optional<std::string> message_text(JSCValue* message) {
  if (!jsc_value_is_string(message)) return std::nullopt;
  char* raw = jsc_value_to_string(message);
  std::string text = raw ? raw : "";
  g_free(raw);
  return text;
}

void reply_null(WebKitScriptMessageReply* reply, JSCValue* message) {
  JSCValue* v = jsc_value_new_null(jsc_value_get_context(message));
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
}

// Both objects are only borrowed during the signal, hence the references.
PendingReply::PendingReply(WebKitScriptMessageReply* reply, JSCValue* message)
    : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))) {}

void PendingReply::resolve(const std::string& text) {
  JSCValue* v = jsc_value_new_string(js_, text.c_str());
  webkit_script_message_reply_return_value(reply_, v);
  g_object_unref(v);
  release();
}

void PendingReply::reject(const std::string& error) {
  webkit_script_message_reply_return_error_message(reply_, error.c_str());
  release();
}

// Ends resolve and reject, so only one of them may be called, once.
void PendingReply::release() {
  webkit_script_message_reply_unref(reply_);
  g_object_unref(js_);
}

std::string take_message(GError*& err, const char* fallback) {
  // Copied before the error that owns it is freed.
  std::string message = err ? err->message : fallback;
  g_clear_error(&err);
  return message;
}

}  // namespace shell_gtk
