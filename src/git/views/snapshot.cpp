#include "git/views/snapshot.hpp"

#include <algorithm>
#include <unordered_set>

#include <git2/sys/errors.h>

#include <fmt/format.h>

#include "git/core/branch_list.hpp"
#include "git/core/reference_list.hpp"
#include "git/history/kept_graph.hpp"
#include "git/history/reach.hpp"
#include "git/core/repo.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace git {

json::Json to_json(const BranchInfo& b) {
  json::Json j = json::Json::object();
  j["name"] = b.name;
  j["is_head"] = b.is_head;
  j["upstream"] = json::opt(b.upstream);
  j["ahead"] = b.ahead;
  j["behind"] = b.behind;
  return j;
}

json::Json to_json(const RepoSnapshot& s) {
  auto array = [](const auto& items) {
    json::Json a = json::Json::array();
    for (const auto& it : items) a.push_back(to_json(it));
    return a;
  };
  json::Json j = json::Json::object();
  j["path"] = s.path;
  j["current_branch"] = json::opt(s.current_branch);
  j["head"] = json::opt(s.head);
  j["detached"] = s.detached;
  j["branches"] = array(s.branches);
  j["remote_branches"] = s.remote_branches;
  j["tags"] = s.tags;
  j["remotes"] = array(s.remotes);
  j["rows"] = array(s.rows);
  j["tag_rows"] = array(s.tag_rows);
  j["worktrees"] = worktrees::to_json(s.worktrees);
  return j;
}

