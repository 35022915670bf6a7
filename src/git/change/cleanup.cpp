/*
 * Sorts local branches into those to keep, with the reason, and candidates for deletion, with a
 * count of the commits that no kept branch, remote-tracking branch or tag reaches. cleanup_plan
 * only reads. delete_branches makes the plan anew, refuses the whole request if one name is not a
 * candidate, and then backs up and deletes one branch at a time. The names taken for the main
 * branch come from the remotes' defaults and serve both the keep test and the "merged into"
 * reason.
 */
#include "git/change/cleanup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>

#include "git/core/branch_list.hpp"
#include "git/change/branch_ops.hpp"
#include "git/views/branches.hpp"
#include "git/change/kept.hpp"
#include "git/core/reference_list.hpp"
#include "git/core/repo.hpp"
#include "git/core/revwalk_count.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"
#include "worktrees/worktrees.hpp"

namespace git {

namespace {

// Ignores the code and takes libgit2's last message, so it must be called before another libgit2
// call can replace that message.
std::unexpected<std::string> lib_message(int) { return std::unexpected(git::git_message()); }

// The names are in the order of their remotes' names, which the set sorts; cleanup_plan depends on
// it when it picks the first one that exists locally. A default of origin/trunk gives "trunk".
// Without a usable default, "main" and "master" stand in.
std::expected<std::vector<std::string>, std::string> main_names(git_repository* repo) {
  StrArray remotes;
  if (int rc = git_remote_list(&remotes, repo); rc != 0) return lib_message(rc);
  std::set<std::string> sorted;
  for (size_t i = 0; i < remotes.arr.count; ++i)
    if (remotes.arr.strings[i] && util::valid_utf8(remotes.arr.strings[i])) sorted.insert(remotes.arr.strings[i]);
  std::vector<std::string> names;
  for (const auto& r : sorted) {
    auto def = remote_default(repo, r);
    if (!def) continue;
    auto slash = def->find('/');
    if (slash != std::string::npos) names.push_back(def->substr(slash + 1));
  }
  if (names.empty()) names = {"main", "master"};
  return names;
}

}  // namespace

// Both arrays are written even when empty, so a reader finds the two keys in every plan.
json::Json to_json(const CleanupPlan& p) {
  json::Json j = json::Json::object();
  j["candidates"] = json::Json::array();
  for (const auto& c : p.candidates) {
    json::Json b = json::Json::object();
    b["name"] = c.name;
    b["unique"] = c.unique;
    b["reason"] = c.reason;
    j["candidates"].push_back(std::move(b));
  }
  j["kept"] = json::Json::array();
  for (const auto& k : p.kept) {
    json::Json b = json::Json::object();
    b["name"] = k.name;
    b["reason"] = k.reason;
    j["kept"].push_back(std::move(b));
  }
  return j;
}

std::expected<CleanupPlan, std::string> cleanup_plan(std::string_view path) {
  auto opened = open_repo(path);
  if (!opened) return std::unexpected(opened.error());
  return cleanup_plan(opened->get());
}

// Works in three passes: split the branches by name, gather the tips whose commits count as held
// elsewhere, then walk each candidate against those tips. The split must come first, because the
// second pass leaves the candidates out.
std::expected<CleanupPlan, std::string> cleanup_plan(git_repository* r) {
  std::optional<std::string> current;
  {
    git_reference* raw = nullptr;
    if (git_repository_head(&raw, r) == 0) {
      Reference head(raw);
      if (git_reference_is_branch(head.get())) {
        const char* s = git_reference_shorthand(head.get());
        if (s && util::valid_utf8(s)) current = s;
      }
    }
  }
  auto held = worktrees::checked_out_elsewhere(r);
  auto mains = main_names(r);
  if (!mains) return std::unexpected(mains.error());

  CleanupPlan plan;
  std::vector<std::string> candidates;
  {
    auto branches = list_branches(r, GIT_BRANCH_LOCAL);
    if (!branches) return lib_message(branches.error());
    for (auto& step : *branches) {
      if (!step) return lib_message(step.error());
      const char* raw_name = step->name();
      if (!raw_name) continue;
      std::string name = util::valid_utf8(raw_name) ? raw_name : "";
      // The first match gives the reason: a main branch that is also checked out here is reported
      // as "checked out here".
      if (current && name == *current)
        plan.kept.push_back({name, "checked out here"});
      else if (auto h = held.find(name); h != held.end())
        plan.kept.push_back({name, fmt::format("checked out in {}", h->second)});
      else if (std::find(mains->begin(), mains->end(), name) != mains->end())
        plan.kept.push_back({name, "the main branch"});
      else
        candidates.push_back(name);
    }
  }

  // Tips whose history is not unique to a candidate. Candidates are left out, so a commit shared
  // by just two of them counts as unique to both: deleting both would lose it.
  std::vector<git_oid> hidden;
  {
    auto refs = list_references(r);
    if (!refs) return lib_message(refs.error());
    for (auto& step : *refs) {
      if (!step) return lib_message(step.error());
      const Reference& x = *step;
      bool branch = git_reference_is_branch(x.get());
      // Other references, such as the stash or the backups under refs/tavrin, do not count as
      // holders; a commit found only there still counts as unique.
      if (!branch && !git_reference_is_remote(x.get()) && !git_reference_is_tag(x.get())) continue;
      if (branch) {
        const char* s = git_reference_shorthand(x.get());
        if (s && util::valid_utf8(s) && std::find(candidates.begin(), candidates.end(), s) != candidates.end())
          continue;
      }
      git_object* obj = nullptr;
      // A tag may name a tree or a blob, which has no commit to hide.
      if (git_reference_peel(&obj, x.get(), GIT_OBJECT_COMMIT) != 0) continue;
      Object o(obj);
      hidden.push_back(*git_object_id(o.get()));
    }
  }

  // The tip of the first main name that exists as a local branch; later names are not tried. It
  // stays empty when none exists, and then no candidate is called merged.
  std::optional<git_oid> main_tip;
  std::string main_name;
  for (const auto& m : *mains) {
    git_reference* raw = nullptr;
    if (git_branch_lookup(&raw, r, m.c_str(), GIT_BRANCH_LOCAL) != 0) continue;
    Reference b(raw);
    if (const git_oid* t = git_reference_target(b.get())) {
      main_tip = *t;
      main_name = m;
    }
    break;
  }

  for (const auto& name : candidates) {
    git_reference* raw = nullptr;
    if (int rc = git_branch_lookup(&raw, r, name.c_str(), GIT_BRANCH_LOCAL); rc != 0) return lib_message(rc);
    Reference b(raw);
    const git_oid* tip = git_reference_target(b.get());
    if (!tip) continue;  // a symbolic branch is in neither list
    git_revwalk* raw_walk = nullptr;
    if (int rc = git_revwalk_new(&raw_walk, r); rc != 0) return lib_message(rc);
    Revwalk walk(raw_walk);
    // The walk starts at the tip and leaves out what the hidden tips reach. With A-B-C on the
    // branch and A on a kept one, it yields B and C: 2 unique commits.
    if (int rc = git_revwalk_push(walk.get(), tip); rc != 0) return lib_message(rc);
    for (const auto& h : hidden)
      if (int rc = git_revwalk_hide(walk.get(), &h); rc != 0) return lib_message(rc);
    uint64_t unique = count_walk(std::move(walk));

    std::optional<std::string> upstream;
    Buf up;
    std::string full = "refs/heads/" + name;
    // Reads the configured name, which can outlast the reference itself. A name whose reference no
    // longer resolves is what "gone" means below.
    if (git_branch_upstream_name(&up, r, full.c_str()) == 0 && up.buf.ptr && util::valid_utf8(up.buf.ptr))
      upstream = up.buf.ptr;
    bool gone = false;
    if (upstream) {
      git_reference* u = nullptr;
      if (git_reference_lookup(&u, r, upstream->c_str()) != 0)
        gone = true;
      else
        git_reference_free(u);
    }
    // The equality test is needed because a commit is not its own descendant. A negative result,
    // an error, counts as not merged.
    bool merged = main_tip && (git_oid_equal(&*main_tip, tip) || git_graph_descendant_of(r, &*main_tip, tip) == 1);

    std::string reason;
    // The order matters: unique commits outrank every other reason, since they are what a deletion
    // would cost. The reasons below it are reached only with a count of 0.
    if (unique != 0)
      reason =
          fmt::format("{} commit{} only on this branch",
                      unique >= kWalkCountCap ? std::string("999+") : std::to_string(unique), unique == 1 ? "" : "s");
    else if (gone)
      reason = "gone on the server; its commits are elsewhere";
    else if (merged)
      reason = fmt::format("merged into {}", main_name);
    else if (!upstream)
      reason = "its commits are on other branches or tags";
    else {
      // Shortens refs/remotes/origin/topic to origin/topic; an upstream that is itself a local
      // branch keeps its full name.
      std::string_view u = *upstream;
      while (u.starts_with("refs/remotes/")) u.remove_prefix(13);
      reason = fmt::format("all on {}", u);
    }
    plan.candidates.push_back({name, unique, std::move(reason)});
  }

  // Branches with nothing unique come first, then by name: b with 0, a with 3 and c with 0 are
  // listed as b, c, a.
  std::stable_sort(plan.candidates.begin(), plan.candidates.end(), [](const CleanupBranch& a, const CleanupBranch& b) {
    bool az = a.unique == 0, bz = b.unique == 0;
    if (az != bz) return az;
    return a.name < b.name;
  });
  std::stable_sort(plan.kept.begin(), plan.kept.end(),
                   [](const KeptBranch& a, const KeptBranch& b) { return a.name < b.name; });
  return plan;
}

// An empty list succeeds before the repository is opened, so even a bad path gives no error then.
std::expected<equiv::Done, std::string> delete_branches(std::string_view path, const std::vector<std::string>& names) {
  if (names.empty()) return equiv::Done{"No branches to delete.", {}};
  // The plan, the backups and the deletions on one handle.
  auto opened = open_repo(path);
  if (!opened) return std::unexpected(opened.error());
  git_repository* r = opened->get();
  auto plan = cleanup_plan(r);
  if (!plan) return std::unexpected(plan.error());
  // Every name is checked before the first deletion, which is what lets both refusals say that
  // nothing was deleted. The plan is fresh, so a branch checked out since the list was shown is
  // caught here.
  for (const auto& name : names) {
    auto k = std::find_if(plan->kept.begin(), plan->kept.end(), [&](const KeptBranch& b) { return b.name == name; });
    if (k != plan->kept.end())
      return std::unexpected(fmt::format("{} isn't cleaned up: {}. Nothing was deleted.", name, k->reason));
    if (std::none_of(plan->candidates.begin(), plan->candidates.end(),
                     [&](const CleanupBranch& c) { return c.name == name; }))
      return std::unexpected(fmt::format("no such branch: {}. Nothing was deleted.", name));
  }
  std::vector<std::string> commands, deleted;
  for (const auto& name : names) {
    // From here on a failure can come after some deletions, so the error also lists the branches
    // already gone. The lambda holds `deleted` by reference and sees the list as it is when
    // called.
    auto stop = [&](const std::string& why) {
      return std::unexpected(fmt::format(
          "{}: {}.{}", name, why,
          deleted.empty() ? std::string() : fmt::format(" Deleted before it: {}.", util::joined(deleted, ", "))));
    };
    // The backup must come before the deletion, while the branch still names its commit; if it
    // fails, this branch is left in place. Its command, when there is one, is listed ahead of
    // those of the deletion.
    auto kept = backup_branch(r, name);
    if (!kept) return stop(kept.error());
    if (*kept) commands.push_back((*kept)->command);
    auto done = delete_branch(r, name);
    if (!done) return stop(done.error());
    commands.insert(commands.end(), done->commands.begin(), done->commands.end());
    deleted.push_back(name);
  }
  std::string what = names.size() == 1
                         ? fmt::format("Deleted branch {}", names[0])
                         : fmt::format("Deleted {} branches: {}", names.size(), util::joined(names, ", "));
  return equiv::Done{fmt::format("{}. Each is kept 30 days as refs/tavrin/backup/<branch>/\u2026", what),
                     std::move(commands)};
}

}  // namespace git
