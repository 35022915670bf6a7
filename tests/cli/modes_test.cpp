// The executable's modes and the data folder, run as a real process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "datadir/datadir.hpp"
#include "lib/startup/app.hpp"
#include "support/support.hpp"

using support::run;
using support::TempDir;

namespace {

// Points the default data folder into the given temporary folder. XDG_DATA_HOME has to go as well,
// because it takes precedence over HOME and would lead the process to the real data folder of
// whoever runs the tests.
support::RunOptions fresh_home(const TempDir& home) {
  support::RunOptions o;
  o.extra_env = {{"HOME", home.path().string()}};
  o.unset_env = {"XDG_DATA_HOME"};
  return o;
}

bool empty_dir(const std::filesystem::path& p) { return std::filesystem::is_empty(p); }

}  // namespace

TEST(Modes, VersionWinsAndCreatesNothing) {
  // The version is asked for after the other options in several cases, so the process must look at
  // all its arguments before it acts on the first.
  const std::vector<std::vector<std::string>> cases = {
      {"-V"}, {"--version"}, {"--mcp-bridge", "--version"}, {"--data-dir=X", "--version"}, {"--data-dir", "Y", "-V"}};
  for (const auto& args : cases) {
    // A new home for each case, so that a folder left by one cannot fail the next.
    TempDir home;
    auto o = fresh_home(home);
    // X and Y are relative paths. With the home as working folder, a data folder made from them
    // would land in the very place that is checked for being empty.
    o.cwd = home.path();
    std::vector<std::string> argv = {support::tavrin_bin()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = run(argv, o);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out, "tavrin 0.2.0\n") << args[0];
    EXPECT_TRUE(empty_dir(home.path())) << "a folder was created for " << args[0];
  }
}

TEST(Modes, BridgeWithoutDataFolderExitsTwo) {
  support::RunOptions o;
  // An empty environment has neither XDG_DATA_HOME nor HOME, and no --data-dir is given, so there
  // is nothing to derive a data folder from.
  o.env = std::map<std::string, std::string>{};
  auto r = run({support::tavrin_bin(), "--mcp-bridge"}, o);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "tavrin --mcp-bridge: no data folder on this machine\n");
}

TEST(Modes, BridgeWithoutApplicationExitsOne) {
  TempDir d;
  // The folder exists here but no application serves it. That is status 1, while having no data
  // folder at all is status 2, so a caller can tell the two apart.
  auto r = run({support::tavrin_bin(), "--data-dir", d.path().string(), "--mcp-bridge"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Tavrin is not running, or agent access is off. Start Tavrin and turn agent access on in its Settings.\n");
}

TEST(Modes, SelectMode) {
  struct Case {
    std::vector<std::string> args;
    lib::Mode mode;
  };
  // Flags count only when the whole argument matches: "-v", "--version=1" and "--mcp-bridge=1" all
  // fall back to the window. Version beats bridge in either order.
  const std::vector<Case> cases = {
      {{}, lib::Mode::window},
      {{"--mcp-bridge"}, lib::Mode::bridge},
      {{"--mcp-bridge", "--version"}, lib::Mode::version},
      {{"--version", "--mcp-bridge"}, lib::Mode::version},
      {{"-v"}, lib::Mode::window},
      {{"--version=1"}, lib::Mode::window},
      {{"--mcp-bridge=1"}, lib::Mode::window},
      {{"--data-dir", "/tmp/d", "--mcp-bridge"}, lib::Mode::bridge},
  };
  for (const auto& c : cases) EXPECT_EQ(lib::select_mode(c.args), c.mode) << testing::PrintToString(c.args);
}

TEST(Modes, OptionsAreReadOnceFromTheArguments) {
  // The environment belongs to the whole process and so to the other tests too. The value is
  // copied into a string, since the pointer from getenv may no longer be valid after setenv.
  auto xdg = getenv("XDG_DATA_HOME") ? std::optional<std::string>(getenv("XDG_DATA_HOME")) : std::nullopt;
  setenv("XDG_DATA_HOME", "/x/data", 1);
  struct Case {
    std::vector<std::string> args;
    lib::Mode mode;
    std::string data_dir;
    bool automation;
  };
  // A relative folder is passed on as given: "rel" stays "rel". In the fourth case "-x" is not
  // accepted as the folder, so the default under /x/data is used, and "-V" after it still selects
  // the version.
  const std::vector<Case> cases = {
      {{}, lib::Mode::window, "/x/data/dev.vantrelle.tavrin", false},
      {{"--data-dir", "/tmp/d", "--automation"}, lib::Mode::window, "/tmp/d", true},
      {{"--data-dir=rel", "--mcp-bridge"}, lib::Mode::bridge, "rel", false},
      {{"--data-dir", "-x", "-V"}, lib::Mode::version, "/x/data/dev.vantrelle.tavrin", false},
      {{"--automation=1"}, lib::Mode::window, "/x/data/dev.vantrelle.tavrin", false},
  };
  for (const auto& c : cases) {
    auto o = lib::read_options(c.args);
    EXPECT_EQ(o.mode, c.mode) << testing::PrintToString(c.args);
    ASSERT_TRUE(o.data_dir.has_value()) << testing::PrintToString(c.args);
    EXPECT_EQ(o.data_dir->string(), c.data_dir) << testing::PrintToString(c.args);
    EXPECT_EQ(o.automation, c.automation) << testing::PrintToString(c.args);
  }
  // Neither an override nor a home: the reason travels to the step that needs the folder.
  auto home = getenv("HOME") ? std::optional<std::string>(getenv("HOME")) : std::nullopt;
  // Both variables must be gone: with either one left, a default folder could still be formed and
  // data_dir would hold a value.
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  auto none = lib::read_options(std::vector<std::string>{});
  ASSERT_FALSE(none.data_dir.has_value());
  EXPECT_EQ(none.data_dir.error(), "no app data directory: unknown path");
  if (home) setenv("HOME", home->c_str(), 1);
  if (xdg)
    setenv("XDG_DATA_HOME", xdg->c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

TEST(DataDir, FromArgs) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> dir;
  };
  // The first --data-dir decides, even when its value is unusable: "--data-dir=" followed by
  // "--data-dir=/tmp/z" gives nothing, not /tmp/z. A separate value may not start with a dash, but
  // an attached one may, so "--data-dir=-x" gives "-x". Only the first "=" splits, which leaves
  // "a=b" whole.
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"--data-dir=/tmp/x", "--data-dir=/tmp/y"}, "/tmp/x"},
      {{"--data-dir", "/tmp/d", "--mcp-bridge"}, "/tmp/d"},
      {{"--data-dir", "-x"}, std::nullopt},
      {{"--data-dir"}, std::nullopt},
      {{"--data-dir", ""}, std::nullopt},
      {{"--data-dir=-x"}, "-x"},
      {{"--data-dir=a=b"}, "a=b"},
      {{"--data-dir="}, std::nullopt},
      {{"--data-dir=", "--data-dir=/tmp/z"}, std::nullopt},
      {{"--data-dir", "-x", "--data-dir=/tmp/z"}, std::nullopt},
      {{"--datadir=/tmp/z"}, std::nullopt},
      {{"--data-dir", "rel/dir"}, "rel/dir"},
  };
  for (const auto& c : cases) {
    auto got = datadir::from_args(c.args);
    std::optional<std::string> s = got ? std::optional<std::string>(got->string()) : std::nullopt;
    EXPECT_EQ(s, c.dir) << testing::PrintToString(c.args);
  }
}