namespace {

constexpr std::string_view kInvalid = "(invalid utf-8)";

std::string fail_text(std::string_view what, int rc) { return fmt::format("{}: {}", what, git::git_error(rc)); }

// HEAD, when it resolves.
void read_head(git_repository* repo, RepoSnapshot& s) {
  git_reference* raw = nullptr;
  if (git_repository_head(&raw, repo) != 0) return;
  Reference head(raw);
  if (std::string_view(git_reference_name(head.get())).starts_with("refs/heads/")) {
    const char* short_name = git_reference_shorthand(head.get());
    if (short_name && util::valid_utf8(short_name)) s.current_branch = short_name;
  }
  if (const git_oid* id = git_reference_target(head.get())) s.head = oid_hex(*id);
}

// Also adds the upstream's name to `tracked` when it is readable text.
BranchInfo branch_info(git_repository* repo, git_reference* ref, const char* name,
                       const std::optional<std::string>& head, ReachCounter& counter,
                       std::unordered_set<std::string>& tracked) {
  BranchInfo b;
  b.name = name && util::valid_utf8(name) ? std::string(name) : std::string(kInvalid);
  b.is_head = is_head_branch(head, ref);
  git_reference* up_raw = nullptr;
  if (git_branch_upstream(&up_raw, ref) != 0) return b;
  Reference up(up_raw);
  const char* up_name = nullptr;
  if (git_branch_name(&up_name, up.get()) == 0 && up_name) {
    b.upstream = util::valid_utf8(up_name) ? std::string(up_name) : std::string(kInvalid);
    if (util::valid_utf8(up_name)) tracked.insert(up_name);
  }
  const git_oid* local_tip = git_reference_target(ref);
  const git_oid* up_tip = git_reference_target(up.get());
  if (local_tip && up_tip) {
    if (auto ab = counter.ahead_behind(*local_tip, *up_tip)) {
      b.ahead = ab->first;
      b.behind = ab->second;
      return b;
    }
    counter.before_library_walks();
    size_t ahead = 0, behind = 0;
    if (git_graph_ahead_behind(&ahead, &behind, repo, local_tip, up_tip) == 0) {
      b.ahead = ahead;
      b.behind = behind;
    }
  }
  return b;
}

// Local branches.
std::expected<std::vector<BranchInfo>, std::string> local_branches(git_repository* repo, const BranchSteps& steps,
                                                                   ReachCounter& counter,
                                                                   std::unordered_set<std::string>& tracked) {
  const std::optional<std::string> head = head_ref_name(repo);
  std::vector<BranchInfo> out;
  for (const auto& step : steps.local) {
    if (!step.ref) return std::unexpected("could not read a branch: " + step.error);
    const char* name = nullptr;
    if (int nrc = git_branch_name(&name, step.ref.get()); nrc != 0)
      return std::unexpected(fail_text("could not read a branch name", nrc));
    out.push_back(branch_info(repo, step.ref.get(), name, head, counter, tracked));
  }
  std::stable_sort(out.begin(), out.end(), [](const BranchInfo& a, const BranchInfo& b) { return a.name < b.name; });
  return out;
}

// Remote-tracking branches, without the remotes' symbolic HEADs.
std::expected<std::vector<std::string>, std::string> remote_branches(const BranchSteps& steps) {
  std::vector<std::string> out;
  for (const auto& step : steps.remote) {
    if (!step.ref) return std::unexpected("could not read a remote branch: " + step.error);
    const char* name = step.name();
    if (!name || !util::valid_utf8(name)) continue;
    std::string_view n(name);
    if (n.size() >= 5 && n.ends_with("/HEAD")) continue;
    out.emplace_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The tags as the library's tag list gives them, from one pass over the
// references: the list looks every name up again (two file checks a tag), which
// changes nothing for a tag that is a plain direct reference with a valid name.
// Anything else, or a step that fails, leaves the list to the library.
std::optional<std::vector<std::string>> tag_names_read_once(git_repository* repo, TagTargets& targets) {
  auto refs = list_references(repo);
  if (!refs) {
    git_error_clear();
    return std::nullopt;
  }
  constexpr std::string_view kTags = "refs/tags/";
  std::vector<std::string> out;
  for (auto& step : *refs) {
    if (!step) {
      git_error_clear();
      return std::nullopt;
    }
    const char* full = git_reference_name(step->get());
    if (!full || !std::string_view(full).starts_with(kTags)) continue;
    int valid = 0;
    if (git_reference_type(step->get()) != GIT_REFERENCE_DIRECT || git_reference_name_is_valid(&valid, full) != 0 ||
        !valid)
      return std::nullopt;
    std::string name(std::string_view(full).substr(kTags.size()));
    TagTarget t;
    t.target = *git_reference_target(step->get());
    if (const git_oid* peeled = git_reference_target_peel(step->get())) t.peeled = *peeled;
    targets.insert_or_assign(name, t);
    out.push_back(std::move(name));
  }
  return out;
}

// Tags.
std::expected<std::vector<std::string>, std::string> tag_names(git_repository* repo, TagTargets& targets) {
  if (auto once = tag_names_read_once(repo, targets)) {
    std::vector<std::string> out;
    for (auto& n : *once)
      if (util::valid_utf8(n)) out.push_back(std::move(n));
    std::stable_sort(out.begin(), out.end());
    return out;
  }
  targets.clear();
  StrArray names;
  if (int rc = git_tag_list(&names, repo); rc != 0) return std::unexpected(fail_text("could not list tags", rc));
  std::vector<std::string> out;
  for (size_t i = 0; i < names.arr.count; ++i)
    if (names.arr.strings[i] && util::valid_utf8(names.arr.strings[i])) out.emplace_back(names.arr.strings[i]);
  std::stable_sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::expected<RepoSnapshot, std::string> snapshot(git_repository* repo, std::string_view path, StoredChecks checks) {
  RepoSnapshot s;
  // One counter for every count of the snapshot: the graph is read once. A
  // log read just before may be writing the graph Tavrin keeps from the
  // whole history it read: counts that need it wait for it rather than read
  // the history again.
  ReachCounter counter(repo);
  counter.wait_for_kept_graph_of(std::string(path));
  read_head(repo, s);
  s.detached = git_repository_head_detached(repo) == 1;

  // The branches are read once for the lists and the tables.
  auto steps = read_branch_steps(repo);
  if (!steps) return std::unexpected("could not list branches: " + steps.error().second);
  std::unordered_set<std::string> tracked;  // upstreams that some local branch tracks
  auto branches = local_branches(repo, *steps, counter, tracked);
  if (!branches) return std::unexpected(branches.error());
  s.branches = std::move(*branches);

  auto remote = remote_branches(*steps);
  if (!remote) return std::unexpected(remote.error());
  s.remote_branches = std::move(*remote);

  TagTargets tag_targets;
  auto tags = tag_names(repo, tag_targets);
  if (!tags) return std::unexpected(tags.error());
  s.tags = std::move(*tags);

  // The tables.
  auto table = branch_rows(repo, checks, RowInputs{counter, *steps, tracked});
  if (!table) return std::unexpected(table.error());
  s.remotes = std::move(table->remotes);
  s.rows = std::move(table->rows);
  s.tag_rows = tag_rows(repo, s.tags, s.remotes, checks, &counter, &tag_targets);

  s.path = util::lossy_utf8(path);
  auto wts = worktrees::list(repo, std::filesystem::path(std::string(path)), false);
  if (wts) s.worktrees = std::move(*wts);
  // The commits read for the counts become the graph Tavrin keeps, so that
  // the next snapshot finds them in it.
  if (auto read = counter.read_for_graph()) keep_graph_in_background(std::string(path), std::move(read));
  return s;
}

std::expected<RepoSnapshot, std::string> open_and_list_branches_with(std::string_view path, StoredChecks checks) {
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error());
  return snapshot(repo->get(), path, checks);
}

}  // namespace git
