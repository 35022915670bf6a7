/*
 * Serves the page's reads and edits of the library of profiles, projects and repositories. Each
 * editing handler reads its arguments and passes a small lambda through update to with_library,
 * which runs it on a copy, saves that copy, refreshes the Git configuration, prunes the
 * agent-access rules and only then replaces the library in memory. The answer to an edit is the
 * whole new library, in the same form get_library returns.
 */
#include "commands/library_commands.hpp"

#include "agent_access/agent_access.hpp"
#include "commands/handlers.hpp"
#include "lib/shell/dispatcher.hpp"
#include "git/core/attach.hpp"
#include "git/views/snapshot.hpp"
#include "gitconfig/gitconfig.hpp"
#include "lib/state/app_state.hpp"
#include "util/json/text.hpp"
#include "worktrees/worktrees.hpp"

namespace commands {

namespace {

// For a linked worktree, the working folder of the repository owning its Git
// directory. An ordinary folder gives none: libgit2 reports working folders with
// links resolved, so comparing texts alone would take a repository reached
// through a link for a worktree of itself.
std::optional<std::string> main_folder(const std::string& path) {
  auto repo = git::open_exact(path);
  if (!repo) return std::nullopt;
  // libgit2 answers 1 for a linked worktree; any other result counts as an ordinary folder.
  if (git_repository_is_worktree(repo->get()) != 1) return std::nullopt;
  auto main = worktrees::main_dir(repo->get());
  if (!main) return std::nullopt;
  return util::lossy_utf8(main->native());
}

}  // namespace

// Opening the folder and listing its branches serves as the test that it is a usable repository;
// the listing itself is dropped. Success carries the main folder for a linked worktree and no
// value otherwise.
std::expected<std::optional<std::string>, std::string> check_repository_folder(const std::string& path) {
  if (auto snap = git::open_and_list_branches_with(path, nullptr); !snap) return std::unexpected(snap.error());
  return main_folder(path);
}

// The library lock is held throughout, so edits run one after another and none works from an
// outdated copy. The agent-access lock is taken inside it; code needing both must keep that order
// to avoid a deadlock. The change must not lock the library itself.
std::expected<library::Library, std::string> with_library(
    lib::AppState& state, const std::function<std::expected<void, std::string>(library::Library&)>& change) {
  auto lib = state.library.lock();
  if (!lib) return std::unexpected(lib.error());
  // All steps work on this copy, so an error from any of them returns with the library in memory
  // as it was.
  library::Library copy = (*lib)->clone();
  if (auto c = change(copy); !c) return std::unexpected(c.error());
  if (auto s = copy.save(state.library_path); !s) return std::unexpected(s.error());
  if (auto r = gitconfig::refresh(state.data_dir, copy); !r) return std::unexpected(r.error());
  {
    auto access = state.agent_access.lock();
    if (!access) return std::unexpected(access.error());
    // Pruned on a copy: a failed save must not lose rules of repositories that still exist.
    agent_access::AgentAccess pruned = **access;
    // The rules are saved and replaced only when prune returns true; otherwise that file is not
    // written.
    if (pruned.prune(copy)) {
      if (auto s = lib::save_agent_access(state, pruned); !s) return std::unexpected(s.error());
      **access = std::move(pruned);
    }
  }
  **lib = copy;
  return copy;
}

namespace {

using Change = std::function<std::expected<void, std::string>(library::Library&)>;

Answer answer(std::expected<library::Library, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return library::to_json(*r);
}

// Dereferences the state directly, so it must be set before an editing handler runs.
Answer update(Context& c, const Change& change) { return answer(with_library(*c.state, change)); }

}  // namespace

}  // namespace commands

