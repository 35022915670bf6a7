#pragma once
// Everything the commands share at run time, each stored value behind its own lock.
#include <filesystem>
#include <memory>
#include <optional>

#include "activity/activity.hpp"
#include "agent_access/agent_access.hpp"
#include "git/remote_checks.hpp"
#include "hostkeys/known_hosts.hpp"
#include "jobs/job_manager.hpp"
#include "library/library.hpp"
#include "mcp/agents.hpp"
#include "mcp/server.hpp"
#include "util/guarded.hpp"

namespace lib {

struct AppState {
  // The data folder, as start-up made it; every stored file lives in it.
  std::filesystem::path data_dir;
  jobs::JobManager jobs;
  util::Guarded<hostkeys::KnownHosts> known_hosts{"known hosts"};
  std::filesystem::path known_hosts_path;
  util::Guarded<library::Library> library{"library"};
  std::filesystem::path library_path;
  util::Guarded<git::RemoteChecks> remote_checks{"remote checks"};
  std::filesystem::path remote_checks_path;
  util::Guarded<agent_access::AgentAccess> agent_access{"agent access"};
  std::filesystem::path agent_access_path;
  util::Guarded<std::optional<mcp::server::Listener>> listener{"agent"};
  std::shared_ptr<mcp::agents::Agents> agents = std::make_shared<mcp::agents::Agents>();
  util::Guarded<activity::ActivityLog> activity{"activity log"};
};

}  // namespace lib
