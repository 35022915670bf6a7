#pragma once
// The commit log as the page, agents' remote runner and the fleet ask for it.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "git/history/commit_log.hpp"

namespace commands {

// git::commit_log, then the freed heap goes back to the system whatever the outcome:
// a long walk leaves many megabytes of small blocks behind.
[[nodiscard]] std::expected<git::CommitLog, std::string> commit_log(std::string_view path, size_t skip, size_t limit,
                                                                    const std::optional<git::LogFilter>& filter);

}  // namespace commands
