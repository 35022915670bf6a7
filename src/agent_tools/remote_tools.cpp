/*
 * Carries out the tools that deal with origin, LFS, submodules and linked worktrees. remote_arm
 * picks one by name; each finds its repository, checks its arguments, has the backend or the
 * worktrees code do the job, and reports the result. Pushes and worktree changes ask the user from
 * here, after the checks, so that the dialog can describe the actual plan. The other tools rely on
 * run having asked already. Worktree changes go through changed and so take the repository's turn,
 * while the rest call the backend directly.
 */
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "agent_tools/caller.hpp"
#include "agent_tools/tools.hpp"
#include "git/change/branch_ops.hpp"
#include "git/change/guards.hpp"
#include "git/core/repo.hpp"
#include "git/views/snapshot.hpp"
#include "util/json/text.hpp"
#include "worktrees/manage.hpp"
#include "worktrees/worktrees.hpp"

namespace agent_tools {

namespace {

using json::Json;
namespace fs = std::filesystem;

Outcome fetch(Backend& backend, const Json& args) {
  auto repo = repository(backend, args);
  if (!repo) return std::unexpected(repo.error());
  auto fetched = backend.fetch(*repo);
  if (!fetched) return std::unexpected(fetched.error());
  const Json summary(fetched->summary);
  backend.report(*repo, json::sorted({{"commands", fetched->commands}, {"summary", summary}, {"tool", "fetch"}}));
  return json::sorted({{"commands", fetched->commands}, {"summary", summary}});
}

// The steps go from local to remote: settle the branch, look at origin, make the plan, ask, push.
// Each failure returns at once, so nothing is pushed unless all the earlier steps passed.
Outcome push(Backend& backend, const Json& args) {
  auto repo = repository(backend, args);
  if (!repo) return std::unexpected(repo.error());
  const auto named = text(args, "branch");
  const auto wanted_upstream = flag(args, "set_upstream");
  auto snap = git::open_and_list_branches_with(repo->path, nullptr);
  if (!snap) return std::unexpected(snap.error());
  // A named branch wins over the checked-out one, so a push also works on a detached HEAD when the
  // branch is given.
  const auto branch = named ? named : snap->current_branch;
  if (!branch) return std::unexpected(std::string("nothing is checked out (a detached HEAD): name the branch to push"));
  // Only local branches are searched; the name of a tag or a remote branch is refused.
  auto info =
      std::find_if(snap->branches.begin(), snap->branches.end(), [&](const auto& b) { return b.name == *branch; });
  if (info == snap->branches.end()) return std::unexpected(fmt::format("no such branch: {}", *branch));
  constexpr std::string_view kOrigin = "origin/";
  // A local main tracking origin/trunk is pushed to trunk. One tracking another remote, or
  // nothing, is pushed to origin under its own name, and its upstream is set unless the agent
  // passes false.
  const bool on_origin = info->upstream && util::starts_with(*info->upstream, kOrigin);
  const std::string remote_branch = on_origin ? info->upstream->substr(kOrigin.size()) : *branch;
  // A branch that tracks origin keeps its upstream whatever the agent says.
  const bool set_upstream = !on_origin && wanted_upstream.value_or(true);

  // Origin is looked at before the plan is made, so the counts below are worked out after the
  // fetch.
  if (auto looked = look_at_origin(backend, *repo, "pushed"); !looked) return std::unexpected(looked.error());
  auto plan = git::push_plan(repo->path, *branch, "origin", remote_branch);
  if (!plan) return std::unexpected(plan.error());
  // With behind at 3 the answer reads "origin/main has 3 commits main doesn't". The user isn't
  // asked about a push that is refused here.
  if (plan->behind > 0)
    return std::unexpected(fmt::format("origin/{} has {} {} doesn't: merge or pull first. Nothing was pushed.",
                                       remote_branch, plural(plan->behind), *branch));
  // Zero commits isn't enough to stop: a new remote branch or an upstream still to be set leaves
  // something to do. When nothing is left, the call succeeds without a dialog or a report.
  if (plan->count == 0 && !plan->is_new && !set_upstream)
    return json::sorted(
        {{"commands", Json::array()},
         {"message", fmt::format("Nothing to push: origin/{} already has {}.", remote_branch, *branch)}});
  if (auto yes = approved(backend, *repo, "push", describe_push(*plan, set_upstream)); !yes)
    return std::unexpected(yes.error());
  // The plan passed on is the same one the user saw described; making a new one here could push
  // something other than what was approved.
  auto pushed = backend.push(*repo, *plan, set_upstream);
  if (!pushed) return std::unexpected(pushed.error());
  return reported(backend, *repo, "push", *pushed);
}

Outcome push_tag(Backend& backend, const Json& args) {
  auto repo = repository(backend, args);
  if (!repo) return std::unexpected(repo.error());
  auto tag = required(args, "tag");
  if (!tag) return std::unexpected(tag.error());
  auto snap = git::open_and_list_branches_with(repo->path, nullptr);
  if (!snap) return std::unexpected(snap.error());
  // The tag has to exist locally, which is settled before origin is contacted or the user is
  // asked.
  if (std::find(snap->tags.begin(), snap->tags.end(), *tag) == snap->tags.end())
    return std::unexpected(fmt::format("no such tag: {}", *tag));
  if (auto looked = look_at_origin(backend, *repo, "pushed"); !looked) return std::unexpected(looked.error());
  if (auto yes = approved(backend, *repo, "push_tag", fmt::format("Push tag {} to origin.", util::for_dialog(*tag)));
      !yes)
    return std::unexpected(yes.error());
  auto pushed = backend.push_tag(*repo, *tag);
  if (!pushed) return std::unexpected(pushed.error());
  return reported(backend, *repo, "push_tag", *pushed);
}

// The job has already run by the time this is called, since it is the argument. This only passes
// the error on or reports the success.
Outcome job_done(Backend& backend, const AllowedRepo& repo, std::string_view tool,
                 const std::expected<equiv::Done, std::string>& done) {
  if (!done) return std::unexpected(done.error());
  return reported(backend, repo, tool, *done);
}

Outcome lfs_pull(Backend& backend, const Json& args) {
  auto repo = repository(backend, args);
  if (!repo) return std::unexpected(repo.error());
  return job_done(backend, *repo, "lfs_pull", backend.lfs_pull(*repo));
}

Outcome update_submodules(Backend& backend, const Json& args) {
  auto repo = repository(backend, args);
  if (!repo) return std::unexpected(repo.error());
  // Unlike paths, this accepts an empty list: with no "paths", or none that are strings, the
  // backend is called with no names chosen.
  std::vector<std::string> chosen;
  if (const Json* given = member(args, "paths"); given && given->is_array())
    for (const auto& p : *given)
      if (p.is_string()) chosen.push_back(p.get<std::string>());
  return job_done(backend, *repo, "update_submodules", backend.update_submodules(*repo, chosen));
}

Outcome lock_or_unlock(Backend& backend, std::string_view tool, const Json& args) {
  auto repo = repository(backend, args);
  if (!repo) return std::unexpected(repo.error());
  auto path = required(args, "path");
  if (!path) return std::unexpected(path.error());
  // This stops a path that fails the check against the chosen working folder before any lock
  // request is made.
  if (auto inside = git::check_inside(repo->path, *path); !inside) return std::unexpected(inside.error());
  // An agent never forces an unlock: someone else's lock is the user's to break.
  const lfs::LockAction action = tool == "lock_file" ? lfs::LockAction{lfs::LockAction::Lock{*path}}
                                                     : lfs::LockAction{lfs::LockAction::Unlock{*path, false}};
  return lock_arm(backend, *repo, tool, action);
}

// The main repository is used even if the call names a worktree, as the new one is added to the
// repository itself.
Outcome add_worktree(Backend& backend, const Json& args) {
  auto repo = main_repository(backend, args);
  if (!repo) return std::unexpected(repo.error());
  auto branch = required(args, "branch");
  if (!branch) return std::unexpected(branch.error());
  const auto create_at = text(args, "create_at");
  // With the main folder at /src/app, "../app-fix" becomes /src/app/../app-fix. An absolute folder
  // replaces the main one entirely, as the path operator does, so the dialog shows the full
  // result.
  const auto given = text(args, "folder");
  auto opened = git::open_repo(repo->path);
  if (!opened) return std::unexpected(opened.error());
  auto main = worktrees::main_dir(opened->get());
  if (!main) return std::unexpected(main.error());
  // A relative folder is the main folder's, never the process's working folder.
  const fs::path chosen = given ? fs::path(*main) / fs::path(*given) : worktrees::default_folder(*main, *branch);
  const std::string folder = worktrees::display(chosen);
  const std::string what =
      create_at ? fmt::format("a new branch {} at {}", util::for_dialog(*branch), util::for_dialog(*create_at))
                : fmt::format("branch {}", util::for_dialog(*branch));
  // The user is asked before changed is entered, so an open dialog doesn't hold up the
  // repository's turn.
  auto yes =
      approved_as(backend, *repo, "add_worktree", "Worktree requested by an agent",
                  fmt::format("{} asks to add a worktree in {}:\n\n{}, checked out in {}", util::for_dialog(asker()),
                              util::for_dialog(repo->place), what, util::for_dialog(folder)),
                  "Add worktree", "added");
  if (!yes) return std::unexpected(yes.error());
  // The request takes the same folder text the dialog showed, so what is approved is what gets
  // created.
  const worktrees::AddWorktree request{*branch, create_at, folder, false, {}};
  // The default Backup has kind none, so no backup is made and the answer carries a null "backup".
  return changed(backend, *repo, "add_worktree", Backup{}, [&] {
    return worktrees::add(
        repo->path, request,
        [](std::string_view at_main, std::string_view name, std::string_view at) -> std::expected<void, std::string> {
          // This adapts create_branch to the callback's type: its error is passed on and its
          // success value dropped.
          auto made = git::create_branch(at_main, name, at);
          if (!made) return std::unexpected(made.error());
          return {};
        });
  });
}

Outcome remove_worktree(Backend& backend, const Json& args) {
  auto repo = main_repository(backend, args);
  if (!repo) return std::unexpected(repo.error());
  auto name = required(args, "worktree");
  if (!name) return std::unexpected(name.error());
  auto list = worktrees::list(repo->path, true);
  if (!list) return std::unexpected(list.error());
  auto it = std::find_if(list->begin(), list->end(), [&](const auto& w) { return w.name == *name; });
  if (it == list->end())
    return std::unexpected(fmt::format("{} has no worktree {}: list_worktrees lists them", repo->place, *name));
  // Removal deletes the folder, so even one changed file stops it, and does so before the user is
  // asked.
  if (it->changed_files && *it->changed_files > 0)
    return std::unexpected(fmt::format(
        "worktree {} has uncommitted changes: commit or stash them there first. Nothing was removed.", *name));
  // Everything the agent or the repository supplies goes through for_dialog before it is shown. A
  // worktree without a branch is shown as "(none)".
  auto yes = approved_as(backend, *repo, "remove_worktree", "Worktree removal requested by an agent",
                         fmt::format("{} asks to remove a worktree in {}:\n\n{}, at {} (its folder is deleted; branch "
                                     "{} stays)",
                                     util::for_dialog(asker()), util::for_dialog(repo->place), util::for_dialog(*name),
                                     util::for_dialog(it->path), util::for_dialog(it->branch.value_or("(none)"))),
                         "Remove", "removed");
  if (!yes) return std::unexpected(yes.error());
  return changed(backend, *repo, "remove_worktree", Backup{},
                 [&] { return worktrees::remove(repo->path, *name, false); });
}

}  // namespace

// Names are matched exactly, and this is the last arm run tries, so an empty result leads to its
// closing errors. A tool added here that asks for itself must also be listed in kOwnDialog, or the
// user is asked twice.
std::optional<Outcome> remote_arm(Backend& backend, std::string_view name, const json::Json& args) {
  if (name == "fetch") return fetch(backend, args);
  if (name == "push") return push(backend, args);
  if (name == "push_tag") return push_tag(backend, args);
  if (name == "lfs_pull") return lfs_pull(backend, args);
  if (name == "update_submodules") return update_submodules(backend, args);
  if (name == "lock_file" || name == "unlock_file") return lock_or_unlock(backend, name, args);
  if (name == "add_worktree") return add_worktree(backend, args);
  if (name == "remove_worktree") return remove_worktree(backend, args);
  return std::nullopt;
}

}  // namespace agent_tools
