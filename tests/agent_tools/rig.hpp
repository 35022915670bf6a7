/*
 * Lets tests call agent tools without a user or a window, while the repositories and most of the
 * jobs stay real. A test fills `repos` and, where needed, answers and hooks, then calls a tool
 * with the FakeBackend. The tool calls back into it for the reachable repositories, approvals, the
 * repository's turn and network jobs. Dialogs, reports and counters are recorded on the way for
 * the test to check afterwards. The helpers build repositories with permissions and turn outcomes
 * into comparable strings.
 */
#pragma once
// A substitute backend for the agent tools: scripted reachable repositories,
// recorded reports, approvals answered from a queue, the repository's turn
// over a job manager with short limits, fetches and the other network jobs
// through the application's real agent jobs on a recording window.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent_tools/backend.hpp"
#include "agent_tools/tools.hpp"
#include "git/views/remote_checks.hpp"
#include "hostkeys/known_hosts.hpp"
#include "jobs/runners/runners.hpp"
#include "jobs/runners/sync.hpp"
#include "lib/shell/shell.hpp"
#include "support/support.hpp"

namespace agent_tools_test {

namespace fs = std::filesystem;
using agent_access::AllowedRepo;
using agent_access::Mode;
using json::Json;

// Every guarded tool at one mode, then the exceptions.
inline agent_access::Perms perms(Mode all, const std::map<std::string, Mode>& except = {}) {
  // The exceptions are written last, so they win over the common mode. A tool named only there is
  // added too, even if it belongs to no group.
  agent_access::Perms p;
  for (const auto& g : agent_access::groups())
    for (auto t : g.tools) p.modes[std::string(t)] = all;
  for (const auto& [t, m] : except) p.modes[t] = m;
  return p;
}

// Describes a repository without touching the disk, so a test may name a path that doesn't exist.
// The name is "site" for all; tests tell repositories apart by id and place.
inline AllowedRepo repo_at(const fs::path& path, std::string id = "r1", std::string place = "Work › Web › site",
                           agent_access::Perms p = perms(Mode::allow)) {
  return AllowedRepo{std::move(id), "site", std::move(place), path.string(), std::move(p)};
}

struct Dialog {
  std::string title;
  std::string message;
  std::string button;
  bool operator==(const Dialog&) const = default;
};

struct Report {
  std::string repo_id;
  std::string place;
  Json payload;
  bool turn_free = false;  // the repository's turn could be taken while reporting
};

class FakeBackend : public agent_tools::Backend {
 public:
  // The limits are a few milliseconds up to 200, so waiting for a busy repository ends quickly in
  // a test.
  FakeBackend()
      : jobs(util::system_clock(), jobs::Limits{std::chrono::milliseconds(5), std::chrono::milliseconds(200),
                                                std::chrono::milliseconds(5), std::chrono::milliseconds(200)}) {
    // app holds pointers to this object's own members. They are declared before app and so outlive
    // it, and the backend must stay where it was built while jobs use it.
    app.shell = &shell;
    app.jobs = &jobs;
    app.known_hosts = &known_hosts;
    app.remote_checks = &remote_checks;
    app.remote_checks_path = data / "remote-checks.json";
  }

  // What allowed() answers: the next scripted list while there is one, else `repos`.
  std::vector<AllowedRepo> repos;
  std::deque<std::vector<AllowedRepo>> scripted;
  std::deque<bool> answers;            // approvals; an empty queue declines
  std::function<void()> while_asking;  // runs while a dialog is open, before the answer
  std::optional<agent_tools::Identity> who;
  std::vector<std::string> keys;
  equiv::Done after;  // what after_files answers
  // When set, takes the place of the lock job and wins over real_locks.
  std::function<std::expected<equiv::Done, std::string>(const AllowedRepo&, const lfs::LockAction&)> on_lock;
  // May return nullopt to let the real fetch run for that repository, so a test can script some
  // fetches and leave others alone.
  std::function<std::optional<std::expected<jobs::AgentFetch, std::string>>(const AllowedRepo&)> on_fetch;

  std::vector<Dialog> dialogs;
  std::vector<Report> reports;
  int fetches = 0;
  int pushes = 0;
  bool real_locks = false;  // lock actions as real jobs when no on_lock is set
  int after_calls = 0;
  int allowed_calls = 0;

  support::TempDir data;
  lib::RecordingShell shell;
  jobs::JobManager jobs;
  util::Guarded<hostkeys::KnownHosts> known_hosts{"known hosts"};
  util::Guarded<git::RemoteChecks> remote_checks{"remote checks"};
  jobs::App app;

