// The window shell: a GTK 3 window holding one WebKitGTK web view that shows
// the front end embedded in the executable, carries the page's commands to the
// dispatcher and the native side's events back to the page. GTK and WebKit are
// called on the main thread only; other threads reach it through one FIFO.
#include "shell_gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "diagnostics/diagnostics.hpp"
#include "lib/setup.hpp"
#include "util/version.hpp"
#include "lib/window.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace shell_gtk {

std::span<const lib::Asset> assets();

namespace {

constexpr std::string_view kTarget = "tavrin_lib";
constexpr const char* kCommandChannel = "tavrin";
constexpr const char* kOpenerChannel = "tavrinOpen";
// Only with --automation in a build that has it: lets the window tests make
// the native side emit events and answer from another thread.
constexpr const char* kTestChannel = "tavrinTest";

// The opener: a primary click (no Meta or Alt) on a link that targets a new
// window, or a Ctrl/Shift click, goes to the system's handler when its scheme
// is one it may open; such clicks never reach the new-window guard.
constexpr const char* kOpenerScript = R"JS((function () {
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!a) return;
    var target = (a.getAttribute('target') || '').toLowerCase();
    if (!(target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(a.href, document.baseURI); } catch (err) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    window.webkit.messageHandlers.tavrinOpen.postMessage(url.href);
  });
})();)JS";

