#pragma once
// The conflict editor's changing commands; each holds the repository's busy mark.
#include <string>

#include "commands/frame.hpp"

namespace commands {

[[nodiscard]] DoneResult take_conflict_side(lib::AppState& state, std::string path, std::string file, std::string side);
[[nodiscard]] DoneResult resolve_conflict(lib::AppState& state, std::string path, std::string file,
                                          std::string content);
[[nodiscard]] DoneResult save_conflict_result(lib::AppState& state, std::string path, std::string file,
                                              std::string content);

}  // namespace commands
