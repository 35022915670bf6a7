/*
 * Answers the tools that look without changing: repositories, refs, history, diffs, stashes,
 * submodules, worktrees and LFS state. read_arm picks the tool by name, finds the repository or
 * worktree it is about, and turns the result of the git, lfs or worktrees call into JSON. An error
 * from a lookup or query ends the call, except in library_status, which keeps it in that
 * repository's row. An empty optional from read_arm tells run to try the next arm. lock_arm is
 * also used by the lock and unlock tools, so its actions aren't limited to reading.
 */
#include <fmt/format.h>

#include <filesystem>

#include "agent_tools/tools.hpp"
#include "git/views/commit_detail.hpp"
#include "git/history/commit_log.hpp"
#include "git/views/diff.hpp"
#include "git/views/snapshot.hpp"
#include "git/views/stash.hpp"
#include "git/status/status.hpp"
#include "git/views/submodules.hpp"
#include "git/views/working_changes.hpp"
#include "lfs/locks/locks.hpp"
#include "lfs/actions/work_tree.hpp"
#include "worktrees/worktrees.hpp"

namespace agent_tools {

namespace {

using json::Json;

constexpr uint64_t kDefaultLimit = 50;
constexpr uint64_t kMaxLimit = 200;

// Starting from an explicit array makes an empty vector come out as [] and not as null.
template <class T>
Json array_of(const std::vector<T>& items) {
  Json a = Json::array();
  for (const auto& it : items) a.push_back(to_json(it));
  return a;
}

// Cuts a place at each separator: "Work › Games › engine" gives three parts and "Work › engine"
// gives two. A place without a separator comes back as one part, so the result is never empty and
// callers may use front().
std::vector<std::string> place_parts(std::string_view place) {
  constexpr std::string_view sep = " › ";
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at = place.find(sep); at != std::string_view::npos; at = place.find(sep, from)) {
    parts.emplace_back(place.substr(from, at - from));
    // The size is in bytes: the arrow takes three in UTF-8, so five are skipped with its two
    // spaces.
    from = at + sep.size();
  }
  parts.emplace_back(place.substr(from));
  return parts;
}

Outcome list_repositories(Backend& backend, const Json& args) {
  const auto profile = text(args, "profile");
  const auto project = text(args, "project");
  Json rows = Json::array();
  for (const auto& repo : backend.allowed()) {
    const auto parts = place_parts(repo.place);
    // The first part is compared with the profile, exactly and with case. A filter that matches
    // nothing gives an empty list, not an error.
    if (profile && parts.front() != *profile) continue;
    // Only a place of three parts has a project, in the middle. With a project filter, a
    // repository directly under its profile is left out.
    if (project && (parts.size() != 3 || parts[1] != *project)) continue;
    rows.push_back(json::sorted({{"allowed", repo.perms.with(agent_access::Mode::allow)},
                                 {"asks_first", repo.perms.with(agent_access::Mode::ask)},
                                 {"id", repo.id},
                                 {"name", repo.name},
                                 {"path", repo.path},
                                 {"place", repo.place}}));
  }
  return json::sorted({{"repositories", std::move(rows)}});
}

// Each allowed repository gets a row holding either "status" or "error", so one that can't be read
// doesn't hide the others.
Outcome library_status(Backend& backend) {
  Json rows = Json::array();
  for (const auto& repo : backend.allowed()) {
    auto status = git::repo_status(repo.path);
    rows.push_back(json::sorted({{status ? "status" : "error", status ? to_json(*status) : Json(status.error())},
                                 {"id", repo.id},
                                 {"place", repo.place}}));
  }
  return json::sorted({{"repositories", std::move(rows)}});
}

// The snapshot holds the answer already; only the named keys are moved over. A field added to the
// snapshot stays out of this tool's answer until its key is listed here.
Outcome list_refs(const AllowedRepo& repo) {
  auto snap = git::open_and_list_branches_with(repo.path, nullptr);
  if (!snap) return std::unexpected(snap.error());
  Json whole = to_json(*snap);
  Json out = Json::object();
  for (const char* key : {"current_branch", "head", "detached", "branches", "remote_branches", "tags", "remotes"})
    json::put_sorted(out, key, std::move(whole[key]));
  return out;
}

Outcome commit_log(const AllowedRepo& repo, const Json& args) {
  const uint64_t skip = whole(args, "skip").value_or(0);
  uint64_t limit = whole(args, "limit").value_or(kDefaultLimit);
  // A limit of 0 becomes 1 and 500 becomes 200. A missing, negative or non-integer limit has
  // already become 50 on the line above.
  limit = std::clamp<uint64_t>(limit, 1, kMaxLimit);
  // A filter of the wrong type is read as none, so it widens the result and raises no error.
  git::LogFilter filter{text(args, "author"), signed_whole(args, "since"), signed_whole(args, "until")};
  auto log = git::commit_log(repo.path, skip, limit, filter);
  if (!log) return std::unexpected(log.error());
  Json rows = Json::array();
  for (const auto& row : log->rows)
    rows.push_back(json::sorted({{"author", row.author},
                                 {"id", row.id},
                                 {"parents", row.parents},
                                 {"refs", array_of(row.refs)},
                                 {"summary", row.summary},
                                 {"time", row.time}}));
  return json::sorted({{"commits", std::move(rows)}, {"has_more", log->has_more}});
}

Outcome lfs_status(const AllowedRepo& repo) {
  const lfs::LfsState state = lfs::state(repo.path);
  std::string message;
  // The order matters: without LFS files the last branch would claim that all 0 are here. With 2
  // stubs among 5 files the message says "2 of 5".
  if (!state.used)
    message = "No Git LFS files in the checked-out commit.";
  else if (state.stubs > 0)
    message =
        fmt::format("{} of {} Git LFS files are stubs, not downloaded: lfs_pull gets them.", state.stubs, state.total);
  else
    message = fmt::format("All {} Git LFS files are here.", state.total);
  Json out = to_json(state);
  json::put_sorted(out, "message", message);
  return out;
}

// Folders that are gone are listed too, marked as missing, although repository refuses to switch
// to them. The names given here are what the "worktree" argument is matched against.
Outcome list_worktrees(const AllowedRepo& repo) {
  auto list = worktrees::list(repo.path, true);
  if (!list) return std::unexpected(list.error());
  Json rows = Json::array();
  for (const auto& w : *list)
    rows.push_back(json::sorted({{"branch", json::opt(w.branch)},
                                 {"changed_files", json::opt(w.changed_files)},
                                 {"locked", w.locked},
                                 {"main", w.is_main},
                                 {"missing", w.missing},
                                 {"name", json::opt(w.name)},
                                 {"path", w.path}}));
  return json::sorted({{"worktrees", std::move(rows)}});
}

// Puts a query's result under a single key, or passes its error on unchanged.
template <class T>
Outcome under(std::string_view key, const std::expected<T, std::string>& got) {
  if (!got) return std::unexpected(got.error());
  return json::sorted({{std::string(key), to_json(*got)}});
}

}  // namespace

