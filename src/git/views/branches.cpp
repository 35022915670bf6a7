/*
 * Builds the table of branches set against the remotes and the table of tags, with their JSON
 * forms. rows_of gathers remotes, tracking branches and configuration into a Context, adds local
 * rows, which claim the tracking names they account for, then remote-only rows for the rest.
 * Unpublished and not-in-base counts are queued as asks and settled together in finish_rows; asks
 * and the Open list refer to rows by index, so sorting has to wait until then. Cells follow the
 * order of the remotes throughout. tag_rows stands apart and compares each tag's commit with the
 * stored server checks.
 */
#include "git/views/branches.hpp"

#include <git2/sys/errors.h>

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "git/core/branch_list.hpp"
#include "git/core/repo.hpp"
#include "git/core/revwalk_count.hpp"
#include "git/core/git_error.hpp"
#include "git/history/reach.hpp"
#include "util/json/text.hpp"
#include "worktrees/worktrees.hpp"

namespace git {

// The switch has no default, so a compiler can warn when an enumerator is added; the last return
// serves values outside the enumeration.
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

// Falls back to "unchecked", the one answer that claims nothing about the server.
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

json::Json to_json(const BranchRow& r) {
  json::Json j = json::Json::object();
  j["name"] = r.name;
  j["local"] = r.local ? to_json(*r.local) : json::Json(nullptr);
  // A cell does not name its remote: its place in the array, the same as in the list of remotes,
  // tells which one it belongs to.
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
  // c_str() would end at an embedded NUL and look up a shorter, different name.
  if (util::has_nul(full)) return std::nullopt;
  git_oid id;
  if (git_reference_name_to_id(&id, repo, full.c_str()) != 0) return std::nullopt;
  return id;
}

// Looks the name up without following it, so a symbolic reference whose target is missing exists
// here while resolve gives nothing for it.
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
  if (int rc = git_revwalk_new(&raw, repo); rc != 0) return Fail(git::git_error(rc));
  Revwalk walk(raw);
  if (int rc = git_revwalk_push(walk.get(), &tip); rc != 0) return Fail(git::git_error(rc));
  // Hiding a tip takes its whole history out of the walk, so a commit reachable from several
  // hidden tips is simply absent. With no hidden tips the full history of tip is counted.
  for (const auto& h : hidden)
    if (int rc = git_revwalk_hide(walk.get(), &h); rc != 0) return Fail(git::git_error(rc));
  return count_walk(std::move(walk));
}

struct AheadBehind {
  uint64_t ahead = 0;
  uint64_t behind = 0;
};

// The counts come from our own walks where they can; whatever they leave is
// walked by the Git library, with the commit-graph attached first as before.
struct Walker {
  git_repository* repo;
  ReachCounter& counter;

  void library_walks() { counter.before_library_walks(); }

  // A count that fails in the library comes back as 0 and 0, which callers cannot tell from two
  // equal tips.
  AheadBehind ahead_behind(const git_oid& local, const git_oid& upstream) {
    if (auto ab = counter.ahead_behind(local, upstream)) return {ab->first, ab->second};
    library_walks();
    size_t a = 0, b = 0;
    if (git_graph_ahead_behind(&a, &b, repo, &local, &upstream) != 0) return {};
    return {a, b};
  }

  bool reaches(const git_oid& from, const git_oid& to) {
    // The library does not regard a commit as its own descendant, so equal ids have to be answered
    // first.
    if (git_oid_equal(&from, &to)) return true;
    if (auto r = counter.reaches(from, to)) return *r;
    library_walks();
    // Only 1 means yes; an error code is negative and reads as not reached.
    return git_graph_descendant_of(repo, &from, &to) == 1;
  }

