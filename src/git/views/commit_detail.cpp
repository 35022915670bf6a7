/*
 * Reads one commit from two sides: what it changed, and which branches contain it and how it
 * reached them. For the first, commit_detail takes the diff against the first parent and adds the
 * message, author and parent ids. For the second, commit_context goes over the branch tips, keeps
 * those that contain the commit, and sorts each kept branch into "on its first-parent line" or
 * "came in through this merge". Both open the repository themselves and give up on the first
 * error, passing its text on instead of a partial result.
 */
#include "git/views/commit_detail.hpp"

#include <algorithm>

#include "git/views/branch_tips.hpp"
#include "git/core/repo.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace git {

namespace {

json::Json labels_json(const std::vector<RefLabel>& labels) {
  json::Json j = json::Json::array();
  for (const auto& l : labels) j.push_back(to_json(l));
  return j;
}

std::unexpected<std::string> git_fail(int rc) { return std::unexpected(git::git_error(rc)); }

// True when `a` descends from `b` (not when they are equal).
std::expected<bool, std::string> descends(git_repository* repo, const git_oid& a, const git_oid& b) {
  // The library answers 1, 0 or a negative error code, so errors must be split off before the
  // result is read as a boolean.
  int rc = git_graph_descendant_of(repo, &a, &b);
  if (rc < 0) return git_fail(rc);
  return rc == 1;
}

// The first-parent line from `tip` down to, not into, the ancestry of `hidden`.
std::expected<std::vector<git_oid>, std::string> first_parent_line(git_repository* repo, const git_oid& tip,
                                                                   const git_oid& hidden) {
  git_revwalk* raw = nullptr;
  int rc = git_revwalk_new(&raw, repo);
  if (rc != 0) return git_fail(rc);
  // From here the wrapper owns the walk, so the early returns below release it.
  Revwalk walk(raw);
  if ((rc = git_revwalk_simplify_first_parent(walk.get())) != 0) return git_fail(rc);
  if ((rc = git_revwalk_push(walk.get(), &tip)) != 0) return git_fail(rc);
  if ((rc = git_revwalk_hide(walk.get(), &hidden)) != 0) return git_fail(rc);
  // Newest first: the front is `tip`, the back is the entry closest to the hidden history.
  // commit_context relies on this order.
  std::vector<git_oid> line;
  for (;;) {
    git_oid id;
    rc = git_revwalk_next(&id, walk.get());
    if (rc == GIT_ITEROVER) break;
    if (rc != 0) return git_fail(rc);
    line.push_back(id);
  }
  return line;
}

std::expected<Commit, std::string> lookup(git_repository* repo, const git_oid& id) {
  git_commit* raw = nullptr;
  int rc = git_commit_lookup(&raw, repo, &id);
  if (rc != 0) return git_fail(rc);
  return Commit(raw);
}

}  // namespace

json::Json to_json(const CommitDetail& d) {
  json::Json j = json::Json::object();
  j["id"] = d.id;
  j["message"] = d.message;
  j["author_name"] = d.author_name;
  j["author_email"] = d.author_email;
  j["time"] = d.time;
  j["parents"] = d.parents;
  j["files"] = to_json(d.files);
  return j;
}

json::Json to_json(const MergedVia& m) {
  json::Json j = json::Json::object();
  j["merge"] = m.merge;
  j["short_id"] = m.short_id;
  j["summary"] = m.summary;
  j["into"] = labels_json(m.into);
  return j;
}

json::Json to_json(const CommitContext& c) {
  json::Json j = json::Json::object();
  j["on_line_of"] = labels_json(c.on_line_of);
  json::Json merged = json::Json::array();
  for (const auto& m : c.merged) merged.push_back(to_json(m));
  j["merged"] = std::move(merged);
  j["contained_in"] = labels_json(c.contained_in);
  return j;
}

