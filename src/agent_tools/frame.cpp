/*
 * Takes one agent tool call from its JSON arguments to its answer. call wraps run: run checks the
 * repository, the tool's mode and, where needed, the user's approval, then offers the name to the
 * read, change and remote arms in turn. What comes back has key paths redacted, and a failed
 * change is reported on its repository. The arms use the argument readers and repository lookup
 * defined here, and hand work to changed, which runs it under the repository's exclusive turn. No
 * state is kept here between calls: repositories and their permissions are asked of the backend
 * each time.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "activity/activity.hpp"
#include "agent_tools/caller.hpp"
#include "agent_tools/tools.hpp"
#include "git/change/kept.hpp"
#include "git/views/submodules.hpp"
#include "util/json/text.hpp"
#include "worktrees/worktrees.hpp"

namespace agent_tools {

namespace {

using json::Json;

// The guarded tools that change something: their failures are reported.
constexpr std::array<std::string_view, 23> kChanging = {
    "fetch",           "list_locks", "stage",    "unstage",         "stash",       "stash_apply", "create_branch",
    "switch_branch",   "create_tag", "commit",   "merge",           "cherry_pick", "revert",      "add_worktree",
    "remove_worktree", "push",       "push_tag", "discard_changes", "stash_drop",  "lfs_pull",    "update_submodules",
    "lock_file",       "unlock_file"};

// These ask from their own arms, with dialogs that say more.
constexpr std::array<std::string_view, 6> kOwnDialog = {"push",         "push_tag",        "stash_drop",
                                                        "add_worktree", "discard_changes", "remove_worktree"};

template <size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// A tool with no entry among the modes gives none, and run refuses that exactly as it refuses off.
std::optional<agent_access::Mode> mode_of(const AllowedRepo& repo, std::string_view tool) {
  auto it = repo.perms.modes.find(std::string(tool));
  if (it == repo.perms.modes.end()) return std::nullopt;
  return it->second;
}

// The library's key paths, longest first so that no shorter one leaves a tail.
std::vector<std::string> hidden(Backend& backend) {
  // With /k/id and /k/id_work both hidden, replacing the shorter one first would leave _work
  // behind in the text.
  std::vector<std::string> keys = backend.key_paths();
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return keys;
}

}  // namespace

std::string refused_text(const AllowedRepo& repo, std::string_view tool) {
  return fmt::format("{} doesn't let agents use {}: the user can allow it in Tavrin (Settings › Agent access)",
                     repo.place, tool);
}

// The key paths are fetched once and applied to both outcomes, so error texts are redacted like
// results. Only failures are reported here; a successful change is reported by the code that
// carried it out.
Outcome call(Backend& backend, std::string_view name, const json::Json& args) {
  auto result = run(backend, name, args);
  const std::vector<std::string> hide = hidden(backend);
  if (result) {
    json::for_each_string(*result, [&](std::string& s) { s = activity::redact(s, hide); });
    return result;
  }
  std::string message = activity::redact(result.error(), hide);
  // The user's refusal is told from a real failure by this opening text alone. If a refusal were
  // worded differently, it would be reported as a failed change.
  if (among(kChanging, name) && !util::starts_with(message, "The user declined.")) {
    const Json* id = member(args, "repo_id");
    if (id && id->is_string()) {
      for (const auto& repo : backend.allowed()) {
        if (repo.id != id->get_ref<const std::string&>()) continue;
        // A failure is reported with an error in place of a message and with an empty command
        // list. The entry is the one from the allowed list, so it stands for the main repository
        // even when the call named a worktree.
        backend.report(repo,
                       json::sorted({{"commands", Json::array()}, {"error", message}, {"tool", std::string(name)}}));
        break;
      }
    }
  }
  return std::unexpected(std::move(message));
}

Outcome run(Backend& backend, std::string_view name, const json::Json& args) {
  // A tool without a group skips these guards and goes straight to the arms. For the others the
  // mode is looked up on the main repository, so a linked worktree has the same permissions as its
  // repository.
  if (agent_access::group_of(name)) {
    auto repo = main_repository(backend, args);
    if (!repo) return std::unexpected(repo.error());
    const auto mode = mode_of(*repo, name);
    if (!mode || *mode == agent_access::Mode::off) return std::unexpected(refused_text(*repo, name));
    // The tools in kOwnDialog are left out so that the user isn't asked twice for one call. Their
    // arms must therefore ask for themselves.
    if (*mode == agent_access::Mode::ask && !among(kOwnDialog, name)) {
      const std::string description = fmt::format("{} asks to {} in {}.", util::for_dialog(asker()),
                                                  describe_write(name, args), util::for_dialog(repo->place));
      auto yes = approved_as(backend, *repo, name, "Change requested by an agent", description, "Allow", "changed");
      if (!yes) return std::unexpected(yes.error());
    }
  }
  // The test is on the optional, not on the outcome inside it. An arm that knows the name ends the
  // search even when it failed; only an empty optional passes the name on to the next arm.
  if (auto read = read_arm(backend, name, args)) return std::move(*read);
  if (auto change = change_arm(backend, name, args)) return std::move(*change);
  if (auto remote = remote_arm(backend, name, args)) return std::move(*remote);
  if (name == "introduce") return std::unexpected(std::string("introduce is answered by the connection to Tavrin"));
  return std::unexpected(fmt::format("no tool named {}", name));
}

std::expected<AllowedRepo, std::string> main_repository(Backend& backend, const json::Json& args) {
  auto id = required(args, "repo_id");
  if (!id) return std::unexpected(id.error());
  for (auto& repo : backend.allowed())
    if (repo.id == *id) return std::move(repo);
  return std::unexpected(fmt::format("no repository with id {}", *id));
}

// Only path and place change for a worktree; id, name and permissions stay those of the main
// repository. A blank or non-string worktree counts as not given and yields the main folder.
std::expected<AllowedRepo, std::string> repository(Backend& backend, const json::Json& args) {
  auto repo = main_repository(backend, args);
  if (!repo) return repo;
  const auto name = text(args, "worktree");
  if (!name) return repo;
  auto list = worktrees::list(repo->path, false);
  if (!list) return std::unexpected(list.error());
  for (const auto& w : *list) {
    // The main working folder can't be picked by name here: it is reached by leaving the argument
    // out.
    if (w.is_main || w.name != *name) continue;
    if (w.missing)
      return std::unexpected(fmt::format("worktree {}'s folder is gone; the user can clean it up in Tavrin", *name));
    repo->path = w.path;
    // A place such as "Work › engine" becomes "Work › engine › worktree fix", so dialogs and
    // errors say which folder is meant.
    repo->place = fmt::format("{} › worktree {}", repo->place, *name);
    return repo;
  }
  return std::unexpected(fmt::format("{} has no worktree {}: list_worktrees lists them", repo->place, *name));
}

// The pointer leads into args, so it must not outlive them. A key holding JSON null gives a valid
// pointer, not nullptr, and callers have to test the type themselves.
const json::Json* member(const json::Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  return it == args.end() ? nullptr : &*it;
}

// Absent, wrongly typed and blank values all come out as none. So required, built on this, answers
// "branch is required" for a branch of 5 or of spaces.
std::optional<std::string> text(const json::Json& args, std::string_view key) {
  const Json* v = member(args, key);
  if (!v || !v->is_string()) return std::nullopt;
  const std::string_view t = util::trim(v->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::expected<std::string, std::string> required(const json::Json& args, std::string_view key) {
  auto t = text(args, key);
  if (!t) return std::unexpected(fmt::format("{} is required", key));
  return std::move(*t);
}

std::expected<std::vector<std::string>, std::string> paths(const json::Json& args) {
  std::vector<std::string> out;
  const Json* v = member(args, "paths");
  // Items that aren't strings are passed over, and the rest are kept untrimmed: ["a.txt", 3] gives
  // one path, while [3] gives the error below.
  if (v && v->is_array())
    for (const auto& item : *v)
      if (item.is_string()) out.push_back(item.get<std::string>());
  if (out.empty()) return std::unexpected(std::string("paths is required: one or more files"));
  return out;
}

std::optional<uint64_t> whole(const json::Json& args, std::string_view key) {
  const Json* v = member(args, key);
  if (!v) return std::nullopt;
  // Unsigned values are taken first, so those above the int64 maximum survive. The signed branch
  // then has to rule out only negatives.
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return static_cast<uint64_t>(v->get<int64_t>());
  return std::nullopt;
}

std::optional<bool> flag(const json::Json& args, std::string_view key) {
  const Json* v = member(args, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<int64_t> signed_whole(const json::Json& args, std::string_view key) {
  const Json* v = member(args, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    // 9223372036854775808 is one above the maximum and would turn negative in the cast below, so
    // it is rejected instead.
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  return std::nullopt;
}

std::string plural(uint64_t count) { return fmt::format("{} commit{}", count, count == 1 ? "" : "s"); }

std::expected<Identity, std::string> identity(Backend& backend, const AllowedRepo& repo) {
  if (auto who = backend.identity(repo)) return std::move(*who);
  return std::unexpected(
      fmt::format("no commit identity: the user hasn't set a name and email on {}'s profile in Tavrin", repo.place));
}

json::Json reported(Backend& backend, const AllowedRepo& repo, std::string_view tool, const equiv::Done& done) {
  backend.report(repo,
                 json::sorted({{"commands", done.commands}, {"message", done.message}, {"tool", std::string(tool)}}));
  return json::sorted({{"commands", done.commands}, {"message", done.message}});
}

// Work that succeeds with an empty command list counts as having changed nothing: there is no
// follow-up and no backup is kept. The work runs inside the turn, so any question to the user
// belongs before this call.
Outcome changed(Backend& backend, const AllowedRepo& repo, std::string_view tool, const Backup& backup,
                const std::function<std::expected<equiv::Done, std::string>()>& work) {
  auto result = backend.exclusive(repo, [&]() -> Outcome {
    std::optional<git::KeepPair> kept;
    if (backup.kind != Backup::Kind::none) {
      auto made = git::backup_branch(
          repo.path, backup.kind == Backup::Kind::named ? std::optional<std::string>(backup.branch) : std::nullopt);
      if (!made) return std::unexpected(made.error());
      kept = std::move(*made);
    }
    // The submodules have to be listed before the work, since after_files is given the earlier
    // state. If listing fails, the change still goes ahead with an empty list.
    auto subs = git::list_submodules(repo.path);
    const std::vector<git::SubmoduleInfo> before = subs ? std::move(*subs) : std::vector<git::SubmoduleInfo>{};
    auto done = work();
    if (!done) {
      // Failed work leaves its backup without a purpose, so the ref is dropped before the error is
      // returned.
      if (kept) git::drop_backup(repo.path, kept->refname);
      return std::unexpected(done.error());
    }
    std::string message = done->message;
    std::vector<std::string> commands = done->commands;
    if (!done->commands.empty()) {
      equiv::Done after = backend.after_files(repo, before);
      if (!after.message.empty()) message += " " + after.message;
      commands.insert(commands.end(), after.commands.begin(), after.commands.end());
    }
    Json name = nullptr;
    if (kept) {
      if (!done->commands.empty()) {
        // The commands come out in the order they took effect: backup first, then the work, then
        // the follow-up.
        commands.insert(commands.begin(), kept->command);
        name = kept->refname;
      } else {
        git::drop_backup(repo.path, kept->refname);
      }
    }
    return json::sorted({{"backup", std::move(name)}, {"commands", std::move(commands)}, {"message", message}});
  });
  // A failure isn't reported at this point; when the tool came in through call, it is reported
  // there.
  if (!result) return result;
  backend.report(
      repo, json::sorted(
                {{"commands", (*result)["commands"]}, {"message", (*result)["message"]}, {"tool", std::string(tool)}}));
  return result;
}

}  // namespace agent_tools
