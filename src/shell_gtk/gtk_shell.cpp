// The window shell: a GTK 3 window holding one WebKitGTK web view that shows
// the front end embedded in the executable, carries the page's commands to the
// dispatcher and the native side's events back to the page. GTK and WebKit are
// called on the main thread only; other threads reach it through one FIFO.
// The native dialogs and the automation of test builds live beside it.
#include "shell_gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "diagnostics/diagnostics.hpp"
#include "lib/startup/setup.hpp"
#include "lib/shell/window.hpp"
#include "shell_gtk/automation.hpp"
#include "shell_gtk/dialogs.hpp"
#include "shell_gtk/fonts/font_stacks.hpp"
#include "shell_gtk/glue.hpp"
#include "shell_gtk/main_thread.hpp"
#include "util/json/json.hpp"
#include "util/json/text.hpp"

namespace shell_gtk {

std::span<const lib::Asset> assets();

namespace {

constexpr std::string_view kTarget = "tavrin_lib";
constexpr const char* kCommandChannel = "tavrin";
constexpr const char* kOpenerChannel = "tavrinOpen";
// The web process's memory ceiling and how often it measures itself.
constexpr unsigned kWebMemoryLimitMb = 400;
constexpr double kWebMemoryPollSeconds = 5.0;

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

#ifdef TAVRIN_AUTOMATION
constexpr const char* kBlankPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Tavrin</title></head>"
    "<body><p>Library</p><script>document.documentElement.dataset.mounted = 'true';"
    "requestAnimationFrame(() => performance.mark('library-drawn'))</script></body></html>";
#endif

// A JavaScript string literal holding `text` (JSON string syntax, with the two
// line separators JSON allows raw but older script parsers do not).
std::string js_string(std::string_view text) {
  std::string out = json::compact(json::Json(std::string(text)));
  std::string safe;
  safe.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    if (i + 2 < out.size() && static_cast<unsigned char>(out[i]) == 0xE2 &&
        static_cast<unsigned char>(out[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(out[i + 2]) == 0xA8 || static_cast<unsigned char>(out[i + 2]) == 0xA9)) {
      safe += static_cast<unsigned char>(out[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      safe += out[i];
    }
  }
  return safe;
}

class GtkShell final : public lib::WindowShell {
 public:
  explicit GtkShell(const lib::Options& options) : data_dir_(options.data_dir) {
#ifdef TAVRIN_AUTOMATION
    automation_enabled_ = options.automation;
#endif
  }

  // ---- lib::Shell: callable from any thread ----
  void emit(const std::string& event, const json::Json& payload) override {
    std::string script =
        "window.__TAVRIN__&&window.__TAVRIN__.emit(" + js_string(event) + "," + js_string(json::compact(payload)) + ")";
    loop_.post([this, script = std::move(script)] {
      if (widgets_.view)
        webkit_web_view_evaluate_javascript(widgets_.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
    });
  }

  void message_dialog(const lib::MessageDialog& dialog, std::function<void(bool)> done) override {
    loop_.post([this, dialog, done = std::move(done)]() mutable {
      loop_.expect_main_thread("message dialog");
      dialogs::ask(widgets_.parent(), dialog, std::move(done));
    });
  }

  void pick_folder(const std::string& title, std::function<void(std::optional<std::string>)> done) override {
    loop_.post([this, title, done = std::move(done)]() mutable {
      loop_.expect_main_thread("folder picker");
      dialogs::pick_folder(widgets_.parent(), title, std::move(done));
    });
  }

  std::expected<void, std::string> open_url(const std::string& url) override {
    if (!lib::openable_url(url) || util::has_nul(url))
      return std::unexpected("only http, https, mailto and tel addresses are opened, not " + lib::url_origin(url));
    return launch(url);
  }

  std::expected<void, std::string> open_path(const std::string& path) override {
    if (util::has_nul(path) || path.empty() || path[0] != '/')
      return std::unexpected(std::string("not an absolute path"));
    GError* err = nullptr;
    char* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
    if (!uri) return std::unexpected(take_message(err, "not a path"));
    auto r = launch(uri);
    g_free(uri);
    return r;
  }

  std::expected<void, std::string> show_in_folder(const std::vector<std::string>& paths) override {
    std::vector<std::string> uris;
    for (const auto& p : paths) {
      if (util::has_nul(p) || p.empty() || p[0] != '/') return std::unexpected(std::string("not an absolute path"));
      GError* err = nullptr;
      char* uri = g_filename_to_uri(p.c_str(), nullptr, &err);
      if (!uri) return std::unexpected(take_message(err, "not a path"));
      uris.emplace_back(uri);
      g_free(uri);
    }
    loop_.post([this, paths, uris] { show_items(paths, uris); });
    return {};
  }

  std::expected<void, std::string> write_clipboard(const std::string& text) override {
    loop_.post([text] { gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), -1); });
    return {};
  }

  void toggle_devtools() override {
    loop_.post([this] {
      if (!widgets_.view) return;
      WebKitWebInspector* inspector = webkit_web_view_get_inspector(widgets_.view);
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

  bool is_dialog_thread() const override { return loop_.on_main_thread(); }

  // ---- lib::WindowShell ----
  std::expected<void, std::string> add_dialogs() override { return {}; }
  std::expected<void, std::string> add_opener() override { return {}; }
  std::expected<void, std::string> add_clipboard() override { return {}; }
  void set_setup_hook(SetupHook hook) override { setup_ = std::move(hook); }
  void set_command_handler(CommandHandler handler) override { handler_ = std::move(handler); }
  void set_facility_handler(CommandHandler handler) override { facility_ = std::move(handler); }

  std::expected<void, std::string> build_context(const lib::ShellConfig& config) override {
    config_ = config;
    assets_ = assets();
    if (!lib::find_asset(assets_, "/index.html"))
      return std::unexpected(std::string("the embedded front end has no index.html"));
    return {};
  }

  void run() override {
    // fontconfig's first use loads its configuration (6 to 8 ms): beside GTK's set-up.
    // Detached: GTK may end the process in its set-up (no display), and a
    // thread left unjoined then would be a leak.
    std::promise<std::expected<InstalledFonts, std::string>> read;
    fonts_ = read.get_future();
    std::thread([read = std::move(read)]() mutable { read.set_value(InstalledFonts::read()); }).detach();
    // Without a display GTK reports it and ends the process, as any GTK program does.
    gtk_init(nullptr, nullptr);
    loop_.claim();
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

  void show_notice(const std::string& text) override { dialogs::notice(text); }

  std::expected<void, std::string> create_window(const lib::WindowConfig& config) override {
    loop_.expect_main_thread("creating a window");
    if (widgets_.window) return std::unexpected(std::string("the main window exists already"));
    // Made with the window, so a start that fails earlier leaves no web-view files behind.
    if (!context_) make_context();
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (!add_channel(content, kCommandChannel, G_CALLBACK(on_command), this) ||
        !add_channel(content, kOpenerChannel, G_CALLBACK(on_open_link), this)) {
      g_object_unref(content);
      return std::unexpected(std::string("could not register the page's command channel"));
    }
    if (automation_enabled_) automation_.add_test_channel(content);
    WebKitUserScript* opener = webkit_user_script_new(kOpenerScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, opener);
    webkit_user_script_unref(opener);
    bool blank = false;
#ifdef TAVRIN_AUTOMATION
    // The start-up benchmark's floor: the same window showing one line of
    // text, with no script, stylesheet or command of ours.
    blank = automation_enabled_ && std::getenv("TAVRIN_BLANK_PAGE");
#endif
    if (!blank) add_font_tokens(content);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    // Let window.open reach the new-window guard, which refuses and logs it,
    // rather than the engine's own pop-up blocker, which says nothing.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                              content, "settings", settings, "is-controlled-by-automation",
                                              automation_enabled_ ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    widgets_.view = WEBKIT_WEB_VIEW(view);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(webkit_web_view_get_inspector(widgets_.view), "closed", G_CALLBACK(on_inspector_closed), this);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), this);
    widgets_.window = window;

#ifdef TAVRIN_AUTOMATION
    if (blank)
      webkit_web_view_load_html(widgets_.view, kBlankPage, "about:blank");
    else
#endif
      webkit_web_view_load_uri(widgets_.view, std::string(lib::kStartUrl).c_str());
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(view);
    return {};
  }

 private:
  void run_setup() {
    auto r = setup_ ? setup_(*this) : std::expected<void, std::string>{};
    if (!r) lib::fatal("the set-up failed: " + r.error());
  }

  // Set before the page's first style resolution, so the engine never looks
  // for a family this machine does not have; without it the page's own
  // stacks apply, which draw the same.
  void add_font_tokens(WebKitUserContentManager* content) {
    auto fonts = fonts_.valid() ? fonts_.get() : InstalledFonts::read();
    if (!fonts) {
      diagnostics::warn(kTarget, "The page keeps its own font stacks: {}", fonts.error());
      return;
    }
    auto sheet = font_token_sheet(assets_, *fonts);
    if (!sheet) return;
    diagnostics::debug(kTarget, "Font tokens: {}", *sheet);
    WebKitUserStyleSheet* style = webkit_user_style_sheet_new(sheet->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content, style);
    webkit_user_style_sheet_unref(style);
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
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(
        config_.windows.empty() ? "http://127.0.0.1:9" : config_.windows[0].proxy.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
    // The engine's default ceiling is the machine's memory (up to 3 GB) and
    // it measures every 30 s, so the memory a long scroll through the log
    // leaves behind is never released. Past a third of this ceiling the web
    // process releases non-critical memory, past half critical memory; a
    // lower ceiling or a shorter interval releases while the list scrolls,
    // which costs frames and ends larger. Never killed for its size.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebMemoryLimitMb);
    webkit_memory_pressure_settings_set_poll_interval(pressure, kWebMemoryPollSeconds);
    context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                               "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(data);
    // One page, served from the application, that never navigates away:
    // no back-forward page cache, no memory cache of resources.
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    webkit_web_context_register_uri_scheme(context_, std::string(lib::kAssetScheme).c_str(), on_scheme_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(lib::kAssetScheme).c_str());

    if (automation_enabled_) automation_.allow_sessions(context_);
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
    soup_message_headers_append(headers, "Content-Security-Policy",
                                std::string(lib::content_security_policy()).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // ---- page → native ----
  static gboolean on_command(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer p) {
    auto* self = static_cast<GtkShell*>(p);
    auto text = message_text(value);
    if (!text) {
      webkit_script_message_reply_return_error_message(reply, "a command message must be JSON text");
      return TRUE;
    }
    auto message = json::parse(*text);
    const json::Node* facility = message && message->is_object() ? message->find("shell") : nullptr;
    const json::Node* cmd = message && message->is_object() ? message->find("cmd") : nullptr;
    if (facility && facility->is_string()) cmd = facility;
    if (!cmd || !cmd->is_string()) {
      webkit_script_message_reply_return_error_message(reply, "a command message needs its name in `cmd`");
      return TRUE;
    }
    // The arguments as parsed here are what the command decodes its keys from.
    json::Node args;
    args.type = json::Node::Type::Object;
    for (auto& m : message->members) {
      if (m.key != "args") continue;
      if (!m.value.is_null()) args = std::move(m.value);
      break;
    }
    std::string name = cmd->s;

    auto pending = std::make_shared<PendingReply>(reply, value);
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // Answered once. The answer is written to text where the command ends (a
    // worker for most), so the main thread only hands the text to the page,
    // which parses it once.
    commands::Reply answer = [self, pending, answered](commands::Answer a) {
      if (answered->exchange(true)) return;
      // Not UTF-8, the engine would resolve the call with undefined instead of rejecting it.
      std::expected<std::string, std::string> written =
          a ? std::expected<std::string, std::string>(json::compact(*a)) : std::unexpected(util::lossy_utf8(a.error()));
      self->loop_.post([pending, written = std::move(written)] {
        if (written)
          pending->resolve(*written);
        else
          pending->reject(written.error());
      });
    };
    if (cmd == facility) {
      // The core checks what may be opened or shown; the shell only does it.
      bool known_facility = self->facility_ && self->facility_(name, std::move(args), answer);
      if (!known_facility) answer(std::unexpected("the shell has no facility " + name));
      return TRUE;
    }
    bool known = self->handler_ && self->handler_(name, std::move(args), answer);
    if (!known) answer(std::unexpected("Command " + name + " not found"));
    return TRUE;
  }

  static gboolean on_open_link(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer p) {
    auto* self = static_cast<GtkShell*>(p);
    std::string url = message_text(value).value_or("");
    // The page's script already filtered the scheme; the native side checks again.
    if (!lib::openable_url(url)) {
      diagnostics::warn(kTarget, "Refused to open a link: {}", lib::url_origin(url));
    } else if (auto r = self->open_url(url); !r) {
      diagnostics::warn(kTarget, "Could not open a link: {}", r.error());
    }
    reply_null(reply, value);
    return TRUE;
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

  // The page's alert and confirm become native message dialogs.
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer p) {
    auto* self = static_cast<GtkShell*>(p);
    return dialogs::script_dialog(self->widgets_.parent(), self->config_.product_name, dialog) ? TRUE : FALSE;
  }

  // The desktop's file manager selects the items; without one on the session
  // bus, the folder of each item opens instead.
  void show_items(const std::vector<std::string>& paths, const std::vector<std::string>& uris) {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
      diagnostics::warn(kTarget, "No session bus to show items: {}", take_message(err, "unknown error"));
      open_parents(paths);
      return;
    }
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const auto& u : uris) g_variant_builder_add(&items, "s", u.c_str());
    auto* pending = new std::vector<std::string>(paths);
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::vector<std::string>> asked(static_cast<std::vector<std::string>*>(data));
          GError* e = nullptr;
          GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &e);
          if (r) {
            g_variant_unref(r);
            return;
          }
          diagnostics::warn(kTarget, "The file manager did not show the items: {}", take_message(e, "unknown error"));
          open_parents(*asked);
        },
        pending);
    g_object_unref(bus);
  }

  static void open_parents(const std::vector<std::string>& paths) {
    std::vector<std::string> done;
    for (const auto& p : paths) {
      std::string parent = std::filesystem::path(p).parent_path().string();
      if (std::find(done.begin(), done.end(), parent) != done.end()) continue;
      done.push_back(parent);
      GError* err = nullptr;
      char* uri = g_filename_to_uri(parent.c_str(), nullptr, &err);
      if (!uri) {
        g_clear_error(&err);
        continue;
      }
      if (!g_app_info_launch_default_for_uri(uri, nullptr, &err))
        diagnostics::warn(kTarget, "Could not open a folder: {}", take_message(err, "no application to open it"));
      g_free(uri);
    }
  }

  std::expected<void, std::string> launch(const std::string& uri) {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err))
      return std::unexpected(take_message(err, "no application to open it"));
    return {};
  }

