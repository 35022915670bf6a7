#pragma once
// The one way entries reach the activity log: completed from the library,
// written, then announced to the page as "log-entry".
#include <optional>
#include <string>
#include <vector>

#include "activity/activity.hpp"
#include "lib/shell/dispatcher.hpp"

namespace commands {

// The written entry, or nothing when none was written (a poisoned lock, or a
// failed append, which is logged). Takes the library's lock and the log's one
// after the other, never both, and emits with neither held.
std::optional<activity::Entry> log_and_emit(const Context& ctx, const std::string& repo_id, const std::string& kind,
                                            const std::string& text, const std::vector<std::string>& commands,
                                            const std::optional<activity::Agent>& agent);

}  // namespace commands
