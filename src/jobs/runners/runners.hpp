#pragma once
// Background jobs that talk to servers: each takes its repository's busy mark,
// gets a fresh id, runs on a thread of its own (window jobs) or on the
// caller's (agent jobs), asks its questions through the window, saves the
// host-key decisions and ends with one final event after the release.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git/remote/auth.hpp"
#include "git/core/fetch_summary.hpp"
#include "git/views/remote_checks.hpp"
#include "hostkeys/known_hosts.hpp"
#include "jobs/channel.hpp"
#include "jobs/events.hpp"
#include "jobs/job_manager.hpp"
#include "util/guarded.hpp"

namespace jobs {

// What the runners reach of the application: the window and the shared state.
// Everything pointed at outlives the jobs.
struct App {
  lib::Shell* shell = nullptr;
  JobManager* jobs = nullptr;
  util::Guarded<hostkeys::KnownHosts>* known_hosts = nullptr;
  util::Guarded<git::RemoteChecks>* remote_checks = nullptr;
  std::filesystem::path remote_checks_path;
  // Unix seconds for recorded checks; the system clock when empty.
  std::function<int64_t()> now_seconds;
  // Starts a job's thread (unnamed, never joined); std::thread when empty.
  std::function<std::expected<void, std::string>(std::function<void()>)> start_thread;

  int64_t now() const;
};

using Answers = std::shared_ptr<Receiver<AnswerDto>>;
// How long one question waits: without limit for window jobs.
using WaitLimit = std::optional<std::chrono::milliseconds>;

struct Questions {
  git::AskPassphrase passphrase;
  git::AskTrust trust;
};

// Where a job goes and how it reaches the remote, as its command gave them:
// the repository (a clone's destination) and the access with the SSH key path
// and the agent flag. The job's thread adds its known-hosts copy and its two
// questions (`with_questions`).
struct RemoteJob {
  std::string repo_path;
  git::RemoteAccess access;
};

// The command's access made whole for one step of the job: its working copy
// of the store and its questions beside the key path and the agent flag.
git::RemoteAccess with_questions(const git::RemoteAccess& given, hostkeys::KnownHosts& copy,
                                 const Questions& questions);

// The job's two questions, put as "question" events and answered through the
// job's channel in arrival order. A trust question first drops every answer
// already waiting: it was meant for an earlier question (a double click, a
// late reply), and must not accept a host key the user has not seen.
Questions prompts_within(const std::string& job_id, const App& app, Answers answers, WaitLimit limit);

// K1: the job's working copy of the shared host-key store.
[[nodiscard]] std::expected<hostkeys::KnownHosts, std::string> known_hosts_copy(const App& app);
// K2: the copy's accepted changes applied to the shared store, which is saved.
void save_known_hosts(const App& app, const hostkeys::KnownHosts& copy, const std::filesystem::path& file);
// S: the repository's snapshot with its stored checks, read under their lock.
[[nodiscard]] std::expected<json::Json, std::string> fresh_snapshot(const App& app, const std::string& repo_path);

// "GIT_SSH_COMMAND=… git fetch origin".
std::string fetch_command(const git::RemoteAccess& access);

// Window jobs: the id at once, or why none started.
[[nodiscard]] std::expected<std::string, std::string> start_fetch_job(const App& app, const std::filesystem::path& known_hosts_file,
                                                        RemoteJob job);
[[nodiscard]] std::expected<std::string, std::string> start_check_job(const App& app, const std::filesystem::path& known_hosts_file,
                                                        RemoteJob job, std::optional<std::string> remote);

struct Fetched {
  json::Json snapshot;
  git::FetchSummary summary;
};

[[nodiscard]] std::expected<Fetched, std::string> run_fetch_within(const App& app, const std::string& job_id,
                                                     const std::filesystem::path& known_hosts_file,
                                                     const RemoteJob& job, Answers answers, WaitLimit limit);

// An agent's job while it runs: the repository's mark and the job's answer channel.
struct AgentTurn {
  BusyMark mark;
  std::string job_id;
  Answers answers;
  JobManager* jobs;
  // Before the final event, as a window job ends.
  void release() {
    mark.release();
    jobs->clear_pending(job_id);
  }
};

// Waits for the repository's turn, takes its mark, announces the job to the
// window ("agent-job") and gives the window its time to adopt it.
[[nodiscard]] std::expected<AgentTurn, std::string> agent_turn(const App& app, const std::string& repo_id,
                                                               const std::string& repo_path, const std::string& kind);

struct AgentFetch {
  git::FetchSummary summary;
  std::vector<std::string> commands;
};

// An agent's fetch on the calling thread: waits for the repository's turn,
// announces itself as "agent-job", gives the window its adoption wait, and
// gives each question the agent limit.
[[nodiscard]] std::expected<AgentFetch, std::string> run_agent_fetch(const App& app, const std::filesystem::path& known_hosts_file,
                                                       const std::string& repo_id, const RemoteJob& job);

// The frame of a window job: mark, id, channel, thread. `body` runs on the
// thread with the id and the receiving end, and is responsible for the end.
[[nodiscard]] std::expected<std::string, std::string> start_window_job(
    const App& app, const std::string& busy_key, std::function<void(const std::string& job_id, Answers answers)> body);

}  // namespace jobs
