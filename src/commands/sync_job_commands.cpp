// The page's way to start clones, pulls, LFS downloads and lock actions,
// submodule updates, pushes, tag pushes, deletions on a remote and submodule
// alignment as background jobs, and to get a clone's folder.
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "commands/handlers.hpp"
#include "commands/remote_jobs.hpp"
#include "git/align.hpp"
#include "git/clone.hpp"
#include "jobs/runners/sync.hpp"
#include "lfs/lock_action.hpp"
#include "lib/app_state.hpp"
#include "lib/dispatcher.hpp"

namespace commands {

namespace {

Answer start_sync(Context& c, const std::string& repo_path, jobs::Sync sync,
                  const std::optional<std::string>& ssh_key_path, bool use_agent) {
  TRY_ARG(p, parts(c));
  return id_answer(jobs::start_sync_job(job_app(*p.first, *p.second), p.first->known_hosts_path, repo_path,
                                        std::move(sync), key_path(ssh_key_path), use_agent));
}

std::optional<std::filesystem::path> home_folder() {
  for (const char* name : {"HOME", "USERPROFILE"})
    if (const char* v = std::getenv(name)) return std::filesystem::path(v);
  return std::nullopt;
}

}  // namespace

namespace handlers {

Answer start_clone_job(Context& c, const Args& a) {
  TRY_ARG(url, a.text("url"));
  TRY_ARG(dest, a.text("dest"));
  TRY_ARG(submodules, a.flag("submodules"));
  TRY_ARG(ssh_key_path, a.opt_text("sshKeyPath"));
  TRY_ARG(use_agent, a.flag("useAgent"));
  TRY_ARG(p, parts(c));
  return id_answer(jobs::start_clone_job(job_app(*p.first, *p.second), p.first->known_hosts_path, url, dest, submodules,
                                         key_path(ssh_key_path), use_agent));
}

Answer start_pull_job(Context& c, const Args& a) {
  TRY_ARG(repo_path, a.text("repoPath"));
  TRY_ARG(branch, a.text("branch"));
  TRY_ARG(ssh_key_path, a.opt_text("sshKeyPath"));
  TRY_ARG(use_agent, a.flag("useAgent"));
  return start_sync(c, repo_path, jobs::Sync{jobs::Sync::Pull{branch}}, ssh_key_path, use_agent);
}

Answer start_pull_all_job(Context& c, const Args& a) {
  TRY_ARG(repo_path, a.text("repoPath"));
  TRY_ARG(ssh_key_path, a.opt_text("sshKeyPath"));
  TRY_ARG(use_agent, a.flag("useAgent"));
  return start_sync(c, repo_path, jobs::Sync{jobs::Sync::PullAll{}}, ssh_key_path, use_agent);
}

Answer start_lfs_pull_job(Context& c, const Args& a) {
  TRY_ARG(repo_path, a.text("repoPath"));
  TRY_ARG(ssh_key_path, a.opt_text("sshKeyPath"));
  TRY_ARG(use_agent, a.flag("useAgent"));
  return start_sync(c, repo_path, jobs::Sync{jobs::Sync::LfsPull{}}, ssh_key_path, use_agent);
}

Answer start_lfs_lock_job(Context& c, const Args& a) {
  TRY_ARG(repo_path, a.text("repoPath"));
  TRY_ARG(action, a.record<lfs::LockAction>("action", lfs::read_lock_action));
  TRY_ARG(ssh_key_path, a.opt_text("sshKeyPath"));
  TRY_ARG(use_agent, a.flag("useAgent"));
  return start_sync(c, repo_path, jobs::Sync{jobs::Sync::LfsLock{std::move(action)}}, ssh_key_path, use_agent);
}

Answer start_update_submodules_job(Context& c, const Args& a) {
  TRY_ARG(repo_path, a.text("repoPath"));
  TRY_ARG(paths, a.texts("paths"));
  TRY_ARG(ssh_key_path, a.opt_text("sshKeyPath"));
  TRY_ARG(use_agent, a.flag("useAgent"));
  return start_sync(c, repo_path, jobs::Sync{jobs::Sync::UpdateSubmodules{std::move(paths)}}, ssh_key_path, use_agent);
}

Answer start_push_job(Context& c, const Args& a) {
  TRY_ARG(repo_path, a.text("repoPath"));
  TRY_ARG(branch, a.text("branch"));
  TRY_ARG(remote, a.text("remote"));
  TRY_ARG(remote_branch, a.text("remoteBranch"));
  TRY_ARG(set_upstream, a.flag("setUpstream"));
  TRY_ARG(ssh_key_path, a.opt_text("sshKeyPath"));
  TRY_ARG(use_agent, a.flag("useAgent"));
  return start_sync(c, repo_path, jobs::Sync{jobs::Sync::Push{branch, remote, remote_branch, set_upstream, {}}},
                    ssh_key_path, use_agent);
}

Answer start_push_tag_job(Context& c, const Args& a) {
  TRY_ARG(repo_path, a.text("repoPath"));
  TRY_ARG(tag, a.text("tag"));
  TRY_ARG(remote, a.text("remote"));
  TRY_ARG(ssh_key_path, a.opt_text("sshKeyPath"));
  TRY_ARG(use_agent, a.flag("useAgent"));
  return start_sync(c, repo_path, jobs::Sync{jobs::Sync::PushTag{tag, remote}}, ssh_key_path, use_agent);
}

Answer start_delete_remote_job(Context& c, const Args& a) {
  TRY_ARG(repo_path, a.text("repoPath"));
  TRY_ARG(remote, a.text("remote"));
  TRY_ARG(kind, a.text("kind"));
  TRY_ARG(name, a.text("name"));
  TRY_ARG(ssh_key_path, a.opt_text("sshKeyPath"));
  TRY_ARG(use_agent, a.flag("useAgent"));
  return start_sync(c, repo_path, jobs::Sync{jobs::Sync::DeleteOnRemote{remote, kind, name}}, ssh_key_path, use_agent);
}

Answer start_align_job(Context& c, const Args& a) {
  TRY_ARG(repo_path, a.text("repoPath"));
  TRY_ARG(plan, a.record<git::AlignPlan>("plan", git::read_align_plan));
  TRY_ARG(ssh_key_path, a.opt_text("sshKeyPath"));
  TRY_ARG(use_agent, a.flag("useAgent"));
  return start_sync(c, repo_path, jobs::Sync{jobs::Sync::Align{std::move(plan)}}, ssh_key_path, use_agent);
}

Answer clone_destination(Context& c, const Args& a) {
  TRY_ARG(profile_id, a.text("profileId"));
  TRY_ARG(url, a.text("url"));
  TRY_ARG(p, parts(c));
  auto lib = p.first->library.lock();
  if (!lib) return std::unexpected(lib.error());
  const library::Library& library = **lib;
  auto profile = std::find_if(library.profiles.begin(), library.profiles.end(),
                              [&](const library::Profile& pr) { return pr.id == profile_id; });
  if (profile == library.profiles.end()) return std::unexpected("no profile with id " + profile_id);
  std::vector<std::string> paths;
  for (const auto& r : library.repos)
    if (r.profile_id == profile_id) paths.push_back(r.path);
  return json::Json(git::clone_destination(url, paths, home_folder(), profile->name));
}

}  // namespace handlers

}  // namespace commands
