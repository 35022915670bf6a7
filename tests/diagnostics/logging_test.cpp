#include <gtest/gtest.h>

#include <thread>

#include "confirm/confirm.hpp"
#include "diagnostics/diagnostics.hpp"
#include "footprint/footprint.hpp"
#include "lib/shell/shell.hpp"
#include "support/support.hpp"

using support::TempDir;

namespace {

diagnostics::LogConfig quiet(const std::filesystem::path& folder) {
  diagnostics::LogConfig c;
  c.folder = folder;
  c.to_stdout = false;
  return c;
}

size_t count_files(const std::filesystem::path& dir) {
  size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) n += e.is_regular_file();
  return n;
}

}  // namespace

TEST(Logging, InfoAndAboveOnlyDebugDropped) {
  TempDir t;
  diagnostics::install(quiet(t.path() / "logs"));
  diagnostics::info("tavrin_lib", "visible {}", 1);
  diagnostics::debug("tavrin_lib", "hidden {}", 2);
  diagnostics::warn("tavrin_lib", "warned");
  diagnostics::uninstall();
  auto log = support::read_file(t.path() / "logs" / "Tavrin.log");
  EXPECT_NE(log.find("visible 1"), std::string::npos);
  EXPECT_NE(log.find("warned"), std::string::npos);
  EXPECT_EQ(log.find("hidden"), std::string::npos);
}

TEST(Logging, RotationKeepsAtMostThreeFiles) {
  TempDir t;
  auto dir = t.path() / "logs";
  diagnostics::install(quiet(dir));
  std::string line(1000, 'x');
  for (int i = 0; i < 3500; ++i) diagnostics::info("tavrin_lib", "{} {}", i, line);
  diagnostics::uninstall();
  EXPECT_LE(count_files(dir), 3u);
  EXPECT_GE(count_files(dir), 2u);
  for (auto& e : std::filesystem::directory_iterator(dir)) EXPECT_LE(std::filesystem::file_size(e.path()), 1'000'000u);
  // The newest records are in the live file.
  EXPECT_NE(support::read_file(dir / "Tavrin.log").find("3499 "), std::string::npos);
}

TEST(Logging, ThreadFailureIsLoggedAsPanicAndProcessGoesOn) {
  TempDir t;
  diagnostics::install(quiet(t.path() / "logs"));
  auto th = diagnostics::spawn([] { throw std::runtime_error("job went wrong"); });
  th.join();
  diagnostics::info("tavrin_lib", "still here");
  diagnostics::uninstall();
  auto log = support::read_file(t.path() / "logs" / "Tavrin.log");
  EXPECT_NE(log.find("[ERROR][tavrin_lib::diagnostics] panic: job went wrong"), std::string::npos) << log;
  EXPECT_NE(log.find("still here"), std::string::npos);
}

TEST(Footprint, RenderingVariablesSetOnlyWhenAbsent) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string after;
  };
  for (const auto& c : std::vector<Case>{{"WEBKIT_DISABLE_DMABUF_RENDERER", std::nullopt, "1"},
                                         {"WEBKIT_DISABLE_DMABUF_RENDERER", "0", "0"},
                                         {"WEBKIT_DISABLE_DMABUF_RENDERER", "", ""},
                                         {"GDK_GL", std::nullopt, "disable"},
                                         {"GDK_GL", "always", "always"},
                                         {"GDK_GL", "", ""}}) {
    if (c.before)
      setenv(c.name, c.before->c_str(), 1);
    else
      unsetenv(c.name);
    footprint::limit();
    const char* v = getenv(c.name);
    ASSERT_NE(v, nullptr) << c.name;
    EXPECT_EQ(std::string(v), c.after) << c.name;
  }
}

TEST(Confirm, AnswersFromTheDialog) {
  lib::RecordingShell shell;
  shell.answer_dialogs({true, false});
  EXPECT_TRUE(confirm::confirm(shell, "Title", "Widen access?", "Allow"));
  EXPECT_FALSE(confirm::confirm(shell, "Title", "Again?", "Allow"));
  EXPECT_FALSE(confirm::confirm(shell, "Title", "Closed without answer", "Allow"));
  auto d = shell.dialogs();
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].ok_label, "Allow");
  EXPECT_EQ(d[0].cancel_label, "Cancel");
  EXPECT_EQ(d[1].message, "Again?");
}