  // Each ask's count, at most 1000.
  std::expected<std::vector<uint64_t>, std::string> counts(const std::vector<CountAsk>& asks) {
    // The counter answers the whole list or nothing. In the second case each ask gets a walk of
    // its own, and the first that fails ends the call.
    if (auto n = counter.counts(asks, kWalkCountCap)) return *n;
    library_walks();
    std::vector<uint64_t> out;
    for (const auto& a : asks) {
      auto n = count_from(repo, a.tip, a.hidden);
      if (!n) return Fail(n.error());
      out.push_back(*n);
    }
    return out;
  }
};

// A missing key and one that cannot be read both give nullopt.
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

// The slash is part of the match, so "origin/HEAD" and "origin/topic/HEAD" both count, while a
// bare "HEAD" does not.
bool is_remote_head(std::string_view name) { return name.size() >= 5 && name.ends_with("/HEAD"); }

// The counts the rows wait for, in the order the rows ask for them, so that the
// first failing walk is the one that failed before.
struct Asks {
  std::vector<CountAsk> list;
  struct For {
    // Index into the rows in the order they were added, valid only until the table is sorted.
    size_t row;
    bool unpublished;  // else the commits not in the base
  };
  std::vector<For> owners;

  // Keeps list and owners in step: the count at position i of the answer belongs to owners[i].
  void add(size_t row, bool unpublished, const git_oid& tip, std::vector<git_oid> hidden) {
    list.push_back({tip, std::move(hidden)});
    owners.push_back({row, unpublished});
  }
};

// Sets the row's base to `candidate` and asks for the commits of `tip` not in
// it, when "refs/remotes/{candidate}" resolves.
void measure_base(git_repository* repo, BranchRow& row, size_t at, const git_oid& tip, const std::string& candidate,
                  Asks& asks) {
  auto target = resolve(repo, "refs/remotes/" + candidate);
  // A default branch that does not resolve leaves the row without a base, and no count is asked
  // for.
  if (!target) return;
  row.base = candidate;
  asks.add(at, false, tip, {*target});
}

// Needs the final count, so it runs after finish_rows has stored the answers. The test for a base
// comes first because a count of zero says nothing when there was none to compare with.
void set_contained(BranchRow& row) {
  if (row.base && row.not_in_base == 0) row.contained_in = row.base;
}

std::optional<size_t> index_of(const std::vector<RemoteInfo>& remotes, std::string_view name) {
  for (size_t i = 0; i < remotes.size(); ++i)
    if (remotes[i].name == name) return i;
  return std::nullopt;
}

std::expected<std::vector<RemoteInfo>, std::string> remotes_by_name(git_repository* repo, StoredChecks checks) {
  StrArray names;
  if (int rc = git_remote_list(&names, repo); rc != 0) return Fail(git::git_error(rc));
  std::vector<std::string> sorted;
  // Names that are not UTF-8 are left out here, so their branches find no owner by that name in
  // tracking_branches either.
  for (size_t i = 0; i < names.arr.count; ++i)
    if (names.arr.strings[i] && util::valid_utf8(names.arr.strings[i])) sorted.emplace_back(names.arr.strings[i]);
  // This order fixes the order of the cells in every row, and also which remote is first when no
  // other rule picks one.
  std::sort(sorted.begin(), sorted.end());
  std::vector<RemoteInfo> remotes;
  for (auto& n : sorted) {
    RemoteInfo r;
    r.default_branch = remote_default(repo, n);
    if (checks)
      if (auto it = checks->find(n); it != checks->end()) r.checked_at = it->second.checked_at;
    // Moved last, because the lookups above still read n.
    r.name = std::move(n);
    remotes.push_back(std::move(r));
  }
  return remotes;
}

struct TrackingBranches {
  std::vector<Tracking> list;
  std::unordered_set<std::string> names;  // their full names
};

