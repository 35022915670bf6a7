// The page's way to start clones, pulls, LFS downloads and lock actions,
// submodule updates, pushes, tag pushes, deletions on a remote and submodule
// alignment as background jobs, and to get a clone's folder.
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "commands/handlers.hpp"
#include "commands/remote_jobs.hpp"
#include "fsutil/fsutil.hpp"
#include "git/remote/align.hpp"
#include "git/remote/clone.hpp"
#include "jobs/runners/sync.hpp"
#include "lfs/actions/lock_action.hpp"
#include "lib/state/app_state.hpp"
#include "lib/shell/dispatcher.hpp"

namespace commands {

namespace {

// Shared last step of the handlers that start a Sync: they differ only in the variant they build.
// The job and the sync are taken by value and moved on, so a handler must have read all it needs
// from them before calling this.
Answer start_sync(Context& c, jobs::RemoteJob job, jobs::Sync sync) {
  TRY_ARG(p, parts(c));
  // Both halves of p go into job_app, and the first also supplies the known hosts path, so
  // parts(c) has to come before the start.
  return id_answer(
      jobs::start_sync_job(job_app(*p.first, *p.second), p.first->known_hosts_path, std::move(job), std::move(sync)));
}

// HOME wins when both variables are set; USERPROFILE is read only when HOME is missing. A variable
// that is set but empty still counts as found and gives an empty path, while nullopt means that
// neither exists.
std::optional<std::filesystem::path> home_folder() {
  for (const char* name : {"HOME", "USERPROFILE"})
    if (const char* v = std::getenv(name)) return std::filesystem::path(v);
  return std::nullopt;
}

}  // namespace

namespace handlers {

// Does not go through start_sync: a clone has its own starter, which also takes the address and
// the submodules choice.
Answer start_clone_job(Context& c, const keys::start_clone_job& a) {
  auto url = a.get<"url">();
  auto job = remote_job(a);
  auto submodules = a.get<"submodules">();
  // Checked before the job is started, so a refused destination comes back at once as this call's
  // error and no job exists for it.
  if (auto absolute = fsutil::kept_path_absolute("the clone destination", job.repo_path); !absolute)
    return std::unexpected(absolute.error());
  TRY_ARG(p, parts(c));
  return id_answer(
      jobs::start_clone_job(job_app(*p.first, *p.second), p.first->known_hosts_path, url, std::move(job), submodules));
}

Answer start_pull_job(Context& c, const keys::start_pull_job& a) {
  auto job = remote_job(a);
  auto branch = a.get<"branch">();
  return start_sync(c, std::move(job), jobs::Sync{jobs::Sync::Pull{branch}});
}

// PullAll carries no fields; choosing that alternative of Sync is the whole request.
Answer start_pull_all_job(Context& c, const keys::start_pull_all_job& a) {
  auto job = remote_job(a);
  return start_sync(c, std::move(job), jobs::Sync{jobs::Sync::PullAll{}});
}

Answer start_lfs_pull_job(Context& c, const keys::start_lfs_pull_job& a) {
  auto job = remote_job(a);
  return start_sync(c, std::move(job), jobs::Sync{jobs::Sync::LfsPull{}});
}

Answer start_lfs_lock_job(Context& c, const keys::start_lfs_lock_job& a) {
  auto job = remote_job(a);
  auto action = a.get<"action">();
  return start_sync(c, std::move(job), jobs::Sync{jobs::Sync::LfsLock{std::move(action)}});
}

Answer start_update_submodules_job(Context& c, const keys::start_update_submodules_job& a) {
  auto job = remote_job(a);
  auto paths = a.get<"paths">();
  return start_sync(c, std::move(job), jobs::Sync{jobs::Sync::UpdateSubmodules{std::move(paths)}});
}

// The fields of Push are filled by position, so the order here must follow the struct. The last
// one is left empty, as no page key supplies it.
Answer start_push_job(Context& c, const keys::start_push_job& a) {
  auto job = remote_job(a);
  auto branch = a.get<"branch">();
  auto remote = a.get<"remote">();
  auto remote_branch = a.get<"remoteBranch">();
  auto set_upstream = a.get<"setUpstream">();
  return start_sync(c, std::move(job), jobs::Sync{jobs::Sync::Push{branch, remote, remote_branch, set_upstream, {}}});
}

// PushTag takes the tag first and the remote second, the reverse of how Push places its remote
// after the branch's name only by position; keep the order when editing.
Answer start_push_tag_job(Context& c, const keys::start_push_tag_job& a) {
  auto job = remote_job(a);
  auto tag = a.get<"tag">();
  auto remote = a.get<"remote">();
  return start_sync(c, std::move(job), jobs::Sync{jobs::Sync::PushTag{tag, remote}});
}

Answer start_delete_remote_job(Context& c, const keys::start_delete_remote_job& a) {
  auto job = remote_job(a);
  auto remote = a.get<"remote">();
  auto kind = a.get<"kind">();
  auto name = a.get<"name">();
  return start_sync(c, std::move(job), jobs::Sync{jobs::Sync::DeleteOnRemote{remote, kind, name}});
}

// The plan is moved into the job, which therefore keeps its own plan after the call's arguments
// are gone.
Answer start_align_job(Context& c, const keys::start_align_job& a) {
  auto job = remote_job(a);
  auto plan = a.get<"plan">();
  return start_sync(c, std::move(job), jobs::Sync{jobs::Sync::Align{std::move(plan)}});
}

Answer clone_destination(Context& c, const keys::clone_destination& a) {
  auto profile_id = a.get<"profileId">();
  auto url = a.get<"url">();
  TRY_ARG(p, parts(c));
  // The result of lock() is held until the function returns, because the library reference, the
  // profile iterator and the name passed on the last line all point into what it guards.
  auto lib = p.first->library.lock();
  if (!lib) return std::unexpected(lib.error());
  const library::Library& library = **lib;
  auto profile = std::find_if(library.profiles.begin(), library.profiles.end(),
                              [&](const library::Profile& pr) { return pr.id == profile_id; });
  // An unknown id ends the call here; going on would dereference the end iterator for the
  // profile's name.
  if (profile == library.profiles.end()) return std::unexpected("no profile with id " + profile_id);
  // Only the folders of this profile's repositories count, in library order. A profile with none
  // passes an empty list.
  std::vector<std::string> paths;
  for (const auto& r : library.repos)
    if (r.profile_id == profile_id) paths.push_back(r.path);
  return json::Json(git::clone_destination(url, paths, home_folder(), profile->name));
}

}  // namespace handlers

}  // namespace commands
