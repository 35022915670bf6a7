#pragma once
// What the core knows of the window shell: its compiled configuration, the
// page's security policy, the guards on the main window's navigation and the
// embedded front-end assets. The GTK shell implements `WindowShell`; the core
// never includes GTK.
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/shell/dispatcher.hpp"
#include "lib/shell/shell.hpp"

namespace lib {

struct WindowConfig {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool drag_drop = false;  // the shell's own handling of dropped files
  bool create = false;     // the shell makes the window by itself at start
  std::string proxy;       // every request of the page goes through it
};

struct ShellConfig {
  std::string product_name;
  std::string identifier;
  std::vector<WindowConfig> windows;
};

// The configuration compiled into the executable.
const ShellConfig& shell_config();

// The scheme and host under which the shell serves the embedded front end.
inline constexpr std::string_view kAssetScheme = "tavrin";
inline constexpr std::string_view kAssetHost = "localhost";
inline constexpr std::string_view kStartUrl = "tavrin://localhost/index.html";

// Scripts, styles, images, fonts and connections from the page's own origin
// only; inline styles and data: images and fonts; no plugins, no framing, no
// base URI, no form submission.
std::string_view content_security_policy();

// The ASCII serialisation of a URL's origin: "scheme://host[:port]" for the
// special schemes with a host, "null" for every opaque origin.
std::string url_origin(std::string_view url);

// True for a navigation the main window may follow; a refused one is logged
// with its origin only.
bool navigation_allowed(std::string_view url);
// The page never opens a window: logs the refusal with the origin.
void refuse_new_window(std::string_view url);

// The opener hands only these to the system's handlers.
bool openable_url(std::string_view url);

// One file of the Vite build embedded in the executable.
struct Asset {
  std::string_view path;  // "/index.html", "/assets/index-abc.js"
  const unsigned char* data;
  size_t size;
};

// The MIME type the scheme answers for a path (module scripts need text/javascript).
std::string_view mime_type(std::string_view path);
// The asset for a request path: "/" is the index; query and fragment are
// dropped, percent escapes decoded. nullptr when there is no such file.
const Asset* find_asset(std::span<const Asset> assets, std::string_view request_path);

// The window shell as the start-up drives it.
class WindowShell : public Shell {
 public:
  using SetupHook = std::function<std::expected<void, std::string>(WindowShell&)>;
  // Hands a page request to the dispatcher, its arguments as parsed from the
  // page's message (an empty object when it sent none); false when the name is unknown.
  using CommandHandler = std::function<bool(std::string_view name, json::Node args, commands::Reply reply)>;

  // The plugins, in the order start-up registers them; an error ends start-up.
  [[nodiscard]] virtual std::expected<void, std::string> add_dialogs() = 0;
  [[nodiscard]] virtual std::expected<void, std::string> add_opener() = 0;
  [[nodiscard]] virtual std::expected<void, std::string> add_clipboard() = 0;
  virtual void set_setup_hook(SetupHook hook) = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;
  // Hands a page request for one of the shell's facilities (lib/facilities.hpp)
  // to the core, which checks it; false when the name is no facility.
  virtual void set_facility_handler(CommandHandler handler) = 0;
  // Takes in the compiled configuration and the assets; runs off the main thread
  // and calls no GTK.
  [[nodiscard]] virtual std::expected<void, std::string> build_context(const ShellConfig& config) = 0;
  // Starts the event loop, calls the setup hook at its start and returns when
  // the last window has closed. A failing hook ends the process.
  virtual void run() = 0;
  // Makes and shows a window from `config` with the guards attached.
  [[nodiscard]] virtual std::expected<void, std::string> create_window(const WindowConfig& config) = 0;
  // Before any event loop: tells the user `text` in a message box of its own
  // and returns when it is closed; without a display it returns at once.
  virtual void show_notice(const std::string& text) = 0;
};

}  // namespace lib
