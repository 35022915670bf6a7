/*
 * Supplies the window's fixed settings and decides by URL scheme what the page may navigate to or
 * open. The checks share one scheme parser, whose lower-cased result lets them compare plainly; an
 * empty result means no absolute URL and fails them. Refusals are logged through the origin
 * serialiser, which keeps paths, queries and user names out of the log. Asset requests are matched
 * against a table the caller supplies, and MIME types come from the file extension.
 */
#include "lib/shell/window.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "diagnostics/diagnostics.hpp"
#include "util/json/text.hpp"
#include "util/version.hpp"

namespace lib {

namespace {

constexpr std::string_view kTarget = "tavrin_lib";

// Changes ASCII letters only, so the result does not depend on the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

// The scheme of an absolute URL, lower-cased; empty when there is none.
std::string scheme_of(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(url[0])) return {};
  for (size_t i = 1; i < colon; ++i) {
    char c = url[i];
    // A slash before the colon ends up here, so a relative path such as "a/b:c" has no scheme.
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
  }
  return lowered(url.substr(0, colon));
}

// Also tells url_origin which schemes have a host-based origin: a scheme without a port here gets
// "null".
std::optional<int> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string tuple_origin(std::string_view url, const std::string& scheme) {
  auto rest = url.substr(scheme.size() + 1);
  // Special schemes take any run of slashes (and backslashes) before the authority.
  size_t i = 0;
  while (i < rest.size() && (rest[i] == '/' || rest[i] == '\\')) ++i;
  rest.remove_prefix(i);
  auto end = rest.find_first_of("/\\?#");
  auto authority = rest.substr(0, end);
  // The last @ ends the user information, so an earlier one cannot pass for the start of the host.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host, port;
  // An IPv6 address has colons of its own, so the port is looked for only after the closing
  // bracket.
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return "null";
    host = authority.substr(0, close + 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return "null";
      port = after.substr(1);
    }
  } else {
    auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (host.empty()) return "null";
  std::string out = scheme + "://" + lowered(host);
  if (!port.empty()) {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The whole port must be digits: "80x" stops early and gives "null".
    if (ec != std::errc() || p != port.data() + port.size() || value > 65535) return "null";
    if (static_cast<int>(value) != default_port(scheme)) out += ":" + std::to_string(value);
  }
  return out;
}

}  // namespace

const ShellConfig& shell_config() {
  // Built on the first call, and only once even if threads race; the reference stays valid until
  // the process exits.
  static const ShellConfig config{
      .product_name = util::kProductName,
      .identifier = util::kIdentifier,
      .windows = {WindowConfig{
          .label = "main",
          .title = util::kProductName,
          .width = 1280,
          .height = 800,
          .min_width = 900,
          .min_height = 600,
          .drag_drop = false,
          .create = false,
          // Nothing listens there: the page reaches no network.
          .proxy = "http://127.0.0.1:9",
      }},
  };
  return config;
}

std::string_view content_security_policy() {
  // The command channel is a script message handler, not a URL, so connect-src
  // needs nothing beyond the page's own origin.
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data:; font-src 'self' data:; connect-src 'self'; object-src 'none'; "
         "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
}

std::string url_origin(std::string_view url) {
  auto scheme = scheme_of(url);
  if (scheme.empty()) return "null";
  if (scheme == "blob") {
    auto inner = url.substr(5);
    auto s = scheme_of(inner);
    if (s == "http" || s == "https") return tuple_origin(inner, s);
    return "null";
  }
  if (default_port(scheme)) return tuple_origin(url, scheme);
  return "null";
}

bool navigation_allowed(std::string_view url) {
  auto scheme = scheme_of(url);
  if (scheme == kAssetScheme) return true;
  if (scheme == "about") return true;
  // The asset scheme is served under no http or https host, so no such address is ours.
  diagnostics::warn(kTarget, "Refused a navigation away from the app: {}", url_origin(url));
  return false;
}

void refuse_new_window(std::string_view url) {
  diagnostics::warn(kTarget, "Refused a new window: {}", url_origin(url));
}

bool openable_url(std::string_view url) {
  auto scheme = scheme_of(url);
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

std::string_view mime_type(std::string_view path) {
  auto slash = path.rfind('/');
  // Cut to the last segment first, so a dot in a directory name is not taken for an extension. A
  // query must already be gone, or it would become part of the extension.
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  auto ext = lowered(name.substr(dot + 1));
  // Keys are lower case to match the lowered extension. The size must equal the number of entries:
  // a larger one leaves empty pairs, and a name ending in a dot would match one and get an empty
  // type.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
      {"html", "text/html"},  {"htm", "text/html"},         {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},    {"json", "application/json"}, {"map", "application/json"},  {"svg", "image/svg+xml"},
      {"png", "image/png"},   {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
      {"webp", "image/webp"}, {"ico", "image/x-icon"},      {"woff", "font/woff"},        {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},    {"otf", "font/otf"},          {"wasm", "application/wasm"}, {"txt", "text/plain"},
  }};
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

const Asset* find_asset(std::span<const Asset> assets, std::string_view request_path) {
  // Cut before decoding, so an escaped %3F or %23 stays part of the file name.
  auto cut = request_path.find_first_of("?#");
  request_path = request_path.substr(0, cut);
  std::string path = util::percent_decode(request_path);
  if (path.empty() || path == "/") path = "/index.html";
  if (path[0] != '/') path.insert(path.begin(), '/');
  // Exact, case-sensitive comparison with no resolving of "..". The result points into the
  // caller's span and lives no longer than its storage.
  for (const auto& a : assets)
    if (a.path == path) return &a;
  return nullptr;
}

}  // namespace lib
