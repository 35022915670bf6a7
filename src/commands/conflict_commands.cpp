// The conflict editor's commands: reading one conflicted file, and ending its
// conflict with a whole side or a composed result.
#include "commands/conflict_commands.hpp"

#include "commands/answer.hpp"
#include "commands/handlers.hpp"
#include "conflicts/conflict_file.hpp"
#include "conflicts/resolve.hpp"
#include "git/core/index_lock.hpp"
#include "git/change/stage.hpp"

namespace commands {

// `side` is handed on as plain text, so which values are accepted is decided in
// `conflicts::take_side`.
DoneResult take_conflict_side(lib::AppState& state, std::string path, std::string file, std::string side) {
  return in_slot(state, path, [&] { return conflicts::take_side(path, file, side); });
}

// Three steps whose order matters: make sure the index is free, write the file, then stage it. All
// three run in one slot.
DoneResult resolve_conflict(lib::AppState& state, std::string path, std::string file, std::string content) {
  return in_slot(state, path, [&]() -> DoneResult {
    // The staging below would refuse only after the file was written.
    if (auto free = git::refuse_held_index(path); !free) return std::unexpected(free.error());
    auto written = conflicts::save_result(path, file, content);
    if (!written) return std::unexpected(written.error());
    // The cleaned path: the staging check takes no single-dot component.
    auto staged = git::stage_paths(path, {*written});
    // When staging fails the composed file is already on disk; only the error is returned, and the
    // file is not put back.
    if (!staged) return staged;
    // Replaces just the message, as in "Resolved src/a.txt."; the commands reported by the staging
    // stay in the result.
    staged->message = "Resolved " + file + ".";
    return staged;
  });
}

// Writes without staging, so git still lists the file as conflicted and the work can go on later.
// The index is not touched: no check for a held index is needed, and there is no command to show.
DoneResult save_conflict_result(lib::AppState& state, std::string path, std::string file, std::string content) {
  return in_slot(state, path, [&]() -> DoneResult {
    auto written = conflicts::save_result(path, file, content);
    if (!written) return std::unexpected(written.error());
    return Done{"Saved " + file + ".", {}};
  });
}

}  // namespace commands

namespace commands::handlers {

// Reading needs no slot, so the editor can open a file while a job is running on the repository.
Answer conflict_file(Context&, const keys::conflict_file& a) {
  auto path = a.get<"path">();
  auto file = a.get<"file">();
  return answer(conflicts::conflict_file(path, file));
}

Answer take_conflict_side(Context& c, const keys::take_conflict_side& a) {
  auto path = a.get<"path">();
  auto file = a.get<"file">();
  auto side = a.get<"side">();
  TRY_ARG(state, commands::app_state(c));
  return equiv::answer(commands::take_conflict_side(*state, std::move(path), std::move(file), std::move(side)));
}

Answer resolve_conflict(Context& c, const keys::resolve_conflict& a) {
  auto path = a.get<"path">();
  auto file = a.get<"file">();
  auto content = a.get<"content">();
  TRY_ARG(state, commands::app_state(c));
  return equiv::answer(commands::resolve_conflict(*state, std::move(path), std::move(file), std::move(content)));
}

// Takes the same arguments as `resolve_conflict`; the command chosen decides whether the conflict
// ends or the text is only stored.
Answer save_conflict_result(Context& c, const keys::save_conflict_result& a) {
  auto path = a.get<"path">();
  auto file = a.get<"file">();
  auto content = a.get<"content">();
  TRY_ARG(state, commands::app_state(c));
  return equiv::answer(commands::save_conflict_result(*state, std::move(path), std::move(file), std::move(content)));
}

}  // namespace commands::handlers
