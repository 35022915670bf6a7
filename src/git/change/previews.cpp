/*
 * Answers questions about a merge, a reset or a branch by walking the commit graph and merging in
 * memory. merge_preview takes its two commits from merge_ends and classifies the merge from the
 * cheapest test to the dearest. reset_preview and branch_unique_commits share a pattern: start a
 * walk at a tip with walk_from, hide what should not count, and pass the walk to count_walk. The
 * path overloads of those two open a repository and hand over to the handle overloads.
 */
#include "git/change/previews.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "git/change/merge.hpp"
#include "git/change/merge_ends.hpp"
#include "git/core/repo.hpp"
#include "git/core/revwalk_count.hpp"
#include "git/core/status_list.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace git {

// Keys depend on the kind: "commits" is left out for up_to_date, and "files" appears for conflicts
// alone, so a reader has to look at "kind" first.
json::Json to_json(const MergePreview& p) {
  json::Json j = json::Json::object();
  switch (p.kind) {
    case MergePreview::Kind::up_to_date: j["kind"] = "up_to_date"; break;
    case MergePreview::Kind::fast_forward:
      j["kind"] = "fast_forward";
      j["commits"] = p.commits;
      break;
    case MergePreview::Kind::merge:
      j["kind"] = "merge";
      j["commits"] = p.commits;
      break;
    case MergePreview::Kind::conflicts:
      j["kind"] = "conflicts";
      j["commits"] = p.commits;
      j["files"] = p.files;
      break;
  }
  return j;
}

json::Json to_json(const ResetPreview& p) {
  json::Json j = json::Json::object();
  j["branch"] = json::opt(p.branch);
  j["leaving"] = p.leaving;
  j["unique"] = p.unique;
  j["changed_files"] = p.changed_files;
  return j;
}

namespace {

// The walk starts with everything reachable from the tip; callers narrow it by hiding commits,
// which also hides their ancestors. Ownership passes to the caller.
std::expected<Revwalk, std::string> walk_from(git_repository* repo, const git_oid& tip) {
  git_revwalk* raw = nullptr;
  if (int rc = git_revwalk_new(&raw, repo); rc != 0) return git::lib_error(rc);
  Revwalk walk(raw);
  if (int rc = git_revwalk_push(walk.get(), &tip); rc != 0) return git::lib_error(rc);
  return walk;
}

// Hides every branch, remote-tracking branch and tag except `own` (a full
// reference name; empty hides them all).
std::expected<void, std::string> hide_other_refs(git_repository* repo, git_revwalk* walk, std::string_view own) {
  return for_each_tip(repo, [&](git_reference* ref, git_commit* tip) -> std::expected<void, std::string> {
    if (!own.empty() && git_reference_name(ref) == own) return {};
    if (int rc = git_revwalk_hide(walk, git_commit_id(tip)); rc != 0) return git::lib_error(rc);
    return {};
  });
}

}  // namespace

// Each test relies on the ones before it: up to date, then fast-forward, then a trial merge. The
// default kind is up_to_date, so the early returns hand back the result as constructed.
std::expected<MergePreview, std::string> merge_preview(std::string_view path, const std::optional<std::string>& target,
                                                       std::string_view source) {
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error());
  auto ends = merge_ends(repo->get(), path, target, source);
  if (!ends) return std::unexpected(ends.error());
  const git_oid* t = git_commit_id(ends->target.get());
  const git_oid* s = git_commit_id(ends->source.get());

  MergePreview out;
  // Equality needs its own test, because the library does not count a commit as a descendant of
  // itself.
  if (git_oid_equal(t, s)) return out;
  // Gives 1 for yes, 0 for no and a negative error code. A target that descends from the source
  // already contains it.
  int merged = git_graph_descendant_of(repo->get(), t, s);
  if (merged < 0) return git::lib_error(merged);
  if (merged == 1) return out;

  size_t ahead = 0, behind = 0;
  // The source is passed first, so "ahead" counts commits in the source that the target lacks.
  // With a shared base, two commits on the source and one on the target, ahead is 2 and behind is
  // 1; the preview reports 2.
  if (int rc = git_graph_ahead_behind(&ahead, &behind, repo->get(), s, t); rc != 0) return git::lib_error(rc);
  out.commits = ahead;

  // The same question the other way round: if the source descends from the target, the branch can
  // simply move forward.
  int ff = git_graph_descendant_of(repo->get(), s, t);
  if (ff < 0) return git::lib_error(ff);
  if (ff == 1) {
    out.kind = MergePreview::Kind::fast_forward;
    return out;
  }

  git_merge_options opts = GIT_MERGE_OPTIONS_INIT;
  git_index* raw = nullptr;
  // Merges into an index held in memory, leaving the files and the repository's own index alone.
  if (int rc = git_merge_commits(&raw, repo->get(), ends->target.get(), ends->source.get(), &opts); rc != 0)
    return git::lib_error(rc);
  Index index(raw);
  if (!git_index_has_conflicts(index.get())) {
    out.kind = MergePreview::Kind::merge;
    return out;
  }
  auto files = conflict_list(index.get());
  if (!files) return std::unexpected(files.error());
  // Conflicts are resolved in the working folder, which holds HEAD's branch. For a different
  // target the answer is therefore an error that names the files, not a conflicts preview.
  if (!ends->target_is_head) {
    std::string joined;
    for (const auto& f : *files) joined += (joined.empty() ? "" : ", ") + f;
    return std::unexpected(fmt::format(
        "merging {} into {} would conflict in {}: check out {} and merge there to resolve them. Nothing changed.",
        source, ends->target_name, joined, ends->target_name));
  }
  out.kind = MergePreview::Kind::conflicts;
  out.files = std::move(*files);
  return out;
}

