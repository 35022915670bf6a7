// The agent tools' backend over the running application: every operation runs
// on the worker thread of an agent's tool call.
#include <fmt/format.h>

#include <mutex>

#include "activity/activity.hpp"
#include "agent_tools/caller.hpp"
#include "commands/activity_commands.hpp"
#include "commands/agent_commands.hpp"
#include "commands/frame.hpp"
#include "commands/remote_jobs.hpp"
#include "confirm/confirm.hpp"
#include "jobs/runners/sync.hpp"
#include "lib/state/app_state.hpp"

namespace commands {

namespace {

using agent_access::AllowedRepo;
using json::Json;

// Approval dialogs, one at a time; session dialogs have their own.
std::mutex ONE_AT_A_TIME;

// Gives null both for an absent key and for a value that is not a string, so {"error": null}
// counts as no error. The pointer leads into the payload itself: use it only while the payload
// lives and is not changed.
const Json* string_member(const Json& payload, const char* key) {
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

// The block around the lock ends before the result is checked, so the library is free again when
// the callers go on to slow remote work with these settings.
std::expected<library::Auth, std::string> AppBackend::auth(const AllowedRepo& repo) {
  std::optional<library::Auth> found;
  {
    auto lib = ctx_.state->library.lock();
    if (!lib) return std::unexpected(lib.error());
    found = (*lib)->auth_for(repo.id);
  }
  // An id the library does not know becomes an error here, before a remote job is built from
  // missing settings.
  if (!found) return std::unexpected(fmt::format("no repository with id {}", repo.id));
  return *found;
}

// The confirmation comes before the locks because it may open a dialog: waiting for the user with
// the library and agent access locked would hold up everything else that needs them. Without a
// caller or a session nothing is asked and `confirmed` stays false.
std::vector<AllowedRepo> AppBackend::allowed() {
  bool confirmed = false;
  const auto session = agent_tools::caller_session();
  // The last argument, false, lets a refusal cached for this connection stand, so listing
  // repositories does not bring the same question back.
  if (agent_tools::CALLER && session) confirmed = confirm_connection(ctx_, agent_tools::CALLER->id, *session, false);
  auto both = lib::lock_library_and_access(*ctx_.state);
  // A failed lock yields an empty list, which grants no repository, since this method has no way
  // to return an error.
  if (!both) return {};
  return agent_access::allowed_repos(*both->access, *both->library, session, confirmed);
}

// Settings are looked up anew for each fetch, so a change in the library counts from the next
// call. A failed lookup ends the fetch before a job exists.
std::expected<jobs::AgentFetch, std::string> AppBackend::fetch(const AllowedRepo& repo) {
  auto access = auth(repo);
  if (!access) return std::unexpected(access.error());
  jobs::RemoteJob job{repo.path, {}};
  job.access.ssh_key_path = access->ssh_key_path;
  job.access.use_agent = access->use_agent;
  return jobs::run_agent_fetch(job_app(*ctx_.state, *ctx_.app), ctx_.state->known_hosts_path, repo.id, job);
}

// Writes one activity entry and emits one event from the same payload. A payload that is not an
// object is replaced by an empty one, because `repo_id` needs an object to go into.
void AppBackend::report(const AllowedRepo& repo, Json payload) {
  if (!payload.is_object()) payload = Json::object();
  json::put_sorted(payload, "repo_id", repo.id);

  std::string kind;
  std::string text;
  // Taken after `repo_id` was inserted, because an insertion may move the members that this
  // pointer refers to.
  const Json* tool = string_member(payload, "tool");
  // An error outranks the tool's name: {"tool": "fetch", "error": "timeout"} is logged as kind
  // "error" with the text "timeout", not as a fetch summary.
  if (const Json* error = string_member(payload, "error")) {
    kind = "error";
    text = error->get<std::string>();
  } else if (tool && *tool == "fetch") {
    auto summary = payload.find("summary");
    // A fetch without a summary is described from JSON null, so the entry is still written.
    text = activity::describe_fetch(summary != payload.end() ? *summary : Json(nullptr));
    kind = activity::note_kind(text);
  } else {
    if (const Json* message = string_member(payload, "message"))
      text = message->get<std::string>();
    else if (tool)
      text = tool->get<std::string>();
    // A declined request changed nothing: it must not read as a success.
    kind = tool && *tool == "request" ? std::string("info") : activity::note_kind(text);
  }

  std::vector<std::string> lines;
  // Entries that are not strings are left out of the log; the event below still carries the
  // payload's list as it came.
  if (auto commands = payload.find("commands"); commands != payload.end() && commands->is_array())
    for (const auto& c : *commands)
      if (c.is_string()) lines.push_back(c.get<std::string>());

  // The general label "agent" without an id stands in when no caller is set on this thread.
  activity::Agent agent{"agent", std::nullopt};
  if (agent_tools::CALLER) agent = activity::Agent{agent_tools::CALLER->label, agent_tools::CALLER->id};
  (void)log_and_emit(ctx_, repo.id, kind, text, lines, agent);  // never fails the tool
  // Runs whatever became of the log entry, so listeners hear of the activity even when it could
  // not be recorded.
  ctx_.app->emit("agent-activity", payload);
}

// The lock is held to the end because `entry` and `profile` are pointers obtained from the
// library. A name without an address, or the reverse, counts as no identity at all.
std::optional<agent_tools::Identity> AppBackend::identity(const AllowedRepo& repo) {
  auto lib = ctx_.state->library.lock();
  if (!lib) return std::nullopt;
  const library::RepoEntry* entry = (*lib)->repo(repo.id);
  if (!entry) return std::nullopt;
  const library::Profile* profile = (*lib)->profile(entry->profile_id);
  if (!profile || !profile->author_name || !profile->author_email) return std::nullopt;
  return agent_tools::Identity{*profile->author_name, *profile->author_email};
}

bool AppBackend::always_merge_commit(const AllowedRepo& repo) {
  auto lib = ctx_.state->library.lock();
  // An unreadable library answers like a repository without the setting.
  if (!lib) return false;
  return (*lib)->always_merge_commit(repo.id);
}

// First waits for the repository's turn, then marks it busy. A failed wait returns before `work`
// has run. The mark is a local, so it stays in scope until `work()` has returned or thrown.
agent_tools::Outcome AppBackend::exclusive(const AllowedRepo& repo, const agent_tools::Work& work) {
  jobs::JobManager& jobs = ctx_.state->jobs;
  if (auto turn = jobs.wait_turn(repo.path); !turn) return std::unexpected(turn.error());
  jobs::BusyMark mark(jobs, repo.path);
  return work();
}

namespace {

// The shared route of pushes, submodule updates and LFS work: look up the SSH settings, build the
// job, run it. `sync` says what is done and `kind` is passed along as its label, so different
// operations may share one label.
std::expected<equiv::Done, std::string> agent_sync(AppBackend& backend, const Context& ctx, const AllowedRepo& repo,
                                                   const std::string& kind, jobs::Sync sync) {
  auto access = backend.auth(repo);
  if (!access) return std::unexpected(access.error());
  jobs::RemoteJob job{repo.path, {}};
  job.access.ssh_key_path = access->ssh_key_path;
  job.access.use_agent = access->use_agent;
  return jobs::run_agent_sync(job_app(*ctx.state, *ctx.app), ctx.state->known_hosts_path, repo.id, job, kind, sync);
}

}  // namespace

std::expected<equiv::Done, std::string> AppBackend::push(const AllowedRepo& repo, const git::PushPlan& plan,
                                                         bool set_upstream) {
  return agent_sync(*this, ctx_, repo, "push",
                    jobs::Sync{jobs::Sync::Push{plan.branch, plan.remote, plan.remote_branch, set_upstream, plan.tip}});
}

std::expected<equiv::Done, std::string> AppBackend::push_tag(const AllowedRepo& repo, const std::string& tag) {
  // Tags go to the remote named "origin", as the interface passes no remote, and they share the
  // label "push" with branches.
  return agent_sync(*this, ctx_, repo, "push", jobs::Sync{jobs::Sync::PushTag{tag, "origin"}});
}

std::expected<equiv::Done, std::string> AppBackend::update_submodules(const AllowedRepo& repo,
                                                                      const std::vector<std::string>& paths) {
  return agent_sync(*this, ctx_, repo, "submodules", jobs::Sync{jobs::Sync::UpdateSubmodules{paths}});
}

equiv::Done AppBackend::after_files(const AllowedRepo& repo, const std::vector<git::SubmoduleInfo>& before) {
  // The qualified name is needed: a plain `after_files` would find this method, not the function
  // in the namespace. It starts from an empty `Done`, so no earlier message or command is mixed
  // in.
  return commands::after_files(*ctx_.state, repo.path, before, Done{});
}

std::expected<equiv::Done, std::string> AppBackend::lfs_pull(const AllowedRepo& repo) {
  return agent_sync(*this, ctx_, repo, "lfs", jobs::Sync{jobs::Sync::LfsPull{}});
}

std::expected<equiv::Done, std::string> AppBackend::lfs_lock(const AllowedRepo& repo, const lfs::LockAction& action) {
  return agent_sync(*this, ctx_, repo, "lfs", jobs::Sync{jobs::Sync::LfsLock{action}});
}

bool AppBackend::approve(const AllowedRepo&, const std::string& title, const std::string& message,
                         const std::string& button) {
  // Held until the user has answered, so a second tool call that needs approval waits here. The
  // repository is not passed to the dialog: only the title and message can say which one is meant.
  std::lock_guard one(ONE_AT_A_TIME);
  return confirm::confirm(*ctx_.app, title, message, button);
}

std::vector<std::string> AppBackend::key_paths() {
  auto lib = ctx_.state->library.lock();
  // Without the lock the answer is an empty list, which callers cannot tell from a library without
  // keys.
  if (!lib) return {};
  return (*lib)->key_paths();
}

}  // namespace commands
