// The practice repository from the window: building it (then taking it into
// the library under the "Practice" profile) and telling the page where it is.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "commands/answer.hpp"
#include "commands/handlers.hpp"
#include "lib/shell/dispatcher.hpp"
#include "commands/library_commands.hpp"
#include "fsutil/fsutil.hpp"
#include "lib/state/app_state.hpp"
#include "library/library.hpp"
#include "practice/practice.hpp"
#include "worktrees/worktrees.hpp"

namespace commands {

// exists speaks of the folder on disk and repo_id of the library. One can hold without the other,
// as when the folder was deleted but its entry remains.
struct PracticeStatus {
  std::string path;
  bool exists = false;
  std::optional<std::string> repo_id;
};

struct PracticeBuilt {
  library::Library library;
  std::string repo_id;
};

json::Json to_json(const PracticeStatus& s) {
  json::Json j = json::Json::object();
  j["path"] = s.path;
  j["exists"] = s.exists;
  // The key is present even without an entry, as null.
  j["repo_id"] = s.repo_id ? json::Json(*s.repo_id) : json::Json(nullptr);
  return j;
}

json::Json to_json(const PracticeBuilt& b) {
  json::Json j = json::Json::object();
  j["library"] = library::to_json(b.library);
  j["repo_id"] = b.repo_id;
  return j;
}

namespace {

// Returns a pointer into lib.repos, or null when no entry has the path. It is good only while that
// library lives and its list is unchanged.
const library::RepoEntry* entry_at(const library::Library& lib, const std::string& path) {
  for (const auto& r : lib.repos)
    if (fsutil::same_path(r.path, path)) return &r;
  return nullptr;
}

}  // namespace

std::expected<PracticeBuilt, std::string> build_practice_repository(lib::AppState& state) {
  const std::filesystem::path data_dir = practice::resolved_data_dir(state.data_dir);
  // The same text is the job key, the path stored in the library and the path looked up
  // afterwards; practice_status derives it the same way, so all of them agree.
  const std::string work = practice::work_path_text(data_dir);

  // The build holds the practice repository's job key, so it never runs over
  // another change to it; the library update below takes its own locks.
  auto built = state.jobs.exclusive(work, [&] { return practice::build(data_dir); });
  if (!built) return std::unexpected(built.error());

  auto updated = with_library(state, [&](library::Library& copy) -> std::expected<void, std::string> {
    // Building again leaves an existing entry as it is, in whatever profile it now sits.
    if (entry_at(copy, work)) return {};
    std::optional<std::string> profile_id;
    for (const auto& p : copy.profiles)
      if (p.name == "Practice") {
        profile_id = p.id;
        break;
      }
    // Only a newly made profile gets the practice author's identity; an existing one named
    // "Practice" keeps its own. An error from any step here leaves the library unchanged, since
    // with_library drops the copy.
    if (!profile_id) {
      if (auto made = copy.create_profile("Practice", "#a6e3a1"); !made) return made;
      if (copy.profiles.empty()) return std::unexpected(std::string("no profile"));
      // create_profile gives back no id, so the new profile is taken from the end of the list.
      // This relies on new profiles being appended.
      profile_id = copy.profiles.back().id;
      if (auto named = copy.set_profile_identity(*profile_id, std::string(practice::first_author.name),
                                                 std::string(practice::first_author.email));
          !named)
        return named;
    }
    return copy.add_repository(*profile_id, std::nullopt, work, check_repository_folder);
  });
  if (!updated) return std::unexpected(updated.error());

  // Looked up in the library that with_library returned, because adding a repository doesn't
  // report its id. The pointer goes into updated, which lives until the return has copied the id.
  const library::RepoEntry* entry = entry_at(*updated, work);
  if (!entry) return std::unexpected(std::string("the practice repository did not reach the Library"));
  return PracticeBuilt{*updated, entry->id};
}

// Holds the library lock to the end, because the entry found below points into the locked library.
std::expected<PracticeStatus, std::string> practice_status(lib::AppState& state) {
  const std::string work = practice::work_path_text(practice::resolved_data_dir(state.data_dir));
  auto held = state.library.lock();
  if (!held) return std::unexpected(held.error());
  PracticeStatus status;
  status.path = work;
  std::error_code ec;
  // With ec given, a missing or unreadable folder gives false instead of throwing. Only a .git
  // that is a directory counts.
  status.exists = std::filesystem::is_directory(std::filesystem::path(work) / ".git", ec);
  if (const library::RepoEntry* entry = entry_at(**held, work)) status.repo_id = entry->id;
  return status;
}

namespace {

// Turns a missing state into an error, so the handlers below can dereference the pointer once
// TRY_ARG has let them through.
std::expected<lib::AppState*, std::string> state_of(const Context& c) {
  if (!c.state) return std::unexpected(std::string("the application state is not ready"));
  return c.state;
}

}  // namespace

}  // namespace commands

namespace commands::handlers {

Answer build_practice_repository(Context& c, const keys::build_practice_repository&) {
  TRY_ARG(state, state_of(c));
  return answer(commands::build_practice_repository(*state));
}

Answer practice_status(Context& c, const keys::practice_status&) {
  TRY_ARG(state, state_of(c));
  return answer(commands::practice_status(*state));
}

}  // namespace commands::handlers
