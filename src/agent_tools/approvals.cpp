/*
 * Words the questions put to the user before an agent's write or push, and decides whether the
 * action may go on. The describing functions turn tool arguments or a push plan into dialog text,
 * passing names, paths and messages through util::for_dialog. approved_as reads the tool's current
 * mode and lets the action pass, refuses it or asks through the backend; approved is the same gate
 * with the wording for a push. look_at_origin is a separate gate that fetches and stops the action
 * when origin has changed. Both gates return an empty success to go on, and otherwise an error
 * text.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "agent_tools/caller.hpp"
#include "agent_tools/tools.hpp"
#include "git/views/snapshot.hpp"
#include "util/json/text.hpp"

namespace agent_tools {

namespace {

using json::Json;

// An argument as the dialog shows it: a trimmed string, or the empty text.
std::string shown_arg(const Json& args, std::string_view key) { return util::for_dialog(text(args, key).value_or("")); }

// Anything but an array under "paths" gives the empty text, and entries that are not strings are
// skipped: ["a.txt", 3, "b.txt"] becomes "a.txt, b.txt".
std::string joined_paths(const Json& args) {
  std::string out;
  if (!args.is_object()) return out;
  auto it = args.find("paths");
  if (it == args.end() || !it->is_array()) return out;
  bool first = true;
  for (const auto& p : *it) {
    if (!p.is_string()) continue;
    if (!first) out += ", ";
    out += util::for_dialog(p.get_ref<const std::string&>());
    first = false;
  }
  return out;
}

// The fallback is used as it stands, without util::for_dialog, so it should be a fixed phrase like
// those passed below.
std::string or_default(const Json& args, std::string_view key, std::string_view fallback) {
  auto t = text(args, key);
  return t ? util::for_dialog(*t) : std::string(fallback);
}

}  // namespace

std::string describe_write(std::string_view tool, const json::Json& args) {
  if (tool == "fetch") return "fetch from origin";
  if (tool == "list_locks") return "list the Git LFS locks on origin";
  if (tool == "lfs_pull") return "download the Git LFS files";
  if (tool == "stash") return "stash the uncommitted changes";
  if (tool == "stage") return "stage " + joined_paths(args);
  if (tool == "unstage") return "unstage " + joined_paths(args);
  if (tool == "update_submodules") {
    const std::string list = joined_paths(args);
    // Without paths the sentence names no submodule, which avoids ending on a dangling space.
    return list.empty() ? std::string("update the submodules") : "update the submodules " + list;
  }
  if (tool == "commit") return fmt::format("commit what is staged as “{}”", shown_arg(args, "summary"));
  if (tool == "cherry_pick") return "cherry-pick " + shown_arg(args, "commit");
  if (tool == "revert") return "revert " + shown_arg(args, "commit");
  if (tool == "merge")
    return fmt::format("merge {} into {}", shown_arg(args, "source"),
                       or_default(args, "into", "the checked-out branch"));
  if (tool == "stash_apply") {
    // The order of the checks matters: the key is looked up only in an object that has it, and
    // read as a bool only when it is one. Anything else is worded as an apply.
    const bool pop = args.is_object() && args.contains("pop") && args["pop"].is_boolean() && args["pop"].get<bool>();
    // The tripled braces print one literal pair around the index, so pop with index 2 reads "pop
    // stash@{2}". A missing index is shown as 0.
    return fmt::format("{} stash@{{{}}}", pop ? "pop" : "apply", whole(args, "index").value_or(0));
  }
  if (tool == "create_branch")
    return fmt::format("create the branch {} at {}", shown_arg(args, "name"), or_default(args, "at", "HEAD"));
  if (tool == "create_tag")
    return fmt::format("create the tag {} at {}", shown_arg(args, "name"), or_default(args, "at", "HEAD"));
  if (tool == "switch_branch") return "switch to " + shown_arg(args, "branch");
  if (tool == "lock_file") return fmt::format("lock {} on origin's Git LFS server", shown_arg(args, "path"));
  if (tool == "unlock_file") return fmt::format("unlock {} on origin's Git LFS server", shown_arg(args, "path"));
  // A tool without a sentence of its own is still described, by its name with spaces for
  // underscores: "some_tool" becomes "some tool".
  std::string words = util::for_dialog(tool);
  std::replace(words.begin(), words.end(), '_', ' ');
  return words;
}

std::expected<void, std::string> approved_as(Backend& backend, const AllowedRepo& repo, std::string_view tool,
                                             const std::string& title, const std::string& description,
                                             const std::string& button, std::string_view verb) {
  // The mode as it stands now, not as the guard saw it: a tool switched off
  // since then must not put a dialog to the user.
  std::optional<agent_access::Mode> mode;
  for (const auto& fresh : backend.allowed()) {
    if (fresh.id != repo.id) continue;
    auto it = fresh.perms.modes.find(std::string(tool));
    if (it != fresh.perms.modes.end()) mode = it->second;
    break;
  }
  // No mode means the repository is no longer among the allowed ones or lacks this tool; both are
  // refused just like off.
  if (!mode || *mode == agent_access::Mode::off) return std::unexpected(refused_text(repo, tool));
  // Only ask gets past this line, so an allowed tool goes on without a dialog.
  if (*mode == agent_access::Mode::allow) return {};
  if (backend.approve(repo, title, description, button)) return {};
  // Only a decline is reported here. The command list is empty because nothing was run.
  backend.report(
      repo, json::sorted(
                {{"commands", Json::array()}, {"message", fmt::format("Declined: {}", title)}, {"tool", "request"}}));
  // The verb has to be a past participle, as in "Nothing was pushed."
  return std::unexpected(fmt::format("The user declined. Nothing was {}.", verb));
}

std::expected<void, std::string> approved(Backend& backend, const AllowedRepo& repo, std::string_view tool,
                                          const std::string& push_description) {
  return approved_as(backend, repo, tool, "Push requested by an agent",
                     fmt::format("{} asks to push in {}:\n\n{}", util::for_dialog(asker()),
                                 util::for_dialog(repo.place), push_description),
                     "Push", "pushed");
}

std::string describe_push(const git::PushPlan& plan, bool set_upstream) {
  const std::string branch = util::for_dialog(plan.branch);
  const std::string target = fmt::format("{}/{}", util::for_dialog(plan.remote), util::for_dialog(plan.remote_branch));
  const std::string count = fmt::format("{} commit{}", plan.count, plan.count == 1 ? "" : "s");
  std::string out = plan.is_new
                        ? fmt::format("Publish {} to {} as a new branch {}: {}.", branch, util::for_dialog(plan.remote),
                                      util::for_dialog(plan.remote_branch), count)
                        : fmt::format("Push {} from {} to {}.", count, branch, target);
  if (set_upstream) out += fmt::format(" {} will track {}.", branch, target);
  for (const auto& line : plan.commits) out += "\n  " + util::for_dialog(line);
  // The plan may list fewer commits than it counts: 25 counted and 20 listed adds "… and 5 more".
  // Comparing first keeps the unsigned subtraction from wrapping.
  if (plan.count > plan.commits.size()) out += fmt::format("\n  … and {} more", plan.count - plan.commits.size());
  return out;
}

// Success means the action may go on: there is no origin, or the fetch brought nothing new.
std::expected<void, std::string> look_at_origin(Backend& backend, const AllowedRepo& repo, std::string_view verb) {
  auto snap = git::open_and_list_branches_with(repo.path, nullptr);
  if (!snap) return std::unexpected(snap.error());
  const bool has_origin =
      std::any_of(snap->remotes.begin(), snap->remotes.end(), [](const auto& r) { return r.name == "origin"; });
  if (!has_origin) return {};
  auto fetched = backend.fetch(repo);
  // A failed fetch stops the action too, because origin's state is then unknown.
  if (!fetched)
    return std::unexpected(
        fmt::format("couldn't check origin for new changes ({}). Nothing was {}.", fetched.error(), verb));
  const git::FetchSummary& s = fetched->summary;
  std::vector<std::string> changes;
  for (const auto& r : s.updated_refs) changes.push_back(r + " moved");
  for (const auto& r : s.new_refs) changes.push_back(r + " is new");
  for (const auto& r : s.deleted_refs) changes.push_back(r + " is gone");
  if (changes.empty() && s.new_commits == 0) return {};
  // New commits can arrive without a listed ref change; the count then stands in, so the message
  // never has an empty list.
  if (changes.empty()) changes.push_back(fmt::format("{} new commit{}", s.new_commits, s.new_commits == 1 ? "" : "s"));
  // Reported before returning the error, so the fetch is on record even though the action stops. A
  // fetch that found nothing is not reported here.
  backend.report(repo, json::sorted({{"commands", fetched->commands}, {"summary", Json(s)}, {"tool", "fetch"}}));
  return std::unexpected(fmt::format(
      "origin changed since {} last looked: {}. Nothing was {}. Stop here and tell the user: they review it in "
      "Tavrin before you go on.",
      repo.place, fmt::join(changes, ", "), verb));
}

}  // namespace agent_tools
