#pragma once
// The local change commands that the window, and the fleet's remote runner,
// call: each holds the repository's busy mark for its whole run.
#include <string>
#include <vector>

#include "commands/frame.hpp"

namespace commands {

DoneResult stage_paths(lib::AppState& state, std::string path, std::vector<std::string> paths);
DoneResult unstage_paths(lib::AppState& state, std::string path, std::vector<std::string> paths);
DoneResult create_commit(lib::AppState& state, std::string path, std::string summary, std::string description,
                         std::string author_name, std::string author_email);
DoneResult ignore_pattern(lib::AppState& state, std::string path, std::string pattern, bool local);

}  // namespace commands
