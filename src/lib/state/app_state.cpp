/*
 * Saves the access policy, first moving aside a stored file that could not be decoded, so that its
 * content is kept instead of overwritten.
 */
#include "lib/state/app_state.hpp"

#include <fmt/format.h>

#include <system_error>

#include "util/clock.hpp"
#include "util/json/text.hpp"

namespace lib {

std::expected<void, std::string> save_agent_access(AppState& state, const agent_access::AgentAccess& access) {
  if (state.agent_access_undecodable) {
    const int64_t ms = util::unix_ms(util::clock()->wall());
    auto aside = state.agent_access_path;
    // Milliseconds become whole seconds: 5999 gives ".bad-5".
    aside += fmt::format(".bad-{}", ms < 0 ? 0 : ms / 1000);
    std::error_code ec;
    std::filesystem::rename(state.agent_access_path, aside, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
      return std::unexpected(fmt::format("could not rename {} to {}: {}", util::quoted(state.agent_access_path),
                                         util::quoted(aside), util::os_error(ec)));
    // Cleared only after the rename, so a failed one is tried again at the next save.
    state.agent_access_undecodable = false;
  }
  return access.save(state.agent_access_path);
}

}  // namespace lib
