// What the main window allows: navigation and new-window guards, the origins
// they log, the opener's schemes, the asset scheme's files and MIME types.
#include <gtest/gtest.h>

#include "diagnostics/diagnostics.hpp"
#include "lib/shell/window.hpp"
#include "support/support.hpp"

using support::TempDir;

TEST(WindowRules, OriginSerialisation) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://example.com/path?q=secret#frag", "https://example.com"},
      {"http://localhost:1430/index.html", "http://localhost:1430"},
      {"http://LOCALHOST:80/", "http://localhost"},
      {"HTTPS://Example.COM:443/x", "https://example.com"},
      {"https://example.com:8443", "https://example.com:8443"},
      {"http://user:pass@host.test:8080/a", "http://host.test:8080"},
      {"http://[::1]:3000/x", "http://[::1]:3000"},
      {"ws://h/x", "ws://h"},
      {"wss://h:443/x", "wss://h"},
      {"ftp://h:21/x", "ftp://h"},
      {"blob:https://example.com/uuid", "https://example.com"},
      {"blob:null/uuid", "null"},
      {"file:///etc/passwd", "null"},
      {"data:text/html,<b>x</b>", "null"},
      {"javascript:alert(1)", "null"},
      {"mailto:a@b.c", "null"},
      {"tavrin://localhost/index.html", "null"},
      {"http://host:99999/", "null"},
      {"not a url", "null"},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(lib::url_origin(url), origin) << url;
}

TEST(WindowRules, NavigationGuardAllowsOnlyTheAppAndAboutAndLogsTheOrigin) {
  TempDir t;
  diagnostics::LogConfig config;
  config.folder = t / "logs";
  config.to_stdout = false;
  diagnostics::install(config);
  struct Case {
    std::string url;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"tavrin://localhost/index.html", true},
      {"tavrin://localhost/#/repo", true},
      {"about:blank", true},
      {"about:srcdoc", true},
      {"http://localhost:5173/secret/path?token=abc", false},
      {"https://localhost/index.html", false},
      {"https://example.com/a?b=c", false},
      {"file:///etc/passwd", false},
      {"data:text/html,hi", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lib::navigation_allowed(c.url), c.allowed) << c.url;
  lib::refuse_new_window("https://popup.example/x?y=z");
  diagnostics::uninstall();
  auto log = support::read_file(t / "logs" / "Tavrin.log");
  for (const auto& line : {"[WARN][tavrin_lib] Refused a navigation away from the app: http://localhost:5173\n",
                           "[WARN][tavrin_lib] Refused a navigation away from the app: https://localhost\n",
                           "[WARN][tavrin_lib] Refused a navigation away from the app: https://example.com\n",
                           "[WARN][tavrin_lib] Refused a navigation away from the app: null\n",
                           "[WARN][tavrin_lib] Refused a new window: https://popup.example\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << "no path or query is logged";
  EXPECT_EQ(log.find("token"), std::string::npos);
  EXPECT_EQ(log.find("about:"), std::string::npos) << "allowed navigations are not logged";
}

TEST(WindowRules, OpenerSchemes) {
  for (const char* url : {"http://a.test/", "https://a.test/", "HTTPS://a.test", "mailto:x@y.z", "tel:+100"})
    EXPECT_TRUE(lib::openable_url(url)) << url;
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "tavrin://localhost/", "ssh://h/x", "smb://h/s",
                          "data:,x", "", "/usr/bin/xterm"})
    EXPECT_FALSE(lib::openable_url(url)) << url;
}

TEST(WindowRules, AssetsAndTheirTypes) {
  static const unsigned char html[] = "<!doctype html>";
  static const unsigned char js[] = "export{}";
  const lib::Asset assets[] = {{"/index.html", html, sizeof html - 1},
                               {"/assets/index-a1.js", js, sizeof js - 1},
                               {"/assets/my font.woff2", js, 1}};
  struct Case {
    std::string path;
    std::string found;
  };
  const std::vector<Case> cases = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html?x=1#y", "/index.html"},
      {"/assets/index-a1.js", "/assets/index-a1.js"},
      {"/assets/my%20font.woff2", "/assets/my font.woff2"},
      {"/assets/../index.html", ""},
      {"/nope.js", ""},
      {"/ASSETS/index-a1.js", ""},
  };
  for (const auto& c : cases) {
    auto a = lib::find_asset(assets, c.path);
    EXPECT_EQ(a ? std::string(a->path) : std::string(), c.found) << c.path;
  }
  const std::vector<std::pair<std::string, std::string>> types = {
      {"/index.html", "text/html"},
      {"/a/x.js", "text/javascript"},
      {"/a/x.mjs", "text/javascript"},
      {"/a/x.css", "text/css"},
      {"/a/x.svg", "image/svg+xml"},
      {"/a/x.woff2", "font/woff2"},
      {"/a/x.PNG", "image/png"},
      {"/a/x.json", "application/json"},
      {"/a/x.wasm", "application/wasm"},
      {"/a/noext", "application/octet-stream"},
      {"/a.b/noext", "application/octet-stream"},
  };
  for (const auto& [p, type] : types) EXPECT_EQ(lib::mime_type(p), type) << p;
}

TEST(WindowRules, MainWindowConfiguration) {
  const auto& c = lib::shell_config();
  EXPECT_EQ(c.product_name, "Tavrin");
  EXPECT_EQ(c.identifier, "dev.vantrelle.tavrin");
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(std::tie(w.width, w.height, w.min_width, w.min_height), std::make_tuple(1280, 800, 900, 600));
  EXPECT_FALSE(w.drag_drop);
  EXPECT_FALSE(w.create);
  EXPECT_EQ(w.proxy, "http://127.0.0.1:9");
  std::string csp(lib::content_security_policy());
  for (const char* d : {"default-src 'self'", "script-src 'self';", "style-src 'self' 'unsafe-inline'",
                        "img-src 'self' data:", "font-src 'self' data:", "object-src 'none'", "frame-ancestors 'none'",
                        "base-uri 'none'", "form-action 'none'"})
    EXPECT_NE(csp.find(d), std::string::npos) << d;
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
}