std::expected<TrackingBranches, std::string> tracking_branches(const BranchSteps& steps,
                                                               const std::vector<RemoteInfo>& remotes) {
  TrackingBranches out;
  for (const auto& step : steps.remote) {
    if (!step.ref) return Fail(step.error);
    const char* name = step.name();
    if (!name || !util::valid_utf8(name)) continue;
    std::string_view full(name);
    if (is_remote_head(full)) continue;
    const RemoteInfo* owner = nullptr;
    for (const auto& r : remotes) {
      const auto& rn = r.name;
      // Remote names may contain slashes, so the longest match wins. With remotes "team" and
      // "team/x", the branch "team/x/fix" first matches "team" and then the longer "team/x",
      // giving the branch "fix". The size test demands at least one character after the slash.
      if (full.size() > rn.size() + 1 && full.starts_with(rn) && full[rn.size()] == '/' &&
          (!owner || rn.size() > owner->name.size()))
        owner = &r;
    }
    if (!owner) continue;
    const git_oid* tip = git_reference_target(step.ref.get());
    // A symbolic reference has no direct target and is left out.
    if (!tip) continue;
    out.list.push_back({owner->name, std::string(full.substr(owner->name.size() + 1)), std::string(full), *tip});
    out.names.insert(std::string(full));
  }
  return out;
}

std::expected<void, std::string> tracked_upstreams(const BranchSteps& steps, std::unordered_set<std::string>& out) {
  for (const auto& step : steps.local) {
    if (!step.ref) return Fail(step.error);
    git_reference* up_raw = nullptr;
    // Fails both for a branch without an upstream and for one whose upstream reference is gone, so
    // the set holds only upstreams that exist.
    if (git_branch_upstream(&up_raw, step.ref.get()) != 0) continue;
    Reference up(up_raw);
    const char* up_name = nullptr;
    if (git_branch_name(&up_name, up.get()) == 0 && up_name && util::valid_utf8(up_name)) out.insert(up_name);
  }
  return {};
}

// What every row is set against.
struct Context {
  // Owns nothing: what it refers to lives in rows_of or with its caller and has to outlast every
  // use of the context.
  git_repository* repo;
  Walker& walker;
  git_config* cfg;
  const std::vector<RemoteInfo>& remotes;
  const TrackingBranches& tracking;
  const std::unordered_set<std::string>& tracked_upstreams;
  const std::optional<std::string>& head_ref;
  const std::vector<git_oid>& all_tips;  // the tips of `tracking`
  const std::map<std::string, std::string>& elsewhere;
};

// The remote of a configured upstream, when it exists, and the upstream's tip.
struct Upstream {
  std::optional<std::string> remote;
  std::optional<git_oid> tip;
};

// Writes the upstream's name and state into local. The returned remote is set exactly when the
// state set here is tracked or gone, and the tip exactly when it is tracked; remote_cells,
// base_candidate and local_row dereference them on that condition.
Upstream configured_upstream(const Context& c, const std::string& name, LocalSide& local) {
  Upstream up;
  auto remote_cfg = config_text(c.cfg, "branch." + name + ".remote");
  auto merge_cfg = config_text(c.cfg, "branch." + name + ".merge");
  // A remote of "." means that the upstream is another local branch; it is handled like having
  // none, and local is left untouched.
  if (!remote_cfg || !merge_cfg || *remote_cfg == ".") return up;
  std::string merge = *merge_cfg;
  // 11 is the length of "refs/heads/": "refs/heads/main" on origin becomes "origin/main".
  if (merge.size() >= 11 && merge.starts_with("refs/heads/")) merge.erase(0, 11);
  local.upstream = *remote_cfg + "/" + merge;
  // The name is already stored, so a row can still show which upstream was configured on a remote
  // that no longer exists.
  if (!index_of(c.remotes, *remote_cfg)) {
    local.upstream_state = UpstreamState::remote_missing;
    return up;
  }
  up.remote = *remote_cfg;
  git_reference* up_raw = nullptr;
  if (!util::has_nul(*local.upstream) &&
      git_reference_lookup(&up_raw, c.repo, ("refs/remotes/" + *local.upstream).c_str()) == 0) {
    Reference ref(up_raw);
    if (const git_oid* t = git_reference_target(ref.get())) up.tip = *t;
  }
  // A reference that exists but is symbolic gives no tip and so counts as gone as well.
  local.upstream_state = up.tip ? UpstreamState::tracked : UpstreamState::gone;
  return up;
}

