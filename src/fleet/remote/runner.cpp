#include "fleet/remote/runner.hpp"

#include <algorithm>
#include <functional>
#include <map>

#include "commands/handlers.hpp"
#include "fleet/remote/origin.hpp"
#include "fleet/remote_key.hpp"
#include "git/views/snapshot.hpp"
#include "git/views/working_changes.hpp"
#include "lib/state/app_state.hpp"
#include "library/library.hpp"

namespace fleet::remote {

namespace {

namespace h = commands::handlers;
namespace k = commands::handlers::keys;
using commands::Answer;
using Json = json::Json;

const std::vector<std::string_view> kOwn = {"fleet_repositories", "answer_job_question", "fleet_identity"};
const std::vector<std::string_view> kReads = {
    "open_repository", "repo_status",    "working_changes",       "working_file_diff", "file_diff",     "commit_log",
    "commit_detail",   "commit_context", "branch_unique_commits", "reset_preview",     "merge_preview", "cleanup_plan",
    "list_stashes",    "list_kept",      "list_submodules",       "submodule_commits", "lfs_status"};
const std::vector<std::string_view> kChanges = {
    "stage_paths",    "unstage_paths",  "create_commit", "checkout",        "create_branch",   "create_tag",
    "track_branch",   "untrack_branch", "cherry_pick",   "revert_commit",   "undo_commit",     "merge_into",
    "reset",          "delete_branch",  "delete_tag",    "rename_branch",   "discard_changes", "delete_branches",
    "stash_save",     "stash_apply",    "stash_drop",    "stash_drop_many", "restore_kept",    "drop_kept",
    "drop_kept_many", "abort_merge"};
const std::vector<std::string_view> kJobs = {"start_fetch_job",   "start_pull_job",     "start_pull_all_job",
                                             "start_push_job",    "start_push_tag_job", "start_delete_remote_job",
                                             "start_check_job",   "start_align_job",    "start_update_submodules_job",
                                             "start_lfs_pull_job"};
// The guard also counts changed files for these: they act on the working files.
const std::vector<std::string_view> kCounted = {"reset",       "checkout",     "stash_save",
                                                "stash_apply", "restore_kept", "discard_changes"};

bool among(const std::vector<std::string_view>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

std::string required(std::string_view key) { return std::string(key) + " is required"; }

const Json* member(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  return it == args.end() ? nullptr : &*it;
}

bool is_count(const Json& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0); }

// The library as it is now; the lock is released before anything else runs.
std::expected<library::Library, std::string> library_copy(const commands::Context& app) {
  if (!app.state) return std::unexpected(std::string("the application state is not ready"));
  auto lib = app.state->library.lock();
  if (!lib) return std::unexpected(std::string("library lock poisoned"));
  return **lib;
}

// This machine's name in its fleet; none outside a fleet. Takes the fleet lock alone.
std::optional<std::string> machine_name(const commands::Context& app) {
  if (!app.fleet) return std::nullopt;
  Json status = app.fleet->status();
  auto it = status.find("machine");
  if (it == status.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

const library::RepoEntry* entry_at(const library::Library& lib, const std::string& folder) {
  auto it = std::find_if(lib.repos.begin(), lib.repos.end(), [&](const auto& r) { return r.path == folder; });
  return it == lib.repos.end() ? nullptr : &*it;
}

// The window's handler of `name`, given exactly the keys it declares.
template <class A>
Answer through(const commands::Context& app, const char* name, Answer (*handler)(commands::Context&, const A&),
               const Json& object) {
  auto node = json::parse(json::compact(object));
  if (!node) return std::unexpected(node.error().message);
  auto decoded = A::decode(commands::ArgumentObject(name, std::move(*node)));
  if (!decoded) return std::unexpected(decoded.error());
  commands::Context c = app;
  return handler(c, *decoded);
}

// A record argument read by its owner's reader; absent reads as null.
template <class T>
std::expected<Json, std::string> record(const Json& args, std::string_view key,
                                        json::Result<T> (*read)(const json::Node&)) {
  const Json* v = member(args, key);
  Json value = v ? *v : Json(nullptr);
  auto node = json::parse(json::compact(value));
  if (!node) return std::unexpected(node.error().message);
  auto r = read(*node);
  if (!r) return std::unexpected(r.error().message);
  return value;
}

std::string optional_text_or(const Json& args, std::string_view key, std::string fallback) {
  const Json* v = member(args, key);
  return v && v->is_string() ? v->get<std::string>() : fallback;
}
bool flag_or(const Json& args, std::string_view key, bool fallback) {
  const Json* v = member(args, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}
// Copies an optional text or flag of the call into `object` only when it has that type.
void copy_typed(Json& object, const Json& args, std::string_view key, bool (Json::*is)() const noexcept) {
  const Json* v = member(args, key);
  if (v && (v->*is)()) object[std::string(key)] = *v;
}

#define READ(var, expr)                                  \
  auto var##_r = (expr);                                 \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  auto var = std::move(*var##_r)

using Adapter = std::function<Answer(const commands::Context& app, const std::string& local, const Json& args)>;

Json at(const std::string& local) { return Json{{"path", local}}; }

const std::map<std::string_view, Adapter>& adapters() {
  static const std::map<std::string_view, Adapter> table = [] {
    std::map<std::string_view, Adapter> t;
    // Reads.
    t["open_repository"] = [](auto& app, auto& local, auto& args) -> Answer {
      auto r = through(app, "open_repository", &h::open_repository, at(local));
      if (!r) return r;
      const Json* sent = member(args, "path");
      (*r)["path"] = sent ? *sent : Json(local);
      (*r)["worktrees"] = Json::array();
      return r;
    };
    t["repo_status"] = [](auto& app, auto& local, auto&) -> Answer {
      auto r = through(app, "repo_status", &h::repo_status, at(local));
      if (r && r->is_object() && r->contains("worktrees")) (*r)["worktrees"] = Json::array();
      return r;
    };
    t["working_changes"] = [](auto& app, auto& local, auto&) {
      return through(app, "working_changes", &h::working_changes, at(local));
    };
    t["working_file_diff"] = [](auto& app, auto& local, auto& args) -> Answer {
      READ(file, text(args, "filePath"));
      Json o = at(local);
      o["filePath"] = file;
      o["staged"] = flag_or(args, "staged", false);
      return through(app, "working_file_diff", &h::working_file_diff, o);
    };
    t["file_diff"] = [](auto& app, auto& local, auto& args) -> Answer {
      READ(id, text(args, "id"));
      READ(file, text(args, "filePath"));
      Json o = at(local);
      o["id"] = id;
      o["filePath"] = file;
      return through(app, "file_diff", &h::file_diff, o);
    };
    t["commit_log"] = [](auto& app, auto& local, auto& args) -> Answer {
      Json o = at(local);
      const Json* f = member(args, "filter");
      if (f && !f->is_null()) {
        READ(filter, record(args, "filter", &git::read_log_filter));
        o["filter"] = filter;
      }
      READ(skip, number(args, "skip"));
      READ(limit, number(args, "limit"));
      o["skip"] = skip;
      o["limit"] = limit;
      return through(app, "commit_log", &h::commit_log, o);
    };
    auto by_id = [](const char* name, Answer (*handler)(commands::Context&, const k::commit_detail&)) {
      return [name, handler](auto& app, auto& local, auto& args) -> Answer {
        READ(id, text(args, "id"));
        Json o = at(local);
        o["id"] = id;
        return through(app, name, handler, o);
      };
    };
    t["commit_detail"] = by_id("commit_detail", &h::commit_detail);
    t["commit_context"] = by_id("commit_context", &h::commit_context);
    t["branch_unique_commits"] = [](auto& app, auto& local, auto& args) -> Answer {
      READ(branch, text(args, "branch"));
      Json o = at(local);
      o["branch"] = branch;
      return through(app, "branch_unique_commits", &h::branch_unique_commits, o);
    };
    t["reset_preview"] = [](auto& app, auto& local, auto& args) -> Answer {
      READ(id, text(args, "id"));
      Json o = at(local);
      o["id"] = id;
      return through(app, "reset_preview", &h::reset_preview, o);
    };
    t["merge_preview"] = [](auto& app, auto& local, auto& args) -> Answer {
      Json o = at(local);
      copy_typed(o, args, "target", &Json::is_string);
      READ(source, text(args, "source"));
      o["source"] = source;
      return through(app, "merge_preview", &h::merge_preview, o);
    };
    t["cleanup_plan"] = [](auto& app, auto& local, auto&) {
      return through(app, "cleanup_plan", &h::cleanup_plan, at(local));
    };
    t["list_stashes"] = [](auto& app, auto& local, auto&) {
      return through(app, "list_stashes", &h::list_stashes, at(local));
    };
    t["list_kept"] = [](auto& app, auto& local, auto&) { return through(app, "list_kept", &h::list_kept, at(local)); };
    t["list_submodules"] = [](auto& app, auto& local, auto&) {
      return through(app, "list_submodules", &h::list_submodules, at(local));
    };
    t["submodule_commits"] = [](auto& app, auto& local, auto& args) -> Answer {
      READ(sub, text(args, "subPath"));
      Json o = at(local);
      o["subPath"] = sub;
      // Always the window's full list: the caller's limit is not read.
      o["limit"] = 200;
      return through(app, "submodule_commits", &h::submodule_commits, o);
    };
    t["lfs_status"] = [](auto& app, auto& local, auto&) {
      return through(app, "lfs_status", &h::lfs_status, at(local));
    };

    // Changes.
    auto paths_only = [](const char* name, Answer (*handler)(commands::Context&, const k::stage_paths&)) {
      return [name, handler](auto& app, auto& local, auto& args) -> Answer {
        READ(paths, strings(args, "paths"));
        Json o = at(local);
        o["paths"] = paths;
        return through(app, name, handler, o);
      };
    };
    t["stage_paths"] = paths_only("stage_paths", &h::stage_paths);
    t["unstage_paths"] = paths_only("unstage_paths", &h::unstage_paths);
    t["discard_changes"] = [](auto& app, auto& local, auto& args) -> Answer {
      Json o = at(local);
      const Json* p = member(args, "paths");
      if (p && !p->is_null()) {
        READ(paths, strings(args, "paths"));
        o["paths"] = paths;
      }
      return through(app, "discard_changes", &h::discard_changes, o);
    };
    t["create_commit"] = [](auto& app, auto& local, auto& args) -> Answer {
      READ(who, identity(app, local));
      READ(summary, text(args, "summary"));
      Json o = at(local);
      o["summary"] = summary;
      o["description"] = optional_text_or(args, "description", "");
      o["authorName"] = who.first;
      o["authorEmail"] = who.second;
      return through(app, "create_commit", &h::create_commit, o);
    };
    t["checkout"] = [](auto& app, auto& local, auto& args) -> Answer {
      READ(target, record(args, "target", &git::read_checkout_target));
      Json o = at(local);
      o["target"] = target;
      return through(app, "checkout", &h::checkout, o);
    };
    t["create_branch"] = [](auto& app, auto& local, auto& args) -> Answer {
      READ(name, text(args, "name"));
      READ(where, text(args, "at"));
      Json o = at(local);
      o["name"] = name;
      o["at"] = where;
      return through(app, "create_branch", &h::create_branch, o);
    };
    t["create_tag"] = [](auto& app, auto& local, auto& args) -> Answer {
      std::string message = optional_text_or(args, "message", "");
      std::pair<std::string, std::string> who;
      // A lightweight tag needs no tagger.
      if (message.find_first_not_of(" \t\r\n\v\f") != std::string::npos) {
        READ(id, identity(app, local));
        who = std::move(id);
      }
      READ(name, text(args, "name"));
      READ(where, text(args, "at"));
      Json o = at(local);
      o["name"] = name;
      o["at"] = where;
      o["message"] = message;
      o["taggerName"] = who.first;
      o["taggerEmail"] = who.second;
      return through(app, "create_tag", &h::create_tag, o);
    };
    t["track_branch"] = [](auto& app, auto& local, auto& args) -> Answer {
      READ(branch, text(args, "branch"));
      READ(upstream, text(args, "upstream"));
      Json o = at(local);
      o["branch"] = branch;
      o["upstream"] = upstream;
      return through(app, "track_branch", &h::track_branch, o);
    };
    t["untrack_branch"] = [](auto& app, auto& local, auto& args) -> Answer {
      READ(branch, text(args, "branch"));
      Json o = at(local);
      o["branch"] = branch;
      return through(app, "untrack_branch", &h::untrack_branch, o);
    };
    auto authored = [](const char* name, Answer (*handler)(commands::Context&, const k::cherry_pick&)) {
      return [name, handler](auto& app, auto& local, auto& args) -> Answer {
        READ(who, identity(app, local));
        READ(id, text(args, "id"));
        Json o = at(local);
        o["id"] = id;
        o["authorName"] = who.first;
        o["authorEmail"] = who.second;
        return through(app, name, handler, o);
      };
    };
    t["cherry_pick"] = authored("cherry_pick", &h::cherry_pick);
    t["revert_commit"] = authored("revert_commit", &h::revert_commit);
    t["undo_commit"] = [](auto& app, auto& local, auto&) {
      return through(app, "undo_commit", &h::undo_commit, at(local));
    };
    t["merge_into"] = [](auto& app, auto& local, auto& args) -> Answer {
      READ(who, identity(app, local));
      Json o = at(local);
      copy_typed(o, args, "target", &Json::is_string);
      copy_typed(o, args, "startConflicts", &Json::is_boolean);
      copy_typed(o, args, "noFf", &Json::is_boolean);
      READ(source, text(args, "source"));
      o["source"] = source;
      o["authorName"] = who.first;
      o["authorEmail"] = who.second;
      return through(app, "merge_into", &h::merge_into, o);
    };
    t["reset"] = [](auto& app, auto& local, auto& args) -> Answer {
      READ(id, text(args, "id"));
      READ(mode, text(args, "mode"));
      Json o = at(local);
      o["id"] = id;
      o["mode"] = mode;
      return through(app, "reset", &h::reset, o);
    };
    t["delete_branch"] = [](auto& app, auto& local, auto& args) -> Answer {
      READ(branch, text(args, "branch"));
      Json o = at(local);
      o["branch"] = branch;
      return through(app, "delete_branch", &h::delete_branch, o);
    };
    t["delete_tag"] = [](auto& app, auto& local, auto& args) -> Answer {
      READ(tag, text(args, "tag"));
      Json o = at(local);
      o["tag"] = tag;
      return through(app, "delete_tag", &h::delete_tag, o);
    };
    t["rename_branch"] = [](auto& app, auto& local, auto& args) -> Answer {
      READ(branch, text(args, "branch"));
      READ(name, text(args, "name"));
      Json o = at(local);
      o["branch"] = branch;
      o["name"] = name;
      return through(app, "rename_branch", &h::rename_branch, o);
    };
    t["delete_branches"] = [](auto& app, auto& local, auto& args) -> Answer {
      READ(names, strings(args, "names"));
      Json o = at(local);
      o["names"] = names;
      return through(app, "delete_branches", &h::delete_branches, o);
    };
    t["stash_save"] = [](auto& app, auto& local, auto& args) -> Answer {
      READ(who, identity(app, local));
      Json o = at(local);
      o["message"] = optional_text_or(args, "message", "");
      o["includeUntracked"] = flag_or(args, "includeUntracked", true);
      o["authorName"] = who.first;
      o["authorEmail"] = who.second;
      return through(app, "stash_save", &h::stash_save, o);
    };
    t["stash_apply"] = [](auto& app, auto& local, auto& args) -> Answer {
      READ(index, number(args, "index"));
      Json o = at(local);
      o["index"] = index;
      o["pop"] = flag_or(args, "pop", false);
      return through(app, "stash_apply", &h::stash_apply, o);
    };
    t["stash_drop"] = [](auto& app, auto& local, auto& args) -> Answer {
      READ(index, number(args, "index"));
      Json o = at(local);
      o["index"] = index;
      return through(app, "stash_drop", &h::stash_drop, o);
    };
    t["stash_drop_many"] = [](auto& app, auto& local, auto& args) -> Answer {
      const Json* v = member(args, "indices");
      if (!v || !v->is_array()) return std::unexpected(required("indices"));
      for (const Json& e : *v)
        if (!is_count(e)) return std::unexpected(std::string("indices must be numbers"));
      Json o = at(local);
      o["indices"] = *v;
      return through(app, "stash_drop_many", &h::stash_drop_many, o);
    };
    auto by_ref = [](const char* name, Answer (*handler)(commands::Context&, const k::restore_kept&)) {
      return [name, handler](auto& app, auto& local, auto& args) -> Answer {
        READ(ref, text(args, "refname"));
        Json o = at(local);
        o["refname"] = ref;
        return through(app, name, handler, o);
      };
    };
    t["restore_kept"] = by_ref("restore_kept", &h::restore_kept);
    t["drop_kept"] = by_ref("drop_kept", &h::drop_kept);
    t["drop_kept_many"] = [](auto& app, auto& local, auto& args) -> Answer {
      READ(refs, strings(args, "refnames"));
      Json o = at(local);
      o["refnames"] = refs;
      return through(app, "drop_kept_many", &h::drop_kept_many, o);
    };
    t["abort_merge"] = [](auto& app, auto& local, auto&) {
      return through(app, "abort_merge", &h::abort_merge, at(local));
    };
    return t;
  }();
  return table;
}

// A job's own arguments, read in table order, on top of the repository and its
// SSH settings; the job's starter then runs as the window's.
using JobStart = std::function<Answer(const commands::Context& app, Json o, const Json& args)>;

const std::map<std::string_view, JobStart>& job_starters() {
  static const std::map<std::string_view, JobStart> table = [] {
    std::map<std::string_view, JobStart> t;
    t["start_fetch_job"] = [](auto& app, Json o, auto&) {
      return through(app, "start_fetch_job", &h::start_fetch_job, o);
    };
    t["start_pull_job"] = [](auto& app, Json o, auto& args) -> Answer {
      READ(branch, text(args, "branch"));
      o["branch"] = branch;
      return through(app, "start_pull_job", &h::start_pull_job, o);
    };
    t["start_pull_all_job"] = [](auto& app, Json o, auto&) {
      return through(app, "start_pull_all_job", &h::start_pull_all_job, o);
    };
    t["start_push_job"] = [](auto& app, Json o, auto& args) -> Answer {
      READ(branch, text(args, "branch"));
      READ(remote, text(args, "remote"));
      READ(remote_branch, text(args, "remoteBranch"));
      o["branch"] = branch;
      o["remote"] = remote;
      o["remoteBranch"] = remote_branch;
      o["setUpstream"] = flag_or(args, "setUpstream", false);
      return through(app, "start_push_job", &h::start_push_job, o);
    };
    t["start_push_tag_job"] = [](auto& app, Json o, auto& args) -> Answer {
      READ(tag, text(args, "tag"));
      READ(remote, text(args, "remote"));
      o["tag"] = tag;
      o["remote"] = remote;
      return through(app, "start_push_tag_job", &h::start_push_tag_job, o);
    };
    t["start_delete_remote_job"] = [](auto& app, Json o, auto& args) -> Answer {
      READ(remote, text(args, "remote"));
      READ(kind, text(args, "kind"));
      READ(name, text(args, "name"));
      o["remote"] = remote;
      o["kind"] = kind;
      o["name"] = name;
      return through(app, "start_delete_remote_job", &h::start_delete_remote_job, o);
    };
    t["start_check_job"] = [](auto& app, Json o, auto& args) {
      copy_typed(o, args, "remote", &Json::is_string);
      return through(app, "start_check_job", &h::start_check_job, o);
    };
    t["start_align_job"] = [](auto& app, Json o, auto& args) -> Answer {
      auto plan = record(args, "plan", &git::read_align_plan);
      if (!plan) return std::unexpected("plan: " + plan.error());
      o["plan"] = *plan;
      return through(app, "start_align_job", &h::start_align_job, o);
    };
    t["start_update_submodules_job"] = [](auto& app, Json o, auto& args) -> Answer {
      READ(paths, strings(args, "paths"));
      o["paths"] = paths;
      return through(app, "start_update_submodules_job", &h::start_update_submodules_job, o);
    };
    t["start_lfs_pull_job"] = [](auto& app, Json o, auto&) {
      return through(app, "start_lfs_pull_job", &h::start_lfs_pull_job, o);
    };
    return t;
  }();
  return table;
}

CallResult fleet_repositories(const commands::Context& app) {
  READ(lib, library_copy(app));
  Json rows = Json::array();
  for (const auto& repo : lib.repos) {
    auto url = origin_url(repo.path);
    if (!url) continue;
    std::string place = "?";
    auto profile =
        std::find_if(lib.profiles.begin(), lib.profiles.end(), [&](const auto& p) { return p.id == repo.profile_id; });
    if (profile != lib.profiles.end()) {
      place = profile->name;
      auto project = std::find_if(lib.projects.begin(), lib.projects.end(),
                                  [&](const auto& p) { return repo.project_id && p.id == *repo.project_id; });
      if (project != lib.projects.end()) place += " \u203A " + project->name;
    }
    rows.push_back(Json{{"name", repo.name}, {"place", place}, {"url", *url}});
  }
  return Json{{"repositories", std::move(rows)}};
}

CallResult answer_question(const commands::Context& app, const std::string& caller, const Json& args) {
  READ(job_id, text(args, "jobId"));
  auto owner = app.fleet ? app.fleet->job_caller(job_id) : std::nullopt;
  if (!owner || *owner != caller) return std::unexpected("no job of " + caller + "'s waiting with id " + job_id);
  const Json* answer = member(args, "answer");
  Json o{{"jobId", job_id}, {"answer", answer ? *answer : Json(nullptr)}};
  return through(app, "answer_job_question", &h::answer_job_question, o);
}

// The first library repository whose origin is the remote that `path` names.
std::expected<std::string, std::string> locate(const commands::Context& app, const std::string& path) {
  const std::string wanted = normalise_remote(path);
  READ(lib, library_copy(app));
  for (const auto& repo : lib.repos) {
    auto url = origin_url(repo.path);
    if (url && normalise_remote(*url) == wanted) return repo.path;
  }
  return std::unexpected("no repository with origin " + path + " here");
}

std::expected<void, std::string> guard(const commands::Context& app, const std::string& command,
                                       const std::string& local, const Json& expect) {
  auto snap = git::open_and_list_branches_with(local, nullptr);
  if (!snap) return std::unexpected(snap.error());
  auto changes = git::working_changes(local);
  if (!changes) return std::unexpected(changes.error());
  std::vector<std::string> paths;
  for (const auto& f : changes->staged) paths.push_back(f.path);
  for (const auto& f : changes->unstaged) paths.push_back(f.path);
  for (const auto& p : changes->conflicted) paths.push_back(p);
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  const uint64_t count = paths.size();

  auto differs = [&](const char* key, const std::optional<std::string>& now) {
    auto it = expect.find(key);
    if (it == expect.end()) return false;
    if (it->is_string()) return !now || *now != it->template get<std::string>();
    return now.has_value();
  };
  bool changed = differs("head", snap->head) || differs("branch", snap->current_branch);
  if (among(kCounted, command)) {
    auto it = expect.find("changed");
    if (it != expect.end() && is_count(*it) && it->get<uint64_t>() != count) changed = true;
  }
  if (!changed) return {};
  std::string machine = machine_name(app).value_or("this machine");
  std::string branch = snap->current_branch.value_or("a detached HEAD");
  std::string head = snap->head ? snap->head->substr(0, 7) : "no commit";
  return std::unexpected("the repository on " + machine + " changed since you looked \u2014 now " + branch + " at " +
                         head + ", " + std::to_string(count) + (count == 1 ? " file" : " files") +
                         " changed \u2014 refresh, then try again. Nothing was done.");
}

CallResult run_job(const commands::Context& app, const std::string& caller, const std::string& command,
                   const std::string& local, const Json& args) {
  READ(lib, library_copy(app));
  const library::RepoEntry* repo = entry_at(lib, local);
  if (!repo) return std::unexpected(std::string("no such repository here"));
  auto auth = lib.auth_for(repo->id);
  if (!auth) return std::unexpected(std::string("no such repository here"));
  // This machine's key and agent choice, never the caller's.
  Json o{{"repoPath", local}, {"useAgent", auth->use_agent}};
  if (auth->ssh_key_path) o["sshKeyPath"] = *auth->ssh_key_path;
  auto id = job_starters().at(command)(app, std::move(o), args);
  if (!id) return id;
  if (app.fleet && id->is_string()) app.fleet->serve_job(id->get<std::string>(), caller);
  return id;
}

}  // namespace

const std::vector<std::string_view>& remote_commands() {
  static const std::vector<std::string_view> all = [] {
    std::vector<std::string_view> v;
    for (const auto* list : {&kOwn, &kReads, &kChanges, &kJobs}) v.insert(v.end(), list->begin(), list->end());
    return v;
  }();
  return all;
}

const std::vector<std::string_view>& jobs_list() { return kJobs; }

std::expected<std::string, std::string> text(const Json& args, std::string_view key) {
  const Json* v = member(args, key);
  if (!v || !v->is_string()) return std::unexpected(required(key));
  return v->get<std::string>();
}

std::expected<uint64_t, std::string> number(const Json& args, std::string_view key) {
  const Json* v = member(args, key);
  if (!v || !is_count(*v)) return std::unexpected(required(key));
  return v->get<uint64_t>();
}

std::expected<std::vector<std::string>, std::string> strings(const Json& args, std::string_view key) {
  const Json* v = member(args, key);
  if (!v || !v->is_array()) return std::unexpected(required(key));
  std::vector<std::string> out;
  for (const Json& e : *v)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

std::expected<std::pair<std::string, std::string>, std::string> identity(const commands::Context& app,
                                                                         const std::string& folder) {
  READ(lib, library_copy(app));
  const library::RepoEntry* repo = entry_at(lib, folder);
  if (!repo) return std::unexpected(std::string("no such repository here"));
  auto profile =
      std::find_if(lib.profiles.begin(), lib.profiles.end(), [&](const auto& p) { return p.id == repo->profile_id; });
  if (profile != lib.profiles.end() && profile->author_name && profile->author_email)
    return std::pair{*profile->author_name, *profile->author_email};
  return std::unexpected("no commit identity on " + machine_name(app).value_or("") +
                         ": set a name and email on the profile of " + repo->name + " there");
}

CallResult run(const commands::Context& app, const std::string& caller, const std::string& command, const Json& args) {
  if (!among(remote_commands(), command)) return std::unexpected(command + " isn't available remotely");
  if (command == "fleet_repositories") return fleet_repositories(app);
  if (command == "answer_job_question") return answer_question(app, caller, args);

  READ(path, text(args, "path"));
  READ(local, locate(app, path));

  const bool guarded = (among(kChanges, command) && command != "abort_merge") || among(kJobs, command);
  if (guarded) {
    const Json* expect = member(args, "expect");
    if (expect && expect->is_object()) {
      auto ok = guard(app, command, local, *expect);
      if (!ok) return std::unexpected(ok.error());
    }
  }
  if (among(kJobs, command)) return run_job(app, caller, command, local, args);
  if (command == "fleet_identity") {
    READ(who, identity(app, local));
    return Json{{"name", who.first}, {"email", who.second}};
  }
  return adapters().at(command)(app, local, args);
}

}  // namespace fleet::remote
