#include "git/status/status.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "diagnostics/diagnostics.hpp"
#include "git/core/branch_list.hpp"
#include "git/core/reference_list.hpp"
#include "git/core/upstream.hpp"
#include "git/core/repo.hpp"
#include "git/history/commit_graph.hpp"
#include "git/history/commit_read.hpp"
#include "git/history/kept_graph.hpp"
#include "git/history/reach.hpp"
#include "git/status/status_count.hpp"
#include "git/views/submodules.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace git {

json::Json to_json(const RepoStatus& s) {
  json::Json j = json::Json::object();
  j["current_branch"] = json::opt(s.current_branch);
  j["upstream"] = json::opt(s.upstream);
  j["changed_files"] = s.changed_files;
  j["ahead"] = s.ahead;
  j["behind"] = s.behind;
  j["unpushed_branches"] = s.unpushed_branches;
  j["submodules_out"] = s.submodules_out;
  j["last_activity"] = json::opt(s.last_activity);
  j["worktrees"] = worktrees::to_json(s.worktrees);
  return j;
}

namespace {

using counting::kLog;

std::optional<std::string> utf8_or_null(const char* s) {
  if (!s || !util::valid_utf8(s)) return std::nullopt;
  return std::string(s);
}

// ---- References and local branches, in one pass over the references ----

using OidSet = std::unordered_set<git_oid, OidHash, OidEqual>;

// The commit-graph copy is attached only before the first of the library's
// walks that needs it: opening it reads and checks the whole file.
struct GraphOnDemand {
  git_repository* repo;
  bool attached = false;
  void operator()() {
    if (!attached) attach_commit_graph(repo);
    attached = true;
  }
};

struct Tip {
  git_oid id;
  std::optional<int64_t> time;  // the committer's
};

// The commit a branch, remote-tracking branch or tag leads to. A reference
// straight to a commit that the graph holds is answered from the graph; the
// others are peeled through their objects. None when it leads to no commit.
std::optional<Tip> tip_of(git_reference* ref, HistoryReads& history) {
  Reference resolved;
  const git_oid* target = git_reference_target(ref);
  if (!target) {
    git_reference* raw = nullptr;
    if (git_reference_resolve(&raw, ref) == 0) {
      resolved.reset(raw);
      target = git_reference_target(raw);
    }
  }
  if (target) {
    if (auto time = history.time_of(*target)) return Tip{*target, *time};
    // An annotated tag: the commit it names may be in the graph, so that only
    // the tag is read (or nothing, when packed-refs records what it peels to).
    std::optional<git_oid> named;
    if (const git_oid* peeled = git_reference_target_peel(resolved ? resolved.get() : ref)) {
      named = *peeled;
    } else if (git_tag* raw = nullptr; git_tag_lookup(&raw, git_reference_owner(ref), target) == 0) {
      Tag tag(raw);
      named = *git_tag_target_id(tag.get());
    }
    if (named)
      if (auto time = history.time_of(*named)) return Tip{*named, *time};
  }
  git_object* obj = nullptr;
  if (git_reference_peel(&obj, ref, GIT_OBJECT_COMMIT) != 0) return std::nullopt;
  Commit c(reinterpret_cast<git_commit*>(obj));
  Tip tip{*git_commit_id(c.get()), std::nullopt};
  if (const git_signature* who = git_commit_committer(c.get())) tip.time = who->when.time;
  return tip;
}

struct RefScan {
  std::optional<std::string> upstream;
  uint64_t ahead = 0;
  uint64_t behind = 0;
  uint64_t unpushed = 0;
  std::optional<int64_t> last_activity;
};

// Which of `wanted` the remote tips reach (each tip itself or one of its
// ancestors), by one walk from all of them that ends once every wanted commit
// is met: the same answer as a descendant check per pair. Absent when the walk
// fails; then each pair is checked on its own.
std::optional<OidSet> reached_from(git_repository* repo, const std::vector<git_oid>& remote_tips, OidSet wanted,
                                   GraphOnDemand& graph, HistoryReads& history) {
  OidSet found;
  if (wanted.empty() || remote_tips.empty()) return found;
  const std::vector<git_oid> listed(wanted.begin(), wanted.end());
  if (auto reached = history.reached_by(remote_tips, listed)) {
    for (size_t i = 0; i < listed.size(); ++i)
      if ((*reached)[i]) found.insert(listed[i]);
    return found;
  }
  graph();
  git_revwalk* raw = nullptr;
  if (git_revwalk_new(&raw, repo) != 0) return std::nullopt;
  Revwalk walk(raw);
  git_revwalk_sorting(walk.get(), GIT_SORT_NONE);
  for (const auto& tip : remote_tips)
    if (git_revwalk_push(walk.get(), &tip) != 0) return std::nullopt;
  git_oid id;
  while (found.size() < wanted.size()) {
    int rc = git_revwalk_next(&id, walk.get());
    if (rc == GIT_ITEROVER) break;
    if (rc != 0) return std::nullopt;
    if (wanted.contains(id)) found.insert(id);
  }
  return found;
}

// Every reference once, in the library's order: the tips of branches,
// remote-tracking branches and tags give the remote tips and the last activity,
// and each local branch (the same references, in the same order as the
// library's branch listing gives them) is compared with its upstream. The
// branches without an upstream are judged afterwards, by one walk from all the
// remote tips. `head` is the full name of the branch HEAD is on.
std::expected<RefScan, std::string> scan_refs(git_repository* repo, const std::optional<std::string>& head,
                                              GraphOnDemand& graph, HistoryReads& history) {
  RefScan out;
  std::vector<git_oid> remote_tips;
  struct Seen {
    git_oid tip;
    bool has_upstream = false;
    bool compared = false;
    size_t ahead = 0;
  };
  std::vector<Seen> seen;
  OidSet lonely;
  Upstreams upstreams(repo);  // one snapshot of the configuration for every branch
  std::optional<ReachCounter> counter;

  auto refs = list_references(repo);
  if (!refs) return std::unexpected(git::git_error(refs.error()));
  for (auto& step : *refs) {
    if (!step) return std::unexpected(git::git_error(step.error()));
    git_reference* ref = step->get();
    const bool is_branch = git_reference_is_branch(ref) != 0;
    const bool is_remote = git_reference_is_remote(ref) != 0;
    if (!is_branch && !is_remote && !git_reference_is_tag(ref)) continue;
    if (auto tip = tip_of(ref, history)) {
      if (is_remote) remote_tips.push_back(tip->id);
      if (tip->time && (!out.last_activity || *tip->time > *out.last_activity)) out.last_activity = tip->time;
    }
    if (!is_branch) continue;

    const git_oid* tip = git_reference_target(ref);
    if (!tip) continue;
    git_reference* raw_up = nullptr;
    bool has_upstream = upstreams.find(&raw_up, ref) == 0;
    Reference up(raw_up);
    bool compared = false;
    size_t ahead = 0, behind = 0;
    if (has_upstream) {
      if (const git_oid* up_tip = git_reference_target(up.get())) {
        // Counted over the commit-graph in place where it holds both; the
        // library's comparison needs its own copy of the graph attached.
        if (!counter) counter.emplace(repo);
        if (auto ab = counter->ahead_behind(*tip, *up_tip)) {
          ahead = ab->first;
          behind = ab->second;
          compared = true;
        } else {
          graph();
          compared = git_graph_ahead_behind(&ahead, &behind, repo, tip, up_tip) == 0;
        }
      }
    }
    if (is_head_branch(head, ref)) {
      out.ahead = compared ? ahead : 0;
      out.behind = compared ? behind : 0;
      const char* up_name = nullptr;
      if (has_upstream && git_branch_name(&up_name, up.get()) == 0) out.upstream = utf8_or_null(up_name);
    }
    seen.push_back({*tip, has_upstream, compared, ahead});
    if (!has_upstream) lonely.insert(*tip);
  }

  const std::optional<OidSet> reached = reached_from(repo, remote_tips, lonely, graph, history);
  for (const auto& b : seen) {
    bool unpushed;
    if (b.has_upstream) {
      unpushed = b.compared && b.ahead > 0;
    } else if (reached) {
      unpushed = !reached->contains(b.tip);
    } else {
      graph();
      unpushed = true;
      for (const auto& remote_tip : remote_tips) {
        if (git_oid_equal(&remote_tip, &b.tip) || git_graph_descendant_of(repo, &remote_tip, &b.tip) == 1) {
          unpushed = false;
          break;
        }
      }
    }
    if (unpushed) ++out.unpushed;
  }
  return out;
}

// ---- Worktrees and submodules, read beside the main status ----

// The worktree list with each worktree's own count. The current worktree's
// count is the one the status itself takes (same options), so it is filled in
// afterwards; a count that fails leaves the whole list empty.
struct WorktreeCounts {
  std::vector<worktrees::WorktreeInfo> list;
  bool ok = false;
};

WorktreeCounts list_worktrees_counted(git_repository* repo, const std::string& path) {
  WorktreeCounts out;
  const std::filesystem::path requested(path);
  auto listed = worktrees::list(repo, requested, false);
  if (!listed) return out;
  for (auto& w : *listed) {
    if (w.missing || w.is_current) continue;
    auto other = open_repo(w.path);
    std::expected<uint64_t, std::string> n =
        other ? changed_count(other->get(), w.path) : std::unexpected(other.error());
    if (!n) {
      // The listed path is only the folder's shown name (lossy when it is not
      // valid UTF-8): let the worktree module open and count every worktree.
      auto counted = worktrees::list(repo, requested, true);
      if (!counted) return out;
      out.list = std::move(*counted);
      out.ok = true;
      return out;
    }
    w.changed_files = *n;
  }
  out.list = std::move(*listed);
  out.ok = true;
  return out;
}

uint64_t submodules_out(git_repository* repo) {
  auto subs = list_submodules(repo);
  return static_cast<uint64_t>(
      std::count_if(subs.begin(), subs.end(), [](const SubmoduleInfo& s) { return s.state != "in_sync"; }));
}

}  // namespace

