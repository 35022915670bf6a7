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

// Lock order: the library, then agent access, then the listener slot, then
// the registry of connected agents (its own lock, never held across a call
// elsewhere); each released before the one taken before it. The
// generated-configuration table's lock (git/attach.hpp) is taken inside the
// library's and agent access's. Known hosts, remote checks and the activity
// log are taken alone. The fleet's lock (fleet/client.hpp) is never held with
// the library's; its order lock for remote job events is taken inside it. No
// state lock is held across a dialog or a wait.
struct AppState {
  AppState() = default;
  // Tests: a job manager on their own clock and limits.
  AppState(std::shared_ptr<util::Clock> clock, jobs::Limits limits) : jobs(std::move(clock), limits) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // The data folder, as start-up made it; every stored file lives in it.
  std::filesystem::path data_dir;
  // The folder the command line named (absolute), which the agents' setup
  // command must name too; none on the default folder.
  std::optional<std::filesystem::path> data_dir_arg;
  // This program's file, as agents are to start it; empty when unknown.
  std::filesystem::path executable;
  jobs::JobManager jobs;
  util::Guarded<hostkeys::KnownHosts> known_hosts{"known hosts"};
  std::filesystem::path known_hosts_path;
  util::Guarded<library::Library> library{"library"};
  std::filesystem::path library_path;
  util::Guarded<git::RemoteChecks> remote_checks{"remote checks"};
  std::filesystem::path remote_checks_path;
  util::Guarded<agent_access::AgentAccess> agent_access{"agent access"};
  std::filesystem::path agent_access_path;
  // agent-access.json did not decode at start: the first save keeps it aside.
  // Read and written under agent_access's lock.
  bool agent_access_undecodable = false;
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

// Writes the policy to agent-access.json; the first time after a file that
// did not decode, that file is first renamed "agent-access.json.bad-{unix
// seconds}", so the user's rules are never overwritten. Call it holding
// agent_access's lock.
[[nodiscard]] std::expected<void, std::string> save_agent_access(AppState& state,
                                                                 const agent_access::AgentAccess& access);

}  // namespace lib