// A JavaScript string literal holding `text` (JSON string syntax, with the two
// line separators JSON allows raw but older script parsers do not).
std::string js_string(std::string_view text) {
  std::string out = json::compact(json::Json(std::string(text)));
  std::string safe;
  safe.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    if (i + 2 < out.size() && static_cast<unsigned char>(out[i]) == 0xE2 && static_cast<unsigned char>(out[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(out[i + 2]) == 0xA8 || static_cast<unsigned char>(out[i + 2]) == 0xA9)) {
      safe += static_cast<unsigned char>(out[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      safe += out[i];
    }
  }
  return safe;
}

// The answer callback of one dialog. It is called once: with the user's answer,
// or with `unanswered` when the dialog goes without one (the window closed), so
// that nobody waits for it forever; it is freed with the dialog's handler.
template <class T>
struct DialogAnswer {
  std::function<void(T)> done;
  T unanswered;

  std::function<void(T)> take() { return std::exchange(done, nullptr); }
  static void release(gpointer data, GClosure*) {
    auto* self = static_cast<DialogAnswer*>(data);
    if (self->done) self->done(std::move(self->unanswered));
    delete self;
  }
};

class GtkShell final : public lib::WindowShell {
 public:
  explicit GtkShell(const lib::Options& options) : data_dir_(options.data_dir) {
#ifdef TAVRIN_AUTOMATION
    automation_ = options.automation;
#endif
  }

  // ---- lib::Shell: callable from any thread ----
  void emit(const std::string& event, const json::Json& payload) override {
    std::string script = "window.__TAVRIN__&&window.__TAVRIN__.emit(" + js_string(event) + "," +
                         js_string(json::compact(payload)) + ")";
    post([this, script = std::move(script)] {
      if (view_) webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }

  void message_dialog(const lib::MessageDialog& dialog, std::function<void(bool)> done) override {
    post([this, dialog, done = std::move(done)]() mutable { show_message(dialog, std::move(done)); });
  }

  void pick_folder(const std::string& title, std::function<void(std::optional<std::string>)> done) override {
    post([this, title, done = std::move(done)]() mutable { show_folder_picker(title, std::move(done)); });
  }

  std::expected<void, std::string> open_url(const std::string& url) override {
    if (!lib::openable_url(url) || util::has_nul(url))
      return std::unexpected("only http, https, mailto and tel addresses are opened, not " + lib::url_origin(url));
    return launch(url);
  }

  std::expected<void, std::string> open_path(const std::string& path) override {
    if (util::has_nul(path) || path.empty() || path[0] != '/') return std::unexpected(std::string("not an absolute path"));
    GError* err = nullptr;
    char* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
    if (!uri) {
      std::string msg = err ? err->message : "not a path";
      g_clear_error(&err);
      return std::unexpected(msg);
    }
    auto r = launch(uri);
    g_free(uri);
    return r;
  }

  std::expected<void, std::string> write_clipboard(const std::string& text) override {
    post([text] { gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), -1); });
    return {};
  }

  void toggle_devtools() override {
    post([this] {
      if (!view_) return;
      WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
      // The context menu's Inspect Element opens them too; the flag covers a
      // show that has not made the inspector's view yet.
      if (devtools_open_ || webkit_web_inspector_get_web_view(inspector)) {
        webkit_web_inspector_close(inspector);
        devtools_open_ = false;
      } else {
        webkit_web_inspector_show(inspector);
        devtools_open_ = true;
      }
    });
  }

  bool is_dialog_thread() const override { return std::this_thread::get_id() == main_thread_; }

  // GTK and WebKit are called on the main thread only; debug builds stop at once
  // where that is broken.
  void expect_main_thread([[maybe_unused]] const char* what) const {
#ifndef NDEBUG
    if (main_thread_ != std::thread::id{} && !is_dialog_thread()) {
      std::fprintf(stderr, "GTK work off the main thread: %s\n", what);
      std::abort();
    }
#endif
  }

  // ---- lib::WindowShell ----
  std::expected<void, std::string> add_dialogs() override { return {}; }
  std::expected<void, std::string> add_opener() override { return {}; }
  std::expected<void, std::string> add_clipboard() override { return {}; }
  void set_setup_hook(SetupHook hook) override { setup_ = std::move(hook); }
  void set_command_handler(CommandHandler handler) override { handler_ = std::move(handler); }

  std::expected<void, std::string> build_context(const lib::ShellConfig& config) override {
    config_ = config;
    assets_ = assets();
    if (!lib::find_asset(assets_, "/index.html"))
      return std::unexpected(std::string("the embedded front end has no index.html"));
    return {};
  }

  void run() override {
    // Without a display GTK reports it and ends the process, as any GTK program does.
    gtk_init(nullptr, nullptr);
    main_thread_ = std::this_thread::get_id();
    g_set_prgname("tavrin");
    g_set_application_name(config_.product_name.c_str());
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer self) -> gboolean {
          static_cast<GtkShell*>(self)->run_setup();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    gtk_main();
  }

  void show_notice(const std::string& text) override {
    if (!gtk_init_check(nullptr, nullptr)) return;
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Tavrin");
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  }

  std::expected<void, std::string> create_window(const lib::WindowConfig& config) override {
    expect_main_thread("creating a window");
    if (window_) return std::unexpected(std::string("the main window exists already"));
    // Made with the window, so a start that fails earlier leaves no web-view files behind.
    if (!context_) make_context();
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kCommandChannel).c_str(),
                     G_CALLBACK(on_command), this);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kOpenerChannel).c_str(),
                     G_CALLBACK(on_open_link), this);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kCommandChannel, nullptr) ||
        !webkit_user_content_manager_register_script_message_handler_with_reply(content, kOpenerChannel, nullptr)) {
      g_object_unref(content);
      return std::unexpected(std::string("could not register the page's command channel"));
    }
    if (automation_) {
      g_signal_connect(content, (std::string("script-message-with-reply-received::") + kTestChannel).c_str(),
                       G_CALLBACK(on_test_message), this);
      webkit_user_content_manager_register_script_message_handler_with_reply(content, kTestChannel, nullptr);
    }
    WebKitUserScript* opener = webkit_user_script_new(kOpenerScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, opener);
    webkit_user_script_unref(opener);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    // Let window.open reach the new-window guard, which refuses and logs it,
    // rather than the engine's own pop-up blocker, which says nothing.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                              content, "settings", settings, "is-controlled-by-automation",
                                              automation_ ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    view_ = WEBKIT_WEB_VIEW(view);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(webkit_web_view_get_inspector(view_), "closed", G_CALLBACK(on_inspector_closed), this);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), this);
    window_ = window;

    webkit_web_view_load_uri(view_, std::string(lib::kStartUrl).c_str());
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(view);
    return {};
  }

 private:
  // ---- the FIFO to the main loop ----
  void post(std::function<void()> work) {
    bool schedule = false;
    {
      std::lock_guard l(queue_m_);
      queue_.push_back(std::move(work));
      if (!drain_scheduled_) drain_scheduled_ = schedule = true;
    }
    if (!schedule) return;
    // From another thread always through the loop: invoke_full would run the
    // queue right there whenever the main thread does not hold the context
    // (as after the loop has ended), calling GTK off the main thread.
    if (is_dialog_thread()) g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, drain, this, nullptr);
    else g_idle_add_full(G_PRIORITY_DEFAULT, drain, this, nullptr);
  }

  static gboolean drain(gpointer p) {
    auto* self = static_cast<GtkShell*>(p);
    self->expect_main_thread("posted work");
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard l(self->queue_m_);
        if (self->queue_.empty()) {
          self->drain_scheduled_ = false;
          return G_SOURCE_REMOVE;
        }
        work = std::move(self->queue_.front());
        self->queue_.pop_front();
      }
      diagnostics::run_guarded(work);
    }
  }

  void run_setup() {
    auto r = setup_ ? setup_(*this) : std::expected<void, std::string>{};
    if (!r) lib::fatal("the set-up failed: " + r.error());
  }

  void make_context() {
    WebKitWebsiteDataManager* data = nullptr;
    // The page's local storage (its view preferences) lives in the data folder.
    if (data_dir_) {
      auto base = (*data_dir_ / "webview").string();
      auto cache = (*data_dir_ / "webview" / "cache").string();
      data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                             nullptr);
    } else {
      data = webkit_website_data_manager_new_ephemeral();
    }
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(config_.windows.empty() ? "http://127.0.0.1:9"
                                                                                               : config_.windows[0].proxy.c_str(),
                                                                          nullptr);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    webkit_web_context_register_uri_scheme(context_, std::string(lib::kAssetScheme).c_str(), on_scheme_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(lib::kAssetScheme).c_str());

    if (automation_) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
  }

  // ---- the asset scheme ----
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer p) {
    auto* self = static_cast<GtkShell*>(p);
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::string own = std::string(lib::kAssetScheme) + "://" + std::string(lib::kAssetHost) + "/";
    const lib::Asset* asset = nullptr;
    if (uri.rfind(own, 0) == 0) asset = lib::find_asset(self->assets_, webkit_uri_scheme_request_get_path(request));
    if (!asset) {
      GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file: %s",
                                webkit_uri_scheme_request_get_path(request));
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    std::string type(lib::mime_type(asset->path));
    GInputStream* stream = g_memory_input_stream_new_from_data(asset->data, static_cast<gssize>(asset->size), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->size));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(lib::content_security_policy()).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // ---- page → native ----
  struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
  };

  static gboolean on_command(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer p) {
    auto* self = static_cast<GtkShell*>(p);
    if (!jsc_value_is_string(value)) {
      webkit_script_message_reply_return_error_message(reply, "a command message must be JSON text");
      return TRUE;
    }
    char* raw = jsc_value_to_string(value);
    std::string text = raw ? raw : "";
    g_free(raw);
    auto message = json::parse(text);
    const json::Node* cmd = message && message->is_object() ? message->find("cmd") : nullptr;
    if (!cmd || !cmd->is_string()) {
      webkit_script_message_reply_return_error_message(reply, "a command message needs its name in `cmd`");
      return TRUE;
    }
    const json::Node* args = message->find("args");
    std::string args_json = args && !args->is_null() ? json::compact(args->to_json()) : "{}";
    std::string name = cmd->s;

    auto pending = std::make_shared<Pending>(Pending{webkit_script_message_reply_ref(reply),
                                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // Answered once, always on the main thread, whichever thread the command ends on.
    commands::Reply answer = [self, pending, answered](commands::Answer a) {
      if (answered->exchange(true)) return;
      self->post([pending, a = std::move(a)] {
        if (a) {
          std::string out = json::compact(*a);
          JSCValue* v = jsc_value_new_string(pending->js, out.c_str());
          webkit_script_message_reply_return_value(pending->reply, v);
          g_object_unref(v);
        } else {
          // Not UTF-8, the engine would resolve the call with undefined instead of rejecting it.
          webkit_script_message_reply_return_error_message(pending->reply, util::lossy_utf8(a.error()).c_str());
        }
        webkit_script_message_reply_unref(pending->reply);
        g_object_unref(pending->js);
      });
    };
    bool known = self->handler_ && self->handler_(name, args_json, answer);
    if (!known) answer(std::unexpected("Command " + name + " not found"));
    return TRUE;
  }

  static gboolean on_open_link(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer p) {
    auto* self = static_cast<GtkShell*>(p);
    char* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    std::string url = raw ? raw : "";
    g_free(raw);
    // The page's script already filtered the scheme; the native side checks again.
    if (!lib::openable_url(url)) {
      diagnostics::warn(kTarget, "Refused to open a link: {}", lib::url_origin(url));
    } else if (auto r = self->open_url(url); !r) {
      diagnostics::warn(kTarget, "Could not open a link: {}", r.error());
    }
    reply_null(reply, value);
    return TRUE;
  }

  static void reply_null(WebKitScriptMessageReply* reply, JSCValue* message) {
    JSCValue* v = jsc_value_new_null(jsc_value_get_context(message));
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  }

  // ---- guards ----
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string url = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      lib::refuse_new_window(url);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (lib::navigation_allowed(url)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // window.open comes here directly (links and forms that target a new window
  // come through the policy decision above): no window is ever made.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    lib::refuse_new_window(uri ? uri : "");
    return nullptr;
  }

  // ---- dialogs ----
  void show_message(const lib::MessageDialog& d, std::function<void(bool)> done) {
    expect_main_thread("message dialog");
    GtkWidget* dialog = gtk_message_dialog_new(window_ ? GTK_WINDOW(window_) : nullptr, GTK_DIALOG_MODAL,
                                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", d.message.c_str());
    if (!d.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), d.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), d.ok_label.empty() ? "OK" : d.ok_label.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    auto* pending = new DialogAnswer<bool>{std::move(done), false};
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer data) {
          auto answer = static_cast<DialogAnswer<bool>*>(data)->take();
          gtk_widget_destroy(GTK_WIDGET(dlg));
          if (answer) answer(response == GTK_RESPONSE_OK);
        }),
        pending, DialogAnswer<bool>::release, static_cast<GConnectFlags>(0));
    gtk_widget_show_all(dialog);
  }

  void show_folder_picker(const std::string& title, std::function<void(std::optional<std::string>)> done) {
    expect_main_thread("folder picker");
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), window_ ? GTK_WINDOW(window_) : nullptr,
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    using Folder = std::optional<std::string>;
    auto* pending = new DialogAnswer<Folder>{std::move(done), std::nullopt};
    g_signal_connect_data(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                            auto answer = static_cast<DialogAnswer<Folder>*>(data)->take();
                            Folder chosen;
                            if (response == GTK_RESPONSE_ACCEPT) {
                              GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(native));
                              if (file) {
                                char* path = g_file_get_path(file);
                                char* uri = path ? nullptr : g_file_get_uri(file);
                                chosen = path ? std::string(path) : uri ? Folder(uri) : std::nullopt;
                                g_free(path);
                                g_free(uri);
                                g_object_unref(file);
                              }
                            }
                            if (answer) answer(std::move(chosen));
                            g_object_unref(native);
                          }),
                          pending, DialogAnswer<Folder>::release, static_cast<GConnectFlags>(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  // The page's alert and confirm become native message dialogs.
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer p) {
    auto* self = static_cast<GtkShell*>(p);
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(self->window_), GTK_DIALOG_MODAL,
                                            type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                            GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), self->config_.product_name.c_str());
    if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) gtk_dialog_add_button(GTK_DIALOG(box), "Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(box), "OK", GTK_RESPONSE_OK);
    webkit_script_dialog_ref(dialog);
    g_signal_connect_data(
        box, "response", G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer data) {
          auto* d = static_cast<WebKitScriptDialog*>(data);
          if (webkit_script_dialog_get_dialog_type(d) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
            webkit_script_dialog_confirm_set_confirmed(d, response == GTK_RESPONSE_OK);
          webkit_script_dialog_close(d);
          gtk_widget_destroy(GTK_WIDGET(dlg));
        }),
        dialog, +[](gpointer data, GClosure*) { webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(data)); },
        static_cast<GConnectFlags>(0));
    gtk_widget_show_all(box);
    return TRUE;
  }

  std::expected<void, std::string> launch(const std::string& uri) {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
      std::string msg = err ? err->message : "no application to open it";
      g_clear_error(&err);
      return std::unexpected(msg);
    }
    return {};
  }

  // ---- automation (test builds, --automation only) ----
  // {"events": N}: a worker thread emits N "automation-test" events and then
  // answers N; the page must see them in order, before the answer.
  // {"screenshot": PATH}: saves what the window shows as a PNG.
  // {"inspect": true}: opens the inspector as the context menu's Inspect Element does.
  // {"inspector": true}: "open" or "closed", as the web view's inspector is.
  static gboolean on_test_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer p) {
    auto* self = static_cast<GtkShell*>(p);
    char* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    auto message = json::parse(raw ? raw : "");
    g_free(raw);
    const json::Node* shot = message && message->is_object() ? message->find("screenshot") : nullptr;
    if (shot && shot->is_string()) {
      auto saved = self->save_screenshot(shot->s);
      if (saved) reply_null(reply, value);
      else webkit_script_message_reply_return_error_message(reply, saved.error().c_str());
      return TRUE;
    }
    if (message && message->is_object() && message->find("inspect")) {
      if (self->view_) webkit_web_inspector_show(webkit_web_view_get_inspector(self->view_));
      reply_null(reply, value);
      return TRUE;
    }
    if (message && message->is_object() && message->find("inspector")) {
      bool open = self->view_ && webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(self->view_));
      JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), open ? "open" : "closed");
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      return TRUE;
    }
    const json::Node* events = message && message->is_object() ? message->find("events") : nullptr;
    uint64_t n = events ? json::as_u64(*events).value_or(0) : 0;
    auto pending = std::make_shared<Pending>(Pending{webkit_script_message_reply_ref(reply),
                                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
    std::thread([self, pending, n] {
      for (uint64_t i = 0; i < n; ++i) self->emit("automation-test", json::Json{{"n", i}});
      self->post([pending, n] {
        JSCValue* v = jsc_value_new_string(pending->js, std::to_string(n).c_str());
        webkit_script_message_reply_return_value(pending->reply, v);
        g_object_unref(v);
        webkit_script_message_reply_unref(pending->reply);
        g_object_unref(pending->js);
      });
    }).detach();
    return TRUE;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
    auto* self = static_cast<GtkShell*>(p);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->config_.product_name.c_str());
    webkit_application_info_set_version(info, 0, 2, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                       return static_cast<GtkShell*>(data)->view_;
                     }),
                     self);
  }

  std::expected<void, std::string> save_screenshot(const std::string& path) {
    GdkWindow* w = window_ ? gtk_widget_get_window(window_) : nullptr;
    if (!w) return std::unexpected(std::string("no window"));
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
    if (!pixels) return std::unexpected(std::string("the window could not be read"));
    GError* err = nullptr;
    bool ok = gdk_pixbuf_save(pixels, path.c_str(), "png", &err, nullptr);
    g_object_unref(pixels);
    if (!ok) {
      std::string msg = err ? err->message : "not saved";
      g_clear_error(&err);
      return std::unexpected(msg);
    }
    return {};
  }

  static void on_view_close(WebKitWebView*, gpointer p) {
    auto* self = static_cast<GtkShell*>(p);
    if (self->window_) gtk_widget_destroy(self->window_);
  }

  static void on_inspector_closed(WebKitWebInspector*, gpointer p) { static_cast<GtkShell*>(p)->devtools_open_ = false; }

  static void on_window_destroy(GtkWidget*, gpointer p) {
    auto* self = static_cast<GtkShell*>(p);
    self->window_ = nullptr;
    self->view_ = nullptr;
    gtk_main_quit();
  }

  SetupHook setup_;
  CommandHandler handler_;
  lib::ShellConfig config_;
  std::span<const lib::Asset> assets_;
  std::expected<std::filesystem::path, std::string> data_dir_;
  bool automation_ = false;
  std::thread::id main_thread_;
  WebKitWebContext* context_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool devtools_open_ = false;

  std::mutex queue_m_;
  std::deque<std::function<void()>> queue_;
  bool drain_scheduled_ = false;
};

}  // namespace

std::unique_ptr<lib::WindowShell> make_shell(const lib::Options& options) { return std::make_unique<GtkShell>(options); }

}  // namespace shell_gtk