  std::vector<AllowedRepo> allowed() override {
    // Counts each request for the list, whether it is answered from `scripted` or from `repos`.
    ++allowed_calls;
    if (!scripted.empty()) {
      auto next = std::move(scripted.front());
      scripted.pop_front();
      return next;
    }
    return repos;
  }
  std::expected<jobs::AgentFetch, std::string> fetch(const AllowedRepo& repo) override {
    // Counted before the hook is asked, so scripted fetches are included.
    ++fetches;
    if (on_fetch)
      if (auto scripted_fetch = on_fetch(repo)) return *scripted_fetch;
    return jobs::run_agent_fetch(app, data / "known_hosts.json", repo.id, jobs::RemoteJob{repo.path, {}});
  }
  void report(const AllowedRepo& repo, json::Json payload) override {
    // Tries to take the repository's turn and gives it straight back. If a tool reports while it
    // still holds the turn, the try fails and turn_free is recorded as false.
    bool free = static_cast<bool>(jobs.try_start(repo.path));
    if (free) jobs.finish(repo.path);
    reports.push_back(Report{repo.id, repo.place, std::move(payload), free});
  }
  std::optional<agent_tools::Identity> identity(const AllowedRepo&) override { return who; }
  bool always_merge_commit(const AllowedRepo&) override { return false; }
  agent_tools::Outcome exclusive(const AllowedRepo& repo, const agent_tools::Work& work) override {
    // If the turn doesn't come within the limits, the wait's error is the answer and the work is
    // never run.
    if (auto turn = jobs.wait_turn(repo.path); !turn) return std::unexpected(turn.error());
    jobs::BusyMark mark(jobs, repo.path);
    return work();
  }
  std::expected<equiv::Done, std::string> push(const AllowedRepo& repo, const git::PushPlan& plan,
                                               bool set_upstream) override {
    ++pushes;
    // The tip from the plan goes along with the job, so the push is tied to the commit that was
    // planned and not to wherever the branch is by then.
    return sync(repo, "push",
                jobs::Sync{jobs::Sync::Push{plan.branch, plan.remote, plan.remote_branch, set_upstream, plan.tip}});
  }
  std::expected<equiv::Done, std::string> push_tag(const AllowedRepo& repo, const std::string& tag) override {
    // Tags share the counter with branch pushes, and their remote is always origin.
    ++pushes;
    return sync(repo, "push", jobs::Sync{jobs::Sync::PushTag{tag, "origin"}});
  }
  std::expected<equiv::Done, std::string> update_submodules(const AllowedRepo& repo,
                                                            const std::vector<std::string>& paths) override {
    return sync(repo, "submodules", jobs::Sync{jobs::Sync::UpdateSubmodules{paths}});
  }
  equiv::Done after_files(const AllowedRepo&, const std::vector<git::SubmoduleInfo>&) override {
    // Runs nothing: the call is counted and answered with what the test put in `after`.
    ++after_calls;
    return after;
  }
  std::expected<equiv::Done, std::string> lfs_pull(const AllowedRepo& repo) override {
    return sync(repo, "lfs", jobs::Sync{jobs::Sync::LfsPull{}});
  }
  std::expected<equiv::Done, std::string> lfs_lock(const AllowedRepo& repo, const lfs::LockAction& action) override {
    // The order decides: the hook first, then the real job if real_locks is set, otherwise a fixed
    // error that needs no server.
    if (on_lock) return on_lock(repo, action);
    if (real_locks) return sync(repo, "lfs", jobs::Sync{jobs::Sync::LfsLock{action}});
    return std::unexpected(std::string("no LFS server"));
  }
  bool approve(const AllowedRepo&, const std::string& title, const std::string& message,
               const std::string& button) override {
    // Recorded before the hook runs, so a test sees the dialog as it was when the question was
    // asked. The queue is read after the hook, which may therefore still change the answers.
    dialogs.push_back(Dialog{title, message, button});
    if (while_asking) while_asking();
    if (answers.empty()) return false;
    bool yes = answers.front();
    answers.pop_front();
    return yes;
  }
  std::vector<std::string> key_paths() override { return keys; }

  // The application's own agent job, on this thread.
  std::expected<equiv::Done, std::string> sync(const AllowedRepo& repo, const std::string& kind,
                                               const jobs::Sync& job) {
    // The known hosts file lies in this backend's temporary folder, so each backend starts with
    // its own. The call returns the finished result, which lets a test check the repository right
    // after the tool.
    return jobs::run_agent_sync(app, data / "known_hosts.json", repo.id, jobs::RemoteJob{repo.path, {}}, kind, job);
  }
};

// A success is marked and printed in full, so a test that expects an error fails with the
// unexpected answer in view.
inline std::string err(const agent_tools::Outcome& r) { return r ? "(success) " + json::compact(*r) : r.error(); }
inline std::string err(const std::expected<void, std::string>& r) { return r ? "(success)" : r.error(); }

// Keeps the object's own order, so comparing with a list checks names and order together.
inline std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

// Commits with everything staged and drops the result. Tests that need the new commit's id call
// support::commit_file directly.
inline void commit_file(const fs::path& repo, const std::string& file, const std::string& text,
                        const std::string& message) {
  support::commit_file(repo, file, text, message, support::Stage::all);
}

}  // namespace agent_tools_test