TEST(DataDir, DefaultFollowsXdgThenHome) {
  auto xdg = getenv("XDG_DATA_HOME") ? std::optional<std::string>(getenv("XDG_DATA_HOME")) : std::nullopt;
  auto home = getenv("HOME") ? std::optional<std::string>(getenv("HOME")) : std::nullopt;
  setenv("XDG_DATA_HOME", "/x/data", 1);
  EXPECT_EQ(datadir::default_data_dir().value(), "/x/data/dev.vantrelle.tavrin");
  // An empty XDG_DATA_HOME counts as unset, so the folder comes from HOME, with .local/share
  // added.
  setenv("XDG_DATA_HOME", "", 1);
  setenv("HOME", "/h", 1);
  EXPECT_EQ(datadir::default_data_dir().value(), "/h/.local/share/dev.vantrelle.tavrin");
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  EXPECT_FALSE(datadir::default_data_dir().has_value());
  // Both variables are unset at this point, so only values that were there before need putting
  // back.
  if (xdg) setenv("XDG_DATA_HOME", xdg->c_str(), 1);
  if (home) setenv("HOME", home->c_str(), 1);
}

TEST(DataDir, CreatedOwnerOnlyWhileExistingIsKept) {
  TempDir t;
  // None of a, b and data exists yet, so the call has to make the parents too.
  auto dir = t.path() / "a" / "b" / "data";
  ASSERT_TRUE(datadir::create_dir_all(dir, 0700).has_value());
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  // st_mode also carries the file type, so the mask keeps just the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // An existing folder keeps its mode.
  auto existing = t.path() / "open";
  std::filesystem::create_directory(existing);
  // The mode is set explicitly because the one create_directory gives depends on the umask.
  chmod(existing.c_str(), 0755);
  ASSERT_TRUE(datadir::create_dir_all(existing, 0700).has_value());
  ASSERT_EQ(stat(existing.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // A file in the way fails with the folder named.
  support::write_file(t.path() / "file", "x");
  auto r = datadir::create_dir_all(t.path() / "file" / "sub", 0700);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            "could not create \"" + (t.path() / "file" / "sub").string() + "\": Not a directory (os error 20)");
}

TEST(Modes, WindowModeWithoutDisplayFailsAsGtkDoesAndLogsInDataDir) {
  TempDir home;
  TempDir data;
  auto o = fresh_home(home);
  // Added to the list rather than assigned, since fresh_home has already put XDG_DATA_HOME there.
  // GTK can use either display, so both variables have to go.
  o.unset_env.push_back("DISPLAY");
  o.unset_env.push_back("WAYLAND_DISPLAY");
  auto dir = data.path() / "new" / "data";
  auto r = run({support::tavrin_bin(), "--data-dir=" + dir.string()}, o);
  EXPECT_EQ(r.status, 1);
  // Searched for, not compared whole, because GTK words the rest of the line and may print more.
  EXPECT_NE(r.err.find("cannot open display"), std::string::npos) << r.err;
  // Logging starts before the window shell, in the folder the option names.
  EXPECT_TRUE(std::filesystem::exists(dir / "logs" / "Tavrin.log"));
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The default data folder was not touched (GTK itself may make its cache folder).
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".local"));
}