// Tests each tracking branch in turn, which may cost a walk apiece; finish_rows calls it only for
// rows where it can find something. The upstream is skipped, as the branch is known to be ahead of
// it.
std::vector<std::string> held_by(const Context& c, const std::string& upstream, const git_oid& tip) {
  std::vector<std::string> out;
  for (const auto& t : c.tracking.list) {
    if (t.full == upstream) continue;
    if (c.walker.reaches(t.tip, tip)) out.push_back(t.full);
  }
  return out;
}

// Fills the row's cells, one per remote, and claims the tracking names they
// stand for; returns the remote of the first namesake cell.
std::optional<size_t> remote_cells(const Context& c, BranchRow& row, const LocalSide& local, const Upstream& up,
                                   const git_oid& tip, std::unordered_set<std::string>& claimed) {
  const bool tracked = local.upstream_state == UpstreamState::tracked;
  const bool tracked_or_gone = tracked || local.upstream_state == UpstreamState::gone;
  std::optional<size_t> first_namesake;
  for (size_t i = 0; i < c.remotes.size(); ++i) {
    RemoteCell cell;
    // The configured upstream fills its remote's cell even if its branch is named differently. Its
    // ahead and behind counts are kept in the local side, not in the cell.
    if (tracked_or_gone && c.remotes[i].name == *up.remote) {
      cell.state = tracked ? CellState::tracked : CellState::gone;
      cell.ref_name = local.upstream;
      claimed.insert(*local.upstream);
    } else {
      std::string name = c.remotes[i].name + "/" + row.name;
      // A namesake is a branch of the same name that no local branch tracks. If local "fix" tracks
      // "origin/fix" and an untracked "backup/fix" exists, backup's cell becomes the namesake. A
      // name that some other local branch tracks is left to that branch's row.
      if (!c.tracked_upstreams.contains(name) && c.tracking.names.contains(name)) {
        cell.state = CellState::namesake;
        if (auto t = resolve(c.repo, "refs/remotes/" + name)) {
          auto ab = c.walker.ahead_behind(tip, *t);
          cell.ahead = ab.ahead;
          cell.behind = ab.behind;
        }
        cell.ref_name = name;
        // Claimed names get no remote-only row later. The move comes after the copy into ref_name.
        claimed.insert(std::move(name));
        if (!first_namesake) first_namesake = i;
      }
    }
    row.cells.push_back(std::move(cell));
  }
  return first_namesake;
}

// Tries the default branch of the upstream's remote, then of the first namesake's remote, then of
// origin, or of the first remote by name if there is no origin. A remote without a default passes
// the choice on to the next step.
std::optional<std::string> base_candidate(const Context& c, const LocalSide& local, const Upstream& up,
                                          std::optional<size_t> first_namesake) {
  std::optional<std::string> candidate;
  // In these two states configured_upstream has found the remote in this same list, so index_of
  // has a value.
  if (local.upstream_state == UpstreamState::tracked || local.upstream_state == UpstreamState::gone)
    candidate = c.remotes[*index_of(c.remotes, *up.remote)].default_branch;
  if (!candidate && first_namesake) candidate = c.remotes[*first_namesake].default_branch;
  if (!candidate && !c.remotes.empty()) {
    auto origin = index_of(c.remotes, "origin");
    // Tests whether an index was found, not its value: origin may well be at 0.
    candidate = c.remotes[origin ? *origin : 0].default_branch;
  }
  return candidate;
}

// What a row still needs once its counts are known.
struct Open {
  git_oid tip;
  bool may_be_held = false;  // tracked and ahead: held_by, should no commit be unpublished
};

