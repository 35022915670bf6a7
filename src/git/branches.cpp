/*
 * Builds the table of branches and the table of tags, with one cell per remote in each row, and
 * turns both into JSON. Remotes, remote-tracking branches and tracked upstreams are gathered
 * first, because each local row is worked out against all of them. Local rows then record which
 * remote-tracking branches they show, and what is left becomes remote-only rows. The stored server
 * checks are applied to the finished rows, by cell position. A name that cannot be read is
 * skipped, while a failed walk or count ends the branch table with an error text.
 */
#include "git/branches.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "git/repo.hpp"
#include "git/revwalk_count.hpp"
#include "util/git_error.hpp"
#include "util/text.hpp"
#include "worktrees/worktrees.hpp"

namespace git {

// The switch has no default label, so a compiler can warn when an enumerator is added without a
// text. The return after it serves a value outside the enumeration.
std::string_view state_text(UpstreamState s) {
  switch (s) {
    case UpstreamState::none: return "none";
    case UpstreamState::tracked: return "tracked";
    case UpstreamState::gone: return "gone";
    case UpstreamState::remote_missing: return "remote_missing";
  }
  return "none";
}

std::string_view state_text(CellState s) {
  switch (s) {
    case CellState::tracked: return "tracked";
    case CellState::gone: return "gone";
    case CellState::namesake: return "namesake";
    case CellState::present: return "present";
    case CellState::none: return "none";
  }
  return "none";
}

// The fallback is "unchecked", which claims nothing about the server, rather than one of the three
// results of a comparison.
std::string_view state_text(TagState s) {
  switch (s) {
    case TagState::same: return "same";
    case TagState::missing: return "missing";
    case TagState::different: return "different";
    case TagState::unchecked: return "unchecked";
  }
  return "unchecked";
}

json::Json to_json(const RemoteInfo& r) {
  json::Json j = json::Json::object();
  j["name"] = r.name;
  j["default_branch"] = json::opt(r.default_branch);
  j["checked_at"] = json::opt(r.checked_at);
  return j;
}

json::Json to_json(const RemoteCell& c) {
  json::Json j = json::Json::object();
  j["state"] = state_text(c.state);
  j["ref_name"] = json::opt(c.ref_name);
  j["deleted_on_server"] = c.deleted_on_server;
  j["ahead"] = c.ahead;
  j["behind"] = c.behind;
  return j;
}

json::Json to_json(const LocalSide& l) {
  json::Json j = json::Json::object();
  j["is_head"] = l.is_head;
  j["upstream"] = json::opt(l.upstream);
  j["upstream_state"] = state_text(l.upstream_state);
  j["ahead"] = l.ahead;
  j["behind"] = l.behind;
  j["unpublished"] = json::opt(l.unpublished);
  j["held_by"] = l.held_by;
  j["worktree"] = json::opt(l.worktree);
  return j;
}

// `local` is null for a row made from remote-tracking branches alone. A cell does not carry its
// remote's name, so a reader pairs cells with the table's remotes by position, and the order must
// not change here.
json::Json to_json(const BranchRow& r) {
  json::Json j = json::Json::object();
  j["name"] = r.name;
  j["local"] = r.local ? to_json(*r.local) : json::Json(nullptr);
  json::Json cells = json::Json::array();
  for (const auto& c : r.cells) cells.push_back(to_json(c));
  j["cells"] = std::move(cells);
  j["contained_in"] = json::opt(r.contained_in);
  j["base"] = json::opt(r.base);
  j["not_in_base"] = r.not_in_base;
  return j;
}

json::Json to_json(const TagCell& c) {
  json::Json j = json::Json::object();
  j["state"] = state_text(c.state);
  // tag_rows sets this for a tag in state "different"; in the other states it stays empty.
  j["server_commit"] = json::opt(c.server_commit);
  return j;
}

json::Json to_json(const TagRow& r) {
  json::Json j = json::Json::object();
  j["name"] = r.name;
  j["commit"] = r.commit;
  json::Json cells = json::Json::array();
  for (const auto& c : r.cells) cells.push_back(to_json(c));
  j["cells"] = std::move(cells);
  return j;
}

namespace {

using Fail = std::unexpected<std::string>;

// The id a reference name leads to (symbolic references followed).
std::optional<git_oid> resolve(git_repository* repo, const std::string& full) {
  // c_str() ends at the first NUL, so without this test a longer name would be looked up as its
  // shorter beginning.
  if (util::has_nul(full)) return std::nullopt;
  git_oid id;
  if (git_reference_name_to_id(&id, repo, full.c_str()) != 0) return std::nullopt;
  return id;
}

// Finds the reference itself without following it, so a symbolic reference counts even when its
// target does not exist. Use resolve when an id is needed.
bool ref_exists(git_repository* repo, const std::string& full) {
  if (util::has_nul(full)) return false;
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo, full.c_str()) != 0) return false;
  Reference ref(raw);
  return true;
}

