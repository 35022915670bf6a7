/*
 * Carries out the tools that change a repository locally, from staging to dropping a stash.
 * change_arm picks a handler by tool name; the handler resolves the repository, checks its
 * arguments and gathers what the work needs, returning the first error it meets. It then hands the
 * git work to changed() as a lambda, with a Backup saying which branch position to keep, if any.
 * Discarding and dropping ask the user in between, and look again inside the lambda, because the
 * repository can change while the question is open.
 */
#include <fmt/format.h>

#include <algorithm>

#include "agent_tools/caller.hpp"
#include "agent_tools/tools.hpp"
#include "git/change/branch_ops.hpp"
#include "git/change/checkout.hpp"
#include "git/change/commit.hpp"
#include "git/change/discard.hpp"
#include "git/change/guards.hpp"
#include "git/change/merge.hpp"
#include "git/change/pick.hpp"
#include "git/change/stage.hpp"
#include "git/change/stash_ops.hpp"
#include "git/change/tags.hpp"
#include "git/views/stash.hpp"
#include "git/views/working_changes.hpp"
#include "util/json/text.hpp"

namespace agent_tools {

namespace {

using json::Json;
using Change = std::expected<equiv::Done, std::string>;

// Serves both directions, and passes the tool name on so that the change is recorded under the one
// the agent called.
Outcome stage_or_unstage(Backend& backend, std::string_view tool, const Json& args) {
  auto repo = repository(backend, args);
  if (!repo) return std::unexpected(repo.error());
  auto files = paths(args);
  if (!files) return std::unexpected(files.error());
  const bool stage = tool == "stage";
  // The lambda holds repo and files by reference, so it has to run before this function returns.
  // The other handlers here depend on the same.
  return changed(backend, *repo, tool, Backup{},
                 [&] { return stage ? git::stage_paths(repo->path, *files) : git::unstage_paths(repo->path, *files); });
}

Outcome stash(Backend& backend, const Json& args) {
  auto repo = repository(backend, args);
  if (!repo) return std::unexpected(repo.error());
  const std::string message = text(args, "message").value_or("");
  const bool untracked = flag(args, "include_untracked").value_or(true);
  // A missing author is no error here, unlike in commit: name and e-mail are then passed on empty,
  // and the stash goes ahead.
  const Identity who = backend.identity(*repo).value_or(Identity{});
  return changed(backend, *repo, "stash", Backup{},
                 [&] { return git::stash_save(repo->path, message, untracked, who.name, who.email); });
}

Outcome stash_apply(Backend& backend, const Json& args) {
  auto repo = repository(backend, args);
  if (!repo) return std::unexpected(repo.error());
  const auto index = whole(args, "index");
  // Tests for presence, not for the value, because index 0 is a valid request for the newest
  // stash.
  if (!index) return std::unexpected(std::string("index is required"));
  const bool pop = flag(args, "pop").value_or(false);
  return changed(backend, *repo, "stash_apply", Backup{},
                 [&] { return git::stash_apply(repo->path, static_cast<size_t>(*index), pop); });
}

Outcome create_branch(Backend& backend, const Json& args) {
  auto repo = repository(backend, args);
  if (!repo) return std::unexpected(repo.error());
  auto name = required(args, "name");
  if (!name) return std::unexpected(name.error());
  const std::string at = text(args, "at").value_or("HEAD");
  // The message and the command use the name git::create_branch returns, not the one asked for.
  // With at left out, the command's arguments are branch, that name and HEAD.
  return changed(backend, *repo, "create_branch", Backup{}, [&]() -> Change {
    auto made = git::create_branch(repo->path, *name, at);
    if (!made) return std::unexpected(made.error());
    return equiv::Done{fmt::format("Created branch {}.", *made), {equiv::git({"branch", *made, at})}};
  });
}

Outcome switch_branch(Backend& backend, const Json& args) {
  auto repo = repository(backend, args);
  if (!repo) return std::unexpected(repo.error());
  auto branch = required(args, "branch");
  if (!branch) return std::unexpected(branch.error());
  return changed(backend, *repo, "switch_branch", Backup{}, [&]() -> Change {
    using Kind = git::CheckoutTarget::Kind;
    // The local reading comes first, so a local branch that is itself called origin/x wins over
    // the remote one.
    auto out = git::checkout(repo->path, git::CheckoutTarget{Kind::branch, *branch});
    // The second try depends on the wording of the error: if git::checkout phrased it differently,
    // remote names would stop working here. Other failures, such as changes that would be
    // overwritten, are returned as they are.
    if (!out && util::starts_with(out.error(), "no such branch"))
      out = git::checkout(repo->path, git::CheckoutTarget{Kind::remote, *branch});
    if (!out) return std::unexpected(out.error());
    const std::string now = out->branch.value_or("");
    // Tests unchanged before created. For origin/x checked out as a new local x, the text reads
    // "Switched to a new branch x, tracking origin/x."
    std::string message = out->unchanged ? fmt::format("Already on {}.", now)
                          : out->created ? fmt::format("Switched to a new branch {}, tracking {}.", now, *branch)
                                         : fmt::format("Switched to {}.", now);
    return equiv::Done{std::move(message), out->commands};
  });
}

Outcome create_tag(Backend& backend, const Json& args) {
  auto repo = repository(backend, args);
  if (!repo) return std::unexpected(repo.error());
  auto name = required(args, "name");
  if (!name) return std::unexpected(name.error());
  const std::string at = text(args, "at").value_or("HEAD");
  // Takes the string as it came, so line breaks and outer blanks of a longer message are kept for
  // the tag. A value that isn't a string counts as no message.
  const Json* raw = member(args, "message");
  const std::string message = raw && raw->is_string() ? raw->get<std::string>() : std::string();
  // The trimmed text serves just this test: a message of spaces alone gives a lightweight tag.
  const bool annotated = !util::trim(message).empty();
  Identity tagger;
  // The author is looked up for annotated tags alone, so a lightweight tag can be made in a
  // profile without one.
  if (annotated) {
    auto who = identity(backend, *repo);
    if (!who) return std::unexpected(who.error());
    tagger = std::move(*who);
  }
  return changed(backend, *repo, "create_tag", Backup{}, [&]() -> Change {
    auto made = git::create_tag(repo->path, *name, at, message, tagger.name, tagger.email);
    if (!made) return std::unexpected(made.error());
    return equiv::Done{fmt::format("Created {} {} at {}.", annotated ? "annotated tag" : "tag", *made, at),
                       {git::tag_command(*made, at, message, tagger.name, tagger.email)}};
  });
}

Outcome commit(Backend& backend, const Json& args) {
  auto repo = repository(backend, args);
  if (!repo) return std::unexpected(repo.error());
  auto summary = required(args, "summary");
  if (!summary) return std::unexpected(summary.error());
  const std::string description = text(args, "description").value_or("");
  auto who = identity(backend, *repo);
  if (!who) return std::unexpected(who.error());
  // Comes after the argument and author checks, so a call that would fail on those doesn't get as
  // far as origin, and before changed(), so a stop here leaves nothing committed.
  if (auto looked = look_at_origin(backend, *repo, "committed"); !looked) return std::unexpected(looked.error());
  return changed(backend, *repo, "commit", Backup{Backup::Kind::checked_out, {}}, [&]() -> Change {
    auto id = git::create_commit(repo->path, *summary, description, who->name, who->email);
    if (!id) return std::unexpected(id.error());
    return equiv::Done{fmt::format("Committed {} \"{}\".", id->substr(0, 7), *summary),
                       {git::commit_command(*summary, description, who->name, who->email)}};
  });
}

Outcome merge(Backend& backend, const Json& args) {
  auto repo = repository(backend, args);
  if (!repo) return std::unexpected(repo.error());
  auto source = required(args, "source");
  if (!source) return std::unexpected(source.error());
  const auto into = text(args, "into");
  auto who = identity(backend, *repo);
  if (!who) return std::unexpected(who.error());
  const bool no_ff = backend.always_merge_commit(*repo);
  // The backup has to name the branch the merge will move: into when it is given, otherwise the
  // checked-out one.
  const Backup backup = into ? Backup{Backup::Kind::named, *into} : Backup{Backup::Kind::checked_out, {}};
  return changed(backend, *repo, "merge", backup,
                 [&] { return git::merge_into(repo->path, into, *source, who->name, who->email, false, no_ff); });
}

Outcome pick(Backend& backend, std::string_view tool, const Json& args) {
  auto repo = repository(backend, args);
  if (!repo) return std::unexpected(repo.error());
  auto id = required(args, "commit");
  if (!id) return std::unexpected(id.error());
  auto who = identity(backend, *repo);
  if (!who) return std::unexpected(who.error());
  // Any name other than cherry_pick would revert; change_arm sends just the two.
  const bool cherry = tool == "cherry_pick";
  return changed(backend, *repo, tool, Backup{Backup::Kind::checked_out, {}}, [&] {
    return cherry ? git::cherry_pick(repo->path, *id, who->name, who->email)
                  : git::revert(repo->path, *id, who->name, who->email);
  });
}

// The uncommitted files as the discard dialog lists them: one (path, status)
// per path, in byte order, within the filter when there is one.
using Pairs = std::vector<std::pair<std::string, std::string>>;
// Called once for the dialog and again before discarding, so equal repository states must give
// equal lists. Sorting and a fixed rule for duplicates see to that.
std::expected<Pairs, std::string> discardable(const std::string& folder,
                                              const std::optional<std::vector<std::string>>& filter) {
  auto changes = git::working_changes(folder);
  if (!changes) return std::unexpected(changes.error());
  Pairs pairs;
  for (const auto* list : {&changes->staged, &changes->unstaged})
    for (const auto& c : *list) pairs.emplace_back(c.path, c.status);
  // Sorts by path, then status, which puts the entries of one path side by side, as std::unique
  // needs, and settles which one stays: a path listed as both "added" and "modified" keeps
  // "added".
  std::stable_sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
              pairs.end());
  // Compares whole paths, so a folder's name doesn't select the files in it. An empty filter
  // removes every pair; an absent one removes none.
  if (filter)
    std::erase_if(pairs,
                  [&](const auto& p) { return std::find(filter->begin(), filter->end(), p.first) == filter->end(); });
  return pairs;
}

Outcome discard_changes(Backend& backend, const Json& args) {
  auto repo = repository(backend, args);
  if (!repo) return std::unexpected(repo.error());
  std::optional<std::vector<std::string>> filter;
  // An explicit null is treated like a missing argument and selects everything.
  if (const Json* given = member(args, "paths"); given && !given->is_null()) {
    // A lone string must not count as absent: that would discard everything.
    if (!given->is_array()) return std::unexpected(std::string("paths must be an array of file paths"));
    // Makes the filter present even if nothing is put in it. Entries that aren't strings are
    // skipped, so [] and [5] both select no file and end in the "nothing to discard" error, not in
    // a full discard.
    filter.emplace();
    for (const auto& p : *given)
      if (p.is_string()) filter->push_back(p.get<std::string>());
    if (auto inside = git::check_all_inside(repo->path, *filter); !inside) return std::unexpected(inside.error());
  }
  auto shown = discardable(repo->path, filter);
  if (!shown) return std::unexpected(shown.error());
  // Checked before the dialog, so the user isn't asked to approve an empty list.
  if (shown->empty())
    return std::unexpected(std::string("nothing to discard there: those files have no uncommitted changes"));

  // Caps the dialog, not the discard: with 23 files it shows 20 lines and "…and 3 more", with
  // exactly 20 no such line, and approval covers them all.
  constexpr size_t kLines = 20;
  std::string lines;
  for (size_t i = 0; i < std::min(kLines, shown->size()); ++i) {
    const auto& [path, status] = (*shown)[i];
    if (i > 0) lines += "\n";
    // The last commit has no copy of such a file to go back to, so its line warns that it will be
    // deleted.
    const bool fresh = status.find("added") != std::string::npos || status.find("untracked") != std::string::npos;
    lines += fresh ? fmt::format("{} (new: deleted)", util::for_dialog(path)) : util::for_dialog(path);
  }
  const std::string more = shown->size() > kLines ? fmt::format("\n…and {} more", shown->size() - kLines) : "";
  auto yes = approved_as(
      backend, *repo, "discard_changes", "Discard requested by an agent",
      fmt::format("{} asks to discard changes in {}:\n\n{}{}\n\nThey go back to the last commit; what goes is kept 30 "
                  "days in Kept.",
                  util::for_dialog(asker()), util::for_dialog(repo->place), lines, more),
      "Discard", "discarded");
  if (!yes) return std::unexpected(yes.error());

  // Built from the list the user saw, not from the request, which drops duplicates and files
  // without changes: a request for a, b and a with only a changed becomes just a. Without a filter
  // it stays empty, meaning everything.
  std::optional<std::vector<std::string>> chosen;
  if (filter) {
    chosen.emplace();
    for (const auto& p : *shown) chosen->push_back(p.first);
  }
  return changed(backend, *repo, "discard_changes", Backup{}, [&]() -> Change {
    // What goes must be what the user saw.
    auto now = discardable(repo->path, filter);
    if (!now) return std::unexpected(now.error());
    // Compares paths and statuses in order, so a file that appeared, vanished or changed status
    // stops the discard. With a filter, changes to other files don't matter.
    if (*now != *shown)
      return std::unexpected(
          std::string("the uncommitted files changed since the user approved discarding them. Nothing was discarded."));
    return git::discard_keeping(repo->path, git::Discard::all, chosen);
  });
}

// Matches the index stored in each stash, not its place in the list. The tripled braces print one
// literal pair around the number: index 3 gives "no stash@{3}".
std::expected<git::StashInfo, std::string> stash_at(const std::string& folder, uint64_t index) {
  auto stashes = git::list_stashes(folder);
  if (!stashes) return std::unexpected(stashes.error());
  for (auto& s : *stashes)
    if (s.index == index) return std::move(s);
  return std::unexpected(fmt::format("no stash@{{{}}}", index));
}

Outcome stash_drop(Backend& backend, const Json& args) {
  auto repo = repository(backend, args);
  if (!repo) return std::unexpected(repo.error());
  const auto index = whole(args, "index");
  if (!index) return std::unexpected(std::string("index is required"));
  // Fetched before asking, so the dialog can show the message, and kept so that its id can be
  // compared after approval.
  auto stash = stash_at(repo->path, *index);
  if (!stash) return std::unexpected(stash.error());
  auto yes = approved_as(
      backend, *repo, "stash_drop", "Drop requested by an agent",
      fmt::format("{} asks to drop a stash in {}:\n\nstash@{{{}}}: {} (kept 30 days as a backup ref)",
                  util::for_dialog(asker()), util::for_dialog(repo->place), *index, util::for_dialog(stash->message)),
      "Drop", "dropped");
  if (!yes) return std::unexpected(yes.error());
  return changed(backend, *repo, "stash_drop", Backup{}, [&]() -> Change {
    // A stash made meanwhile shifts the indices: drop only the one approved.
    auto now = stash_at(repo->path, *index);
    // If stash@{1} was approved and a new stash was made meanwhile, the approved one is now
    // stash@{2} and index 1 holds another id, so this refuses. An index that no longer exists is
    // refused the same way.
    if (!now || now->id != stash->id)
      return std::unexpected(fmt::format("stash@{{{}}} changed since it was approved. Nothing was dropped.", *index));
    return git::stash_drop(repo->path, static_cast<size_t>(*index));
  });
}

}  // namespace

// Returns nullopt for a name that isn't handled here, which a caller can tell from a tool that ran
// and failed, since that gives an Outcome holding an error. The names must match the catalogue's
// spelling exactly.
std::optional<Outcome> change_arm(Backend& backend, std::string_view name, const json::Json& args) {
  if (name == "stage" || name == "unstage") return stage_or_unstage(backend, name, args);
  if (name == "stash") return stash(backend, args);
  if (name == "stash_apply") return stash_apply(backend, args);
  if (name == "create_branch") return create_branch(backend, args);
  if (name == "switch_branch") return switch_branch(backend, args);
  if (name == "create_tag") return create_tag(backend, args);
  if (name == "commit") return commit(backend, args);
  if (name == "merge") return merge(backend, args);
  if (name == "cherry_pick" || name == "revert") return pick(backend, name, args);
  if (name == "discard_changes") return discard_changes(backend, args);
  if (name == "stash_drop") return stash_drop(backend, args);
  return std::nullopt;
}

}  // namespace agent_tools