// at has to be the index the row will get in the table, since the asks record it before the row is
// stored.
BranchRow local_row(const Context& c, git_reference* ref, const std::string& name, const git_oid& tip,
                    std::unordered_set<std::string>& claimed, size_t at, Asks& asks, Open& open) {
  BranchRow row;
  row.name = name;
  LocalSide local;
  local.is_head = is_head_branch(c.head_ref, ref);

  // The upstream as configured.
  const Upstream up = configured_upstream(c, name, local);
  const bool tracked = local.upstream_state == UpstreamState::tracked;

  // Ahead and behind of a tracked upstream.
  if (tracked) {
    auto ab = c.walker.ahead_behind(tip, *up.tip);
    local.ahead = ab.ahead;
    local.behind = ab.behind;
  }

  // Commits on no remote at all (counted with the other rows' walks).
  if (local.upstream_state == UpstreamState::none || (tracked && local.ahead > 0)) {
    local.unpublished = 0;
    // Hides the tips of all remotes, not only the upstream's. A branch 3 ahead whose first 2 new
    // commits are also on another remote branch gets 1.
    asks.add(at, true, tip, c.all_tips);
  }
  open.tip = tip;
  open.may_be_held = tracked && local.ahead > 0;

  // One cell per remote.
  const auto first_namesake = remote_cells(c, row, local, up, tip, claimed);

  // The base candidate.
  const auto candidate = base_candidate(c, local, up, first_namesake);

  // The base, unless the row already compares with it.
  if (candidate && candidate != local.upstream &&
      std::none_of(row.cells.begin(), row.cells.end(),
                   [&](const RemoteCell& cell) { return cell.ref_name == candidate; })) {
    measure_base(c.repo, row, at, tip, *candidate, asks);
  }

  // Checked out in another worktree.
  if (auto w = c.elsewhere.find(name); w != c.elsewhere.end()) local.worktree = w->second;

  row.local = std::move(local);
  return row;
}

std::expected<void, std::string> add_local_rows(const Context& c, const BranchSteps& steps,
                                                std::vector<BranchRow>& rows, std::unordered_set<std::string>& claimed,
                                                std::unordered_set<std::string>& local_names, Asks& asks,
                                                std::vector<Open>& open) {
  for (const auto& step : steps.local) {
    if (!step.ref) return Fail(step.error);
    const char* name = step.name();
    if (!name || !util::valid_utf8(name)) continue;
    const git_oid* tip = git_reference_target(step.ref.get());
    if (!tip) continue;
    // Added before the row so that local_row can fill it. Skipped branches have left the loop by
    // now and add to neither list, which keeps open[i] and rows[i] a pair.
    open.emplace_back();
    auto row = local_row(c, step.ref.get(), name, *tip, claimed, rows.size(), asks, open.back());
    // Lets add_remote_only_rows avoid giving a remote-only row the short name of a local one.
    local_names.insert(row.name);
    rows.push_back(std::move(row));
  }
  return {};
}

void add_remote_only_rows(const Context& c, const std::unordered_set<std::string>& claimed,
                          const std::unordered_set<std::string>& local_names, std::vector<BranchRow>& rows, Asks& asks,
                          std::vector<Open>& open) {
  std::map<std::string, std::vector<const Tracking*>> groups;
  for (const auto& t : c.tracking.list) {
    if (claimed.contains(t.full)) continue;
    // Unclaimed branches of one name share a row: "alice/fix" and "bob/fix" become "fix" with two
    // cells. If a local "fix" exists, each gets a row under its full name instead.
    groups[local_names.contains(t.branch) ? t.full : t.branch].push_back(&t);
  }
  for (const auto& [key, entries] : groups) {
    BranchRow row;
    row.name = key;
    for (const auto& r : c.remotes) {
      RemoteCell cell;
      for (const Tracking* t : entries) {
        if (t->remote != r.name) continue;
        cell.state = CellState::present;
        cell.ref_name = t->full;
        break;
      }
      row.cells.push_back(std::move(cell));
    }
    // The first entry in listing order stands for the group: its tip is measured, against its own
    // remote's default branch. The remote is found because tracking_branches took it from this
    // list.
    const Tracking& first = *entries.front();
    const auto& candidate = c.remotes[*index_of(c.remotes, first.remote)].default_branch;
    // The default branch itself is not measured against itself.
    if (candidate && *candidate != first.full) measure_base(c.repo, row, rows.size(), first.tip, *candidate, asks);
    // Never held: such a row has no local side for finish_rows to write to.
    open.push_back({first.tip, false});
    rows.push_back(std::move(row));
  }
}

