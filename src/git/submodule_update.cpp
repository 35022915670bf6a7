/*
 * Brings chosen submodules to the commits their parents record and reports the outcome as one
 * message plus git commands to match. update_submodules lists the submodules, has choose turn the
 * selection into a set of names, and hands both to update_walk, which goes down the nested
 * repositories depth first. One UpdateWalk is shared by every level: it carries the credentials
 * and the earlier listing down and gathers updated names, failures and commands on the way. Names
 * are slash-separated paths from the top repository, and the listing, the chosen set and the walk
 * are matched on them.
 */
#include "git/submodule_update.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "git/attach.hpp"
#include "git/read_guard.hpp"
#include "git/repo.hpp"
#include "util/git_error.hpp"
#include "util/text.hpp"

namespace git {

namespace {

// The submodules of one repository in the library's order, each duplicated
// because the listing frees its own after every callback.
std::vector<Submodule> submodules_in(git_repository* repo) {
  std::vector<Submodule> out;
  if (!gitmodules_readable(repo)) return out;
  // Called from C code, so no exception may leave it: a throw becomes -1, which stops the listing.
  auto each = [](git_submodule* sm, const char*, void* payload) -> int {
    try {
      git_submodule* dup = nullptr;
      if (git_submodule_dup(&dup, sm) == 0) static_cast<std::vector<Submodule>*>(payload)->emplace_back(dup);
      return 0;
    } catch (...) {
      return -1;
    }
  };
  // A listing that breaks off gives an empty result, not the submodules seen up to then.
  if (git_submodule_foreach(repo, each, &out) != 0) return {};
  return out;
}

const SubmoduleInfo* entry_at(const std::vector<SubmoduleInfo>& list, const std::string& path) {
  for (const auto& s : list)
    if (s.path == path) return &s;
  return nullptr;
}

// The result holds full names, not states; update_walk looks each state up again and decides there
// whether the submodule is really updated.
std::set<std::string> choose(const SubmoduleSelection& selection, const std::vector<SubmoduleInfo>& current) {
  std::set<std::string> chosen;
  if (const auto* follow = std::get_if<SubmoduleSelection::FollowMoved>(&selection.which)) {
    for (const auto& now : current) {
      if (now.state != "moved") continue;
      const SubmoduleInfo* was = entry_at(follow->before, now.path);
      // Follows only where the parent's record moved and the checkout stayed put. Recorded A and
      // checked out A before, recorded B and checked out A now: chosen. A submodule that was
      // already off its recorded commit before is left alone.
      if (was && was->state == "in_sync" && was->checked_out == now.checked_out && was->recorded != now.recorded)
        chosen.insert(now.path);
    }
    return chosen;
  }
  const auto& paths = std::get<SubmoduleSelection::Paths>(selection.which).paths;
  // Named paths are taken as given, whatever their state; an empty list stands for all that differ
  // from their record.
  if (!paths.empty()) return {paths.begin(), paths.end()};
  for (const auto& now : current) {
    // A "changed" submodule is chosen only if its commit differs too. The walk will not update it,
    // but lists it among the failures so that the user hears of it.
    if (now.state == "moved" || now.state == "not_set_up" ||
        (now.state == "changed" && now.checked_out != now.recorded))
      chosen.insert(now.path);
  }
  return chosen;
}

}  // namespace

// follow is true when the repository being walked was itself updated a moment ago; its submodules
// are then brought along without having been chosen.
void update_walk(git_repository* repo, const std::string& prefix, bool follow, UpdateWalk& walk) {
  const char* wd = git_repository_workdir(repo);
  if (!wd || walk.depth >= kMaxSubmoduleDepth) return;
  for (const auto& sm : submodules_in(repo)) {
    const char* own = git_submodule_path(sm.get());
    // As in the listing: a path that leaves the working tree or runs through a
    // link is no submodule here, and nothing is cloned or checked out there.
    if (!confined_submodule_dir(wd, own ? own : "")) continue;
    std::string rel = util::lossy_utf8(own ? own : "");
    std::replace(rel.begin(), rel.end(), '\\', '/');
    const std::string name = prefix + rel;
    const SubmoduleInfo* info = entry_at(walk.current, name);
    // The listing was taken before the walk began, so submodules that appear once their parent is
    // set up have no entry and count as not set up.
    const std::string state = info ? info->state : "not_set_up";

    bool update = false;
    if (walk.chosen.contains(name)) {
      // A checkout with changes of its own is not updated even when named; one already in sync is
      // passed over without a word.
      if (state == "changed")
        walk.failures.push_back(fmt::format("{}: has changes of its own", name));
      else
        update = state != "in_sync";
    } else {
      update = follow && (state == "moved" || state == "not_set_up");
    }

    bool updated = false;
    if (update) {
      auto [callbacks, cell] =
          auth_callbacks(walk.ssh_key_path, walk.use_agent, walk.ask_passphrase, walk.ask_trust, walk.known_hosts);
      git_submodule_update_options opts = GIT_SUBMODULE_UPDATE_OPTIONS_INIT;
      opts.fetch_opts.callbacks = callbacks.raw();
      // The 1 lets the library initialise a submodule that is not set up yet, so both cases take
      // the same call.
      int rc = git_submodule_update(sm.get(), 1, &opts);
      std::string error = finish_call(rc, callbacks, cell, walk.known_hosts);
      if (rc != 0) {
        walk.failures.push_back(fmt::format("{}: {}", name, error));
      } else {
        updated = true;
        // Null when the parent's HEAD records no commit for this path; the message then shows an
        // empty id.
        const git_oid* recorded = git_submodule_head_id(sm.get());
        const std::string at = recorded ? short7(*recorded) : std::string();
        walk.updated.push_back(state == "not_set_up" ? fmt::format("{} (set up at {})", name, at)
                                                     : fmt::format("{} (to {})", name, at));
        walk.commands.push_back(equiv::ssh_prefix(walk.ssh_key_path, walk.use_agent) +
                                equiv::git({"submodule", "update", "--init", "--", name}));
      }
    }

    git_repository* raw = nullptr;
    // Goes down even if nothing was updated at this level, since a deeper submodule may be chosen.
    // One that cannot be opened, for instance because it was not cloned, is skipped with all below
    // it.
    if (git_submodule_open(&raw, sm.get()) != 0) continue;
    Repo sub(raw);
    if (!guard_reads(sub.get()) || !attached(sub.get())) continue;
    // Raised only around the recursion, so siblings share a depth and the limit at the top bounds
    // nesting, not the number of submodules.
    ++walk.depth;
    update_walk(sub.get(), name + "/", updated, walk);
    --walk.depth;
  }
}

equiv::Done update_submodules(const std::string& repo_path, const SubmoduleSelection& selection,
                              std::optional<std::filesystem::path> ssh_key_path, bool use_agent,
                              hostkeys::KnownHosts& known_hosts, AskPassphrase ask_passphrase, AskTrust ask_trust) {
  auto listed = list_submodules(repo_path);
  std::vector<SubmoduleInfo> current = listed ? std::move(*listed) : std::vector<SubmoduleInfo>{};
  std::set<std::string> chosen = choose(selection, current);
  const bool following = std::holds_alternative<SubmoduleSelection::FollowMoved>(selection.which);
  if (chosen.empty()) {
    // Following stays silent when nothing moved, while a direct request gets an answer.
    if (following) return {};
    return {"Every submodule is at its recorded commit already.", {}};
  }
  auto repo = open_repo(repo_path);
  if (!repo) return {};

  // chosen and current are moved from here on; only the copies inside walk may be read.
  UpdateWalk walk{known_hosts,       std::move(ask_passphrase), std::move(ask_trust),
                  std::move(chosen), std::move(current),        std::move(ssh_key_path),
                  use_agent};
  update_walk(repo->get(), "", false, walk);

  equiv::Done done;
  if (!walk.updated.empty()) {
    const size_t n = walk.updated.size();
    // With two updates this reads "Updated 2 submodules: a (to 1234567), b (set up at 89abcde)."
    done.message = fmt::format("{} {}: {}.", following ? "Submodules followed" : "Updated",
                               n == 1 ? std::string("1 submodule") : fmt::format("{} submodules", n),
                               util::joined(walk.updated, ", "));
  }
  if (!walk.failures.empty()) {
    if (!done.message.empty()) done.message += " ";
    done.message += fmt::format("Left as {}: {}.", walk.failures.size() == 1 ? "it is" : "they are",
                                util::joined(walk.failures, "; "));
  }
  done.commands = std::move(walk.commands);
  return done;
}

}  // namespace git
