#pragma once
// Agent access in the running application: its status and the event that
// carries it, the switch that starts and stops the agent endpoint, the
// confirmation of a remembered session's extra rights, and the backend
// through which the agent tools reach the library, jobs and dialogs.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "agent_tools/backend.hpp"
#include "lib/shell/dispatcher.hpp"
#include "mcp/agents.hpp"
#include "mcp/server.hpp"
#include "util/json/json.hpp"

namespace lib {
struct AppState;
}

namespace commands {

struct AgentStatus {
  bool enabled = false;
  bool connected = false;
  std::vector<mcp::agents::AgentView> agents;
  uint64_t open = 0;
  uint64_t change = 0;
  uint64_t push = 0;
  uint64_t push_unasked = 0;
  std::string setup_command;
};
// The fields in the order above.
json::Json to_json(const AgentStatus& status);

// "claude mcp add tavrin -- {program} --mcp-bridge[ --data-dir={folder}]".
std::string setup_command(const lib::AppState& state);

// Takes the library, agent access and the listener slot in that order.
[[nodiscard]] std::expected<AgentStatus, std::string> agent_status(lib::AppState& state);
// "agent-status" with the status; nothing when it cannot be computed.
void emit_agent_status(const Context& ctx);

// Whether connection `id` may use the extra rights of `session`: the answer
// cached for the connection, else the user's, asked in a dialog when the
// session's rules give more than the repositories' own. A cached refusal is
// asked again only with `ask_again`.
bool confirm_connection(const Context& ctx, uint64_t id, const std::string& session, bool ask_again);
// Asks for every connected agent of the session (all sessions without one)
// not confirmed yet, one dialog after the other.
[[nodiscard]] std::expected<AgentStatus, std::string> confirm_session_connections(
    const Context& ctx, const std::optional<std::string>& session);

// The switch. Enabling asks first and waits for the answer.
[[nodiscard]] std::expected<AgentStatus, std::string> enable_agent_access(const Context& ctx);
[[nodiscard]] std::expected<AgentStatus, std::string> disable_agent_access(const Context& ctx);

// What the endpoint calls when agents come, introduce themselves or leave:
// remembered sessions refreshed, then the status emitted.
mcp::server::OnChange agent_change(const Context& ctx);

// The agent tools' way into the running application.
class AppBackend : public agent_tools::Backend {
 public:
  explicit AppBackend(Context ctx) : ctx_(ctx) {}

  std::vector<agent_access::AllowedRepo> allowed() override;
  [[nodiscard]] std::expected<jobs::AgentFetch, std::string> fetch(const agent_access::AllowedRepo& repo) override;
  void report(const agent_access::AllowedRepo& repo, json::Json payload) override;
  std::optional<agent_tools::Identity> identity(const agent_access::AllowedRepo& repo) override;
  bool always_merge_commit(const agent_access::AllowedRepo& repo) override;
  [[nodiscard]] agent_tools::Outcome exclusive(const agent_access::AllowedRepo& repo,
                                               const agent_tools::Work& work) override;
  [[nodiscard]] std::expected<equiv::Done, std::string> push(const agent_access::AllowedRepo& repo,
                                                             const git::PushPlan& plan, bool set_upstream) override;
  [[nodiscard]] std::expected<equiv::Done, std::string> push_tag(const agent_access::AllowedRepo& repo,
                                                                 const std::string& tag) override;
  [[nodiscard]] std::expected<equiv::Done, std::string> update_submodules(
      const agent_access::AllowedRepo& repo, const std::vector<std::string>& paths) override;
  equiv::Done after_files(const agent_access::AllowedRepo& repo,
                          const std::vector<git::SubmoduleInfo>& before) override;
  [[nodiscard]] std::expected<equiv::Done, std::string> lfs_pull(const agent_access::AllowedRepo& repo) override;
  [[nodiscard]] std::expected<equiv::Done, std::string> lfs_lock(const agent_access::AllowedRepo& repo,
                                                                 const lfs::LockAction& action) override;
  bool approve(const agent_access::AllowedRepo& repo, const std::string& title, const std::string& message,
               const std::string& button) override;
  std::vector<std::string> key_paths() override;

  // The repository's SSH settings from the library.
  [[nodiscard]] std::expected<library::Auth, std::string> auth(const agent_access::AllowedRepo& repo);

 private:
  Context ctx_;
};

}  // namespace commands