// Commits reachable from `tip` and from none of `hidden`, at most 1000.
std::expected<uint64_t, std::string> count_from(git_repository* repo, const git_oid& tip,
                                                const std::vector<git_oid>& hidden) {
  git_revwalk* raw = nullptr;
  if (int rc = git_revwalk_new(&raw, repo); rc != 0) return Fail(util::git_error(rc));
  // Takes ownership at once, so that the error returns below free the walk.
  Revwalk walk(raw);
  if (int rc = git_revwalk_push(walk.get(), &tip); rc != 0) return Fail(util::git_error(rc));
  // Hiding a commit hides its ancestors too. With history A-B-C, tip C and B hidden, the count is
  // 1; with nothing hidden it is 3. Tips that repeat or overlap do not change the result.
  for (const auto& h : hidden)
    if (int rc = git_revwalk_hide(walk.get(), &h); rc != 0) return Fail(util::git_error(rc));
  return count_walk(std::move(walk));
}

struct AheadBehind {
  uint64_t ahead = 0;
  uint64_t behind = 0;
};

// Commits that cannot be compared give 0 and 0 instead of an error, so one such pair does not end
// the whole table.
AheadBehind ahead_behind(git_repository* repo, const git_oid& local, const git_oid& upstream) {
  size_t a = 0, b = 0;
  if (git_graph_ahead_behind(&a, &b, repo, &local, &upstream) != 0) return {};
  return {a, b};
}

// The buffer call works on a live configuration, where git_config_get_string needs a snapshot. A
// key that is set to nothing gives an empty string; nullopt means the read failed, as for a
// missing key.
std::optional<std::string> config_text(git_config* cfg, const std::string& key) {
  Buf buf;
  if (git_config_get_string_buf(&buf, cfg, key.c_str()) != 0) return std::nullopt;
  return std::string(buf.buf.ptr ? buf.buf.ptr : "", buf.buf.size);
}

// A remote-tracking branch and the remote it belongs to.
struct Tracking {
  std::string remote;
  std::string branch;  // the part after "{remote}/"
  std::string full;    // "{remote}/{branch}"
  git_oid tip;
};

// A branch iterator step: the reference and its short name, nullopt at the end.
struct BranchStep {
  // Owns the memory that `name` points into, so the name must not be used after the step is gone.
  // Moving the step is fine: the handle moves, the libgit2 object stays where it is.
  Reference ref;
  const char* name = nullptr;  // null when unreadable
};

// Three results to tell apart: an error, an empty optional at the end of the walk, and a step.
// Callers therefore test `!step` before `!*step`.
std::expected<std::optional<BranchStep>, std::string> next_branch(git_branch_iterator* it) {
  git_reference* raw = nullptr;
  git_branch_t type;
  int rc = git_branch_next(&raw, &type, it);
  if (rc == GIT_ITEROVER) return std::optional<BranchStep>{};
  if (rc != 0) return Fail(util::git_error(rc));
  BranchStep step{Reference(raw), nullptr};
  // An unreadable name is not a failure of the walk; the step is still returned, and the caller
  // skips it on the null name.
  if (git_branch_name(&step.name, step.ref.get()) != 0) step.name = nullptr;
  return std::optional<BranchStep>{std::move(step)};
}

std::expected<BranchIterator, std::string> branches_of(git_repository* repo, git_branch_t kind) {
  git_branch_iterator* raw = nullptr;
  if (int rc = git_branch_iterator_new(&raw, repo, kind); rc != 0) return Fail(util::git_error(rc));
  return BranchIterator(raw);
}

bool is_remote_head(std::string_view name) { return name.size() >= 5 && name.ends_with("/HEAD"); }

// Measures a tip against a base candidate: "refs/remotes/{candidate}" must resolve.
struct BaseFigures {
  // Empty when the candidate did not resolve; `not_in_base` is then 0 without having been counted.
  std::optional<std::string> base;
  uint64_t not_in_base = 0;
};

