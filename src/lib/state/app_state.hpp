#pragma once
// Everything the commands share at run time, each stored value behind its own lock.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "activity/activity.hpp"
#include "agent_access/agent_access.hpp"
#include "git/views/remote_checks.hpp"
#include "hostkeys/known_hosts.hpp"
#include "jobs/job_manager.hpp"
#include "library/library.hpp"
#include "mcp/agents.hpp"
#include "mcp/server.hpp"
#include "util/guarded.hpp"

namespace lib {

// Lock order: the library before agent access, and agent access released
// first; the generated-configuration table's lock (git/attach.hpp) is taken
// inside those. Known hosts, remote checks, the listener and the activity log
// are taken alone. The fleet's lock (fleet/client.hpp) is never held with the
// library's; its order lock for remote job events is taken inside it. No state
// lock is held across a dialog or a wait.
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

// Both locks in the order above; released in reverse (agent access first).
struct LibraryAndAccess {
  util::Guarded<library::Library>::Guard library;
  util::Guarded<agent_access::AgentAccess>::Guard access;
};
[[nodiscard]] inline std::expected<LibraryAndAccess, std::string> lock_library_and_access(AppState& state) {
  auto library = state.library.lock();
  if (!library) return std::unexpected(library.error());
  auto access = state.agent_access.lock();
  if (!access) return std::unexpected(access.error());
  return LibraryAndAccess{std::move(*library), std::move(*access)};
}

}  // namespace lib
