// Committing what is staged.
#include "commands/frame.hpp"
#include "commands/handlers.hpp"
#include "commands/local_commands.hpp"
#include "git/change/commit.hpp"

namespace commands {

DoneResult create_commit(lib::AppState& state, std::string path, std::string summary, std::string description,
                         std::string author_name, std::string author_email) {
  // The commit and the command text are made from the same four strings. The value returned by
  // `git::create_commit` becomes the message, so callers find the new commit's id there and not a
  // sentence; rewording the message would break them.
  return in_slot(state, path, [&]() -> DoneResult {
    auto id = git::create_commit(path, summary, description, author_name, author_email);
    if (!id) return std::unexpected(id.error());
    return Done{*id, {git::commit_command(summary, description, author_name, author_email)}};
  });
}

}  // namespace commands

namespace commands::handlers {

// The author comes with each request under "authorName" and "authorEmail"; it is not looked up in
// the application state here.
Answer create_commit(commands::Context& c, const keys::create_commit& a) {
  auto path = a.get<"path">();
  auto summary = a.get<"summary">();
  auto description = a.get<"description">();
  auto author_name = a.get<"authorName">();
  auto author_email = a.get<"authorEmail">();
  TRY_ARG(state, commands::app_state(c));
  return equiv::answer(commands::create_commit(*state, std::move(path), std::move(summary), std::move(description),
                                               std::move(author_name), std::move(author_email)));
}

}  // namespace commands::handlers
