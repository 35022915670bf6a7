#pragma once
// Jobs that send work to a remote or bring it in: pushes of branches and tags,
// deletions on a remote, pulls (with their submodules and LFS files), LFS
// downloads and lock actions, submodule updates and alignment, as window jobs
// and as an agent's; and the clone job. Each sync job keeps one passphrase for
// all its steps and keeps the stored tag checks in step with what it changed.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "equiv/equiv.hpp"
#include "git/remote/align.hpp"
#include "jobs/events.hpp"
#include "jobs/runners/runners.hpp"
#include "lfs/actions/lock_action.hpp"

namespace jobs {

struct Sync {
  struct Push {
    std::string branch;
    std::string remote;
    std::string remote_branch;
    bool set_upstream = false;
    std::optional<std::string> approved_tip;
  };
  struct Pull {
    std::string branch;
  };
  struct PullAll {};
  struct LfsPull {};
  // Against "origin"; a success refreshes the cached locks and the lockable files.
  struct LfsLock {
    lfs::LockAction action;
  };
  struct UpdateSubmodules {
    std::vector<std::string> paths;
  };
  struct Align {
    git::AlignPlan plan;
  };
  struct PushTag {
    std::string tag;
    std::string remote;
  };
  struct DeleteOnRemote {
    std::string remote;
    std::string kind;
    std::string name;
  };
  std::variant<Push, Pull, PullAll, LfsPull, LfsLock, UpdateSubmodules, Align, PushTag, DeleteOnRemote> value;
};

// The variant's first progress text.
std::string first_progress(const Sync& sync);

[[nodiscard]] std::expected<std::string, std::string> start_sync_job(const App& app, const std::filesystem::path& known_hosts_file,
                                                       RemoteJob job, Sync sync);

[[nodiscard]] SyncOutcome run_sync(const App& app, const std::string& job_id, const std::filesystem::path& known_hosts_file,
                     const RemoteJob& job, const Sync& sync, Answers answers, WaitLimit limit);

[[nodiscard]] std::expected<equiv::Done, std::string> run_agent_sync(const App& app, const std::filesystem::path& known_hosts_file,
                                                       const std::string& repo_id, const RemoteJob& job,
                                                       const std::string& kind, const Sync& sync);

// `job` names the destination as its repository. Busy key: the destination
// exactly as sent; "cloned" carries it unchanged.
[[nodiscard]] std::expected<std::string, std::string> start_clone_job(const App& app, const std::filesystem::path& known_hosts_file,
                                                        std::string url, RemoteJob job, bool submodules);

}  // namespace jobs
