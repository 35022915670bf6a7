/*
 * Drives status reports from the desk's client through the relay to the laptop's client and checks
 * what each side stores, shows and announces. A test hands report a folder and a RepoStatus; the
 * lookup set on the client turns the folder into a repository, and the report then appears in the
 * other client's statuses under the sender's name and the repository's key. The clients work
 * alongside the test, so results on the far side are polled with eventually before they are
 * asserted. The last test adds a client that reports before it joins, then joins and leaves again.
 */
#include <regex>

#include "fleet_client/pair.hpp"
#include "git/status/status.hpp"

namespace fleet_test {
namespace {

using fleet::client::ReportSource;

// Library repositories as the set-up would describe them, by folder.
fleet::client::ReportLookup library_of(std::map<std::string, ReportSource> repos) {
  // The closure owns the map, so the lookup can outlive the call that made it. A folder missing
  // from the map gives nullopt, which is how "/w/elsewhere" stands for a folder that is no library
  // repository.
  return [repos = std::move(repos)](const std::string& folder) -> std::optional<ReportSource> {
    auto it = repos.find(folder);
    if (it == repos.end()) return std::nullopt;
    return it->second;
  };
}

// Ahead, behind and unpushed get three different numbers, so a mix-up between them shows in the
// full comparison of the first test.
git::RepoStatus status_with(uint64_t changed, std::optional<std::string> branch = "main") {
  git::RepoStatus s;
  s.current_branch = std::move(branch);
  s.changed_files = changed;
  s.ahead = 1;
  s.behind = 2;
  s.unpushed_branches = 3;
  return s;
}

class Reports : public Pair {
 public:
  // The two remotes differ in scheme, in the case of the host and in the ".git" ending, yet both
  // come down to the key "server1/team/app". The grid test depends on that.
  void SetUp() override {
    Pair::SetUp();
    desk->set_report_lookup(library_of({
        {"/w/app", {"r1", "app", "Work \u203A Billing", "git@Server1:team/app.git"}},
        {"/w/app2", {"r2", "app copy", "Work", "ssh://server1/team/app"}},
    }));
  }
  // Status relays the relay carried from the desk.
  std::vector<json> reports_from_desk() {
    // Other relayed traffic from the desk may stand in the same list, so only messages with a
    // "keep" field are counted.
    std::vector<json> out;
    for (auto& f : relays_from("desk"))
      if (f.contains("keep")) out.push_back(f);
    return out;
  }
  // Each comparison adds 0 or 1. Callers compare with a count taken earlier, because the set-up
  // may have caused announcements of its own.
  size_t announced(const lib::RecordingShell& s) {
    size_t n = 0;
    for (auto& e : s.events()) n += e.name == "fleet-statuses";
    return n;
  }
};

TEST_F(Reports, AChangedStatusIsRelayedOnceUnderItsOwnKeep) {
  auto before = announced(desk_shell);
  desk->report(desk_ctx(), "/w/app", status_with(1));
  desk->report(desk_ctx(), "/w/app", status_with(1));
  // Five seconds on, the next report differs from the last only in its time, and that must not
  // cause another message. The report for "/w/elsewhere" adds nothing either, as the lookup finds
  // no repository for it.
  clock->advance(5s);
  desk->report(desk_ctx(), "/w/app", status_with(1));
  desk->report(desk_ctx(), "/w/elsewhere", status_with(1));
  ASSERT_TRUE(eventually([&] { return fleet->lock()->statuses.size() == 1; }));
  EXPECT_EQ(reports_from_desk().size(), 1u) << "only the time changed";
  EXPECT_EQ(announced(desk_shell), before + 1);

  desk->report(desk_ctx(), "/w/app", status_with(2));
  ASSERT_TRUE(eventually([&] { return reports_from_desk().size() == 2; }));
  auto sent = reports_from_desk();
  // The keep is 32 hex digits, so the remote can't be read from it as text. It stays the same when
  // the counts change, which ties the second report to the first.
  EXPECT_TRUE(std::regex_match(sent[0]["keep"].get<std::string>(), std::regex("^[0-9a-f]{32}$")));
  EXPECT_EQ(sent[0]["keep"], sent[1]["keep"]);
  EXPECT_EQ(sent[0]["to"], "laptop");

  // The entry exists since the first report, so its presence proves nothing and the wait looks for
  // the new count. The lock is taken inside the lambda and let go after each try; held across
  // tries, it would keep the client from storing the report.
  ASSERT_TRUE(eventually([&] {
    auto held = fleet->lock();
    auto it = held->statuses.find({"desk", "server1/team/app"});
    return it != held->statuses.end() && it->second["changed"] == 2;
  }));
  // The reference below points into the map, so the lock is kept for as long as the report is
  // read.
  auto held = fleet->lock();
  const auto& report = held->statuses.at({"desk", "server1/team/app"});
  std::vector<std::string> keys;
  for (auto& [k, v] : report.items()) keys.push_back(k);
  // The exact list also fails when a field is added, such as the folder's path or the repository's
  // id, which appear in the desk's own grid.
  EXPECT_EQ(keys, (std::vector<std::string>{"ahead", "at", "behind", "branch", "changed", "name", "place", "unpushed",
                                            "url"}));
  // The exact "at" depends on the test clock standing still since the report was made.
  EXPECT_EQ(plain(report), json({{"ahead", 1},
                                 {"at", static_cast<int64_t>(fleet::client::now())},
                                 {"behind", 2},
                                 {"branch", "main"},
                                 {"changed", 2},
                                 {"name", "app"},
                                 {"place", "Work \u203A Billing"},
                                 {"unpushed", 3},
                                 {"url", "git@Server1:team/app.git"}}));
}

// Two folders with one key stay two rows on the machine that has them, but become a single row on
// the other machine.
TEST_F(Reports, TheGridShowsOneKeyForTwoWaysOfWritingARemote) {
  desk->report(desk_ctx(), "/w/app", status_with(1));
  desk->report(desk_ctx(), "/w/app2", status_with(0, std::nullopt));
  ASSERT_TRUE(eventually([&] {
    // One row is there as soon as the first report arrives, so the wait also asks for the second
    // report's url.
    auto rows = plain(fleet->grid())["reports"];
    return rows.size() == 1 && rows[0]["url"] == "ssh://server1/team/app";
  }));
  auto grid = plain(desk->grid());
  EXPECT_EQ(grid["here"], "desk");
  ASSERT_EQ(grid["reports"].size(), 2u);
  for (auto& row : grid["reports"]) {
    EXPECT_EQ(row["key"], "server1/team/app");
    EXPECT_EQ(row["machine"], "desk");
  }
  // Key and machine are equal in both rows; only the id and the path tell them apart. A set keeps
  // the check free of the order of rows.
  std::set<std::string> ids;
  for (auto& row : grid["reports"])
    ids.insert(row["repo_id"].get<std::string>() + " " + row["path"].get<std::string>());
  EXPECT_EQ(ids, (std::set<std::string>{"r1 /w/app", "r2 /w/app2"}));

  // The other machine's rows: one per machine and key, the later report standing.
  auto row = plain(fleet->grid())["reports"][0];
  EXPECT_EQ(row["machine"], "desk");
  EXPECT_EQ(row["key"], "server1/team/app");
  EXPECT_EQ(row["url"], "ssh://server1/team/app");
  EXPECT_TRUE(row["branch"].is_null());
  // The repository id has a meaning only on the desk, so it isn't part of what other machines see.
  EXPECT_FALSE(row.contains("repo_id"));
}

TEST_F(Reports, OutsideAFleetReportsWaitForTheWelcomeAndOutliveLeaving) {
  lib::RecordingShell late_shell;
  fs::create_directories(tmp.path() / "late");
  fleet::client::Fleet late = fleet::client::Fleet::create(tmp.path() / "late" / "fleet.json");
  late.set_report_lookup(library_of({{"/l/tool", {"r9", "tool", "", "https://Host/Tool.git"}}}));
  commands::Context late_ctx{nullptr, &late_shell, &late};
  // Its connection task ends before the shell and the client go, however the test ends.
  struct Stop {
    fleet::client::Fleet& f;
    // The lock taken for the increment is a temporary, gone at the end of that statement, so
    // settle doesn't wait while this thread holds it.
    ~Stop() {
      ++f.lock()->generation;
      EXPECT_TRUE(f.settle(10s));
    }
  } stop{late};
  late.report(late_ctx, "/l/tool", status_with(4));
  auto grid = plain(late.grid());
  EXPECT_TRUE(grid["here"].is_null());
  ASSERT_EQ(grid["reports"].size(), 1u);
  EXPECT_EQ(grid["reports"][0]["machine"], "");
  EXPECT_EQ(grid["reports"][0]["key"], "host/Tool");
  EXPECT_EQ(announced(late_shell), 0u) << "nothing is announced outside a fleet";

  // The desk's report is stored before anyone new arrives, so the viewer added later has one to
  // receive that was sent before its time.
  desk->report(desk_ctx(), "/w/app", status_with(1));
  ASSERT_TRUE(eventually([&] { return fleet->lock()->statuses.size() == 1; }));
  auto joined = late.join(late_ctx, relay->info()["join_string"].get<std::string>(), "late", password, code);
  ASSERT_TRUE(joined.has_value()) << joined.error();
  // The welcome sends the waiting report to every machine.
  ASSERT_TRUE(eventually([&] { return fleet->lock()->statuses.contains({"late", "host/Tool"}); }));
  ASSERT_TRUE(eventually([&] { return desk->lock()->statuses.contains({"late", "host/Tool"}); }));
  // A machine seen for the first time is sent every stored report.
  add_probe("viewer");
  // Pairs the sender named by the relay with the url inside the opened event. A set is used, so a
  // report that reaches the viewer twice still counts once.
  auto got_reports = [&] {
    std::set<std::string> from;
    auto inbox = control({{"cmd", "probe_inbox"}, {"probe", "viewer"}});
    for (auto& e : inbox["inbox"])
      if (e.contains("peer") && e["peer"]["type"] == "event" && e["peer"]["kind"] == "status")
        from.insert(e["relay"]["from"].get<std::string>() + " " + e["peer"]["data"]["url"].get<std::string>());
    return from;
  };
  ASSERT_TRUE(eventually([&] { return got_reports().size() == 2; }));
  EXPECT_EQ(got_reports(), (std::set<std::string>{"desk git@Server1:team/app.git", "late https://Host/Tool.git"}));

  ASSERT_TRUE(late.leave(late_ctx).has_value());
  grid = plain(late.grid());
  EXPECT_TRUE(grid["here"].is_null());
  ASSERT_EQ(grid["reports"].size(), 1u) << "its own report stays, the others' go";
  // Rows from other machines carry no repo_id, so this id shows that the remaining row is the
  // client's own.
  EXPECT_EQ(grid["reports"][0]["repo_id"], "r9");
}

}  // namespace
}  // namespace fleet_test