std::expected<BaseFigures, std::string> measure(git_repository* repo, const git_oid& tip, const std::string& candidate) {
  auto target = resolve(repo, "refs/remotes/" + candidate);
  if (!target) return BaseFigures{};
  auto n = count_from(repo, tip, {*target});
  if (!n) return Fail(n.error());
  return BaseFigures{candidate, *n};
}

// The test on `base` comes first because a count of 0 also stands for "not measured". With base
// "origin/main" and 0 commits outside it, the row is contained in "origin/main".
void set_contained(BranchRow& row) {
  if (row.base && row.not_in_base == 0) row.contained_in = row.base;
}

}  // namespace

// Gives the default branch as "{remote}/{branch}". The remote's HEAD reference decides when it is
// symbolic and points under refs/remotes/; otherwise "main" and then "master" are tried. The
// target of HEAD is not checked for existence, so measure can still find that it does not resolve.
std::optional<std::string> remote_default(git_repository* repo, std::string_view remote) {
  const std::string name(remote);
  if (util::has_nul(name)) return std::nullopt;
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo, ("refs/remotes/" + name + "/HEAD").c_str()) == 0) {
    Reference head(raw);
    if (git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC) {
      std::string_view target = git_reference_symbolic_target(head.get());
      // 13 is the length of "refs/remotes/": "refs/remotes/origin/trunk" becomes "origin/trunk".
      if (target.starts_with("refs/remotes/")) return std::string(target.substr(13));
    }
  }
  for (const char* guess : {"main", "master"}) {
    std::string candidate = name + "/" + guess;
    if (ref_exists(repo, "refs/remotes/" + candidate)) return candidate;
  }
  return std::nullopt;
}

