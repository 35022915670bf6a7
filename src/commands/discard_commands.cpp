// Discarding uncommitted work, kept first under refs/tavrin/wip/.
#include "commands/frame.hpp"

#include "commands/handlers.hpp"
#include "commands/local_commands.hpp"
#include "git/change/discard.hpp"

namespace commands {

namespace {

// Shared body of both discards; only the kind differs. The LFS checkout runs inside the slot too,
// so the busy mark covers the files it writes. It uses in_slot, not with_follow_up, so no
// submodules are listed or updated.
DoneResult discard(lib::AppState& state, const std::string& path, git::Discard kind,
                   const std::optional<std::vector<std::string>>& paths) {
  return in_slot(state, path, [&]() -> DoneResult {
    auto done = git::discard_keeping(path, kind, paths);
    // An answer without commands skips the LFS step, just as an error does.
    if (!done || done->commands.empty()) return done;
    return lfs_local(path, std::move(*done));
  });
}

}  // namespace

// An absent list and an empty list remain different values all the way to git::discard_keeping; do
// not fold one into the other here.
DoneResult discard_changes(lib::AppState& state, std::string path, std::optional<std::vector<std::string>> paths) {
  return discard(state, path, git::Discard::all, paths);
}

DoneResult discard_unstaged(lib::AppState& state, std::string path, std::optional<std::vector<std::string>> paths) {
  return discard(state, path, git::Discard::unstaged, paths);
}

}  // namespace commands

namespace commands::handlers {

Answer discard_changes(commands::Context& c, const keys::discard_changes& a) {
  auto path = a.get<"path">();
  auto paths = a.get<"paths">();
  TRY_ARG(state, commands::app_state(c));
  return equiv::answer(commands::discard_changes(*state, std::move(path), std::move(paths)));
}

Answer discard_unstaged(commands::Context& c, const keys::discard_unstaged& a) {
  auto path = a.get<"path">();
  auto paths = a.get<"paths">();
  TRY_ARG(state, commands::app_state(c));
  return equiv::answer(commands::discard_unstaged(*state, std::move(path), std::move(paths)));
}

}  // namespace commands::handlers