// The counts of every row from as few walks as they allow, then what turns on them.
std::expected<void, std::string> finish_rows(const Context& c, const Asks& asks, const std::vector<Open>& open,
                                             std::vector<BranchRow>& rows) {
  auto counts = c.walker.counts(asks.list);
  if (!counts) return Fail(counts.error());
  // A row may own two answers, one for unpublished commits and one for those not in its base, or
  // none at all.
  for (size_t i = 0; i < asks.owners.size(); ++i) {
    BranchRow& row = rows[asks.owners[i].row];
    if (asks.owners[i].unpublished)
      row.local->unpublished = (*counts)[i];
    else
      row.not_in_base = (*counts)[i];
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    BranchRow& row = rows[i];
    // Other remote-tracking branches that already hold the commits ahead.
    if (open[i].may_be_held && row.local->unpublished == 0u)
      row.local->held_by = held_by(c, *row.local->upstream, open[i].tip);
    set_contained(row);
  }
  return {};
}

void mark_deleted_on_server(git_repository* repo, const std::vector<RemoteInfo>& remotes,
                            const std::map<std::string, RemoteCheck>& checks, std::vector<BranchRow>& rows) {
  for (auto& row : rows) {
    for (size_t j = 0; j < row.cells.size() && j < remotes.size(); ++j) {
      auto& cell = row.cells[j];
      if (!cell.ref_name) continue;
      auto check = checks.find(remotes[j].name);
      if (check == checks.end()) continue;
      const std::string prefix = remotes[j].name + "/";
      if (!cell.ref_name->starts_with(prefix)) continue;
      // The check stores names without the remote, so "origin/fix" is looked up as "fix".
      auto missing = check->second.missing.find(cell.ref_name->substr(prefix.size()));
      if (missing == check->second.missing.end()) continue;
      auto now = resolve(repo, "refs/remotes/" + *cell.ref_name);
      // The mark needs the reference to be where the check saw it. If "fix" was missing at commit
      // A and "origin/fix" now points to B, or no longer resolves, the old finding does not apply.
      cell.deleted_on_server = now && oid_hex(*now) == missing->second;
    }
  }
}

}  // namespace

// The result includes the remote, as in "origin/main". The target of HEAD is returned without
// testing that it exists; measure_base drops it if it does not resolve.
std::optional<std::string> remote_default(git_repository* repo, std::string_view remote) {
  const std::string name(remote);
  if (util::has_nul(name)) return std::nullopt;
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo, ("refs/remotes/" + name + "/HEAD").c_str()) == 0) {
    Reference head(raw);
    if (git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC) {
      std::string_view target = git_reference_symbolic_target(head.get());
      // 13 is the length of "refs/remotes/".
      if (target.starts_with("refs/remotes/")) return std::string(target.substr(13));
    }
  }
  // Reached when HEAD is absent, not symbolic or points outside the remote branches; "main" wins
  // if both exist.
  for (const char* guess : {"main", "master"}) {
    std::string candidate = name + "/" + guess;
    if (ref_exists(repo, "refs/remotes/" + candidate)) return candidate;
  }
  return std::nullopt;
}

