// Adding and removing linked worktrees, and the ignored entries offered for copying.
#include "commands/frame.hpp"
#include "commands/answer.hpp"
#include "commands/handlers.hpp"
#include "commands/local_commands.hpp"
#include "git/change/branch_ops.hpp"
#include "worktrees/manage.hpp"

namespace commands {

// The work runs inside in_slot for this path. The lambda captures by reference, which relies on
// in_slot running it before returning its result. Branch creation is handed to worktrees::add as a
// callback, so that function picks the repository, name and start point.
DoneResult add_worktree(lib::AppState& state, std::string path, worktrees::AddWorktree request) {
  return in_slot(state, path, [&] {
    return worktrees::add(
        path, request,
        [](std::string_view main, std::string_view name, std::string_view at) -> std::expected<void, std::string> {
          auto made = git::create_branch(main, name, at);
          // Only success or the error text is passed on: the callback's type has no value, so
          // whatever create_branch returned is dropped here.
          if (!made) return std::unexpected(made.error());
          return {};
        });
  });
}

// Takes the slot as adding does; `force` is passed on unchanged.
DoneResult remove_worktree(lib::AppState& state, std::string path, std::string name, bool force) {
  return in_slot(state, path, [&] { return worktrees::remove(path, name, force); });
}

// A read, so it needs no application state and takes no slot.
std::expected<std::vector<worktrees::IgnoredEntry>, std::string> worktree_ignored_entries(std::string path) {
  return worktrees::ignored_entries(path);
}

}  // namespace commands

namespace commands::handlers {

Answer add_worktree(commands::Context& c, const keys::add_worktree& a) {
  auto path = a.get<"path">();
  auto request = a.get<"request">();
  // The state is needed only by the two commands that go through in_slot; the handler for ignored
  // entries leaves its context unused.
  TRY_ARG(state, commands::app_state(c));
  return equiv::answer(commands::add_worktree(*state, std::move(path), std::move(request)));
}

Answer remove_worktree(commands::Context& c, const keys::remove_worktree& a) {
  auto path = a.get<"path">();
  auto name = a.get<"name">();
  auto force = a.get<"force">();
  TRY_ARG(state, commands::app_state(c));
  return equiv::answer(commands::remove_worktree(*state, std::move(path), std::move(name), force));
}

Answer worktree_ignored_entries(commands::Context&, const keys::worktree_ignored_entries& a) {
  auto path = a.get<"path">();
  return answer(commands::worktree_ignored_entries(std::move(path)));
}

}  // namespace commands::handlers