namespace commands::handlers {

// The JSON is built while the lock is held, so it shows one consistent state.
Answer get_library(Context& c, const keys::get_library&) {
  auto lib = c.state->library.lock();
  if (!lib) return std::unexpected(lib.error());
  return library::to_json(**lib);
}

// The lambda may borrow the locals by reference because with_library calls it before returning.
// The same holds for the handlers below.
Answer create_profile(Context& c, const keys::create_profile& a) {
  auto name = a.get<"name">();
  auto color = a.get<"color">();
  return update(c, [&](library::Library& l) { return l.create_profile(name, color); });
}

Answer update_profile(Context& c, const keys::update_profile& a) {
  auto profile_id = a.get<"profileId">();
  auto name = a.get<"name">();
  auto color = a.get<"color">();
  auto key = a.get<"sshKeyPath">();
  auto agent = a.get<"useAgent">();
  auto author_name = a.get<"authorName">();
  auto author_email = a.get<"authorEmail">();
  auto merge = a.get<"alwaysMergeCommit">();
  // Three steps change one copy. If the last fails, the first two are discarded with it, so a
  // profile is never left half updated in memory.
  return update(c, [&](library::Library& l) -> std::expected<void, std::string> {
    if (auto r = l.update_profile(profile_id, name, color, key, agent); !r) return r;
    // Tests whether a value was sent, not what it is: false is written to the profile, while an
    // absent argument leaves the setting alone.
    if (merge) {
      auto* p = l.profile(profile_id);
      if (!p) return std::unexpected(std::string("no such profile"));
      p->always_merge_commit = *merge;
    }
    return l.set_profile_identity(profile_id, author_name, author_email);
  });
}

Answer delete_profile(Context& c, const keys::delete_profile& a) {
  auto id = a.get<"profileId">();
  return update(c, [&](library::Library& l) { return l.delete_profile(id); });
}

Answer create_project(Context& c, const keys::create_project& a) {
  auto profile_id = a.get<"profileId">();
  auto name = a.get<"name">();
  return update(c, [&](library::Library& l) { return l.create_project(profile_id, name); });
}

Answer rename_project(Context& c, const keys::rename_project& a) {
  auto id = a.get<"projectId">();
  auto name = a.get<"name">();
  return update(c, [&](library::Library& l) { return l.rename_project(id, name); });
}

Answer delete_project(Context& c, const keys::delete_project& a) {
  auto id = a.get<"projectId">();
  return update(c, [&](library::Library& l) { return l.delete_project(id); });
}

Answer move_project(Context& c, const keys::move_project& a) {
  auto id = a.get<"projectId">();
  auto profile_id = a.get<"profileId">();
  return update(c, [&](library::Library& l) { return l.move_project(id, profile_id); });
}

Answer add_repository(Context& c, const keys::add_repository& a) {
  auto profile_id = a.get<"profileId">();
  auto project_id = a.get<"projectId">();
  auto path = a.get<"path">();
  // The folder check is passed in as a callback, so the library model decides when to run it. It
  // runs under the library lock and must not take that lock.
  return update(
      c, [&](library::Library& l) { return l.add_repository(profile_id, project_id, path, check_repository_folder); });
}

Answer move_repository(Context& c, const keys::move_repository& a) {
  auto id = a.get<"repoId">();
  auto profile_id = a.get<"profileId">();
  auto project_id = a.get<"projectId">();
  return update(c, [&](library::Library& l) { return l.move_repository(id, profile_id, project_id); });
}

// The entry is gone from the copy by the time with_library prunes, so the agent-access rules are
// checked against a library without it.
Answer remove_repository(Context& c, const keys::remove_repository& a) {
  auto id = a.get<"repoId">();
  return update(c, [&](library::Library& l) { return l.remove_repository(id); });
}

Answer trust_folder(Context& c, const keys::trust_folder& a) {
  auto path = a.get<"path">();
  return update(c, [&](library::Library& l) { return l.trust_folder(path); });
}

Answer set_merge_commit(Context& c, const keys::set_merge_commit& a) {
  auto kind = a.get<"kind">();
  auto id = a.get<"id">();
  auto value = a.get<"value">();
  return update(c, [&](library::Library& l) { return l.set_merge_commit(kind, id, value); });
}

Answer set_project_auth(Context& c, const keys::set_project_auth& a) {
  auto id = a.get<"projectId">();
  auto key = a.get<"sshKeyPath">();
  auto agent = a.get<"useAgent">();
  return update(c, [&](library::Library& l) { return l.set_project_auth(id, key, agent); });
}

// An error from the model, like in the other edits, becomes the answer before anything is saved.
Answer set_repository_auth(Context& c, const keys::set_repository_auth& a) {
  auto id = a.get<"repoId">();
  auto key = a.get<"sshKeyPath">();
  auto agent = a.get<"useAgent">();
  return update(c, [&](library::Library& l) { return l.set_repository_auth(id, key, agent); });
}

}  // namespace commands::handlers