  static void on_view_close(WebKitWebView*, gpointer p) {
    auto* self = static_cast<GtkShell*>(p);
    if (self->widgets_.window) gtk_widget_destroy(self->widgets_.window);
  }

  static void on_inspector_closed(WebKitWebInspector*, gpointer p) {
    static_cast<GtkShell*>(p)->devtools_open_ = false;
  }

  static void on_window_destroy(GtkWidget*, gpointer p) {
    auto* self = static_cast<GtkShell*>(p);
    self->widgets_ = {};
    gtk_main_quit();
  }

  SetupHook setup_;
  CommandHandler handler_;
  CommandHandler facility_;
  lib::ShellConfig config_;
  std::span<const lib::Asset> assets_;
  std::expected<std::filesystem::path, std::string> data_dir_;
  bool automation_enabled_ = false;
  MainLoop loop_;
  WebKitWebContext* context_ = nullptr;
  Widgets widgets_;
  bool devtools_open_ = false;
  std::future<std::expected<InstalledFonts, std::string>> fonts_;
  Automation automation_{*this, loop_, config_, widgets_};
};

}  // namespace

std::unique_ptr<lib::WindowShell> make_shell(const lib::Options& options) {
  return std::make_unique<GtkShell>(options);
}

}  // namespace shell_gtk
