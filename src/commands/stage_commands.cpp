// Staging and unstaging chosen paths.
#include "commands/frame.hpp"
#include "commands/handlers.hpp"
#include "commands/local_commands.hpp"
#include "git/change/stage.hpp"

namespace commands {

// The slot is keyed by path, so this change to the index does not overlap another command that
// holds the same repository. The lambda captures path and paths by reference, and both live until
// in_slot returns.
DoneResult stage_paths(lib::AppState& state, std::string path, std::vector<std::string> paths) {
  return in_slot(state, path, [&] { return git::stage_paths(path, paths); });
}

DoneResult unstage_paths(lib::AppState& state, std::string path, std::vector<std::string> paths) {
  return in_slot(state, path, [&] { return git::unstage_paths(path, paths); });
}

}  // namespace commands

namespace commands::handlers {

// Once TRY_ARG has passed, state is a usable pointer; without a state the handler has already
// returned the error.
Answer stage_paths(commands::Context& c, const keys::stage_paths& a) {
  auto path = a.get<"path">();
  auto paths = a.get<"paths">();
  TRY_ARG(state, commands::app_state(c));
  return equiv::answer(commands::stage_paths(*state, std::move(path), std::move(paths)));
}

Answer unstage_paths(commands::Context& c, const keys::unstage_paths& a) {
  auto path = a.get<"path">();
  auto paths = a.get<"paths">();
  TRY_ARG(state, commands::app_state(c));
  return equiv::answer(commands::unstage_paths(*state, std::move(path), std::move(paths)));
}

}  // namespace commands::handlers
