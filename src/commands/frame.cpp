/*
 * Runs a local change under the repository's busy mark, then brings dependent files in line. A
 * FollowUp lists the submodules, the change runs, and on success the index is reread, submodules
 * are updated if one was in sync before, and the local LFS checkout comes last. The Done answer is
 * passed by value through these steps, each adding its message or command lines. A failed change
 * returns its error at once and skips all of the steps after it.
 */
#include "commands/frame.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "git/core/repo.hpp"
#include "git/remote/submodule_update.hpp"
#include "lfs/actions/lock_action.hpp"
#include "lfs/actions/work_tree.hpp"

#include "lib/state/app_state.hpp"

namespace commands {

std::expected<lib::AppState*, std::string> app_state(const Context& ctx) {
  if (!ctx.state) return std::unexpected(std::string("the application state is not ready"));
  return ctx.state;
}

DoneResult in_slot(lib::AppState& state, const std::string& path, const std::function<DoneResult()>& op) {
  return state.jobs.exclusive(path, op);
}

namespace {

// The change wrote through a handle of its own: what follows reads the index
// from the file again.
void reread_index(git_repository* repo) {
  git_index* raw = nullptr;
  if (git_repository_index(&raw, repo) != 0) return;
  git::Index index(raw);
  // The 1 forces a reload even when libgit2 believes its copy is current. The result is ignored,
  // so a failed read does not turn a finished change into an error.
  git_index_read(index.get(), 1);
}

}  // namespace

FollowUp::FollowUp(const std::string& path) {
  if (auto opened = git::open_repo(path)) {
    // List here, in the constructor: after the change the old submodule states could no longer be
    // read.
    before_ = git::list_submodules(opened->get());
    repo_ = std::move(*opened);
  }
}

Done FollowUp::after(lib::AppState& state, const std::string& path, Done done) {
  // Without a handle before_ is empty too, so this second try at opening can lead only to the LFS
  // step.
  if (!repo_) return after_files(state, path, before_, std::move(done));
  reread_index(repo_->get());
  return after_files(state, path, repo_->get(), before_, std::move(done));
}

DoneResult with_follow_up(lib::AppState& state, const std::string& path, const std::function<DoneResult()>& op) {
  return state.jobs.exclusive(path, [&]() -> DoneResult {
    // Must stand before op(), and inside the slot, so the listing shows the state this change
    // starts from.
    FollowUp follow(path);
    auto done = op();
    if (!done) return done;
    return follow.after(state, path, std::move(*done));
  });
}

DoneResult with_follow_up_on(lib::AppState& state, const std::string& path,
                             const std::function<DoneResult(git_repository*)>& op,
                             const std::function<DoneResult()>& by_path) {
  return state.jobs.exclusive(path, [&]() -> DoneResult {
    FollowUp follow(path);
    auto done = follow.handle() ? op(follow.handle()) : by_path();
    if (!done) return done;
    return follow.after(state, path, std::move(*done));
  });
}

namespace {

// Backslashes as slashes, no slash at the end; compared byte for byte.
std::string path_key(std::string_view path) {
  std::string key(path);
  std::replace(key.begin(), key.end(), '\\', '/');
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

std::string trimmed(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

library::Auth repo_auth(lib::AppState& state, const std::string& path) {
  auto lib = state.library.lock();
  if (!lib) return {};
  const std::string key = path_key(path);
  const library::RepoEntry* best = nullptr;
  for (const auto& r : (*lib)->repos) {
    const std::string theirs = path_key(r.path);
    // The slash test stops matches on half a name: with /work/app stored, /work/app/lib has a
    // slash at index 9 and matches, while /work/app2 has a 2 there and does not.
    const bool inside =
        key == theirs || (key.size() > theirs.size() && key.starts_with(theirs) && key[theirs.size()] == '/');
    // The longest stored path wins, the later one on equal length.
    if (inside && (!best || r.path.size() >= best->path.size())) best = &r;
  }
  if (!best) return {};
  return (*lib)->auth_for(best->id).value_or(library::Auth{});
}

Done after_files(lib::AppState& state, const std::string& path, const std::vector<git::SubmoduleInfo>& before,
                 Done done) {
  auto repo = git::open_repo(path);
  if (!repo) return done;
  return after_files(state, path, repo->get(), before, std::move(done));
}

Done after_files(lib::AppState& state, const std::string& path, git_repository* repo,
                 const std::vector<git::SubmoduleInfo>& before, Done done) {
  // With no submodule in sync beforehand, the settings lookup, the host key copy and the update
  // are all skipped.
  const bool any_in_step =
      std::any_of(before.begin(), before.end(), [](const git::SubmoduleInfo& s) { return s.state == "in_sync"; });
  if (any_in_step) {
    const library::Auth auth = repo_auth(state, path);
    hostkeys::KnownHosts hosts;
    // Works on a copy, so the shared lock is released before the update starts; if the lock fails,
    // the list stays empty.
    if (auto shared = state.known_hosts.lock()) hosts = (*shared)->clone();
    // No question reaches the user from here: both are declined at once.
    git::RemoteAccess access{&hosts,
                             [](const std::filesystem::path&) -> std::optional<secret::Secret> { return std::nullopt; },
                             [](const hostkeys::TrustQuestion&) { return false; }, std::nullopt, auth.use_agent};
    if (auth.ssh_key_path) access.ssh_key_path = std::filesystem::path(*auth.ssh_key_path);
    auto update =
        git::update_submodules(repo, git::SubmoduleSelection{git::SubmoduleSelection::FollowMoved{before}}, access);
    if (!update.message.empty()) {
      // Trimming matters when the change had no message: the joining space would otherwise lead
      // the text.
      done.message = trimmed(done.message + " " + update.message);
      done.commands.insert(done.commands.end(), update.commands.begin(), update.commands.end());
    }
  }
  return lfs_local(repo, std::move(done));
}

Done with_snapshot(Done done, const std::optional<git::KeepPair>& kept) {
  if (!kept) return done;
  done.message = fmt::format("{} The uncommitted work is kept as {}.", done.message, kept->refname);
  // Goes to the front because the work was kept before the change ran, and the lines are listed in
  // the order they ran.
  done.commands.insert(done.commands.begin(), kept->command);
  return done;
}

Done lfs_local(const std::string& path, Done done) {
  auto repo = git::open_repo(path);
  if (!repo) return done;
  return lfs_local(repo->get(), std::move(done));
}

Done lfs_local(git_repository* repo, Done done) {
  if (auto line = lfs::checkout_local(repo)) done.commands.push_back(*line);
  lfs::apply_lockable(repo);
  return done;
}

}  // namespace commands
