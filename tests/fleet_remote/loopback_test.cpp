// Two real fleet clients through the loopback relay: the laptop takes
// command and works on the desk's repositories through the desk's runner.
#include <gtest/gtest.h>

#include "fleet_client/pair.hpp"
#include "fleet_remote/fixture.hpp"
#include "git/status/status.hpp"
#include "jobs/events.hpp"

namespace {

using fleet_test::json;

// Joins the pair's desk client to a member's real state and repositories. A command from the
// laptop reaches the desk's runner, which runs it on that member; job events and status reads
// travel back through two hooks. Those hooks are installed by free functions rather than on an
// object, so they stay in place after a test unless TearDown clears them.
class Loopback : public fleet_test::Pair {
 public:
  std::unique_ptr<remote_test::Member> member;

  void SetUp() override {
    Pair::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the code below would go on with a pair that is not ready.
    if (HasFatalFailure()) return;
    member = std::make_unique<remote_test::Member>();
    // Takes the member's state and shell but the desk's client, not the member's own Fleet, so
    // jobs and refusals go through the connected machine. The lambdas copy this struct of plain
    // pointers, so the member and the desk must outlive them.
    commands::Context here{&member->state, &member->shell, desk.get()};
    desk->set_runner([here](const commands::Context&, const std::string& caller, const std::string& command,
                            const ::json::Json& args) { return fleet::remote::run(here, caller, command, args); });
    fleet::client::Fleet* d = desk.get();
    jobs::FleetHooks hooks;
    hooks.forward_job = [d](const std::string& id, const jobs::JobEventPayload& p) { d->forward_job(id, p); };
    jobs::set_fleet_hooks(std::move(hooks));
    // What the set-up gives the fleet: the library's name of a folder, and every status read.
    desk->set_report_lookup([](const std::string& folder) -> std::optional<fleet::client::ReportSource> {
      auto url = fleet::remote::origin_url(folder);
      if (!url) return std::nullopt;
      return fleet::client::ReportSource{"r1", "app", "Work", *url};
    });
    git::set_status_reporter(
        [d, here](const std::string& path, const git::RepoStatus& status) { d->report(here, path, status); });
  }
  void TearDown() override {
    // Both hooks hold raw pointers to the desk, and the reporter to the member as well, so they go
    // before either is destroyed. The member goes last because the desk's runner still points into
    // it.
    jobs::set_fleet_hooks(std::nullopt);
    git::set_status_reporter(nullptr);
    Pair::TearDown();
    member.reset();
  }
};

TEST_F(Loopback, TheCommanderListsReadsChangesAndFollowsAJob) {
  namespace fs = std::filesystem;
  fs::path origin = member->data / "origin.git";
  support::git_ok(member->data.path(), {"init", "-q", "--bare", origin.string()});
  fs::path app = member->add_repo("app", origin.string(), true);
  support::git_ok(app, {"push", "-q", "origin", "main"});
  take_command();

  auto listed = call("fleet_repositories");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ((*listed)["repositories"][0]["name"], "app");
  EXPECT_EQ((*listed)["repositories"][0]["url"], origin.string());

  auto opened = call("open_repository", json{{"path", origin.string()}});
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)["path"], origin.string());

  support::write_file(app / "a.txt", "from afar\n");
  support::git_ok(app, {"add", "a.txt"});
  // Used twice: the commit below expects this head and matches it, and that commit makes the same
  // value stale, so create_branch must be refused.
  std::string head = support::rev(app, "HEAD");
  auto committed = call("create_commit", json{{"path", origin.string()},
                                              {"summary", "remote change"},
                                              {"authorName", "Laptop User"},
                                              {"authorEmail", "laptop@example.org"},
                                              {"expect", {{"head", head}, {"branch", "main"}}}});
  ASSERT_TRUE(committed) << committed.error();
  EXPECT_EQ(support::git_ok(app, {"log", "-1", "--format=%an <%ae>|%s"}), "Ann <ann@example.org>|remote change");

  auto stale = call("create_branch",
                    json{{"path", origin.string()}, {"name", "late"}, {"at", head}, {"expect", {{"head", head}}}});
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().starts_with("the repository on desk changed since you looked")) << stale.error();

  // A status read there puts the repository in the commander's grid.
  auto status = call("repo_status", json{{"path", origin.string()}});
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["worktrees"], json::array());
  // The report arrives on its own after the call has returned, so the grid is polled.
  ASSERT_TRUE(fleet_test::eventually([&] {
    auto grid = fleet->grid();
    for (const auto& row : grid["reports"])
      if (row.value("machine", "") == "desk") return true;
    return false;
  })) << fleet->grid().dump();

  auto job = call("start_fetch_job", json{{"path", origin.string()}});
  ASSERT_TRUE(job) << job.error();
  std::string id = job->get<std::string>();
  ASSERT_TRUE(fleet_test::eventually([&] {
    // These are the events in the laptop's shell. They use another JSON type than is_final takes,
    // hence the round trip through text.
    auto events = job_events(shell);
    return !events.empty() && events.back()["job_id"] == id &&
           fleet::client::is_final(::json::Json::parse(events.back().dump()));
  }));
  auto events = job_events(shell);
  size_t finals = 0;
  for (auto& e : events) finals += fleet::client::is_final(::json::Json::parse(e.dump())) ? 1u : 0u;
  EXPECT_EQ(finals, 1u);
  EXPECT_EQ(events.back()["event"]["kind"], "done");
  // The member's own page hears the end after the fleet does.
  EXPECT_TRUE(remote_test::final_event(*member, id).is_object());
}

}  // namespace
