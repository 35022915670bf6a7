// The Git settings commands: a level's settings, the import preview and the
// configuration views.
#include "commands/settings_commands.hpp"

#include "commands/answer.hpp"
#include "commands/handlers.hpp"
#include "lib/shell/dispatcher.hpp"
#include "commands/library_commands.hpp"
#include "gitconfig/import.hpp"
#include "gitconfig/views.hpp"
#include "gitsettings/settings.hpp"
#include "lib/state/app_state.hpp"
#include "library/library.hpp"

namespace commands {

// Kind and id together name the level, and the model's own set_git_settings decides whether they
// are valid. Its error comes back through with_library, so a refused change leaves the library as
// it was. On success the caller gets the whole updated library.
std::expected<library::Library, std::string> set_git_settings(lib::AppState& state, const std::string& kind,
                                                              const std::optional<std::string>& id,
                                                              const gitsettings::GitSettings& settings) {
  return with_library(state, [&](library::Library& l) { return l.set_git_settings(kind, id, settings); });
}

// Needs only the path: it reads one repository's configuration and takes no library lock.
std::expected<std::vector<gitconfig::OwnEntry>, std::string> repository_own_config(const std::string& path) {
  return gitconfig::own_config(path);
}

}  // namespace commands

namespace commands::handlers {

Answer set_git_settings(Context& c, const keys::set_git_settings& a) {
  auto kind = a.get<"kind">();
  auto id = a.get<"id">();
  auto settings = a.get<"settings">();
  return answer(commands::set_git_settings(*c.state, kind, id, settings));
}

// Uses neither the arguments nor the state, so asking for a preview changes nothing in the
// library.
Answer import_git_config_preview(Context&, const keys::import_git_config_preview&) {
  return json::Json(gitconfig::import_preview());
}

// Works from the data directory and the repository id, without taking the library lock.
Answer generated_git_config(Context& c, const keys::generated_git_config& a) {
  auto id = a.get<"repoId">();
  return json::Json(gitconfig::generated(c.state->data_dir, id));
}

Answer repository_own_config(Context&, const keys::repository_own_config& a) {
  auto path = a.get<"path">();
  auto r = commands::repository_own_config(path);
  if (!r) return std::unexpected(r.error());
  return json::Json(*r);
}

}  // namespace commands::handlers
