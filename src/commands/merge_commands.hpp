#pragma once
// Merging, cherry-pick and revert, reset and undo as the window, and the
// fleet's remote runner, call them: each holds the repository's busy mark.
#include <optional>
#include <string>

#include "commands/frame.hpp"

namespace commands {

[[nodiscard]] DoneResult merge_into(lib::AppState& state, std::string path, std::optional<std::string> target,
                                    std::string source, std::string author_name, std::string author_email,
                                    bool start_conflicts, bool no_ff);
[[nodiscard]] DoneResult abort_merge(lib::AppState& state, std::string path);
[[nodiscard]] DoneResult cherry_pick(lib::AppState& state, std::string path, std::string id, std::string author_name,
                                     std::string author_email);
[[nodiscard]] DoneResult revert_commit(lib::AppState& state, std::string path, std::string id, std::string author_name,
                                       std::string author_email);
// A hard reset keeps the uncommitted work first.
[[nodiscard]] DoneResult reset(lib::AppState& state, std::string path, std::string id, std::string mode);
[[nodiscard]] DoneResult undo_commit(lib::AppState& state, std::string path);

}  // namespace commands
