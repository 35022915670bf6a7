#pragma once
// Checkout, branch and tag commands that the window, and the fleet's remote
// runner, call: each holds the repository's busy mark for its whole run.
#include <expected>
#include <string>

#include "commands/frame.hpp"
#include "git/change/checkout.hpp"

namespace commands {

// With the follow-up: its commands are appended and its message becomes the note.
[[nodiscard]] std::expected<git::CheckoutOutcome, std::string> checkout(lib::AppState& state, std::string path,
                                                                        git::CheckoutTarget target);

[[nodiscard]] DoneResult create_branch(lib::AppState& state, std::string path, std::string name, std::string at);
[[nodiscard]] DoneResult rename_branch(lib::AppState& state, std::string path, std::string branch, std::string name);
[[nodiscard]] DoneResult delete_branch(lib::AppState& state, std::string path, std::string branch);
[[nodiscard]] DoneResult track_branch(lib::AppState& state, std::string path, std::string branch, std::string upstream);
[[nodiscard]] DoneResult untrack_branch(lib::AppState& state, std::string path, std::string branch);

[[nodiscard]] DoneResult create_tag(lib::AppState& state, std::string path, std::string name, std::string at,
                                    std::string message, std::string tagger_name, std::string tagger_email);
[[nodiscard]] DoneResult delete_tag(lib::AppState& state, std::string path, std::string tag);

}  // namespace commands
