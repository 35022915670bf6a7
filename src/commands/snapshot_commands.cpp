/*
 * Answers the page's requests to open a repository and to list its stashes. Opening joins the Git
 * view of the path with the server check stored for it, while listing stashes needs only the path
 * and no application state.
 */
#include "commands/snapshot_commands.hpp"

#include "commands/answer.hpp"
#include "commands/handlers.hpp"
#include "lib/shell/dispatcher.hpp"
#include "git/views/stash.hpp"
#include "lib/state/app_state.hpp"

namespace commands {

std::expected<git::RepoSnapshot, std::string> open_repository(lib::AppState& state, std::string_view path) {
  auto checks = state.remote_checks.lock();
  if (!checks) return std::unexpected(checks.error());
  // Keyed by the exact text the window sent: no normalisation of the path.
  return git::open_and_list_branches_with(path, (*checks)->of(std::string(path)));
}

}  // namespace commands

namespace commands::handlers {

Answer open_repository(Context& c, const keys::open_repository& a) {
  auto path = a.get<"path">();
  // Tested here because the command takes the state by reference.
  if (!c.state) return std::unexpected(std::string("the application state is not ready"));
  return answer(commands::open_repository(*c.state, path));
}

Answer list_stashes(Context&, const keys::list_stashes& a) {
  auto path = a.get<"path">();
  return answer(git::list_stashes(path));
}

}  // namespace commands::handlers
