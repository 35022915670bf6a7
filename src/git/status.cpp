#include "git/status.hpp"

#include <mutex>

#include "diagnostics/diagnostics.hpp"
#include "git/repo.hpp"
#include "git/submodules.hpp"
#include "util/git_error.hpp"
#include "util/text.hpp"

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
  json::Json wts = json::Json::array();
  for (const auto& w : s.worktrees) wts.push_back(pending::to_json(w));
  j["worktrees"] = std::move(wts);
  return j;
}

namespace {

std::unexpected<std::string> lib_error(int rc) { return std::unexpected(util::git_error(rc)); }

std::optional<std::string> utf8_or_null(const char* s) {
  if (!s || !util::valid_utf8(s)) return std::nullopt;
  return std::string(s);
}

// Uncommitted paths, untracked files one by one inside untracked folders,
// ignored files left out.
std::expected<uint64_t, std::string> count_changed(git_repository* repo) {
  if (git_repository_is_bare(repo)) return 0;
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  git_status_list* raw = nullptr;
  if (int rc = git_status_list_new(&raw, repo, &opts); rc != 0) return lib_error(rc);
  StatusList list(raw);
  uint64_t n = 0;
  size_t total = git_status_list_entrycount(list.get());
  for (size_t i = 0; i < total; ++i)
    if (const git_status_entry* e = git_status_byindex(list.get(), i); e && e->status != GIT_STATUS_CURRENT) ++n;
  return n;
}

// Remote-tracking tips (symbolic ones add what they lead to) and the newest
// committer time among branch, remote-tracking and tag tips.
struct RefScan {
  std::vector<git_oid> remote_tips;
  std::optional<int64_t> last_activity;
};

std::expected<RefScan, std::string> scan_refs(git_repository* repo) {
  RefScan scan;
  git_reference_iterator* raw = nullptr;
  if (int rc = git_reference_iterator_new(&raw, repo); rc != 0) return lib_error(rc);
  ReferenceIterator it(raw);
  git_reference* ref = nullptr;
  for (int rc; (rc = git_reference_next(&ref, it.get())) != GIT_ITEROVER;) {
    if (rc != 0) return lib_error(rc);
    Reference r(ref);
    bool remote = git_reference_is_remote(r.get());
    if (!remote && !git_reference_is_branch(r.get()) && !git_reference_is_tag(r.get())) continue;
    git_object* obj = nullptr;
    if (git_reference_peel(&obj, r.get(), GIT_OBJECT_COMMIT) != 0) continue;
    Commit c(reinterpret_cast<git_commit*>(obj));
    if (remote) scan.remote_tips.push_back(*git_commit_id(c.get()));
    const git_signature* who = git_commit_committer(c.get());
    if (!who) continue;
    int64_t t = who->when.time;
    if (!scan.last_activity || t > *scan.last_activity) scan.last_activity = t;
  }
  return scan;
}

}  // namespace

std::expected<RepoStatus, std::string> repo_status(std::string_view path) {
  auto opened = open_repo(path);
  if (!opened) return std::unexpected(opened.error());
  git_repository* repo = opened->get();
  RepoStatus out;

  {
    git_reference* head = nullptr;
    if (git_repository_head(&head, repo) == 0) {
      Reference h(head);
      if (git_reference_is_branch(h.get())) out.current_branch = utf8_or_null(git_reference_shorthand(h.get()));
    }
  }

  auto changed = count_changed(repo);
  if (!changed) return std::unexpected(changed.error());
  out.changed_files = *changed;

  auto scan = scan_refs(repo);
  if (!scan) return std::unexpected(scan.error());
  out.last_activity = scan->last_activity;

  git_branch_iterator* raw_it = nullptr;
  if (int rc = git_branch_iterator_new(&raw_it, repo, GIT_BRANCH_LOCAL); rc != 0) return lib_error(rc);
  BranchIterator branches(raw_it);
  git_reference* raw_ref = nullptr;
  git_branch_t type;
  for (int rc; (rc = git_branch_next(&raw_ref, &type, branches.get())) != GIT_ITEROVER;) {
    if (rc != 0) return lib_error(rc);
    Reference branch(raw_ref);
    const git_oid* tip = git_reference_target(branch.get());
    if (!tip) continue;

    git_reference* raw_up = nullptr;
    bool has_upstream = git_branch_upstream(&raw_up, branch.get()) == 0;
    Reference up(raw_up);
    bool compared = false;
    size_t ahead = 0, behind = 0;
    if (has_upstream) {
      if (const git_oid* up_tip = git_reference_target(up.get()))
        compared = git_graph_ahead_behind(&ahead, &behind, repo, tip, up_tip) == 0;
    }

    if (git_branch_is_head(branch.get()) == 1) {
      out.ahead = compared ? ahead : 0;
      out.behind = compared ? behind : 0;
      const char* up_name = nullptr;
      if (has_upstream && git_branch_name(&up_name, up.get()) == 0) out.upstream = utf8_or_null(up_name);
    }

    bool unpushed;
    if (has_upstream) {
      unpushed = compared && ahead > 0;
    } else {
      unpushed = true;
      for (const auto& remote_tip : scan->remote_tips) {
        if (git_oid_equal(&remote_tip, tip) || git_graph_descendant_of(repo, &remote_tip, tip) == 1) {
          unpushed = false;
          break;
        }
      }
    }
    if (unpushed) ++out.unpushed_branches;
  }
  opened->reset();

  if (auto wts = pending::list_worktrees(path, true)) out.worktrees = std::move(*wts);

  if (auto subs = list_submodules(path)) {
    for (const auto& s : *subs)
      if (s.state != "in_sync") ++out.submodules_out;
  }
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
  bool ok = diagnostics::run_guarded([&] { reporter(path, status); });
  if (!ok) diagnostics::warn("tavrin_lib::git::status", "the status report failed");
}

}  // namespace git
