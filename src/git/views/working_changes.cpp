#include "git/views/working_changes.hpp"

#include <algorithm>
#include <filesystem>

#include "fsutil/fsutil.hpp"
#include "git/core/branch_list.hpp"
#include "git/core/repo.hpp"
#include "git/core/git_error.hpp"
#include "git/views/index_file.hpp"
#include "util/json/text.hpp"

namespace git {

json::Json to_json(const MergeState& m) {
  json::Json j = json::Json::object();
  j["source"] = m.source;
  j["source_id"] = m.source_id;
  j["target"] = json::opt(m.target);
  j["message"] = m.message;
  return j;
}

json::Json to_json(const WorkingChanges& w) {
  json::Json j = json::Json::object();
  j["staged"] = to_json(w.staged);
  j["unstaged"] = to_json(w.unstaged);
  j["conflicted"] = w.conflicted;
  j["merge"] = w.merge ? to_json(*w.merge) : json::Json(nullptr);
  return j;
}

namespace {

std::unexpected<std::string> git_fail(int rc) { return std::unexpected(git::git_error(rc)); }

// MERGE_MSG and MERGE_HEAD are small; anything larger is not what git wrote.
constexpr uint64_t kGitTextLimit = 16ull << 20;

// A file of the Git folder as UTF-8 text; missing, unreadable or not UTF-8 is empty.
std::string git_dir_text(git_repository* repo, const char* name) {
  const char* dir = git_repository_path(repo);
  if (!dir) return {};
  auto bytes = fsutil::read_regular(std::filesystem::path(dir) / name, kGitTextLimit);
  if (!bytes || !util::valid_utf8(*bytes)) return {};
  return std::move(*bytes);
}

// Lines end at "\n", with a "\r" right before it dropped; a last line without
// "\n" still counts, a final "\n" opens no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string_view::npos) {
      out.push_back(text.substr(i));
      break;
    }
    std::string_view line = text.substr(i, j - i);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    i = j + 1;
  }
  return out;
}

std::string_view strip_repeated(std::string_view s, std::string_view prefix) {
  while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

// The first branch, local or remote-tracking, whose tip is `id`.
std::optional<std::string> branch_at(git_repository* repo, const git_oid& id) {
  auto branches = list_branches(repo, GIT_BRANCH_ALL);
  if (!branches) return std::nullopt;
  for (auto& step : *branches) {
    if (!step) continue;
    const git_oid* target = git_reference_target(step->ref.get());
    if (!target || !git_oid_equal(target, &id)) continue;
    const char* name = step->name();
    if (!name || !util::valid_utf8(name)) continue;
    return std::string(name);
  }
  return std::nullopt;
}

bool by_path(const FileChange& a, const FileChange& b) { return a.path < b.path; }

}  // namespace

std::optional<std::string> source_from_message(std::string_view message) {
  if (message.empty()) return std::nullopt;
  std::string_view line = message.substr(0, message.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!line.starts_with("Merge ")) return std::nullopt;
  std::string_view rest = line.substr(6);
  if (size_t into = rest.rfind(" into "); into != std::string_view::npos) rest = rest.substr(0, into);
  rest = strip_repeated(rest, "remote-tracking ");
  rest = strip_repeated(rest, "branch ");
  while (rest.starts_with('\'')) rest.remove_prefix(1);
  while (rest.ends_with('\'')) rest.remove_suffix(1);
  if (rest.empty() || rest.find(' ') != std::string_view::npos) return std::nullopt;
  return std::string(rest);
}

std::vector<git_oid> merge_heads(git_repository* repo) {
  std::vector<git_oid> out;
  std::string text = git_dir_text(repo, "MERGE_HEAD");
  for (std::string_view line : split_lines(text)) {
    line = util::trim(line);
    // The parser takes a shorter text as a prefix padded with zeros: an id that
    // is not in the file, which would become a merge parent. Only whole ids count.
    if (line.size() != GIT_OID_SHA1_HEXSIZE) continue;
    git_oid id;
    if (git_oid_fromstrn(&id, line.data(), line.size()) == 0) out.push_back(id);
  }
  return out;
}

std::optional<MergeState> merge_state(git_repository* repo) {
  if (git_repository_state(repo) != GIT_REPOSITORY_STATE_MERGE) return std::nullopt;
  auto heads = merge_heads(repo);
  if (heads.empty()) return std::nullopt;
  const git_oid& head = heads.front();
  MergeState m;
  m.source_id = oid_hex(head);

  std::string text = git_dir_text(repo, "MERGE_MSG");
  std::string kept;
  bool first = true;
  for (std::string_view line : split_lines(text)) {
    if (line.starts_with('#')) continue;
    if (!first) kept += '\n';
    kept += line;
    first = false;
  }
  m.message = std::string(util::trim(kept));

  if (auto named = source_from_message(m.message))
    m.source = std::move(*named);
  else if (auto branch = branch_at(repo, head))
    m.source = std::move(*branch);
  else
    m.source = m.source_id.substr(0, 7);

  git_reference* raw = nullptr;
  if (git_repository_head(&raw, repo) == 0) {
    Reference ref(raw);
    if (git_reference_is_branch(ref.get())) {
      const char* s = git_reference_shorthand(ref.get());
      if (s && util::valid_utf8(s)) m.target = s;
    }
  }
  return m;
}

