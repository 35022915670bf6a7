/*
 * Runs one sync job from start to final event. The window and agent entry points differ in who
 * owns the thread and how long a question waits, and both hand the work to run_sync. That call
 * takes a copy of the host keys, builds one access that remembers the passphrase, runs the chosen
 * step, saves the accepted keys and reads a new snapshot. Cloning has a body of its own, since it
 * ends with the destination instead of a snapshot. Each path releases the repository before it
 * sends the final event.
 */
#include "jobs/runners/sync.hpp"

#include <fmt/format.h>

#include "diagnostics/diagnostics.hpp"
#include "git/remote/clone.hpp"
#include "git/remote/lfs_jobs.hpp"
#include "git/remote/pull.hpp"
#include "git/remote/push.hpp"
#include "git/remote/submodule_update.hpp"
#include "git/views/submodules.hpp"
#include "lfs/actions/lock_action.hpp"
#include "lfs/transfer/report.hpp"
#include "jobs/runners/check.hpp"
#include "jobs/runners/guarded.hpp"
#include "util/json/text.hpp"

namespace jobs {

namespace {

// Merges one lambda per alternative into a single visitor. The using line is needed because call
// operators inherited from several bases would otherwise be ambiguous.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// Brings the stored tag list of `remote` in line with a pushed or deleted tag,
// without asking the server again. No stored check or no tag list: nothing.
std::expected<void, std::string> keep_tags(const App& app, const std::string& repo_path, const std::string& remote,
                                           const std::string& tag, const std::optional<std::string>& pushed_id) {
  // The lock is held to the end, so the lookup, the replaced record and the saved file belong to
  // one change, and the pointer into the store stays valid meanwhile.
  auto checks = app.remote_checks->lock();
  if (!checks) return std::unexpected(checks.error());
  const auto* of = (*checks)->of(repo_path);
  if (!of) return {};
  auto found = of->find(remote);
  if (found == of->end() || !found->second.tags) return {};
  // The stored check is reached through a const pointer, so a copy is edited and recorded in its
  // place. The rest of the remote's check goes back as it was.
  git::RemoteCheck updated = found->second;
  // An id means the tag was pushed and is added or overwritten; no id means it was deleted.
  // Erasing a tag the list doesn't hold changes nothing.
  if (pushed_id)
    (*updated.tags)[tag] = *pushed_id;
  else
    updated.tags->erase(tag);
  (*checks)->record(repo_path, remote, std::move(updated));
  return (*checks)->save(app.remote_checks_path);
}

}  // namespace

// There is no catch-all lambda, here or in the visit that runs the step, so a new alternative in
// Sync doesn't compile until both handle it. A push of "main" to "origin" gives "Pushing main to
// origin…".
std::string first_progress(const Sync& sync) {
  return std::visit(
      Overload{
          [](const Sync::Push& p) { return fmt::format("Pushing {} to {}…", p.branch, p.remote); },
          [](const Sync::Pull& p) { return fmt::format("Pulling {}…", p.branch); },
          [](const Sync::PullAll&) { return std::string("Pulling every branch…"); },
          [](const Sync::LfsPull&) { return std::string("Getting Git LFS files…"); },
          [](const Sync::LfsLock& l) {
            // A lock action is a variant too, so a second visit picks the text by what it does.
            return std::visit(Overload{
                                  [](const lfs::LockAction::List&) { return std::string("Asking for Git LFS locks…"); },
                                  [](const lfs::LockAction::Lock& k) { return fmt::format("Locking {}…", k.path); },
                                  [](const lfs::LockAction::Unlock& u) { return fmt::format("Unlocking {}…", u.path); },
                              },
                              l.action.what);
          },
          [](const Sync::UpdateSubmodules&) { return std::string("Updating submodules…"); },
          [](const Sync::Align&) { return std::string("Checking everything first…"); },
          [](const Sync::PushTag& p) { return fmt::format("Pushing tag {} to {}…", p.tag, p.remote); },
          [](const Sync::DeleteOnRemote& d) { return fmt::format("Deleting {} {} on {}…", d.kind, d.name, d.remote); },
      },
      sync.value);
}

// A job runs in stages, and each stage opens the repository once, when it
// begins, and closes it when it ends: no handle goes from one stage to the
// next, as each stage reads what the one before it changed on disk. A pull's
// stages are its fetch (with the submodules as they were), the fast-forward,
// which measures against the references the fetch wrote, the submodules it
// moved and then the LFS files, both judged by the index and files the
// fast-forward left, and the snapshot of how it all ended. Every other sync
// job is its own step and the snapshot (aligning's step runs stages of its own).
SyncOutcome run_sync(const App& app, const std::string& job_id, const std::filesystem::path& known_hosts_file,
                     const RemoteJob& job, const Sync& sync, Answers answers, WaitLimit limit) {
  const std::string& repo_path = job.repo_path;
  // The questions work on this private copy, so the shared store isn't locked while someone thinks
  // about an answer. It is declared before the access that refers to it and so outlives it.
  auto copy = known_hosts_copy(app);
  if (!copy) return std::unexpected(copy.error());
  // One passphrase for every step of the job.
  git::RemoteAccess access =
      git::remembering(with_questions(job.access, *copy, prompts_within(job_id, app, std::move(answers), limit)));
  auto say = [&](const std::string& text) { emit(*app.shell, job_id, JobEvent{JobEvent::Progress{text}}); };
  std::expected<equiv::Done, std::string> result;
  {
    // The hook and the LFS sink below live until this block closes. They span every step of the
    // job, including a pull's follow-up stages, and are gone before the snapshot is read.
    auto hook = saving_listings(app, repo_path);
    const bool pulling =
        std::holds_alternative<Sync::Pull>(sync.value) || std::holds_alternative<Sync::PullAll>(sync.value);
    // The submodules as they were, read on the pull's first handle.
    std::vector<git::SubmoduleInfo> before;
    // Handed to the pull, which calls it with its open repository. It has to run before the
    // fast-forward, because the list is later compared with what the pull left to find the
    // submodules that moved.
    auto look = [&](git_repository* repo) { before = git::list_submodules(repo); };
    auto sink = lfs::reporting([&](std::string text) { say(text); });
    // Sent before the step starts, so the window has a text to show while the first connection is
    // made.
    say(first_progress(sync));
    result = std::visit(
        Overload{
            [&](const Sync::Pull& p) { return git::pull_branch(repo_path, p.branch, access, look); },
            [&](const Sync::PullAll&) { return git::pull_all_branches(repo_path, access, look); },
            [&](const Sync::LfsPull&) { return git::lfs_download(repo_path, access); },
            [&](const Sync::LfsLock& l) {
              git::RemoteAccess settings = access;
              return lfs::lock_action(repo_path, "origin", l.action, settings);
            },
            [&](const Sync::UpdateSubmodules& u) -> std::expected<equiv::Done, std::string> {
              return git::update_submodules(repo_path, git::SubmoduleSelection{git::SubmoduleSelection::Paths{u.paths}},
                                            access);
            },
            [&](const Sync::Push& p) {
              return git::push_branch(repo_path, p.branch, p.remote, p.remote_branch, p.set_upstream, p.approved_tip,
                                      access);
            },
            [&](const Sync::Align& a) { return git::align_submodules(repo_path, a.plan, access, say); },
            [&](const Sync::PushTag& t) -> std::expected<equiv::Done, std::string> {
              // A successful push gives two things: the result to report and the id the tag now
              // has on the remote. The id goes into the stored tag list, the result into the
              // outcome.
              auto pushed = git::push_tag(repo_path, t.tag, t.remote, access);
              if (!pushed) return std::unexpected(pushed.error());
              if (auto kept = keep_tags(app, repo_path, t.remote, t.tag, pushed->second); !kept)
                return std::unexpected(kept.error());
              return std::move(pushed->first);
            },
            [&](const Sync::DeleteOnRemote& d) -> std::expected<equiv::Done, std::string> {
              auto deleted = git::delete_on_remote(repo_path, d.remote, d.kind, d.name, access);
              if (!deleted) return deleted;
              if (d.kind == "tag") {
                // The list is keyed by the exact tag name, so blanks around it are trimmed first:
                // " v1.0 " erases "v1.0". Deleting a branch skips this, as the stored list holds
                // tags only.
                if (auto kept = keep_tags(app, repo_path, d.remote, std::string(util::trim(d.name)), std::nullopt);
                    !kept)
                  return std::unexpected(kept.error());
              }
              return deleted;
            },
        },
        sync.value);
    // Follow-up stages run only after a successful pull; a failed one keeps its own error as the
    // result. Submodules come before LFS files.
    if (pulling && result) {
      // The submodules whose recorded commits the pull moved, then the LFS files.
      equiv::Done updated = git::update_submodules(
          repo_path, git::SubmoduleSelection{git::SubmoduleSelection::FollowMoved{before}}, access);
      // This update returns a plain result with no error channel, so it can't turn the pull into a
      // failure. An empty message means there is nothing to tell, and its commands are then left
      // out as well.
      if (!updated.message.empty()) {
        result->message += " " + updated.message;
        result->commands.insert(result->commands.end(), updated.commands.begin(), updated.commands.end());
      }
      say("Getting Git LFS files…");
      // The text and commands are joined to the pull's own, in the order the stages ran, so the
      // user sees one message and one command list. Without a result here, the pull's outcome
      // stands as it is.
      if (auto got = git::lfs_after_pull(repo_path, access)) {
        result->message += " " + got->message;
        result->commands.insert(result->commands.end(), got->commands.begin(), got->commands.end());
      }
    }
    // Placed before the result is checked, so a host key accepted during a step that then failed
    // is still kept and isn't asked about again.
    save_known_hosts(app, *copy, known_hosts_file);
  }
  if (!result) return std::unexpected(result.error());
  // Read last, after keep_tags has stored its change, because the snapshot includes the stored
  // checks and should show the pushed or deleted tag.
  auto snap = fresh_snapshot(app, repo_path);
  if (!snap) return std::unexpected(snap.error());
  return SyncResult{std::move(*snap), std::move(*result)};
}

std::expected<std::string, std::string> start_sync_job(const App& app, const std::filesystem::path& known_hosts_file,
                                                       RemoteJob job, Sync sync) {
  // Copied out first, because the job is moved into the closure within the same call. The same
  // path frees the mark at the end, so the two must stay equal.
  const std::string busy_key = job.repo_path;
  return start_window_job(
      app, busy_key,
      [app, known_hosts_file, job = std::move(job), sync = std::move(sync)](const std::string& job_id,
                                                                            Answers answers) {
        // The closure owns copies of everything it needs, since the caller returns as soon as the
        // thread starts. The missing limit lets a question wait as long as the user takes.
        SyncOutcome outcome = guarded<SyncOutcome>(
            [&] { return run_sync(app, job_id, known_hosts_file, job, sync, std::move(answers), std::nullopt); });
        // The mark and the pending entry go before the event. A page that answers the event by
        // starting another job on this repository then finds it free.
        app.jobs->finish(job.repo_path);
        app.jobs->clear_pending(job_id);
        emit_synced(*app.shell, job_id, outcome);
      });
}

std::expected<equiv::Done, std::string> run_agent_sync(const App& app, const std::filesystem::path& known_hosts_file,
                                                       const std::string& repo_id, const RemoteJob& job,
                                                       const std::string& kind, const Sync& sync) {
  // Blocks until the repository is free. An error here means no turn was taken, so there is
  // nothing to release and no final event to send.
  auto turn = agent_turn(app, repo_id, job.repo_path, kind);
  if (!turn) return std::unexpected(turn.error());
  JobManager& jobs = *app.jobs;
  const std::string job_id = turn->job_id;
  const Answers& answers = turn->answers;

  // Same work as a window job, but on the calling thread and with a limit on each question, so an
  // agent isn't held forever by a window nobody is watching.
  SyncOutcome outcome = guarded<SyncOutcome>(
      [&] { return run_sync(app, job_id, known_hosts_file, job, sync, answers, jobs.limits().agent_question); });
  turn->release();
  // The window gets the outcome on success and on failure alike. The agent then gets only the
  // message and commands, without the snapshot.
  emit_synced(*app.shell, job_id, outcome);
  if (!outcome) return std::unexpected(outcome.error());
  return outcome->done;
}

std::expected<std::string, std::string> start_clone_job(const App& app, const std::filesystem::path& known_hosts_file,
                                                        std::string url, RemoteJob job, bool submodules) {
  const std::string busy_key = job.repo_path;
  return start_window_job(
      app, busy_key,
      [app, known_hosts_file, url, job = std::move(job), submodules](const std::string& job_id, Answers answers) {
        // Refers to the closure's own job, which lives as long as the body runs. It is the busy
        // key as well, so end_job must get it unchanged.
        const std::string& dest = job.repo_path;
        emit(*app.shell, job_id, JobEvent{JobEvent::Progress{"Connecting…"}});
        auto cloned =
            guarded<std::expected<equiv::Done, std::string>>([&]() -> std::expected<equiv::Done, std::string> {
              auto copy = known_hosts_copy(app);
              if (!copy) return std::unexpected(copy.error());
              auto questions = prompts_within(job_id, app, std::move(answers), std::nullopt);
              auto done = git::clone_repository(
                  url, dest, submodules, with_questions(job.access, *copy, questions),
                  [&](const std::string& text) { emit(*app.shell, job_id, JobEvent{JobEvent::Progress{text}}); });
              // Saved whether or not the clone succeeded, so a key accepted before a later failure
              // is remembered for the next try.
              save_known_hosts(app, *copy, known_hosts_file);
              return done;
            });
        if (!cloned) {
          end_job(*app.jobs, *app.shell, dest, job_id, JobEvent{JobEvent::Failed{cloned.error()}});
          return;
        }
        end_job(*app.jobs, *app.shell, dest, job_id,
                JobEvent{JobEvent::Cloned{dest, std::move(cloned->message), std::move(cloned->commands)}});
      });
}

}  // namespace jobs
