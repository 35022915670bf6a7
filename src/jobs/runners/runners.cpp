/*
 * Runs remote work as background jobs: fetches and checks started by the window on a thread of
 * their own, and a fetch started by an agent on the caller's thread. Each job takes the
 * repository's busy key, registers an answer channel and works with callbacks that turn questions
 * into events and wait for the reply. Window jobs give key and channel back before their final
 * event. Host keys are handled on a private copy whose changes are merged into the shared store
 * afterwards, so the store's lock is free during network work and open questions.
 */
#include "jobs/runners/runners.hpp"

#include <fmt/format.h>

#include <thread>

#include "diagnostics/diagnostics.hpp"
#include "equiv/equiv.hpp"
#include "git/remote/fetch.hpp"
#include "git/views/snapshot.hpp"
#include "jobs/runners/check.hpp"
#include "jobs/runners/guarded.hpp"
#include "jobs/trust_host.hpp"
#include "util/json/text.hpp"

namespace jobs {

namespace {

// The next answer in arrival order; nothing on a time-out or a closed channel.
std::optional<AnswerDto> wait_answer(const Answers& answers, WaitLimit limit) {
  if (!answers) return std::nullopt;
  // Without a limit this waits until an answer arrives or the last sender is gone, which
  // clear_pending brings about by dropping the registered one.
  if (!limit) return answers->recv();
  auto got = answers->recv_for(*limit);
  if (!got) return std::nullopt;
  return std::move(*got);
}

}  // namespace

int64_t App::now() const {
  if (now_seconds) return now_seconds();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() < 0 ? 0 : s.count();
}

Questions prompts_within(const std::string& job_id, const App& app, Answers answers, WaitLimit limit) {
  // The callbacks keep this raw pointer, so the shell must outlive each operation they are given
  // to.
  lib::Shell* shell = app.shell;
  Questions q;
  q.passphrase = [job_id, shell, answers, limit](const std::filesystem::path& key) -> std::optional<secret::Secret> {
    emit(*shell, job_id, JobEvent{JobEvent::Question{JobQuestion{JobQuestion::Passphrase{util::lossy_utf8(key)}}}});
    auto answer = wait_answer(answers, limit);
    if (!answer) return std::nullopt;
    if (auto* p = std::get_if<AnswerDto::Passphrase>(&answer->value)) return std::move(p->passphrase);
    return std::nullopt;
  };
  q.trust = [job_id, shell, answers, limit](const hostkeys::TrustQuestion& question) -> bool {
    // Empties the queue before asking, so a yes sent for an earlier question cannot accept this
    // host key. For instance, a late reply to a question that timed out is still queued and would
    // otherwise be read first.
    if (answers) {
      while (answers->try_recv()) {
      }
    }
    emit(*shell, job_id, JobEvent{JobEvent::Question{trust_host_question(question)}});
    auto answer = wait_answer(answers, limit);
    if (!answer) return false;
    auto* t = std::get_if<AnswerDto::TrustHost>(&answer->value);
    // Trust needs an explicit yes: a time-out, a closed channel or a passphrase answer yields
    // false.
    return t && t->trust;
  };
  return q;
}

git::RemoteAccess with_questions(const git::RemoteAccess& given, hostkeys::KnownHosts& copy,
                                 const Questions& questions) {
  git::RemoteAccess access = given;
  // Just the address is stored, so the copy must stay alive until the operation using this access
  // has ended; the callers keep it in a local.
  access.known_hosts = &copy;
  access.ask_passphrase = questions.passphrase;
  access.ask_trust = questions.trust;
  return access;
}

std::expected<hostkeys::KnownHosts, std::string> known_hosts_copy(const App& app) {
  auto store = app.known_hosts->lock();
  if (!store) return std::unexpected(store.error());
  return (*store)->clone();
}

void save_known_hosts(const App& app, const hostkeys::KnownHosts& copy, const std::filesystem::path& file) {
  auto store = app.known_hosts->lock();
  if (!store) return;
  // Replays the changes onto the current store instead of overwriting it, so entries that other
  // jobs added since the copy was taken are kept.
  for (const auto& change : copy.changes) (*store)->change(change);
  if (auto saved = (*store)->save(file); !saved) diagnostics::debug("jobs", "known hosts not saved: {}", saved.error());
}

std::expected<json::Json, std::string> fresh_snapshot(const App& app, const std::string& repo_path) {
  auto checks = app.remote_checks->lock();
  if (!checks) return std::unexpected(checks.error());
  auto snap = git::open_and_list_branches_with(repo_path, (*checks)->of(repo_path));
  if (!snap) return std::unexpected(snap.error());
  return git::to_json(*snap);
}

// The remote name must match the one run_fetch_within passes to fetch_remote, or the reported
// command differs from what ran.
std::string fetch_command(const git::RemoteAccess& access) {
  return equiv::ssh_prefix(access.ssh_key_path, access.use_agent) + equiv::git({"fetch", "origin"});
}

std::expected<std::string, std::string> start_window_job(
    const App& app, const std::string& busy_key, std::function<void(const std::string& job_id, Answers answers)> body) {
  if (auto started = app.jobs->try_start(busy_key); !started) return std::unexpected(started.error());
  const std::string job_id = util::uuid_v4();
  auto [tx, rx] = channel<AnswerDto>();
  // Registered before the thread starts, so the body's first question can be answered at once.
  app.jobs->register_pending(job_id, std::move(tx));
  auto answers = std::make_shared<Receiver<AnswerDto>>(std::move(rx));
  // The guard stops exceptions but frees nothing. The body itself must release busy_key, clear the
  // pending entry and send the final event on every path.
  auto run = [body = std::move(body), job_id, answers]() mutable {
    diagnostics::run_guarded([&] { body(job_id, std::move(answers)); });
  };
  std::expected<void, std::string> launched;
  if (app.start_thread) {
    launched = app.start_thread(std::move(run));
  } else {
    try {
      std::thread(std::move(run)).detach();
    } catch (const std::system_error& e) {
      launched = std::unexpected(std::string(e.what()));
    }
  }
  if (!launched) {
    // Nothing will ever end this job: give the repository and the id back now.
    app.jobs->finish(busy_key);
    app.jobs->clear_pending(job_id);
    return std::unexpected(fmt::format("could not start the job: {}", launched.error()));
  }
  // The thread may already have sent events under this id by the time the caller receives it.
  return job_id;
}

std::expected<Fetched, std::string> run_fetch_within(const App& app, const std::string& job_id,
                                                     const std::filesystem::path& known_hosts_file,
                                                     const RemoteJob& job, Answers answers, WaitLimit limit) {
  emit(*app.shell, job_id, JobEvent{JobEvent::Progress{"Connecting…"}});
  auto copy = known_hosts_copy(app);
  if (!copy) return std::unexpected(copy.error());
  auto questions = prompts_within(job_id, app, std::move(answers), limit);
  std::expected<std::pair<git::RepoSnapshot, git::FetchSummary>, std::string> fetched;
  {
    // The listener is installed for the calling thread, so fetch_remote has to run on this same
    // thread while hook is in scope.
    auto hook = saving_listings(app, job.repo_path);
    fetched = git::fetch_remote(job.repo_path, "origin", with_questions(job.access, *copy, questions));
    // Runs before the result is examined, so host keys accepted during a fetch that then failed
    // are still saved.
    save_known_hosts(app, *copy, known_hosts_file);
  }
  if (!fetched) return std::unexpected(fetched.error());
  return Fetched{git::to_json(fetched->first), std::move(fetched->second)};
}

std::expected<std::string, std::string> start_fetch_job(const App& app, const std::filesystem::path& known_hosts_file,
                                                        RemoteJob job) {
  const std::string busy_key = job.repo_path;
  return start_window_job(
      app, busy_key, [app, known_hosts_file, job = std::move(job)](const std::string& job_id, Answers answers) {
        const std::string& repo_path = job.repo_path;
        auto fetched = guarded<std::expected<Fetched, std::string>>(
            [&] { return run_fetch_within(app, job_id, known_hosts_file, job, std::move(answers), std::nullopt); });
        app.jobs->finish(repo_path);
        app.jobs->clear_pending(job_id);
        // Guarded separately from the fetch, so a throw here still leads to a final event. A
        // failed fetch passes its error through, so a value in snap also means that fetched holds
        // one.
        std::expected<json::Json, std::string> snap =
            fetched ? guarded<std::expected<json::Json, std::string>>([&] { return fresh_snapshot(app, repo_path); })
                    : std::unexpected(fetched.error());
        if (!snap) {
          emit(*app.shell, job_id, JobEvent{JobEvent::Failed{snap.error()}});
          return;
        }
        emit(*app.shell, job_id,
             JobEvent{JobEvent::Done{std::move(*snap), std::move(fetched->summary), {fetch_command(job.access)}}});
      });
}

std::expected<std::string, std::string> start_check_job(const App& app, const std::filesystem::path& known_hosts_file,
                                                        RemoteJob job, std::optional<std::string> remote) {
  const std::string busy_key = job.repo_path;
  return start_window_job(
      app, busy_key, [app, known_hosts_file, job = std::move(job), remote](const std::string& job_id, Answers answers) {
        const std::string& repo_path = job.repo_path;
        // The snapshot is read inside the guarded body, so unlike in a fetch job the key stays
        // taken until that is done.
        auto checked = guarded<std::expected<CheckResult, std::string>>(
            [&] { return run_check(app, job_id, known_hosts_file, job, remote, std::move(answers)); });
        if (!checked) {
          end_job(*app.jobs, *app.shell, repo_path, job_id, JobEvent{JobEvent::Failed{checked.error()}});
          return;
        }
        end_job(*app.jobs, *app.shell, repo_path, job_id,
                JobEvent{JobEvent::Checked{std::move(checked->snapshot), std::move(checked->failures),
                                           std::move(checked->commands)}});
      });
}

std::expected<AgentTurn, std::string> agent_turn(const App& app, const std::string& repo_id,
                                                 const std::string& repo_path, const std::string& kind) {
  JobManager& jobs = *app.jobs;
  if (auto turn = jobs.wait_turn(repo_path); !turn) return std::unexpected(turn.error());
  // The mark is owned from here on, so a throw further down still frees the key.
  AgentTurn turn{BusyMark(jobs, repo_path), util::uuid_v4(), nullptr, &jobs};
  auto [tx, rx] = channel<AnswerDto>();
  jobs.register_pending(turn.job_id, std::move(tx));
  turn.answers = std::make_shared<Receiver<AnswerDto>>(std::move(rx));
  auto [wake_tx, wake_rx] = channel<Wake>();
  // Both channels are in place before the announcement, so the page can adopt the job as soon as
  // it hears of it. The wait then ends on adoption or after limits().adoption, 5 seconds by
  // default, and the job continues in both cases.
  jobs.put_adoptable(turn.job_id, std::move(wake_tx));
  emit_agent_job(*app.shell, AgentJob{turn.job_id, repo_id, kind});
  (void)wake_rx.recv_for(jobs.limits().adoption);
  jobs.remove_adoptable(turn.job_id);
  return turn;
}

std::expected<AgentFetch, std::string> run_agent_fetch(const App& app, const std::filesystem::path& known_hosts_file,
                                                       const std::string& repo_id, const RemoteJob& job) {
  const std::string& repo_path = job.repo_path;
  auto turn = agent_turn(app, repo_id, repo_path, "fetch");
  if (!turn) return std::unexpected(turn.error());
  JobManager& jobs = *app.jobs;
  const std::string job_id = turn->job_id;
  const Answers& answers = turn->answers;

  // Questions have a time limit here, so a job that nobody adopted stops waiting after
  // agent_question, 120 seconds by default, and the fetch goes on without an answer.
  auto fetched = guarded<std::expected<Fetched, std::string>>(
      [&] { return run_fetch_within(app, job_id, known_hosts_file, job, answers, jobs.limits().agent_question); });
  turn->release();
  const std::string command = fetch_command(job.access);
  std::expected<json::Json, std::string> snap =
      fetched ? guarded<std::expected<json::Json, std::string>>([&] { return fresh_snapshot(app, repo_path); })
              : std::unexpected(fetched.error());
  if (!snap) {
    emit(*app.shell, job_id, JobEvent{JobEvent::Failed{snap.error()}});
    return std::unexpected(snap.error());
  }
  emit(*app.shell, job_id, JobEvent{JobEvent::Done{std::move(*snap), fetched->summary, {command}}});
  return AgentFetch{std::move(fetched->summary), {command}};
}

}  // namespace jobs