namespace {

// Listing the branches ourselves: once for every pass over them.
std::expected<BranchTable, std::string> rows_of(git_repository* repo, StoredChecks checks, const RowInputs* in) {
  BranchTable table;

  // Remotes, by name.
  auto remotes = remotes_by_name(repo, checks);
  if (!remotes) return Fail(remotes.error());
  table.remotes = std::move(*remotes);

  // Branches that other worktrees have checked out.
  std::map<std::string, std::string> elsewhere;
  // A bare repository has no working directory; the map then stays empty and no row names a
  // worktree.
  if (git_repository_workdir(repo)) elsewhere = worktrees::checked_out_elsewhere(repo);

  // The branches, read here unless the caller read them.
  std::optional<ReachCounter> own_counter;
  std::optional<BranchSteps> own_steps;
  // Without inputs, the counter and the listing are made here and held in the optionals, since the
  // references below point into them until the function returns.
  if (!in) {
    own_counter.emplace(repo);
    auto read = read_branch_steps(repo);
    if (!read) return Fail(read.error().second);
    own_steps = std::move(*read);
  }
  ReachCounter& counter = in ? in->counter : *own_counter;
  const BranchSteps& steps = in ? in->branches : *own_steps;

  // Remote-tracking branches, each given to the longest remote name it starts with.
  auto tracking = tracking_branches(steps, table.remotes);
  if (!tracking) return Fail(tracking.error());
  // Hidden in each unpublished ask, so a commit counts as published if any of these reaches it.
  std::vector<git_oid> all_tips;
  for (const auto& t : tracking->list) all_tips.push_back(t.tip);

  // The configuration, with the generated files attached when the repository was opened.
  git_config* raw_cfg = nullptr;
  if (int rc = git_repository_config(&raw_cfg, repo); rc != 0) return Fail(git::git_error(rc));
  Config live(raw_cfg);
  // Read at one moment for every branch: a live configuration looks at its
  // files again for each value.
  git_config* raw_snap = nullptr;
  if (int rc = git_config_snapshot(&raw_snap, live.get()); rc != 0) return Fail(git::git_error(rc));
  Config cfg(raw_snap);

  // Upstreams that some local branch tracks.
  std::unordered_set<std::string> own_upstreams;
  if (!in) {
    if (auto found = tracked_upstreams(steps, own_upstreams); !found) return Fail(found.error());
  }
  const std::unordered_set<std::string>* upstreams = in ? &in->tracked_upstreams : &own_upstreams;

  const std::optional<std::string> head = head_ref_name(repo);
  Walker walker{repo, counter};
  // Refers to table.remotes in place, so that list must not change while c is in use.
  const Context c{repo, walker, cfg.get(), table.remotes, *tracking, *upstreams, head, all_tips, elsewhere};
  // Filled by the local rows and read by the remote-only rows, which is why the local ones have to
  // be complete first.
  std::unordered_set<std::string> claimed;
  std::unordered_set<std::string> local_names;
  Asks asks;
  std::vector<Open> open;  // one per row

  // Local rows.
  if (auto added = add_local_rows(c, steps, table.rows, claimed, local_names, asks, open); !added)
    return Fail(added.error());

  // Remote-only rows for whatever no local row accounts for.
  add_remote_only_rows(c, claimed, local_names, table.rows, asks, open);

  // Their counts, and what depends on them.
  if (auto finished = finish_rows(c, asks, open, table.rows); !finished) return Fail(finished.error());

  // Branches the last server check no longer saw, still at the commit recorded then.
  if (checks) mark_deleted_on_server(repo, table.remotes, *checks, table.rows);

  // Local and remote-only rows together, by name.
  std::stable_sort(table.rows.begin(), table.rows.end(),
                   [](const BranchRow& a, const BranchRow& b) { return a.name < b.name; });
  return table;
}

}  // namespace

std::expected<BranchTable, std::string> branch_rows(git_repository* repo, StoredChecks checks) {
  return rows_of(repo, checks, nullptr);
}

