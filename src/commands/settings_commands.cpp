// The Git settings commands: a level's settings, the import preview and the
// configuration views.
#include "commands/settings_commands.hpp"

#include "commands/dispatcher.hpp"
#include "commands/library_commands.hpp"
#include "gitconfig/import.hpp"
#include "gitconfig/views.hpp"
#include "gitsettings/settings.hpp"
#include "lib/app_state.hpp"
#include "library/library.hpp"

namespace commands {

std::expected<library::Library, std::string> set_git_settings(lib::AppState& state, const std::string& kind,
                                                              const std::optional<std::string>& id,
                                                              const gitsettings::GitSettings& settings) {
  return with_library(state, [&](library::Library& l) { return l.set_git_settings(kind, id, settings); });
}

std::expected<std::vector<gitconfig::OwnEntry>, std::string> repository_own_config(const std::string& path) {
  return gitconfig::own_config(path);
}

namespace {

std::filesystem::path data_dir_of(const lib::AppState& state) {
  auto dir = state.library_path.parent_path();
  return dir.empty() ? std::filesystem::path(".") : dir;
}

const bool registered = [] {
  add_command("set_git_settings", Kind::main, [](Context& c, const Args& a) -> Answer {
    TRY_ARG(kind, a.text("kind"));
    TRY_ARG(id, a.opt_text("id"));
    TRY_ARG(settings, a.record<gitsettings::GitSettings>("settings", gitsettings::git_settings_from));
    auto r = set_git_settings(*c.state, kind, id, settings);
    if (!r) return std::unexpected(r.error());
    return library::to_json(*r);
  });
  add_command("import_git_config_preview", Kind::main,
              [](Context&, const Args&) -> Answer { return json::Json(gitconfig::import_preview()); });
  add_command("generated_git_config", Kind::main, [](Context& c, const Args& a) -> Answer {
    TRY_ARG(id, a.opt_text("repoId"));
    return json::Json(gitconfig::generated(data_dir_of(*c.state), id));
  });
  add_command("repository_own_config", Kind::main, [](Context&, const Args& a) -> Answer {
    TRY_ARG(path, a.text("path"));
    auto r = repository_own_config(path);
    if (!r) return std::unexpected(r.error());
    return json::Json(*r);
  });
  return true;
}();

}  // namespace

}  // namespace commands
