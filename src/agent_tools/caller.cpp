/*
 * Fills and empties one thread-local caller; an ending guard resets rather than restores, so after
 * a nested one both readers give their no-caller answers.
 */
#include "agent_tools/caller.hpp"

namespace agent_tools {

thread_local std::optional<Caller> CALLER;

CallerGuard::CallerGuard(uint64_t id, std::string_view label, const std::optional<std::string>& session) {
  CALLER = Caller{id, std::string(label), session};
}

CallerGuard::~CallerGuard() { CALLER.reset(); }

std::optional<std::string> caller_session() { return CALLER ? CALLER->session : std::nullopt; }

std::string asker() { return CALLER ? CALLER->label : std::string("An agent"); }

}  // namespace agent_tools