// Uses the caller's listing, counter and upstreams by reference, so they have to stay alive and
// unchanged during the call.
std::expected<BranchTable, std::string> branch_rows(git_repository* repo, StoredChecks checks, const RowInputs& in) {
  return rows_of(repo, checks, &in);
}

namespace {

// A name the revision parser reads as nothing but the reference itself.
bool plain_ref_name(std::string_view name) {
  // Only listed characters pass. Others, such as "^", "~", ":" or "@", can carry meaning in
  // revision syntax, so names with them are left to the parser.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_' || c == '/' || c == '+' || c == ',';
  });
}

// The commit a tag leads to without reading the tag: what packed-refs
// records it peels to, or its own target, when the commit-graph holds that
// commit. None when only the objects can tell.
std::optional<git_oid> tag_commit_from_refs(git_repository* repo, const std::string& name, const std::string& spec,
                                            ReachCounter& counter, const TagTargets* known) {
  if (known)
    if (auto it = known->find(name); it != known->end()) {
      const TagTarget& t = it->second;
      // A zero peeled id means that none was recorded, and the target itself is tried.
      const git_oid& id = git_oid_is_zero(&t.peeled) ? t.target : t.peeled;
      // An annotated tag without a peeled id fails here, since its target is a tag object and not
      // a commit. The caller then peels it through the objects.
      if (!counter.holds(id)) return std::nullopt;
      return id;
    }
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo, spec.c_str()) != 0) {
    // The caller goes on to another way of finding the commit, so this failure should not linger
    // as the library's last error.
    git_error_clear();
    return std::nullopt;
  }
  Reference ref(raw);
  if (git_reference_type(ref.get()) != GIT_REFERENCE_DIRECT) return std::nullopt;
  const git_oid* peeled = git_reference_target_peel(ref.get());
  const git_oid* id = peeled ? peeled : git_reference_target(ref.get());
  if (!id || !counter.holds(*id)) return std::nullopt;
  return *id;
}

}  // namespace

// Tags that lead to no commit, such as one on a blob, get no row, so the result can be shorter
// than tag_names. Without a counter each tag is resolved through its objects.
std::vector<TagRow> tag_rows(git_repository* repo, const std::vector<std::string>& tag_names,
                             const std::vector<RemoteInfo>& remotes, StoredChecks checks, ReachCounter* counter,
                             const TagTargets* known) {
  std::vector<TagRow> rows;
  for (const auto& name : tag_names) {
    const std::string spec = "refs/tags/" + name;
    if (util::has_nul(spec)) continue;
    std::optional<git_oid> commit_id;
    if (counter && plain_ref_name(name)) commit_id = tag_commit_from_refs(repo, name, spec, *counter, known);
    if (!commit_id) {
      git_object* raw = nullptr;
      if (git_revparse_single(&raw, repo, spec.c_str()) != 0) continue;
      Object obj(raw);
      git_object* peeled = nullptr;
      // Peeling follows a chain of annotated tags down to the commit, and fails where the chain
      // ends in something else.
      if (git_object_peel(&peeled, obj.get(), GIT_OBJECT_COMMIT) != 0) continue;
      Object commit(peeled);
      commit_id = *git_object_id(commit.get());
    }
    TagRow row;
    row.name = name;
    row.commit = oid_hex(*commit_id);
    for (const auto& r : remotes) {
      TagCell cell;
      const RemoteCheck* check = nullptr;
      if (checks)
        if (auto it = checks->find(r.name); it != checks->end()) check = &it->second;
      // Without a check of this remote, or with one that holds no tags, the cell keeps its initial
      // state: absence from the server can only be claimed once its tags were seen.
      if (check && check->tags) {
        auto seen = check->tags->find(name);
        if (seen == check->tags->end()) {
          cell.state = TagState::missing;
        } else if (seen->second == row.commit) {
          cell.state = TagState::same;
        } else {
          cell.state = TagState::different;
          // Given only where the commits differ; for an equal tag it would repeat the row's own
          // commit.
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
