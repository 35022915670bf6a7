/*
 * Lists the refs of one or all remotes of a repository, stores a check for each one that answers,
 * and returns a fresh snapshot with the failures and the equivalent commands. Trouble with a
 * single remote is collected and the loop goes on, while a failing lock or save ends the whole run
 * with an error. saving_listings feeds the same store from fetches, through a listener that logs
 * its errors instead of passing them on.
 */
#include "jobs/runners/check.hpp"

#include "diagnostics/diagnostics.hpp"
#include "equiv/equiv.hpp"
#include "git/core/repo.hpp"
#include "git/remote/check.hpp"
#include "git/views/snapshot.hpp"

namespace jobs {

namespace {

std::expected<void, std::string> store_check(const App& app, const std::string& repo_path, const std::string& remote,
                                             git::RemoteCheck check) {
  // Record and save share one lock, so the file is written from the state that includes this
  // check. If the save fails, the record stays in memory.
  auto checks = app.remote_checks->lock();
  if (!checks) return std::unexpected(checks.error());
  (*checks)->record(repo_path, remote, std::move(check));
  return (*checks)->save(app.remote_checks_path);
}

}  // namespace

std::expected<CheckResult, std::string> run_check(const App& app, const std::string& job_id,
                                                  const std::filesystem::path& known_hosts_file, const RemoteJob& job,
                                                  const std::optional<std::string>& remote, Answers answers) {
  const std::string& repo_path = job.repo_path;
  const std::string prefix = equiv::ssh_prefix(job.access.ssh_key_path, job.access.use_agent);
  // Listing a server changes nothing here: one handle names the remotes and
  // records every check, and the snapshot that ends the job is a stage of its own.
  auto repo = git::open_repo(repo_path);
  std::vector<std::string> remotes;
  if (remote) {
    remotes.push_back(*remote);
  } else {
    // Fatal here because there are no names to work with; when a remote was given, the failed open
    // shows up below as that remote's failure.
    if (!repo) return std::unexpected(repo.error());
    auto snap = git::snapshot(repo->get(), repo_path, nullptr);
    if (!snap) return std::unexpected(snap.error());
    for (const auto& r : snap->remotes) remotes.push_back(r.name);
  }
  auto questions = prompts_within(job_id, app, std::move(answers), std::nullopt);
  CheckResult result;
  for (const auto& name : remotes) {
    emit(*app.shell, job_id, JobEvent{JobEvent::Progress{"Checking " + name + "…"}});
    // Taken anew for each remote, after the previous round's changes were merged back, so a host
    // key accepted for one remote is already known for the next.
    auto copy = known_hosts_copy(app);
    if (!copy) return std::unexpected(copy.error());
    auto listed = repo ? git::list_remote_refs(repo->get(), name, with_questions(job.access, *copy, questions))
                       : std::expected<git::ServerRefs, std::string>(std::unexpected(repo.error()));
    save_known_hosts(app, *copy, known_hosts_file);
    if (!listed) {
      result.failures.push_back({name, listed.error()});
      continue;
    }
    auto check = git::record_check(repo->get(), name, *listed, app.now());
    if (!check) {
      result.failures.push_back({name, check.error()});
      continue;
    }
    // Reached once listing and recording have succeeded: for origin and backup with backup down,
    // commands gets one entry for origin and failures one for backup.
    result.commands.push_back(prefix + equiv::git({"ls-remote", name}));
    if (auto stored = store_check(app, repo_path, name, std::move(*check)); !stored)
      return std::unexpected(stored.error());
  }
  if (repo) repo->reset();  // the listing's stage ends here
  auto snap = fresh_snapshot(app, repo_path);
  if (!snap) return std::unexpected(snap.error());
  result.snapshot = std::move(*snap);
  return result;
}

git::Listening saving_listings(const App& app, const std::string& repo_path) {
  // Captures copies, since the listener runs after this call has returned.
  return git::listening([app, repo_path](git_repository* repo, const std::string& remote, const git::ServerRefs& refs) {
    auto check = git::record_check(repo, remote, refs, app.now());
    auto stored = check ? store_check(app, repo_path, remote, std::move(*check))
                        : std::expected<void, std::string>(std::unexpected(check.error()));
    if (!stored) diagnostics::warn("jobs", "remote checks: {}", stored.error());
  });
}

}  // namespace jobs
