#include "shell_gtk/automation.hpp"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>

#include "shell_gtk/dialogs.hpp"
#include "shell_gtk/glue.hpp"
#include "util/json/json.hpp"
#include "util/version.hpp"

namespace shell_gtk {

namespace {

// Lets the window tests make the native side emit events and answer from
// another thread, save screenshots and look at the inspector.
constexpr const char* kTestChannel = "tavrinTest";

}  // namespace

void Automation::allow_sessions(WebKitWebContext* context) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_session_started), this);
}

void Automation::add_test_channel(WebKitUserContentManager* content) {
  add_channel(content, kTestChannel, G_CALLBACK(on_test_message), this);
}

// {"events": N}: a worker thread emits N "automation-test" events and then
// answers N; the page must see them in order, before the answer.
// {"screenshot": PATH}: saves what the window shows as a PNG.
// {"inspect": true}: opens the inspector as the context menu's Inspect Element does.
// {"inspector": true}: "open" or "closed", as the web view's inspector is.
// {"cacheModel": true}: "document-viewer", "document-browser" or "web-browser".
// {"dialogs": true}: the open native dialogs as JSON text, [{kind, title, text, buttons}].
// {"press": LABEL, "title": TITLE}: clicks that button of an open message
// dialog (of the one with that title, when given).
// {"folder": PATH or null}: answers the open folder dialog with PATH, or cancels it.
// {"clipboard": true}: the clipboard's text as JSON text (null when it holds none).
// {"dark": BOOL}: sets the desktop's preference for a dark colour scheme.
// {"ask": {title, message, ok}}: a native question as the core's confirmations
// show it; answers "true" or "false" once a button is pressed.
gboolean Automation::on_test_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer p) {
  auto* self = static_cast<Automation*>(p);
  auto message = json::parse(message_text(value).value_or(""));
  WebKitWebView* view = self->widgets_.view;
#ifdef TAVRIN_AUTOMATION
  if (message && message->is_object() && self->drive_desktop(*message, value, reply)) return TRUE;
#endif
  const json::Node* shot = message && message->is_object() ? message->find("screenshot") : nullptr;
  if (shot && shot->is_string()) {
    auto saved = self->save_screenshot(shot->s);
    if (saved)
      reply_null(reply, value);
    else
      webkit_script_message_reply_return_error_message(reply, saved.error().c_str());
    return TRUE;
  }
  if (message && message->is_object() && message->find("inspect")) {
    if (view) webkit_web_inspector_show(webkit_web_view_get_inspector(view));
    reply_null(reply, value);
    return TRUE;
  }
  if (message && message->is_object() && message->find("inspector")) {
    bool open = view && webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(view));
    JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), open ? "open" : "closed");
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    return TRUE;
  }
  if (message && message->is_object() && message->find("cacheModel")) {
    const char* name = "none";
    if (view) {
      switch (webkit_web_context_get_cache_model(webkit_web_view_get_context(view))) {
        case WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER: name = "document-viewer"; break;
        case WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER: name = "document-browser"; break;
        case WEBKIT_CACHE_MODEL_WEB_BROWSER: name = "web-browser"; break;
      }
    }
    JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), name);
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    return TRUE;
  }
  const json::Node* events = message && message->is_object() ? message->find("events") : nullptr;
  uint64_t n = events ? json::as_u64(*events).value_or(0) : 0;
  auto pending = std::make_shared<PendingReply>(reply, value);
  std::thread([self, pending, n] {
    for (uint64_t i = 0; i < n; ++i) self->shell_.emit("automation-test", json::Json{{"n", i}});
    self->loop_.post([pending, n] { pending->resolve(std::to_string(n)); });
  }).detach();
  return TRUE;
}

#ifdef TAVRIN_AUTOMATION
bool Automation::drive_desktop(const json::Node& message, JSCValue* value, WebKitScriptMessageReply* reply) {
  auto answer = [&](const std::expected<void, std::string>& done) {
    if (done)
      reply_null(reply, value);
    else
      webkit_script_message_reply_return_error_message(reply, done.error().c_str());
  };
  if (message.find("dialogs")) {
    json::Json list = json::Json::array();
    for (const auto& d : dialogs::shown())
      list.push_back({{"kind", d.kind}, {"title", d.title}, {"text", d.text}, {"buttons", d.buttons}});
    PendingReply(reply, value).resolve(json::compact(list));
    return true;
  }
  if (const json::Node* label = message.find("press"); label && label->is_string()) {
    const json::Node* title = message.find("title");
    answer(dialogs::press(label->s, title && title->is_string() ? std::optional<std::string>(title->s) : std::nullopt));
    return true;
  }
  if (const json::Node* folder = message.find("folder")) {
    answer(dialogs::answer_folder(folder->is_string() ? std::optional<std::string>(folder->s) : std::nullopt));
    return true;
  }
  if (message.find("clipboard")) {
    // The text comes on a later turn of the main loop.
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        +[](GtkClipboard*, const gchar* text, gpointer data) {
          std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
          pending->resolve(text ? json::compact(json::Json(std::string(text))) : "null");
        },
        new PendingReply(reply, value));
    return true;
  }
  if (const json::Node* dark = message.find("dark"); dark && dark->type == json::Node::Type::Bool) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark->b ? TRUE : FALSE, nullptr);
    reply_null(reply, value);
    return true;
  }
  if (const json::Node* ask = message.find("ask"); ask && ask->is_object()) {
    auto text = [ask](const char* key) {
      const json::Node* n = ask->find(key);
      return n && n->is_string() ? n->s : std::string();
    };
    lib::MessageDialog d;
    d.title = text("title");
    d.message = text("message");
    d.ok_label = text("ok");
    d.cancel_label = "Cancel";
    auto pending = std::make_shared<PendingReply>(reply, value);
    dialogs::ask(widgets_.parent(), d, [pending](bool ok) { pending->resolve(ok ? "true" : "false"); });
    return true;
  }
  return false;
}
#endif

void Automation::on_session_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
  auto* self = static_cast<Automation*>(p);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->config_.product_name.c_str());
  unsigned version[3] = {0, 0, 0};
  std::sscanf(util::kVersion, "%u.%u.%u", &version[0], &version[1], &version[2]);
  webkit_application_info_set_version(info, version[0], version[1], version[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                     return static_cast<Automation*>(data)->widgets_.view;
                   }),
                   self);
}

std::expected<void, std::string> Automation::save_screenshot(const std::string& path) {
  GdkWindow* w = widgets_.window ? gtk_widget_get_window(widgets_.window) : nullptr;
  if (!w) return std::unexpected(std::string("no window"));
  GdkPixbuf* pixels = gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
  if (!pixels) return std::unexpected(std::string("the window could not be read"));
  GError* err = nullptr;
  bool ok = gdk_pixbuf_save(pixels, path.c_str(), "png", &err, nullptr);
  g_object_unref(pixels);
  if (!ok) return std::unexpected(take_message(err, "not saved"));
  return {};
}

}  // namespace shell_gtk