std::expected<BranchTable, std::string> branch_rows(git_repository* repo, StoredChecks checks) {
  BranchTable table;

  // 1. Remotes, by name.
  {
    StrArray names;
    if (int rc = git_remote_list(&names, repo); rc != 0) return Fail(util::git_error(rc));
    std::vector<std::string> sorted;
    for (size_t i = 0; i < names.arr.count; ++i)
      if (names.arr.strings[i] && util::valid_utf8(names.arr.strings[i])) sorted.emplace_back(names.arr.strings[i]);
    // This order becomes the order of `table.remotes`, and so of the cells in each row.
    std::sort(sorted.begin(), sorted.end());
    for (auto& n : sorted) {
      RemoteInfo r;
      r.default_branch = remote_default(repo, n);
      if (checks)
        if (auto it = checks->find(n); it != checks->end()) r.checked_at = it->second.checked_at;
      // Moved last, because the default branch and the stored check are both looked up by `n`.
      r.name = std::move(n);
      table.remotes.push_back(std::move(r));
    }
  }
  // The list is complete from here on. Later steps keep pointers and indexes into it, so nothing
  // may be added or reordered.
  const auto& remotes = table.remotes;
  // The index found is also the position of that remote's cell in a row.
  auto remote_index = [&](std::string_view name) -> std::optional<size_t> {
    for (size_t i = 0; i < remotes.size(); ++i)
      if (remotes[i].name == name) return i;
    return std::nullopt;
  };

  // 2. Branches that other worktrees have checked out.
  std::map<std::string, std::string> elsewhere;
  // A bare repository has no working directory; the map then stays empty and no row names a
  // worktree.
  if (const char* wd = git_repository_workdir(repo)) elsewhere = worktrees::checked_out_elsewhere(wd);

  // 3. Remote-tracking branches, each given to the longest remote name it starts with.
  std::vector<Tracking> tracking;
  std::unordered_set<std::string> tracking_names;
  {
    auto it = branches_of(repo, GIT_BRANCH_REMOTE);
    if (!it) return Fail(it.error());
    while (true) {
      auto step = next_branch(it->get());
      if (!step) return Fail(step.error());
      if (!*step) break;
      const char* name = (*step)->name;
      if (!name || !util::valid_utf8(name)) continue;
      std::string_view full(name);
      if (is_remote_head(full)) continue;
      const RemoteInfo* owner = nullptr;
      for (const auto& r : remotes) {
        const auto& rn = r.name;
        // The slash test keeps "origin2/a" away from remote "origin", and the size test asks for
        // at least one character after the slash. With remotes "team" and "team/x", "team/x/fix"
        // goes to "team/x" as branch "fix", because the longer name wins.
        if (full.size() > rn.size() + 1 && full.starts_with(rn) && full[rn.size()] == '/' &&
            (!owner || rn.size() > owner->name.size()))
          owner = &r;
      }
      // A reference under no configured remote, such as one left by a removed remote, has no cell
      // to go in. It is also missing from `all_tips`, so its commits can count as unpublished.
      if (!owner) continue;
      const git_oid* tip = git_reference_target((*step)->ref.get());
      // A symbolic reference has no direct target.
      if (!tip) continue;
      tracking.push_back({owner->name, std::string(full.substr(owner->name.size() + 1)), std::string(full), *tip});
      tracking_names.insert(std::string(full));
    }
  }
  std::vector<git_oid> all_tips;
  for (const auto& t : tracking) all_tips.push_back(t.tip);

  // 4. The configuration, with the generated files attached when the repository was opened.
  git_config* raw_cfg = nullptr;
  if (int rc = git_repository_config(&raw_cfg, repo); rc != 0) return Fail(util::git_error(rc));
  Config cfg(raw_cfg);

  // 5. Upstreams that some local branch tracks.
  std::unordered_set<std::string> tracked_upstreams;
  {
    // Needs its own pass before the rows are built, since a row must know what the other branches
    // track. If "a" tracks "origin/b", the row of local "b" must not show "origin/b" as a mere
    // namesake, even when "b" is visited first.
    auto it = branches_of(repo, GIT_BRANCH_LOCAL);
    if (!it) return Fail(it.error());
    while (true) {
      auto step = next_branch(it->get());
      if (!step) return Fail(step.error());
      if (!*step) break;
      git_reference* up_raw = nullptr;
      // A branch without an upstream, or with one whose reference is gone, fails here and adds
      // nothing.
      if (git_branch_upstream(&up_raw, (*step)->ref.get()) != 0) continue;
      Reference up(up_raw);
      const char* up_name = nullptr;
      if (git_branch_name(&up_name, up.get()) == 0 && up_name && util::valid_utf8(up_name))
        tracked_upstreams.insert(up_name);
    }
  }

  // 6. Local rows.
  std::unordered_set<std::string> claimed;
  // Together with `claimed` this steers step 7: `claimed` holds full names such as "origin/fix"
  // already shown in a local row, `local_names` the short names that local rows have taken.
  std::unordered_set<std::string> local_names;
  {
    auto it = branches_of(repo, GIT_BRANCH_LOCAL);
    if (!it) return Fail(it.error());
    while (true) {
      auto step = next_branch(it->get());
      if (!step) return Fail(step.error());
      if (!*step) break;
      const char* name_c = (*step)->name;
      if (!name_c || !util::valid_utf8(name_c)) continue;
      const git_oid* tip_p = git_reference_target((*step)->ref.get());
      if (!tip_p) continue;
      const git_oid tip = *tip_p;
      const std::string name(name_c);

      BranchRow row;
      row.name = name;
      LocalSide local;
      local.is_head = git_branch_is_head((*step)->ref.get()) == 1;

      // 6.1 The upstream as configured.
      auto remote_cfg = config_text(cfg.get(), "branch." + name + ".remote");
      auto merge_cfg = config_text(cfg.get(), "branch." + name + ".merge");
      std::optional<std::string> upstream_remote;
      std::optional<git_oid> upstream_tip;
      // A remote of "." means the upstream is another local branch. Such a branch keeps the
      // default upstream state and is handled like one that tracks no remote.
      if (remote_cfg && merge_cfg && *remote_cfg != ".") {
        std::string merge = *merge_cfg;
        // 11 is the length of "refs/heads/": remote "origin" with merge "refs/heads/feature" gives
        // the upstream "origin/feature".
        if (merge.size() >= 11 && merge.starts_with("refs/heads/")) merge.erase(0, 11);
        local.upstream = *remote_cfg + "/" + merge;
        if (remote_index(*remote_cfg)) {
          // Set just when the remote is configured, which makes the unchecked remote_index lookup
          // in 6.6 valid. A configured remote without the reference is "gone"; an unconfigured one
          // is "remote_missing".
          upstream_remote = *remote_cfg;
          git_reference* up_raw = nullptr;
          if (!util::has_nul(*local.upstream) &&
              git_reference_lookup(&up_raw, repo, ("refs/remotes/" + *local.upstream).c_str()) == 0) {
            Reference up(up_raw);
            if (const git_oid* t = git_reference_target(up.get())) upstream_tip = *t;
          }
          local.upstream_state = upstream_tip ? UpstreamState::tracked : UpstreamState::gone;
        } else {
          local.upstream_state = UpstreamState::remote_missing;
        }
      }
      const bool tracked = local.upstream_state == UpstreamState::tracked;
      const bool tracked_or_gone = tracked || local.upstream_state == UpstreamState::gone;

      // 6.2 Ahead and behind of a tracked upstream.
      if (tracked) {
        auto ab = ahead_behind(repo, tip, *upstream_tip);
        local.ahead = ab.ahead;
        local.behind = ab.behind;
      }

      // 6.3 Commits on no remote at all.
      if (local.upstream_state == UpstreamState::none || (tracked && local.ahead > 0)) {
        auto n = count_from(repo, tip, all_tips);
        if (!n) return Fail(n.error());
        local.unpublished = *n;
      }

      // 6.4 Other remote-tracking branches that already hold the commits ahead.
      if (tracked && local.ahead > 0 && local.unpublished == 0u) {
        for (const auto& t : tracking) {
          if (t.full == *local.upstream) continue;
          // libgit2 does not count a commit as its own descendant, hence the separate test for
          // equal ids. A negative result, an error, is taken as "does not hold it".
          if (git_oid_equal(&t.tip, &tip) || git_graph_descendant_of(repo, &t.tip, &tip) == 1)
            local.held_by.push_back(t.full);
        }
      }

      // 6.5 One cell per remote.
      std::optional<size_t> first_namesake;
      // A cell is pushed for each remote, even when it stays at its defaults, because position
      // ties a cell to its remote. If "fix" tracks "origin/fix-1" and "fork/fix" exists untracked,
      // the "origin" cell is tracked and the "fork" cell is a namesake.
      for (size_t i = 0; i < remotes.size(); ++i) {
        RemoteCell cell;
        if (tracked_or_gone && remotes[i].name == *upstream_remote) {
          cell.state = tracked ? CellState::tracked : CellState::gone;
          cell.ref_name = local.upstream;
          claimed.insert(*local.upstream);
        } else {
          std::string c = remotes[i].name + "/" + name;
          if (!tracked_upstreams.contains(c) && tracking_names.contains(c)) {
            cell.state = CellState::namesake;
            if (auto t = resolve(repo, "refs/remotes/" + c)) {
              auto ab = ahead_behind(repo, tip, *t);
              cell.ahead = ab.ahead;
              cell.behind = ab.behind;
            }
            cell.ref_name = c;
            // `c` is given up here, so the cell has to take its copy first.
            claimed.insert(std::move(c));
            if (!first_namesake) first_namesake = i;
          }
        }
        row.cells.push_back(std::move(cell));
      }

      // 6.6 The base candidate.
      std::optional<std::string> candidate;
      // The choice runs from the closest remote outwards: the upstream's, then the first with a
      // namesake, then "origin", then the first by name. A remote without a default branch passes
      // the choice on to the next rule.
      if (tracked_or_gone) candidate = remotes[*remote_index(*upstream_remote)].default_branch;
      if (!candidate && first_namesake) candidate = remotes[*first_namesake].default_branch;
      if (!candidate && !remotes.empty()) {
        auto origin = remote_index("origin");
        candidate = remotes[origin ? *origin : 0].default_branch;
      }

      // 6.7 and 6.8 The base, unless the row already compares with it.
      if (candidate && candidate != local.upstream &&
          std::none_of(row.cells.begin(), row.cells.end(), [&](const RemoteCell& c) { return c.ref_name == candidate; })) {
        auto figures = measure(repo, tip, *candidate);
        if (!figures) return Fail(figures.error());
        row.base = std::move(figures->base);
        row.not_in_base = figures->not_in_base;
      }
      set_contained(row);

      // 6.9 Checked out in another worktree.
      if (auto w = elsewhere.find(name); w != elsewhere.end()) local.worktree = w->second;

      // `local` is moved away here, so whatever fills it must come earlier.
      row.local = std::move(local);
      local_names.insert(name);
      table.rows.push_back(std::move(row));
    }
  }

  // 7. Remote-only rows for whatever no local row accounts for.
  {
    // "origin/fix" and "fork/fix" without a local "fix" share one row "fix" with two cells. If a
    // local "fix" tracks "origin/other", an unclaimed "origin/fix" gets a row under its full name,
    // apart from the local one. The pointers lead into `tracking`, which must not change while
    // they are in use.
    std::map<std::string, std::vector<const Tracking*>> groups;
    for (const auto& t : tracking) {
      if (claimed.contains(t.full)) continue;
      groups[local_names.contains(t.branch) ? t.full : t.branch].push_back(&t);
    }
    for (const auto& [key, entries] : groups) {
      BranchRow row;
      row.name = key;
      for (const auto& r : remotes) {
        RemoteCell cell;
        for (const Tracking* t : entries) {
          if (t->remote != r.name) continue;
          cell.state = CellState::present;
          cell.ref_name = t->full;
          break;
        }
        row.cells.push_back(std::move(cell));
      }
      // A group is created by adding to it, so it has at least one entry. The first one in walk
      // order stands for the row: its remote gives the base candidate and its tip is measured.
      const Tracking& first = *entries.front();
      const auto& candidate = remotes[*remote_index(first.remote)].default_branch;
      // A default branch is not measured against itself.
      if (candidate && *candidate != first.full) {
        auto figures = measure(repo, first.tip, *candidate);
        if (!figures) return Fail(figures.error());
        row.base = std::move(figures->base);
        row.not_in_base = figures->not_in_base;
      }
      set_contained(row);
      table.rows.push_back(std::move(row));
    }
  }

  // 8. Branches the last server check no longer saw, still at the commit recorded then.
  if (checks) {
    // Runs once both kinds of rows exist, so that it reaches the cells of each. Cell j belongs to
    // remote j.
    for (auto& row : table.rows) {
      for (size_t j = 0; j < row.cells.size() && j < remotes.size(); ++j) {
        auto& cell = row.cells[j];
        if (!cell.ref_name) continue;
        auto check = checks->find(remotes[j].name);
        if (check == checks->end()) continue;
        const std::string prefix = remotes[j].name + "/";
        if (!cell.ref_name->starts_with(prefix)) continue;
        // The check lists branches without the remote: for "origin/fix" the prefix "origin/" is
        // cut and "fix" is looked up.
        auto missing = check->second.missing.find(cell.ref_name->substr(prefix.size()));
        if (missing == check->second.missing.end()) continue;
        auto now = resolve(repo, "refs/remotes/" + *cell.ref_name);
        // The mark holds just while the reference is at the recorded commit. If it has moved since
        // the check, or is gone, that check says nothing about it and the mark is false.
        cell.deleted_on_server = now && oid_hex(*now) == missing->second;
      }
    }
  }

  // 9. Local and remote-only rows together, by name.
  std::stable_sort(table.rows.begin(), table.rows.end(),
                   [](const BranchRow& a, const BranchRow& b) { return a.name < b.name; });
  return table;
}