namespace {

std::expected<RepoStatus, std::string> read_status(std::string_view path, std::shared_ptr<const CommitTable>& read) {
  auto opened = open_repo(path);
  if (!opened) return std::unexpected(opened.error());
  git_repository* repo = opened->get();
  // The branch scan walks history: through a commit-graph where one is kept.
  GraphOnDemand graph{repo};
  HistoryReads history(repo);
  std::string where(path);

  // Submodules are listed only when the repository may have one: the Git
  // library lists them from the working tree's .gitmodules and from the
  // submodule entries (gitlinks) of the index and of HEAD's tree, so a tree
  // with none of these has none. The count says when it meets a gitlink.
  bool may_have_submodules = true;
  if (const char* wd = git_repository_workdir(repo)) {
    struct stat st {};
    may_have_submodules = ::lstat((std::string(wd) + ".gitmodules").c_str(), &st) == 0 || errno != ENOENT;
  }
  RepoStatus out;
  // HEAD is read once: the branch it is on is then known by its name. Files
  // are never counted against a HEAD whose commit cannot be read.
  if (auto readable = head_readable(repo); !readable) return std::unexpected(readable.error());
  std::optional<std::string> head;
  {
    git_reference* raw = nullptr;
    if (git_repository_head(&raw, repo) == 0) {
      Reference h(raw);
      head = git_reference_name(h.get());
      if (git_reference_is_branch(h.get())) out.current_branch = utf8_or_null(git_reference_shorthand(h.get()));
    }
  }

  counting::GitlinksSeen gitlinks;
  auto changed =
      counting::count_changes(repo, path, 0, [&may_have_submodules] { may_have_submodules = true; }, &gitlinks);
  if (!changed) return std::unexpected(changed.error());
  out.changed_files = *changed;

  auto scan = scan_refs(repo, head, graph, history);
  if (!scan) return std::unexpected(scan.error());
  out.last_activity = scan->last_activity;
  out.upstream = std::move(scan->upstream);
  out.ahead = scan->ahead;
  out.behind = scan->behind;
  out.unpushed_branches = scan->unpushed;
  read = history.read_for_graph();

  // The worktrees and the submodules on the same handle: only the other
  // worktrees and the submodules themselves are opened.
  WorktreeCounts worktrees = list_worktrees_counted(repo, where);
  if (worktrees.ok) {
    for (auto& w : worktrees.list)
      if (w.is_current && !w.missing) w.changed_files = out.changed_files;
    out.worktrees = std::move(worktrees.list);
  }
  if (may_have_submodules) {
    // Submodules never checked out (a clone without --recurse-submodules) are
    // counted from .gitmodules and the index file alone.
    std::optional<uint64_t> never = gitlinks.empty ? count_never_checked_out(repo, *gitlinks.empty) : std::nullopt;
    out.submodules_out = never ? *never : submodules_out(repo);
  }
  return out;
}

}  // namespace

std::expected<RepoStatus, std::string> repo_status(std::string_view path) {
  std::shared_ptr<const CommitTable> read;
  auto out = read_status(path, read);
  // The commits read for the branches become the graph Tavrin keeps, once the
  // repository is closed, so that the next read finds them in it.
  if (read) keep_graph_in_background(std::string(path), std::move(read));
  return out;
}

namespace {

struct ReporterSlot {
  std::mutex m;
  StatusReporter reporter;
};

ReporterSlot& reporter_slot() {
  static ReporterSlot slot;
  return slot;
}

}  // namespace

void set_status_reporter(StatusReporter reporter) {
  auto& slot = reporter_slot();
  std::lock_guard l(slot.m);
  slot.reporter = std::move(reporter);
}

void report_status(const std::string& path, const RepoStatus& status) {
  StatusReporter reporter;
  {
    auto& slot = reporter_slot();
    std::lock_guard l(slot.m);
    reporter = slot.reporter;
  }
  if (!reporter) return;
  if (!diagnostics::run_guarded([&] { reporter(path, status); })) diagnostics::warn(kLog, "the status report failed");
}

}  // namespace git