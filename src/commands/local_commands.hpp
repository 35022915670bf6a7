/*
 * Declares the commands that change a repository on this machine: its index, commits, working
 * files, stashes, branches and worktrees. Apart from worktree_ignored_entries, each takes the
 * application state and the repository path first and returns a DoneResult the caller may not
 * ignore. Arguments come by value, so a request handler can move in what it unpacked. The stage
 * and stash definitions run their Git call through in_slot, except stash_apply, which uses
 * with_follow_up_on.
 */
#pragma once
// The local change commands that the window, and the fleet's remote runner,
// call: each holds the repository's busy mark for its whole run.
#include <optional>
#include <string>
#include <vector>

#include "commands/frame.hpp"

namespace commands {

[[nodiscard]] DoneResult stage_paths(lib::AppState& state, std::string path, std::vector<std::string> paths);
[[nodiscard]] DoneResult unstage_paths(lib::AppState& state, std::string path, std::vector<std::string> paths);
[[nodiscard]] DoneResult create_commit(lib::AppState& state, std::string path, std::string summary,
                                       std::string description, std::string author_name, std::string author_email);
[[nodiscard]] DoneResult ignore_pattern(lib::AppState& state, std::string path, std::string pattern, bool local);

}  // namespace commands

namespace commands {

[[nodiscard]] DoneResult discard_changes(lib::AppState& state, std::string path,
                                         std::optional<std::vector<std::string>> paths);
[[nodiscard]] DoneResult discard_unstaged(lib::AppState& state, std::string path,
                                          std::optional<std::vector<std::string>> paths);
[[nodiscard]] DoneResult restore_kept(lib::AppState& state, std::string path, std::string refname);
[[nodiscard]] DoneResult drop_kept(lib::AppState& state, std::string path, std::string refname);
[[nodiscard]] DoneResult drop_kept_many(lib::AppState& state, std::string path, std::vector<std::string> refnames);
[[nodiscard]] DoneResult stash_save(lib::AppState& state, std::string path, std::string message, bool include_untracked,
                                    std::string author_name, std::string author_email);
[[nodiscard]] DoneResult stash_apply(lib::AppState& state, std::string path, size_t index, bool pop);
[[nodiscard]] DoneResult stash_drop(lib::AppState& state, std::string path, size_t index);
// Takes the positions together because dropping one stash renumbers those after it: once 0 is
// gone, the old 1 is the new 0. Separate calls with positions from one listing would reach other
// stashes.
[[nodiscard]] DoneResult stash_drop_many(lib::AppState& state, std::string path, std::vector<size_t> indices);

}  // namespace commands

#include "worktrees/manage.hpp"

namespace commands {

[[nodiscard]] DoneResult delete_branches(lib::AppState& state, std::string path, std::vector<std::string> names);
[[nodiscard]] DoneResult add_worktree(lib::AppState& state, std::string path, worktrees::AddWorktree request);
[[nodiscard]] DoneResult remove_worktree(lib::AppState& state, std::string path, std::string name, bool force);
// Answers with the entries themselves and takes no application state.
[[nodiscard]] std::expected<std::vector<worktrees::IgnoredEntry>, std::string> worktree_ignored_entries(
    std::string path);

}  // namespace commands
