#pragma once
// Opening a repository for the window, against the stored server checks.
#include <expected>
#include <string>
#include <string_view>

#include "git/views/snapshot.hpp"

namespace lib {
struct AppState;
}

namespace commands {

// Holds the stored checks' lock while the snapshot is built, so a check that
// is being recorded is seen whole or not at all.
[[nodiscard]] std::expected<git::RepoSnapshot, std::string> open_repository(lib::AppState& state,
                                                                            std::string_view path);

}  // namespace commands
