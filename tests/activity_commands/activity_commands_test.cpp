// The activity log's commands: through tavrin-cmd on a data folder made by the
// test, and in process where a lock has to be poisoned.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "activity/activity.hpp"
#include "commands/activity_commands.hpp"
#include "commands/table/table.hpp"
#include "lib/state/app_state.hpp"
#include "lib/shell/shell.hpp"
#include "support/support.hpp"
#include "util/json/json.hpp"

namespace fs = std::filesystem;
using support::read_file;
using support::write_file;

namespace {

// The UTC date `days_from_today` away, as a day file's name.
std::string day_file_name(int days_from_today) {
  using namespace std::chrono;
  const auto day = floor<days>(system_clock::now()) + days(days_from_today);
  const year_month_day ymd{day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u.jsonl", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

// A day-file line as the log writes it.
std::string line(int64_t time, uint64_t seq, const std::string& repo_id, bool agent) {
  json::Json j = json::Json::object();
  j["id"] = std::to_string(time) + "-" + std::to_string(seq);
  j["time"] = time;
  j["repo_id"] = repo_id;
  j["repo"] = "";
  j["kind"] = "info";
  j["text"] = "entry " + std::to_string(time);
  j["commands"] = json::Json::array();
  j["agent"] = agent;
  if (agent) j["agent_name"] = "bot";
  return json::compact(j) + "\n";
}

struct Output {
  std::vector<json::Json> events;
  json::Json answer;
};

class LogCmd : public ::testing::Test {
 protected:
  support::TempDir tmp;
  fs::path data = tmp / "data";
  fs::path log_dir = data / "activity";

  support::RunResult cmd(const std::string& name, const json::Json& args = json::Json::object()) {
    return support::run({support::tavrin_cmd_bin(), "--data-dir", data.string(), name, json::compact(args)}, {});
  }
  // Every event line, then the answer line.
  Output ok(const std::string& name, const json::Json& args = json::Json::object()) {
    auto r = cmd(name, args);
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    Output out;
    std::vector<std::string> lines;
    for (size_t at = 0; at < r.out.size();) {
      size_t nl = r.out.find('\n', at);
      if (nl == std::string::npos) nl = r.out.size();
      lines.push_back(r.out.substr(at, nl - at));
      at = nl + 1;
    }
    if (lines.empty()) {
      ADD_FAILURE() << name << " printed nothing";
      return out;
    }
    for (size_t i = 0; i + 1 < lines.size(); ++i) out.events.push_back(json::Json::parse(lines[i]));
    out.answer = json::Json::parse(lines.back());
    return out;
  }
  // The error text; nothing on standard output, so no event either.
  std::string err(const std::string& name, const json::Json& args = json::Json::object()) {
    auto r = cmd(name, args);
    EXPECT_EQ(r.status, 1) << name << " answered " << r.out;
    EXPECT_EQ(r.out, "") << name;
    std::string e = r.err;
    while (!e.empty() && e.back() == '\n') e.pop_back();
    return e;
  }

  // A profile with an SSH key, and one repository in it; answers the repository's id.
  std::string library_with_key(const std::string& key) {
    support::init_repo(tmp / "app");
    ok("create_profile", {{"name", "Work"}, {"color", "c"}});
    const std::string pid = ok("get_library").answer["profiles"][0]["id"];
    ok("update_profile",
       {{"profileId", pid}, {"name", "Work"}, {"color", "c"}, {"sshKeyPath", key}, {"useAgent", false}});
    return ok("add_repository", {{"profileId", pid}, {"path", (tmp / "app").string()}}).answer["repos"][0]["id"];
  }
};

}  // namespace

TEST_F(LogCmd, AppendAnswersAndAnnouncesTheRedactedEntry) {
  const std::string key = (tmp / "keys" / "id_work").string();
  const std::string rid = library_with_key(key);
  auto out = ok("log_append", {{"repoId", rid},
                               {"kind", "error"},
                               {"text", "push with " + key + " failed: https://me:s3cret@example.com/app.git"},
                               {"commands", {"GIT_SSH_COMMAND='ssh -i " + key + " -o IdentitiesOnly=yes' git push"}}});
  const auto& e = out.answer;
  EXPECT_EQ(e["repo_id"], rid);
  EXPECT_EQ(e["repo"], "app");
  EXPECT_EQ(e["kind"], "error");
  EXPECT_EQ(e["text"], "push with [redacted] failed: https://[redacted]@example.com/app.git");
  EXPECT_EQ(e["commands"], json::Json::array({"GIT_SSH_COMMAND='ssh -i [redacted] -o IdentitiesOnly=yes' git push"}));
  EXPECT_EQ(e["agent"], false);
  EXPECT_FALSE(e.contains("agent_name"));
  EXPECT_FALSE(e.contains("agent_id"));
  const std::string id = e["id"];
  EXPECT_EQ(id, std::to_string(e["time"].get<int64_t>()) + "-0") << "the first entry of the process";

  ASSERT_EQ(out.events.size(), 1u);
  EXPECT_EQ(out.events[0]["event"], "log-entry");
  EXPECT_EQ(out.events[0]["payload"], e);

  // The day file holds the same line; neither the key nor the token reached it.
  std::string stored;
  for (const auto& f : fs::directory_iterator(log_dir)) stored += read_file(f.path());
  EXPECT_EQ(stored, json::compact(e) + "\n");
  EXPECT_EQ(stored.find(key), std::string::npos);
  EXPECT_EQ(stored.find("s3cret"), std::string::npos);

  // What is read back is what was announced.
  EXPECT_EQ(ok("log_read", {{"scope", "repo"}, {"repoId", rid}}).answer,
            json::Json::parse(R"({"entries":[)" + json::compact(e) + R"(],"more":false})"));
}

TEST_F(LogCmd, UnknownRepositoryAndRefusedKind) {
  library_with_key("/keys/unused");
  ok("set_git_settings", {{"kind", "tavrin"}, {"settings", {{"values", {{"autocrlf", "input"}}}}}});

  EXPECT_EQ(err("log_append", {{"repoId", "r"}, {"kind", "Info"}, {"text", "t"}, {"commands", json::Json::array()}}),
            "not a log kind: Info");
  EXPECT_FALSE(fs::exists(log_dir)) << "a refused kind writes nothing";

  auto out = ok(
      "log_append",
      {{"repoId", "not-in-the-library"}, {"kind", "info"}, {"text", "No changes."}, {"commands", {"git commit -m x"}}});
  EXPECT_EQ(out.answer["repo"], "");
  EXPECT_EQ(out.answer["commands"], json::Json::array({"git commit -m x"}));
  ASSERT_EQ(out.events.size(), 1u);
  EXPECT_EQ(out.events[0]["payload"], out.answer);
}

TEST_F(LogCmd, KnownRepositoryGetsItsSettingsIntoTheLines) {
  const std::string rid = library_with_key("/keys/unused");
  ok("set_git_settings", {{"kind", "tavrin"}, {"settings", {{"values", {{"autocrlf", "input"}}}}}});
  auto out = ok("log_append",
                {{"repoId", rid}, {"kind", "success"}, {"text", "Committed."}, {"commands", {"git commit -m x"}}});
  const std::string line = out.answer["commands"][0];
  EXPECT_NE(line.find(" -c core.autocrlf=input "), std::string::npos) << line;
}

TEST_F(LogCmd, ReadLimitsAndScopes) {
  // 1001 entries of one day, oldest first.
  fs::create_directories(log_dir);
  std::string day;
  for (int64_t t = 1; t <= 1001; ++t) day += line(1741305600000 + t, 0, t % 2 ? "odd" : "even", false);
  write_file(log_dir / "2025-03-07.jsonl", day);

  struct Case {
    json::Json limit;  // null: absent
    size_t count;
  };
  const std::vector<Case> cases = {{nullptr, 300}, {0, 1}, {1, 1}, {5000, 1000}, {1000, 1000}};
  for (const auto& c : cases) {
    json::Json args = {{"scope", "all"}, {"repoId", "ignored"}};
    if (!c.limit.is_null()) args["limit"] = c.limit;
    auto page = ok("log_read", args).answer;
    SCOPED_TRACE(json::compact(args));
    ASSERT_EQ(page["entries"].size(), c.count);
    EXPECT_EQ(page["more"], true);
    // The newest ones, oldest first.
    EXPECT_EQ(page["entries"].back()["time"], 1741305600000 + 1001);
    EXPECT_EQ(page["entries"].front()["time"], 1741305600000 + 1001 - static_cast<int64_t>(c.count) + 1);
  }
  auto older = ok("log_read", {{"scope", "repo"}, {"repoId", "even"}, {"before", "1741305600005-0"}}).answer;
  EXPECT_EQ(older["entries"].size(), 2u);
  EXPECT_EQ(older["more"], false);
  auto none = ok("log_read", {{"scope", "agents"}, {"before", "no digits"}}).answer;
  EXPECT_EQ(none, json::Json::parse(R"({"entries":[],"more":false})"));

  for (const char* command : {"log_read", "log_clear"}) {
    EXPECT_EQ(err(command, {{"scope", "Repo"}, {"repoId", "odd"}}), "unknown log scope: Repo") << command;
    EXPECT_EQ(err(command, {{"scope", "repo"}}), "the repository scope needs a repository id") << command;
    EXPECT_EQ(err(command, {{"scope", "repo"}, {"repoId", ""}}), "the repository scope needs a repository id");
    EXPECT_EQ(err(command, {{"scope", "repo"}, {"repoId", nullptr}}), "the repository scope needs a repository id");
  }
  EXPECT_EQ(read_file(log_dir / "2025-03-07.jsonl"), day) << "refused clears change nothing";
}

TEST_F(LogCmd, ClearAgentsRemovesAgentOnlyFilesAndRewritesMixedOnes) {
  fs::create_directories(log_dir);
  write_file(log_dir / "2025-03-06.jsonl", line(1, 0, "r", true) + line(2, 0, "r", true));
  write_file(log_dir / "2025-03-07.jsonl", line(3, 0, "r", true) + line(4, 0, "r", false));
  write_file(log_dir / "2025-03-08.jsonl", line(5, 0, "r", false));
  EXPECT_EQ(ok("log_clear", {{"scope", "agents"}}).answer, nullptr);
  EXPECT_FALSE(fs::exists(log_dir / "2025-03-06.jsonl"));
  EXPECT_EQ(read_file(log_dir / "2025-03-07.jsonl"), line(4, 0, "r", false));
  EXPECT_EQ(read_file(log_dir / "2025-03-08.jsonl"), line(5, 0, "r", false));
  EXPECT_EQ(ok("log_clear", {{"scope", "all"}}).answer, nullptr);
  EXPECT_TRUE(fs::is_empty(log_dir));
}

TEST_F(LogCmd, RetentionSurvivesARestart) {
  EXPECT_EQ(ok("log_days").answer, 7);
  EXPECT_EQ(err("set_log_days", {{"days", 0}}), "keep logs for 1 to 365 days");
  EXPECT_EQ(err("set_log_days", {{"days", 366}}), "keep logs for 1 to 365 days");
  EXPECT_EQ(ok("log_days").answer, 7);
  EXPECT_EQ(ok("set_log_days", {{"days", 30}}).answer, 30);
  EXPECT_EQ(read_file(log_dir / "settings.json"), R"({"days":30})");
  EXPECT_EQ(ok("log_days").answer, 30);
  EXPECT_EQ(err("set_log_days", {{"days", 0}}), "keep logs for 1 to 365 days");
  EXPECT_EQ(ok("log_days").answer, 30);
}

TEST_F(LogCmd, DayFileThatCannotBeOpened) {
  // Today's file, and tomorrow's in case the day turns during the test, are folders.
  fs::create_directories(log_dir / day_file_name(0));
  fs::create_directories(log_dir / day_file_name(1));
  EXPECT_EQ(err("log_append", {{"repoId", "r"}, {"kind", "info"}, {"text", "t"}, {"commands", json::Json::array()}}),
            "the activity log could not be written");
  const std::string logged = read_file(data / "logs" / "Tavrin.log");
  EXPECT_NE(logged.find("activity log: could not open \"" + log_dir.string() + "/"), std::string::npos) << logged;
}

namespace {

// Checks, at each event, that another thread can take the library's and the
// log's locks: the event must come after both are released.
class LockProbeShell : public lib::RecordingShell {
 public:
  explicit LockProbeShell(lib::AppState& state) : state_(state) {}
  void emit(const std::string& event, const json::Json& payload) override {
    std::promise<void> took;
    auto done = took.get_future();
    probes_.emplace_back([this, p = std::move(took)]() mutable {
      { auto l = state_.library.lock(); }
      { auto a = state_.activity.lock(); }
      p.set_value();
    });
    free_at_emit_ = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    RecordingShell::emit(event, payload);
  }
  bool free_at_emit() const { return free_at_emit_; }
  ~LockProbeShell() override {
    for (auto& t : probes_) t.join();
  }

 private:
  lib::AppState& state_;
  std::vector<std::thread> probes_;
  bool free_at_emit_ = false;
};

class LogInProcess : public ::testing::Test {
 protected:
  support::TempDir data;
  lib::AppState state;
  LockProbeShell shell{state};
  commands::Context ctx{&state, &shell, nullptr};

  void SetUp() override {
    state.data_dir = data.path();
    state.library_path = data.path() / "library.json";
    **state.activity.lock() = activity::ActivityLog::open(data.path() / "activity");
  }
  commands::Answer call(const std::string& name, const json::Json& args) {
    return commands::call(ctx, name, json::compact(args));
  }
  const json::Json append_args = {{"repoId", "r"}, {"kind", "info"}, {"text", "t"}, {"commands", json::Json::array()}};
};

}  // namespace

TEST_F(LogInProcess, EventComesAfterBothLocksAreReleased) {
  auto r = call("log_append", append_args);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(shell.events().size(), 1u);
  EXPECT_TRUE(shell.free_at_emit());

  // An agent's entry carries its label and connection id.
  auto e = commands::log_and_emit(ctx, "r", "success", "Pushed.", {}, activity::Agent{"claude", 4});
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(shell.events().back().payload, activity::to_json(*e));
  EXPECT_EQ(shell.events().back().payload["agent_name"], "claude");
  EXPECT_EQ(shell.events().back().payload["agent_id"], 4);
  EXPECT_EQ(call("log_read", {{"scope", "agents"}})->at("entries").size(), 1u);
}

TEST_F(LogInProcess, PoisonedActivityLock) {
  (*state.activity.lock()).poison();
  support::LogCapture log;
  for (const char* name : {"log_read", "log_clear", "log_days", "set_log_days"}) {
    auto r = call(name, {{"scope", "all"}, {"days", 3}});
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error(), "activity log lock poisoned") << name;
  }
  // The scope is judged before any lock is taken.
  EXPECT_EQ(call("log_read", {{"scope", "everything"}}).error(), "unknown log scope: everything");
  EXPECT_EQ(call("log_append", append_args).error(), "the activity log could not be written");
  EXPECT_TRUE(shell.events().empty());
  EXPECT_FALSE(fs::exists(data.path() / "activity"));
  EXPECT_EQ(log.lines().find("activity log:"), std::string::npos) << log.lines();
}

TEST_F(LogInProcess, PoisonedLibraryLockWritesNothing) {
  (*state.library.lock()).poison();
  support::LogCapture log;
  EXPECT_EQ(call("log_append", append_args).error(), "the activity log could not be written");
  EXPECT_FALSE(commands::log_and_emit(ctx, "r", "info", "t", {}, std::nullopt).has_value());
  EXPECT_TRUE(shell.events().empty());
  EXPECT_FALSE(fs::exists(data.path() / "activity"));
  EXPECT_EQ(log.lines().find("activity log:"), std::string::npos) << log.lines();
  // The log's own commands do not need the library.
  EXPECT_EQ(*call("log_days", json::Json::object()), 7);
}

TEST_F(LogInProcess, FailedAppendIsLoggedAndAnnouncesNothing) {
  write_file(data.path() / "activity", "a file where the folder goes");
  support::LogCapture log;
  EXPECT_EQ(call("log_append", append_args).error(), "the activity log could not be written");
  EXPECT_TRUE(shell.events().empty());
  EXPECT_NE(log.lines().find("activity log: could not create \"" + (data.path() / "activity").string() + "\": "),
            std::string::npos)
      << log.lines();
}
