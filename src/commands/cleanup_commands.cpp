// The branch clean-up plan and the bulk delete.
#include "commands/frame.hpp"
#include "commands/answer.hpp"
#include "commands/handlers.hpp"
#include "commands/local_commands.hpp"
#include "git/change/cleanup.hpp"

namespace commands {

// The whole list is deleted within one slot, so no other command that takes the repository's slot
// can run between two of the deletions.
DoneResult delete_branches(lib::AppState& state, std::string path, std::vector<std::string> names) {
  return in_slot(state, path, [&] { return git::delete_branches(path, names); });
}

}  // namespace commands

namespace commands::handlers {

// Only reads, so it takes neither state nor slot. Branches may change between this plan and the
// delete that follows it.
Answer cleanup_plan(commands::Context&, const keys::cleanup_plan& a) {
  auto path = a.get<"path">();
  return answer(git::cleanup_plan(path));
}

Answer delete_branches(commands::Context& c, const keys::delete_branches& a) {
  auto path = a.get<"path">();
  auto names = a.get<"names">();
  TRY_ARG(state, commands::app_state(c));
  return equiv::answer(commands::delete_branches(*state, std::move(path), std::move(names)));
}

}  // namespace commands::handlers