// Names that do not lead to a commit get no row, so the result can be shorter than `tag_names`;
// match rows by name, not by index.
std::vector<TagRow> tag_rows(git_repository* repo, const std::vector<std::string>& tag_names,
                             const std::vector<RemoteInfo>& remotes, StoredChecks checks) {
  std::vector<TagRow> rows;
  for (const auto& name : tag_names) {
    const std::string spec = "refs/tags/" + name;
    if (util::has_nul(spec)) continue;
    git_object* raw = nullptr;
    if (git_revparse_single(&raw, repo, spec.c_str()) != 0) continue;
    Object obj(raw);
    git_object* peeled = nullptr;
    // An annotated tag is followed to its commit, while a tag on a tree or blob fails here. The
    // stored server ids are compared with this commit id, so they have to be commit ids as well,
    // not ids of tag objects.
    if (git_object_peel(&peeled, obj.get(), GIT_OBJECT_COMMIT) != 0) continue;
    Object commit(peeled);
    TagRow row;
    row.name = name;
    row.commit = oid_hex(*git_object_id(commit.get()));
    for (const auto& r : remotes) {
      TagCell cell;
      const RemoteCheck* check = nullptr;
      if (checks)
        if (auto it = checks->find(r.name); it != checks->end()) check = &it->second;
      // Without a check for this remote, or with one that recorded no tags, the cell keeps its
      // default state. A recorded but empty list is different: each tag is then "missing".
      if (check && check->tags) {
        auto seen = check->tags->find(name);
        if (seen == check->tags->end()) {
          cell.state = TagState::missing;
        } else if (seen->second == row.commit) {
          cell.state = TagState::same;
        } else {
          cell.state = TagState::different;
          cell.server_commit = seen->second;
        }
      }
      row.cells.push_back(std::move(cell));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace git
