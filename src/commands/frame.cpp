#include "commands/frame.hpp"

#include <fmt/format.h>

#include "lib/app_state.hpp"

namespace commands {

std::expected<lib::AppState*, std::string> app_state(const Context& ctx) {
  if (!ctx.state) return std::unexpected(std::string("the application state is not ready"));
  return ctx.state;
}

DoneResult in_slot(lib::AppState& state, const std::string& path, const std::function<DoneResult()>& op) {
  return state.jobs.exclusive(path, op);
}

DoneResult with_follow_up(lib::AppState& state, const std::string& path, const std::function<DoneResult()>& op) {
  return state.jobs.exclusive(path, [&]() -> DoneResult {
    auto before = git::list_submodules(path);
    auto done = op();
    if (!done) return done;
    return after_files(state, path, before ? *before : std::vector<git::SubmoduleInfo>{}, std::move(*done));
  });
}

// The submodule update and the LFS files come with their own subsystems.
Done after_files(lib::AppState&, const std::string&, const std::vector<git::SubmoduleInfo>&, Done done) {
  return done;
}

Done with_snapshot(Done done, const std::optional<git::KeepPair>& kept) {
  if (!kept) return done;
  done.message = fmt::format("{} The uncommitted work is kept as {}.", done.message, kept->refname);
  done.commands.insert(done.commands.begin(), kept->command);
  return done;
}

Done lfs_local(const std::string&, Done done) { return done; }

}  // namespace commands