std::expected<CommitDetail, std::string> commit_detail(std::string_view repo_path, std::string_view id) {
  auto repo = open_repo(repo_path);
  if (!repo) return std::unexpected(repo.error());
  auto change = commit_diff(repo->get(), id);
  if (!change) return std::unexpected(change.error());
  auto files = file_changes(change->diff.get());
  if (!files) return std::unexpected(files.error());

  CommitDetail d;
  git_commit* c = change->commit.get();
  if (const git_signature* author = git_commit_author(c)) {
    d.author_name = utf8_or_empty(author->name);
    d.author_email = utf8_or_empty(author->email);
    d.time = author->when.time;
  }
  d.id = oid_hex(*git_commit_id(c));
  // Only the end is trimmed: the blank line between subject and body stays.
  d.message = std::string(util::trim_end(utf8_or_empty(git_commit_message(c))));
  unsigned n = git_commit_parentcount(c);
  // A merge lists all its parents here, although its files are compared with the first one only.
  for (unsigned i = 0; i < n; ++i)
    if (const git_oid* p = git_commit_parent_id(c, i)) d.parents.push_back(oid_hex(*p));
  d.files = std::move(*files);
  return d;
}

std::expected<CommitContext, std::string> commit_context(std::string_view repo_path, std::string_view id) {
  auto repo = open_repo(repo_path);
  if (!repo) return std::unexpected(repo.error());
  git_repository* r = repo->get();
  git_oid c_id;
  {
    // Only the id outlives this block; it is copied out before the commit is released.
    auto commit = find_commit_by_id(r, id);
    if (!commit) return std::unexpected(commit.error());
    c_id = *git_commit_id(commit->get());
  }
  auto branches = branch_tips(r);
  if (!branches) return std::unexpected(branches.error());

  CommitContext out;
  for (const auto& [label, tip] : *branches) {
    bool at_tip = git_oid_equal(&tip, &c_id);
    // descends() says no for equal commits, so a branch that points straight at C has to be
    // recognised first.
    if (!at_tip) {
      auto contains = descends(r, tip, c_id);
      if (!contains) return std::unexpected(contains.error());
      if (!*contains) continue;
    }
    // Holds each containing branch; the same label then goes either to on_line_of or to the `into`
    // list of one merge.
    out.contained_in.push_back(label);
    if (at_tip) {
      out.on_line_of.push_back(label);
      continue;
    }
    auto line = first_parent_line(r, tip, c_id);
    if (!line) return std::unexpected(line.error());
    // The tip descends from C, so it belongs on the line itself. The check also protects the
    // back() and size() - 1 below, which need at least one entry.
    if (line->empty()) return std::unexpected(std::string("the first-parent walk came back empty"));

    auto last = lookup(r, line->back());
    if (!last) return std::unexpected(last.error());
    const git_oid* first_parent =
        git_commit_parentcount(last->get()) > 0 ? git_commit_parent_id(last->get(), 0) : nullptr;
    // If the oldest entry left has C as its first parent, the line runs through C. Otherwise the
    // line passes C by: with main M4, M3, M2, M1 and C forked from M1 and merged by M3, the walk
    // leaves M4, M3, M2, and the first parent of M2 is M1.
    if (first_parent && git_oid_equal(first_parent, &c_id)) {
      out.on_line_of.push_back(label);
      continue;
    }

    // The entries that descend from C are a prefix of the line; its end is the merge.
    size_t lo = 0, hi = line->size() - 1;
    // Finds the last entry that still descends from C. For M4, M3, M2 above: lo 0, hi 2, mid 1 is
    // M3, yes, lo 1; then mid 2 is M2, no, hi 1; the answer is index 1, M3. Index 0 is the tip,
    // known to descend, so there is an answer.
    while (lo < hi) {
      // Rounds up so that `lo = mid` makes progress: with lo 0 and hi 1, rounding down would give
      // mid 0 and loop for ever.
      size_t mid = (lo + hi + 1) / 2;
      auto d = descends(r, (*line)[mid], c_id);
      if (!d) return std::unexpected(d.error());
      if (*d)
        lo = mid;
      else
        hi = mid - 1;
    }
    const git_oid& m_id = (*line)[lo];
    std::string m_hex = oid_hex(m_id);
    auto known =
        std::find_if(out.merged.begin(), out.merged.end(), [&](const MergedVia& m) { return m.merge == m_hex; });
    // Branches that received C through the same merge share one entry, which keeps its place from
    // the first of them.
    if (known != out.merged.end()) {
      known->into.push_back(label);
      continue;
    }
    auto merge = lookup(r, m_id);
    if (!merge) return std::unexpected(merge.error());
    out.merged.push_back(
        MergedVia{m_hex, m_hex.substr(0, 7), utf8_or_empty(git_commit_summary(merge->get())), {label}});
  }
  return out;
}

}  // namespace git