// A failed action returns before the report, leaving that to call. The cached locks are read only
// once the action has finished, so the read can't come before its effects.
Outcome lock_arm(Backend& backend, const AllowedRepo& repo, std::string_view tool, const lfs::LockAction& action) {
  auto done = backend.lfs_lock(repo, action);
  if (!done) return std::unexpected(done.error());
  backend.report(repo,
                 json::sorted({{"commands", done->commands}, {"message", done->message}, {"tool", std::string(tool)}}));
  const lfs::locks::Locks cache = lfs::locks::cached(std::filesystem::path(repo.path));
  return json::sorted({{"commands", done->commands}, {"locks", array_of(cache.locks)}, {"message", done->message}});
}

std::optional<Outcome> read_arm(Backend& backend, std::string_view name, const json::Json& args) {
  if (name == "list_repositories") return list_repositories(backend, args);
  if (name == "library_status") return library_status(backend);
  // This looks up the main repository, so a "worktree" argument has no effect on the list.
  if (name == "list_worktrees") {
    auto repo = main_repository(backend, args);
    if (!repo) return std::unexpected(repo.error());
    return list_worktrees(*repo);
  }
  static constexpr std::string_view kOnRepository[] = {"list_refs",       "commit_log", "commit_detail",
                                                       "working_changes", "file_diff",  "list_stashes",
                                                       "list_submodules", "lfs_status", "list_locks"};
  // The name is checked before the repository is looked up. Otherwise a tool of another arm would
  // fail here over its arguments, and that error would end run's search.
  if (std::find(std::begin(kOnRepository), std::end(kOnRepository), name) == std::end(kOnRepository))
    return std::nullopt;
  auto repo = repository(backend, args);
  if (!repo) return std::unexpected(repo.error());
  if (name == "list_refs") return list_refs(*repo);
  if (name == "commit_log") return commit_log(*repo, args);
  if (name == "commit_detail") {
    auto commit = required(args, "commit");
    if (!commit) return std::unexpected(commit.error());
    auto detail = git::commit_detail(repo->path, *commit);
    if (!detail) return std::unexpected(detail.error());
    return to_json(*detail);
  }
  if (name == "working_changes") {
    auto changes = git::working_changes(repo->path);
    if (!changes) return std::unexpected(changes.error());
    return to_json(*changes);
  }
  if (name == "file_diff") {
    auto commit = required(args, "commit");
    if (!commit) return std::unexpected(commit.error());
    auto path = required(args, "path");
    if (!path) return std::unexpected(path.error());
    auto lines = git::file_diff(repo->path, *commit, *path);
    if (!lines) return std::unexpected(lines.error());
    return json::sorted({{"lines", to_json(*lines)}});
  }
  if (name == "list_stashes") return under("stashes", git::list_stashes(repo->path));
  if (name == "list_submodules") return under("submodules", git::list_submodules(repo->path));
  if (name == "lfs_status") return lfs_status(*repo);
  // list_locks is the one name left at this point. A name added to kOnRepository without its own
  // branch above would end up here and list locks.
  return lock_arm(backend, *repo, name, lfs::LockAction{lfs::LockAction::List{}});
}

}  // namespace agent_tools