std::expected<ResetPreview, std::string> reset_preview(std::string_view path, std::string_view id) {
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error());
  return reset_preview(repo->get(), id);
}

// Counts with two walks from HEAD that both hide the chosen commit. For a history A, B, C, D with
// HEAD's branch at D, a tag at C and B chosen, leaving is 2 (C and D) and unique is 1 (D), because
// the tag still holds C.
std::expected<ResetPreview, std::string> reset_preview(git_repository* repo, std::string_view id) {
  auto head = head_of(repo);
  if (!head) return std::unexpected(head.error());
  auto chosen = find_commit_by_id(repo, id);
  if (!chosen) return std::unexpected(chosen.error());

  ResetPreview out;
  out.branch = head->branch;
  auto changed = count_uncommitted(repo);
  if (!changed) return std::unexpected(changed.error());
  out.changed_files = *changed;

  const git_oid* h = git_commit_id(head->commit.get());
  const git_oid* x = git_commit_id(chosen->get());
  auto leaving = walk_from(repo, *h);
  if (!leaving) return std::unexpected(leaving.error());
  if (int rc = git_revwalk_hide(leaving->get(), x); rc != 0) return git::lib_error(rc);
  out.leaving = count_walk(std::move(*leaving));

  // A second walk is needed because the first was moved into count_walk.
  auto unique = walk_from(repo, *h);
  if (!unique) return std::unexpected(unique.error());
  if (int rc = git_revwalk_hide(unique->get(), x); rc != 0) return git::lib_error(rc);
  // HEAD's own branch must not be hidden, or unique would come out as 0. A detached HEAD has none
  // to spare, so the empty name hides every tip.
  std::string own = head->branch ? "refs/heads/" + *head->branch : std::string();
  if (auto hidden = hide_other_refs(repo, unique->get(), own); !hidden) return std::unexpected(hidden.error());
  out.unique = count_walk(std::move(*unique));
  return out;
}

std::expected<size_t, std::string> branch_unique_commits(std::string_view path, std::string_view branch) {
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error());
  return branch_unique_commits(repo->get(), branch);
}

// Walks from the branch tip with the other tips hidden. If a second branch points at the same
// commit, the result is 0.
std::expected<size_t, std::string> branch_unique_commits(git_repository* repo, std::string_view branch) {
  auto none = [&] { return std::unexpected(fmt::format("no such branch: {}", branch)); };
  if (util::has_nul(branch)) return none();
  std::string name(branch);
  git_reference* raw = nullptr;
  if (git_branch_lookup(&raw, repo, name.c_str(), GIT_BRANCH_LOCAL) != 0) return none();
  Reference ref(raw);
  const git_oid* tip = git_reference_target(ref.get());
  // The target is null for a symbolic reference, which has no commit id of its own.
  if (!tip) return none();
  auto walk = walk_from(repo, *tip);
  if (!walk) return std::unexpected(walk.error());
  // The full name is compared, so a tag with the same short name as the branch is still hidden.
  if (auto hidden = hide_other_refs(repo, walk->get(), "refs/heads/" + name); !hidden)
    return std::unexpected(hidden.error());
  return count_walk(std::move(*walk));
}

}  // namespace git
