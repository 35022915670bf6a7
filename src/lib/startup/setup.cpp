#include "lib/startup/setup.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "datadir/datadir.hpp"
#include "diagnostics/diagnostics.hpp"
#include "fleet/client.hpp"
#include "fleet/remote/origin.hpp"
#include "fleet/remote/runner.hpp"
#include "lib/shell/dispatcher.hpp"
#include "git/history/commit_graph.hpp"
#include "gitconfig/gitconfig.hpp"
#include "git/status/status.hpp"
#include "jobs/events.hpp"
#include "util/json/text.hpp"

namespace lib {

namespace {

std::atomic<bool> announced{false};

// A record file that stops the start is named in the failure: its reader
// answers the system's text alone for a file it cannot read (one it cannot
// parse is named already).
std::string naming(const std::filesystem::path& file, const std::string& why) {
  const std::string quoted = util::quoted(file.string());
  if (why.find(quoted) != std::string::npos) return why;
  return fmt::format("{} is unreadable ({})", quoted, why);
}

}  // namespace

std::expected<Managed, std::string> set_up(Shell& app, const Options& options) {
  // The fatal-error hook and the start line.
  diagnostics::announce();
  announced = true;

  // The data folder.
  if (!options.data_dir) return std::unexpected(options.data_dir.error());
  auto made_dir = datadir::app_data_dir(*options.data_dir);
  if (!made_dir) return std::unexpected(made_dir.error());
  const std::filesystem::path dir = *made_dir;
  auto sibling = [&](const char* name) { return dir / name; };

  // Known hosts.
  auto known_hosts_path = sibling("known_hosts.json");
  auto known_hosts = hostkeys::KnownHosts::load(known_hosts_path);
  if (!known_hosts) return std::unexpected(naming(known_hosts_path, known_hosts.error()));

  // Git sees only the folders we make.
  if (auto r = gitconfig::isolate(dir); !r) return std::unexpected(r.error());
  git::set_commit_graph_cache(dir / "git" / "commit-graphs");

  // The SSH known-hosts file Git reads.
  if (auto r = gitconfig::write_known_hosts(dir, known_hosts->key_lines()); !r) return std::unexpected(r.error());

  // The library.
  auto library_path = sibling("library.json");
  auto library = library::Library::load(library_path);
  if (!library) return std::unexpected(naming(library_path, library.error()));

  // The generated Git configuration of every level.
  if (auto r = gitconfig::refresh(dir, *library); !r) return std::unexpected(r.error());

  // Stored remote checks.
  auto remote_checks_path = sibling("remote-checks.json");
  auto remote_checks = git::RemoteChecks::load(remote_checks_path);
  if (!remote_checks) return std::unexpected(naming(remote_checks_path, remote_checks.error()));

  // The files that may be unreadable without stopping the start.
  auto agent_access_path = sibling("agent-access.json");
  auto fleet_path = sibling("fleet.json");
  auto activity_dir = sibling("activity");

  // The access policy, pruned against the library.
  bool agent_access_undecodable = false;
  auto agent_access = agent_access::AgentAccess::load(agent_access_path, &agent_access_undecodable);
  if (agent_access.prune(*library)) {
    if (auto r = agent_access.save(agent_access_path); !r) return std::unexpected(r.error());
  }

  // An empty agent registry and the activity log; the job manager holds
  // locks of its own and is made in place inside the state.
  auto agents = std::make_shared<mcp::agents::Agents>();
  auto activity = activity::ActivityLog::open(activity_dir);

  // The application state.
  Managed out;
  out.state = std::make_unique<AppState>();
  AppState& st = *out.state;
  st.data_dir = dir;
  st.data_dir_arg = options.data_dir_arg;
  {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) st.executable = std::move(self);
  }
  st.known_hosts_path = known_hosts_path;
  st.library_path = library_path;
  st.remote_checks_path = remote_checks_path;
  st.agent_access_path = agent_access_path;
  st.agent_access_undecodable = agent_access_undecodable;
  **st.known_hosts.lock() = std::move(*known_hosts);
  **st.library.lock() = std::move(*library);
  **st.remote_checks.lock() = std::move(*remote_checks);
  **st.agent_access.lock() = std::move(agent_access);
  **st.activity.lock() = std::move(activity);
  st.agents = std::move(agents);

  // The fleet client, managed beside the state.
  out.fleet = std::make_unique<fleet::client::Fleet>(fleet::client::Fleet::create(fleet_path));
  out.fleet->start(commands::Context{out.state.get(), &app, out.fleet.get()});
  // Job events and answers reach the fleet through the job module's hooks.
  fleet::client::Fleet* fleet = out.fleet.get();
  jobs::FleetHooks hooks;
  hooks.forward_job = [fleet](const std::string& id, const jobs::JobEventPayload& p) { fleet->forward_job(id, p); };
  hooks.remote_job_machine = [fleet](const std::string& id) { return fleet->remote_job_machine(id); };
  commands::Context ctx{out.state.get(), &app, fleet};
  hooks.call = [fleet, ctx](const std::string& machine, const std::string& command, const json::Json& args) {
    return fleet->call(ctx, machine, command, args);
  };
  jobs::set_fleet_hooks(std::move(hooks));
  // A status report names the repository as the library and its origin do.
  AppState* state = out.state.get();
  fleet->set_report_lookup([state](const std::string& folder) -> std::optional<fleet::client::ReportSource> {
    fleet::client::ReportSource source;
    {
      auto lib = state->library.lock();
      if (!lib) return std::nullopt;
      const library::Library& l = **lib;
      auto repo = std::find_if(l.repos.begin(), l.repos.end(), [&](const auto& r) { return r.path == folder; });
      if (repo == l.repos.end()) return std::nullopt;
      source.repo_id = repo->id;
      source.name = repo->name;
      auto profile =
          std::find_if(l.profiles.begin(), l.profiles.end(), [&](const auto& p) { return p.id == repo->profile_id; });
      if (profile != l.profiles.end()) {
        source.place = profile->name;
        auto project = std::find_if(l.projects.begin(), l.projects.end(),
                                    [&](const auto& p) { return repo->project_id && p.id == *repo->project_id; });
        if (project != l.projects.end()) source.place += " \u203A " + project->name;
      }
    }
    auto url = fleet::remote::origin_url(folder);
    if (!url) return std::nullopt;
    source.url = std::move(*url);
    return source;
  });
  // Other machines' commands run through the window's own handlers.
  fleet->set_runner(&fleet::remote::run);
  // Every successful status read is shared with the fleet.
  git::set_status_reporter(
      [fleet, ctx](const std::string& path, const git::RepoStatus& status) { fleet->report(ctx, path, status); });
  return out;
}

void fatal(std::string_view what) {
  if (announced) {
    diagnostics::panic(what);
  } else {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(what.size()), what.data());
  }
  std::fflush(nullptr);
  // Threads of the run time may still be working: end here rather than unwind statics.
  std::_Exit(101);
}

}  // namespace lib
