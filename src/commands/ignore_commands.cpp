// Ignore rules in .gitignore or the shared info/exclude.
#include "commands/frame.hpp"
#include "commands/handlers.hpp"
#include "commands/local_commands.hpp"
#include "git/change/ignore.hpp"

namespace commands {

// The lambda borrows the parameters by reference, so it must not be kept beyond this call.
DoneResult ignore_pattern(lib::AppState& state, std::string path, std::string pattern, bool local) {
  return in_slot(state, path, [&] { return git::ignore(path, pattern, local); });
}

}  // namespace commands

namespace commands::handlers {

// The arguments are moved on because nothing here reads them afterwards; the prefix on the call
// selects the function above, not this handler.
Answer ignore_pattern(commands::Context& c, const keys::ignore_pattern& a) {
  auto path = a.get<"path">();
  auto pattern = a.get<"pattern">();
  auto local = a.get<"local">();
  TRY_ARG(state, commands::app_state(c));
  return equiv::answer(commands::ignore_pattern(*state, std::move(path), std::move(pattern), local));
}

}  // namespace commands::handlers
