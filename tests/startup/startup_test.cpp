// The set-up order and which failures stop the start, through tavrin-cmd
// (the same set-up as the window, minus the window).
#include <gtest/gtest.h>

#include <set>

#include "agent_access/agent_access.hpp"
#include "util/json/json.hpp"

#include "support/support.hpp"

using support::TempDir;

namespace {

struct Start {
  int status;
  std::string out;
  std::string err;
  std::string log;
};

Start start(const std::filesystem::path& data, const std::string& name = "app_info", const std::string& args = "{}") {
  auto r = support::run({support::tavrin_cmd_bin(), "--data-dir", data.string(), name, args});
  std::string log;
  if (std::filesystem::exists(data / "logs" / "Tavrin.log")) log = support::read_file(data / "logs" / "Tavrin.log");
  return {r.status, r.out, r.err, log};
}

std::set<std::string> entries(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// The files that the steps after the known-hosts store and the library write or read.
// (git-config is written by the refresh right after the library, before the remote checks.)
const std::vector<std::string> kLaterFiles = {"agent-access.json", "fleet.json", "activity"};

}  // namespace

TEST(Startup, FreshDataFolderStartsAndLogsTheStartLine) {
  TempDir t;
  auto data = t / "a" / "data";
  auto s = start(data);
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_TRUE(contains(s.log, "[INFO][tavrin_lib::diagnostics] Tavrin 0.2.0 starting")) << s.log;
  EXPECT_FALSE(contains(s.log, "WARN")) << s.log;
  EXPECT_FALSE(contains(s.out, "starting")) << "the driver keeps logs off standard output";
}

TEST(Startup, CorruptStoreStopsTheStartAndIsLeftAlone) {
  struct Case {
    std::string file;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"known_hosts.json", "{\"hosts\": [1,"},
      {"library.json", "{\"profiles\": nope}"},
      {"remote-checks.json", "[}"},
  };
  for (const auto& c : cases) {
    TempDir t;
    auto data = t / "data";
    std::filesystem::create_directories(data);
    support::write_file(data / c.file, c.content);
    auto s = start(data);
    EXPECT_EQ(s.status, 1) << c.file;
    EXPECT_EQ(s.out, "") << c.file << ": no command ran";
    auto corrupt = "\"" + (data / c.file).string() + "\" is corrupt: ";
    EXPECT_TRUE(contains(s.log, "[ERROR][tavrin_lib::diagnostics] panic: ")) << s.log;
    EXPECT_TRUE(contains(s.log, corrupt)) << c.file << "\n" << s.log;
    EXPECT_TRUE(contains(s.err, "panic: ") && contains(s.err, corrupt)) << s.err;
    EXPECT_EQ(support::read_file(data / c.file), c.content) << "the corrupt file is untouched";
    auto after = entries(data);
    if (c.file != "remote-checks.json") {
      EXPECT_FALSE(after.contains("git-config")) << c.file;
    }
    for (const auto& later : kLaterFiles)
      EXPECT_FALSE(after.contains(later)) << c.file << " then " << later << " was written";
    if (c.file == "known_hosts.json") {
      // Nothing of the Git isolation, which comes next, exists; the lock comes first.
      EXPECT_EQ(after, (std::set<std::string>{"known_hosts.json", "logs", "tavrin.lock"}));
    } else {
      // The steps before it ran: the isolated Git folders exist.
      EXPECT_TRUE(after.contains("git")) << c.file;
    }
  }
}

TEST(Startup, UnreadableDataFolderStopsTheStart) {
  TempDir t;
  support::write_file(t / "file", "x");
  auto s = start(t / "file" / "data");
  EXPECT_EQ(s.status, 1);
  EXPECT_TRUE(contains(s.err, "panic: ") && contains(s.err, "could not create \"" + (t / "file").string())) << s.err;
}

TEST(Startup, AccessPolicyAndFleetFilesNeverStopTheStart) {
  struct Case {
    std::string file;
    bool folder;  // a folder in its place cannot be read
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"agent-access.json", false,
       "is unreadable (EOF while parsing an object at line 1 column 1): no repository is open to agents"},
      {"agent-access.json", true, ""},
      {"fleet.json", false,
       "is unreadable (EOF while parsing an object at line 1 column 1): this machine is in no fleet"},
      {"fleet.json", true, ""},
  };
  for (const auto& c : cases) {
    TempDir t;
    auto data = t / "data";
    std::filesystem::create_directories(data);
    if (c.folder)
      std::filesystem::create_directory(data / c.file);
    else
      support::write_file(data / c.file, "{");
    auto s = start(data);
    EXPECT_EQ(s.status, 0) << c.file << ": " << s.err;
    EXPECT_TRUE(contains(s.out, "\"name\":\"Tavrin\"")) << s.out;
    if (c.folder) {
      EXPECT_FALSE(contains(s.log, "WARN")) << c.file << " as a folder is not logged\n" << s.log;
      EXPECT_TRUE(std::filesystem::is_directory(data / c.file));
    } else {
      EXPECT_TRUE(contains(s.log, "[WARN]") && contains(s.log, "\"" + (data / c.file).string() + "\" " + c.warning))
          << s.log;
      EXPECT_EQ(support::read_file(data / c.file), "{") << "left as it was";
    }
  }
}

TEST(Startup, DriverPrintsEventsAndAnswers) {
  TempDir t;
  auto r = support::run({support::tavrin_cmd_bin(), "--data-dir=" + (t / "d").string(), "app_info"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "\"data_dir\":\"" + (t / "d").string() + "\"")) << r.out;
  auto usage = support::run({support::tavrin_cmd_bin(), "app_info"});
  EXPECT_EQ(usage.status, 2) << "the driver needs a data folder";
}

TEST(Startup, AccessPolicyIsPrunedAgainstTheLibraryAndSavedOnlyWhenChanged) {
  TempDir t;
  auto data = t / "data";
  std::filesystem::create_directories(data);
  auto file = data / "agent-access.json";

  // A rule for a repository the (empty) library does not hold goes, and the file is saved.
  agent_access::AgentAccess stale;
  stale.tavrin = agent_access::preset(agent_access::Level::fetch);
  stale.repos["5b0c6f0e-0000-4000-8000-000000000000"] = agent_access::preset(agent_access::Level::write);
  ASSERT_TRUE(stale.save(file));
  auto s = start(data);
  ASSERT_EQ(s.status, 0) << s.err;
  auto pruned = agent_access::AgentAccess::load(file);
  EXPECT_TRUE(pruned.repos.empty());
  EXPECT_EQ(pruned.tavrin, stale.tavrin) << "what the library still allows is kept";

  // Nothing to prune: the file is not rewritten (its own compact form stays).
  agent_access::AgentAccess clean;
  clean.tavrin = agent_access::preset(agent_access::Level::read);
  ASSERT_TRUE(clean.save(file));
  auto compact = json::compact(json::Json::parse(support::read_file(file)));
  support::write_file(file, compact);
  s = start(data);
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(support::read_file(file), compact);
}
