// One running copy per data folder: parallel tavrin-cmd runs take turns and
// lose no library change; a second window on a folder in use says so and
// touches nothing; the bridge takes no lock.
#include <gtest/gtest.h>

#include <future>
#include <map>

#include "datadir/lock.hpp"
#include "support/support.hpp"
#include "util/json/json.hpp"

using support::TempDir;
namespace fs = std::filesystem;

namespace {

// Every entry below `dir`: its kind and, for files, its bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    auto rel = fs::relative(e.path(), dir).string();
    if (e.is_symlink())
      out[rel] = "link " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      out[rel] = "file " + support::read_file(e.path());
    else
      out[rel] = "other";
  }
  return out;
}

support::RunResult tavrin_cmd(const fs::path& data, std::vector<std::string> args) {
  args.insert(args.begin(), {support::tavrin_cmd_bin(), "--data-dir", data.string()});
  support::RunOptions o;
  o.timeout_ms = 60000;
  return support::run(args, o);
}

}  // namespace

TEST(SingleCopy, ParallelLibraryChangesAreAllKept) {
  TempDir t;
  auto data = t / "data";
  constexpr int kRuns = 20;
  std::vector<std::future<support::RunResult>> runs;
  for (int i = 0; i < kRuns; ++i)
    runs.push_back(std::async(std::launch::async, [&, i] {
      return tavrin_cmd(
          data, {"create_profile", json::compact(json::Json{{"name", "p" + std::to_string(i)}, {"color", "#123456"}})});
    }));
  std::vector<std::string> answered;
  for (int i = 0; i < kRuns; ++i) {
    auto r = runs[static_cast<size_t>(i)].get();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << "p" << i << ": " << r.err;
    if (r.status == 0) answered.push_back("p" + std::to_string(i));
  }
  auto stored = json::parse(support::read_file(data / "library.json"));
  ASSERT_TRUE(stored.has_value());
  std::set<std::string> kept;
  auto lib = nlohmann::ordered_json::parse(support::read_file(data / "library.json"));
  for (const auto& p : lib["profiles"]) kept.insert(p["name"].get<std::string>());
  for (const auto& name : answered) EXPECT_TRUE(kept.contains(name)) << name << " answered success but was lost";
  EXPECT_EQ(kept.size(), answered.size());
}

TEST(SingleCopy, ASecondCopyOnAFolderInUseEndsAndTouchesNothing) {
  TempDir t;
  auto data = t / "data";
  ASSERT_EQ(tavrin_cmd(data, {"create_profile", R"({"name":"mine","color":"#000000"})"}).status, 0);
  const std::string in_use = "Tavrin is already running with the data folder \"" + data.string() + "\"\n";
  {
    // The lock a running copy holds.
    auto held = datadir::lock_data_dir(data, std::chrono::milliseconds(0));
    ASSERT_TRUE(held.has_value()) << held.error();
    auto before = snapshot(data);

    // The window, without a display: the message on standard error, no dialog.
    support::RunOptions o;
    o.timeout_ms = 20000;
    o.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
    auto window = support::run({support::tavrin_bin(), "--data-dir", data.string()}, o);
    EXPECT_FALSE(window.timed_out);
    EXPECT_EQ(window.status, 1);
    EXPECT_EQ(window.err, in_use);

    // The driver waits its bound, then fails with the same text.
    auto cmd = tavrin_cmd(data, {"--lock-wait-ms", "300", "create_profile", R"({"name":"lost","color":"#000000"})"});
    EXPECT_EQ(cmd.status, 1);
    EXPECT_EQ(cmd.err, in_use);
    EXPECT_EQ(cmd.out, "");

    // The bridge takes no lock: it fails only because no copy listens here.
    auto bridge = support::run({support::tavrin_bin(), "--mcp-bridge", "--data-dir", data.string()}, o);
    EXPECT_FALSE(bridge.timed_out);
    EXPECT_EQ(bridge.err.find("already running"), std::string::npos) << bridge.err;

    EXPECT_EQ(snapshot(data), before) << "the refused starts changed the data folder";
  }
  // Once the running copy ends, the next one starts.
  auto after = tavrin_cmd(data, {"--lock-wait-ms", "0", "get_library", "{}"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_NE(after.out.find("\"mine\""), std::string::npos);
}