std::expected<WorkingChanges, std::string> working_changes(std::string_view repo_path) {
  auto opened = open_repo(repo_path);
  if (!opened) return std::unexpected(opened.error());
  return working_changes(opened->get());
}

std::expected<WorkingChanges, std::string> working_changes(git_repository* repo) {
  WorkingChanges out;
  if (git_repository_is_bare(repo)) return out;

  // A side the index file itself shows unchanged needs no diff: the staged
  // side when the index writes HEAD's tree, the unstaged side when every file
  // stands as the index recorded it and nothing else is there.
  // Otherwise the unstaged side is read only for the paths that one stat per
  // tracked file (on threads, as for git's preloaded index) cannot vouch for.
  bool staged_same = false, unstaged_same = false;
  std::optional<std::vector<std::string>> unsure;
  if (auto index = index_file::read(git_repository_path(repo))) {
    // Whether the index writes HEAD's tree is found beside the walk.
    auto head_check = [&] { staged_same = index_file::writes_head(repo, *index); };
    if (const char* wd = git_repository_workdir(repo)) {
      constexpr size_t kMostUnsure = 20000;
      unsure = index_file::worktree_doubts(*index, wd, index_file::stat_threads(*index), kMostUnsure, head_check);
      unstaged_same = unsure && unsure->empty();
    } else {
      head_check();
    }
  }

  if (!staged_same || !unstaged_same) {
    git_index* idx_raw = nullptr;
    int rc = git_repository_index(&idx_raw, repo);
    if (rc != 0) return git_fail(rc);
    Index index(idx_raw);
    git_index_conflict_iterator* it_raw = nullptr;
    rc = git_index_conflict_iterator_new(&it_raw, index.get());
    if (rc != 0) return git_fail(rc);
    std::unique_ptr<git_index_conflict_iterator, Freer<git_index_conflict_iterator, git_index_conflict_iterator_free>>
        it(it_raw);
    for (;;) {
      const git_index_entry *ancestor = nullptr, *ours = nullptr, *theirs = nullptr;
      rc = git_index_conflict_next(&ancestor, &ours, &theirs, it.get());
      if (rc == GIT_ITEROVER) break;
      if (rc != 0) return git_fail(rc);
      const git_index_entry* e = ours ? ours : theirs ? theirs : ancestor;
      if (!e || !e->path) continue;
      out.conflicted.push_back(util::lossy_utf8(e->path));
    }
  }

  for (Side side : {Side::staged, Side::unstaged}) {
    if ((side == Side::staged ? staged_same : unstaged_same)) continue;
    auto diff = working_diff(repo, side, side == Side::unstaged && unsure ? &*unsure : nullptr);
    if (!diff) return std::unexpected(diff.error());
    auto changes = file_changes(diff->get());
    if (!changes) return std::unexpected(changes.error());
    (side == Side::staged ? out.staged : out.unstaged) = std::move(*changes);
  }

  std::stable_sort(out.staged.begin(), out.staged.end(), by_path);
  std::stable_sort(out.unstaged.begin(), out.unstaged.end(), by_path);
  std::stable_sort(out.conflicted.begin(), out.conflicted.end());
  out.merge = merge_state(repo);
  return out;
}

std::expected<std::vector<std::string>, std::string> uncommitted_paths(git_repository* repo, bool include_untracked) {
  git_status_options opts;
  git_status_options_init(&opts, GIT_STATUS_OPTIONS_VERSION);
  opts.flags &= ~static_cast<unsigned>(GIT_STATUS_OPT_INCLUDE_IGNORED);
  opts.flags |= GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  if (include_untracked)
    opts.flags |= GIT_STATUS_OPT_INCLUDE_UNTRACKED;
  else
    opts.flags &= ~static_cast<unsigned>(GIT_STATUS_OPT_INCLUDE_UNTRACKED);
  git_status_list* raw = nullptr;
  int rc = git_status_list_new(&raw, repo, &opts);
  if (rc != 0) return git_fail(rc);
  StatusList list(raw);
  std::vector<std::string> out;
  size_t n = git_status_list_entrycount(list.get());
  for (size_t i = 0; i < n; ++i) {
    const git_status_entry* e = git_status_byindex(list.get(), i);
    if (!e) continue;
    const git_diff_delta* d = e->head_to_index ? e->head_to_index : e->index_to_workdir;
    if (!d || !d->old_file.path || !util::valid_utf8(d->old_file.path)) continue;
    out.emplace_back(d->old_file.path);
  }
  return out;
}

}  // namespace git
