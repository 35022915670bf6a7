/*
 * Runs the commands that a caller elsewhere in the fleet sends to this machine. `run` refuses
 * names it cannot serve, turns the caller's remote URL into a local folder with `locate`, compares
 * the repository with the state the caller expects where the row asks for it, and hands the call
 * to `adapt` or `run_job`. `adapt` builds the handler's arguments from the row's steps, calls the
 * handler and adjusts its answer. Lookups in the library work on copies taken under its lock, so
 * no lock is held while Git or a handler runs.
 */
#include "fleet/remote/runner.hpp"

#include <algorithm>
#include <functional>
#include <map>

#include "commands/table/table.hpp"
#include "fleet/remote/origin.hpp"
#include "fleet/remote_key.hpp"
#include "git/views/snapshot.hpp"
#include "git/views/working_changes.hpp"
#include "lib/state/app_state.hpp"
#include "library/library.hpp"

namespace fleet::remote {

namespace {

using commands::Answer;
using Json = json::Json;

// Answered by the runner itself; every other name is a row of the command table
// that says how the fleet may call it.
const std::vector<std::string_view> kOwn = {"fleet_repositories", "answer_job_question", "fleet_identity"};

bool own(std::string_view name) { return std::find(kOwn.begin(), kOwn.end(), name) != kOwn.end(); }

std::string required(std::string_view key) { return std::string(key) + " is required"; }

// Null means that `args` is no object or lacks the key; a key sent as JSON null gives a pointer to
// that null. The pointer reaches into `args` and lives no longer than it.
const Json* member(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  return it == args.end() ? nullptr : &*it;
}

// JSON integers may be stored signed or unsigned, so both forms are accepted: 5 passes either way,
// while -1 and 2.0 do not.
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

// The result points into `lib`, so the caller must keep its copy alive while using the entry.
const library::RepoEntry* entry_at(const library::Library& lib, const std::string& folder) {
  auto it = std::find_if(lib.repos.begin(), lib.repos.end(), [&](const auto& r) { return r.path == folder; });
  return it == lib.repos.end() ? nullptr : &*it;
}

// The window's own row, run on exactly the keys it declares.
Answer through(const commands::Context& app, std::string_view name, const Json& object) {
  return commands::call(app, name, json::to_node(object));
}

// Gives null both for an unknown name and for a row without remote settings, so the caller of
// `run` gets the same refusal for either.
const commands::Command* row_of(std::string_view name) {
  const commands::Command* row = commands::find_command(name);
  return row && row->remote ? row : nullptr;
}

const commands::KeySpec* key_of(const commands::Command& row, std::string_view key) {
  auto it = std::find_if(row.keys.begin(), row.keys.end(), [&](const auto& k) { return k.key == key; });
  return it == row.keys.end() ? nullptr : &*it;
}

// Anything that is not a string, such as the null that stands for a missing key, counts as blank
// too.
bool blank(const Json& v) {
  return !v.is_string() || v.get<std::string>().find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

// The call's arguments read as the row says, on top of `o` (this machine's
// folder and, for a job, its SSH settings); the first refusal ends it.
std::expected<Json, std::string> read_steps(const commands::Context& app, const commands::Command& row,
                                            const std::string& local, const Json& args, Json o) {
  using commands::remote::Read;
  // Steps run in the row's order and write into `o`, so a later step can depend on what an earlier
  // one stored, as Read::identity does.
  for (const auto& step : row.remote->steps) {
    const std::string& key = step.key;
    const Json* v = member(args, key);
    switch (step.read) {
      case Read::text: {
        TRY_ARG(value, text(args, key));
        o[key] = std::move(value);
        break;
      }
      case Read::number: {
        TRY_ARG(value, number(args, key));
        o[key] = value;
        break;
      }
      // A missing or null list leaves the key out of `o` altogether; any other value must pass the
      // same reading as a required list.
      case Read::strings_or_none:
        if (!v || v->is_null()) break;
        [[fallthrough]];
      case Read::strings: {
        TRY_ARG(value, strings(args, key));
        o[key] = std::move(value);
        break;
      }
      // One bad element refuses the whole list here, whereas `strings` drops the elements that do
      // not fit.
      case Read::numbers:
        if (!v || !v->is_array()) return std::unexpected(required(key));
        for (const Json& e : *v)
          if (!is_count(e)) return std::unexpected(key + " must be numbers");
        o[key] = *v;
        break;
      case Read::if_text:
        if (v && v->is_string()) o[key] = *v;
        break;
      case Read::if_flag:
        if (v && v->is_boolean()) o[key] = *v;
        break;
      // A value of the wrong type is treated like a missing one and replaced by the row's
      // fallback, without an error.
      case Read::text_or: o[key] = v && v->is_string() ? *v : step.fallback; break;
      case Read::flag_or: o[key] = v && v->is_boolean() ? *v : step.fallback; break;
      case Read::record_or_none:
        if (!v || v->is_null()) break;
        [[fallthrough]];
      // A missing required record is checked as null, so the key's own check decides whether that
      // is acceptable. Without a check the value passes as it came.
      case Read::record: {
        Json value = v ? *v : Json(nullptr);
        const commands::KeySpec* spec = key_of(row, key);
        if (spec && spec->check)
          if (auto refused = spec->check(json::to_node(value))) return std::unexpected(step.prefix + *refused);
        o[key] = std::move(value);
        break;
      }
      // The value comes from the row alone; whatever the caller sent under this key is ignored.
      case Read::fixed: o[key] = step.fallback; break;
      case Read::identity: {
        std::pair<std::string, std::string> who;
        // When `unless_blank` names a key whose value in `o` is blank, no identity is looked up
        // and both keys become empty strings. A profile without a name and email then does not
        // stop the call. The lookup reads `o`, not `args`, so the step that fills that key has to
        // come first.
        if (step.unless_blank.empty() || !blank(o.value(step.unless_blank, Json()))) {
          TRY_ARG(id, identity(app, local));
          who = std::move(id);
        }
        o[key] = who.first;
        o[step.also] = who.second;
        break;
      }
    }
  }
  return o;
}

// One generic adapter for every row the fleet may call: the row's keys read
// from the call, the window's own handler, and the answer as the caller may see it.
Answer adapt(const commands::Context& app, const commands::Command& row, const std::string& local, const Json& args,
             Json o) {
  TRY_ARG(object, read_steps(app, row, local, args, std::move(o)));
  auto r = through(app, row.name, object);
  // Errors and answers that are not objects, such as a job id, go back untouched; the adjustments
  // below need an object.
  if (!r || !r->is_object()) return r;
  // The caller gets back the path it sent. `at` cannot miss here, because `run` has already
  // required "path" as text.
  if (row.remote->echoes_path) (*r)["path"] = args.at("path");
  // The key stays, with an empty list, so the shape of the answer does not change.
  if (row.remote->hides_worktrees && r->contains("worktrees")) (*r)["worktrees"] = Json::array();
  return r;
}

CallResult fleet_repositories(const commands::Context& app) {
  TRY_ARG(lib, library_copy(app));
  Json rows = Json::array();
  for (const auto& repo : lib.repos) {
    // Callers address a repository by its origin, so one without a usable URL is left out of the
    // list.
    auto url = origin_url(repo.path);
    if (!url) continue;
    std::string place = "?";
    auto profile =
        std::find_if(lib.profiles.begin(), lib.profiles.end(), [&](const auto& p) { return p.id == repo.profile_id; });
    if (profile != lib.profiles.end()) {
      place = profile->name;
      // The place reads "Work › Tools" for a project Tools in a profile Work, plain "Work" without
      // a project, and "?" when the profile is not found.
      auto project = std::find_if(lib.projects.begin(), lib.projects.end(),
                                  [&](const auto& p) { return repo.project_id && p.id == *repo.project_id; });
      if (project != lib.projects.end()) place += " \u203A " + project->name;
    }
    rows.push_back(Json{{"name", repo.name}, {"place", place}, {"url", *url}});
  }
  return Json{{"repositories", std::move(rows)}};
}

CallResult answer_question(const commands::Context& app, const std::string& caller, const Json& args) {
  TRY_ARG(job_id, text(args, "jobId"));
  auto owner = app.fleet ? app.fleet->job_caller(job_id) : std::nullopt;
  // A job may be answered only by the caller it is registered to. An unknown job, another caller's
  // job and a missing fleet all give the same message, so the reply does not tell them apart.
  if (!owner || *owner != caller) return std::unexpected("no job of " + caller + "'s waiting with id " + job_id);
  const Json* answer = member(args, "answer");
  Json o{{"jobId", job_id}, {"answer", answer ? *answer : Json(nullptr)}};
  return through(app, "answer_job_question", o);
}

// The first library repository whose origin is the remote that `path` names.
std::expected<std::string, std::string> locate(const commands::Context& app, const std::string& path) {
  // Both sides are normalised, so different spellings that `normalise_remote` maps to one form
  // match. If two clones share an origin, the earlier one in the library is used.
  const std::string wanted = normalise_remote(path);
  TRY_ARG(lib, library_copy(app));
  for (const auto& repo : lib.repos) {
    auto url = origin_url(repo.path);
    if (url && normalise_remote(*url) == wanted) return repo.path;
  }
  return std::unexpected("no repository with origin " + path + " here");
}

// Refuses a command when the repository no longer matches what the caller last saw. It only reads,
// so a refusal leaves the repository as it was.
std::expected<void, std::string> guard(const commands::Context& app, const commands::Command& row,
                                       const std::string& local, const Json& expect) {
  auto snap = git::open_and_list_branches_with(local, nullptr);
  if (!snap) return std::unexpected(snap.error());
  auto changes = git::working_changes(local);
  if (!changes) return std::unexpected(changes.error());
  std::vector<std::string> paths;
  for (const auto& f : changes->staged) paths.push_back(f.path);
  for (const auto& f : changes->unstaged) paths.push_back(f.path);
  for (const auto& p : changes->conflicted) paths.push_back(p);
  // A file can be both staged and unstaged but counts once: staged a, b and unstaged b, c make 3,
  // not 4. `unique` removes only neighbouring duplicates, hence the sort.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  const uint64_t count = paths.size();

  // A key missing from `expect` is not compared. A string must equal the present value exactly.
  // Any other value, such as null, means that none was expected: a null "head" matches a
  // repository without commits and differs once there is one.
  auto differs = [&](const char* key, const std::optional<std::string>& now) {
    auto it = expect.find(key);
    if (it == expect.end()) return false;
    if (it->is_string()) return !now || *now != it->template get<std::string>();
    return now.has_value();
  };
  bool changed = differs("head", snap->head) || differs("branch", snap->current_branch);
  if (row.remote->counts_changes) {
    auto it = expect.find("changed");
    if (it != expect.end() && is_count(*it) && it->get<uint64_t>() != count) changed = true;
  }
  if (!changed) return {};
  std::string machine = machine_name(app).value_or("this machine");
  std::string branch = snap->current_branch.value_or("a detached HEAD");
  // The hash is shortened for the message only; the comparison above used the full one.
  std::string head = snap->head ? snap->head->substr(0, 7) : "no commit";
  return std::unexpected("the repository on " + machine + " changed since you looked \u2014 now " + branch + " at " +
                         head + ", " + std::to_string(count) + (count == 1 ? " file" : " files") +
                         " changed \u2014 refresh, then try again. Nothing was done.");
}

CallResult run_job(const commands::Context& app, const std::string& caller, const commands::Command& row,
                   const std::string& local, const Json& args) {
  // `locate` worked on an earlier copy of the library, so the entry may have gone since then and
  // is looked up again.
  TRY_ARG(lib, library_copy(app));
  const library::RepoEntry* repo = entry_at(lib, local);
  if (!repo) return std::unexpected(std::string("no such repository here"));
  auto auth = lib.auth_for(repo->id);
  if (!auth) return std::unexpected(std::string("no such repository here"));
  // This machine's key and agent choice, never the caller's.
  Json o{{row.remote->repository, local}, {"useAgent", auth->use_agent}};
  if (auth->ssh_key_path) o["sshKeyPath"] = *auth->ssh_key_path;
  auto id = adapt(app, row, local, args, std::move(o));
  if (!id) return id;
  // A string answer is the job's id. It is handed to the fleet together with the caller, whom
  // `answer_question` later checks through `job_caller`.
  if (app.fleet && id->is_string()) app.fleet->serve_job(id->get<std::string>(), caller);
  return id;
}

}  // namespace

// The list is built on the first call and kept, so it reflects the table as it stood then. Rows
// without a handler are left out.
const std::vector<std::string_view>& remote_commands() {
  static const std::vector<std::string_view> all = [] {
    std::vector<std::string_view> v(kOwn.begin(), kOwn.end());
    for (const auto& row : commands::dispatcher().rows())
      if (row.remote && row.run) v.push_back(row.name);
    return v;
  }();
  return all;
}

// The part of `remote_commands` whose rows belong to the job group; the runner's own names are not
// in it.
const std::vector<std::string_view>& jobs_list() {
  static const std::vector<std::string_view> jobs = [] {
    std::vector<std::string_view> v;
    for (const auto& row : commands::dispatcher().rows())
      if (row.remote && row.run && row.remote->group == commands::remote::Group::job) v.push_back(row.name);
    return v;
  }();
  return jobs;
}

// An empty string is accepted; only a missing key or another type is refused.
std::expected<std::string, std::string> text(const Json& args, std::string_view key) {
  const Json* v = member(args, key);
  if (!v || !v->is_string()) return std::unexpected(required(key));
  return v->get<std::string>();
}

// The check comes before the conversion because a negative number read as uint64_t would wrap to a
// huge one.
std::expected<uint64_t, std::string> number(const Json& args, std::string_view key) {
  const Json* v = member(args, key);
  if (!v || !is_count(*v)) return std::unexpected(required(key));
  return v->get<uint64_t>();
}

// Elements that are not strings are skipped, so ["a", 3, "b"] gives a and b, and an empty list is
// a valid result.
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
  TRY_ARG(lib, library_copy(app));
  const library::RepoEntry* repo = entry_at(lib, folder);
  if (!repo) return std::unexpected(std::string("no such repository here"));
  auto profile =
      std::find_if(lib.profiles.begin(), lib.profiles.end(), [&](const auto& p) { return p.id == repo->profile_id; });
  // The name and email are used only as a pair; a profile with just one of them gives the error
  // below, which tells the caller where to set them.
  if (profile != lib.profiles.end() && profile->author_name && profile->author_email)
    return std::pair{*profile->author_name, *profile->author_email};
  return std::unexpected("no commit identity on " + machine_name(app).value_or("") +
                         ": set a name and email on the profile of " + repo->name + " there");
}

CallResult run(const commands::Context& app, const std::string& caller, const std::string& command, const Json& args) {
  const commands::Command* row = own(command) ? nullptr : row_of(command);
  if (!row && !own(command)) return std::unexpected(command + " isn't available remotely");
  // These two commands concern no single repository, so they are answered before "path" is
  // required.
  if (command == "fleet_repositories") return fleet_repositories(app);
  if (command == "answer_job_question") return answer_question(app, caller, args);

  TRY_ARG(path, text(args, "path"));
  TRY_ARG(local, locate(app, path));

  if (row && row->remote->guarded) {
    // The comparison takes place only when the caller sends an object under "expect"; without one
    // the command goes ahead unchecked.
    const Json* expect = member(args, "expect");
    if (expect && expect->is_object()) {
      auto ok = guard(app, *row, local, *expect);
      if (!ok) return std::unexpected(ok.error());
    }
  }
  if (!row) {  // fleet_identity
    TRY_ARG(who, identity(app, local));
    return Json{{"name", who.first}, {"email", who.second}};
  }
  // Jobs take their own way because they also need this machine's SSH settings and must be
  // registered to the caller.
  if (row->remote->group == commands::remote::Group::job) return run_job(app, caller, *row, local, args);
  return adapt(app, *row, local, args, Json{{row->remote->repository, local}});
}

}  // namespace fleet::remote
