/*
 * Makes diffs of the index, the working tree or a commit and turns them into file lists with
 * counts, or into lines to display for one file. working_file_diff and file_diff open the
 * repository, build the whole diff, and hand it to entry_lines, which picks the entry for the
 * path. That entry becomes text through patch_lines, or through submodule_diff_lines when it is a
 * submodule. Library errors travel up as text, while trouble inside a submodule becomes an
 * explanatory line in the result.
 */
#include "git/views/diff.hpp"

#include <git2/sys/errors.h>

#include <fmt/format.h>

#include "git/core/read_guard.hpp"
#include "git/core/repo.hpp"
#include "git/core/status_list.hpp"
#include "git/views/submodules.hpp"
#include "git/core/attach.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace git {

json::Json to_json(const DiffLine& line) {
  json::Json j = json::Json::object();
  j["kind"] = line.kind;
  j["text"] = line.text;
  return j;
}

json::Json to_json(const FileChange& c) {
  json::Json j = json::Json::object();
  j["path"] = c.path;
  j["old_path"] = json::opt(c.old_path);
  j["status"] = c.status;
  j["additions"] = c.additions;
  j["deletions"] = c.deletions;
  j["submodule"] = c.submodule;
  return j;
}

json::Json to_json(const std::vector<DiffLine>& lines) {
  json::Json j = json::Json::array();
  for (const auto& l : lines) j.push_back(to_json(l));
  return j;
}

json::Json to_json(const std::vector<FileChange>& changes) {
  json::Json j = json::Json::array();
  for (const auto& c : changes) j.push_back(to_json(c));
  return j;
}

namespace {

std::unexpected<std::string> git_fail(int rc) { return std::unexpected(git::git_error(rc)); }

std::string path_text(const char* p) { return p ? util::lossy_utf8(p) : std::string(); }

// Line content without its trailing carriage returns and line feeds.
std::string line_text(const char* s, size_t n) {
  while (n > 0 && (s[n - 1] == '\n' || s[n - 1] == '\r')) --n;
  // The content is not NUL-terminated, so the shortened length goes with it: "a\r\n" arrives as 3
  // bytes and leaves as "a".
  return util::lossy_utf8(std::string_view(s, n));
}

// A submodule is recorded with the commit file mode. Checking both sides also covers one that was
// added, removed, or replaced by an ordinary file.
bool is_submodule(const git_diff_delta* d) {
  return d->new_file.mode == GIT_FILEMODE_COMMIT || d->old_file.mode == GIT_FILEMODE_COMMIT;
}

// The zero id stands for a side that does not exist, as when a submodule is added or removed.
std::string id_or_nothing(const git_oid& id) { return git_oid_is_zero(&id) ? std::string("nothing") : short7(id); }

// Commits reachable from `from` but not from `hidden`, as "{short} {summary}".
std::vector<std::string> commits_between(git_repository* repo, const git_oid& from, const git_oid& hidden) {
  // Failures are not reported: the list is just shorter or empty. submodule_diff_lines reads two
  // empty lists as commits that are not here.
  std::vector<std::string> out;
  git_revwalk* raw = nullptr;
  if (git_revwalk_new(&raw, repo) != 0) return out;
  Revwalk walk(raw);
  if (git_revwalk_push(walk.get(), &from) != 0) return out;
  // Without the hidden end the walk would list the whole history of `from`, so a failure here
  // gives nothing instead.
  if (git_revwalk_hide(walk.get(), &hidden) != 0) return out;
  size_t taken = 0;
  while (taken < max_diff_lines) {
    git_oid id;
    int rc = git_revwalk_next(&id, walk.get());
    if (rc == GIT_ITEROVER) break;
    // A commit the walk could not read counts too: a walk that cannot start
    // fails on every call, and would otherwise be called for ever.
    ++taken;
    if (rc != 0) continue;
    git_commit* c = nullptr;
    if (git_commit_lookup(&c, repo, &id) != 0) continue;
    Commit commit(c);
    out.push_back(fmt::format("{} {}", short7(id), utf8_or_empty(git_commit_summary(commit.get()))));
  }
  return out;
}

// The parts are views into the parsed path, so a value must not outlive that string.
struct Components {
  bool rooted = false;
  std::vector<std::string_view> parts;
  bool operator==(const Components&) const = default;
};

// Path components as a path type sees them: empty parts and "." parts inside
// the path are no components, a leading "/" is one.
Components components(std::string_view p) {
  Components c;
  // Kept apart from the parts, so "/a" and "a" do not compare equal.
  c.rooted = p.starts_with('/');
  bool first = true;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    if (!part.empty()) {
      // A "." counts only at the very start of a relative path: "a//b/./c/" gives a, b, c, but
      // "./a" gives ".", "a" and so differs from "a". ".." is kept as it is, not resolved.
      if (part != "." || (first && !c.rooted)) c.parts.push_back(part);
      first = false;
    }
    i = j + 1;
  }
  return c;
}

// The first entry whose new path, or failing that old path, names `path`.
std::optional<size_t> find_entry(git_diff* diff, std::string_view path) {
  const Components wanted = components(path);
  auto names = [&](const char* p) { return p && components(p) == wanted; };
  size_t n = git_diff_num_deltas(diff);
  for (size_t i = 0; i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff, i);
    // Both names of an entry are tried before the next entry, so a renamed file is found by its
    // old name too, and an earlier entry's old path wins over a later entry's new path.
    if (d && (names(d->new_file.path) || names(d->old_file.path))) return i;
  }
  return std::nullopt;
}

std::expected<std::vector<DiffLine>, std::string> entry_lines(git_repository* repo, git_diff* diff,
                                                              std::string_view path) {
  auto idx = find_entry(diff, path);
  // A path without an entry has no changes to show: an empty list, not an error.
  if (!idx) return std::vector<DiffLine>{};
  const git_diff_delta* d = git_diff_get_delta(diff, *idx);
  // Must come before the patch: the two ids name commits of another repository, not file contents
  // of this one.
  if (is_submodule(d)) return submodule_diff_lines(repo, path, d->old_file.id, d->new_file.id);
  git_patch* raw = nullptr;
  int rc = git_patch_from_diff(&raw, diff, *idx);
  if (rc != 0) return git_fail(rc);
  // The library can succeed without producing a patch; there are then no lines to show.
  if (!raw) return std::vector<DiffLine>{};
  Patch patch(raw);
  return patch_lines(patch.get());
}

}  // namespace

// Compares by components, so "src//a.cpp" equals "src/a.cpp" and a trailing slash makes no
// difference. The disk is not consulted.
bool same_repo_path(std::string_view a, std::string_view b) { return components(a) == components(b); }

// Staged compares HEAD with the index and pairs up renames; unstaged compares the index with the
// working tree and does not. `paths` narrows the unstaged side only.
std::expected<Diff, std::string> working_diff(git_repository* repo, Side side, const std::vector<std::string>* paths) {
  git_diff_options opts;
  git_diff_options_init(&opts, GIT_DIFF_OPTIONS_VERSION);
  // Larger files are treated as binary by the library, so their contents are not compared line by
  // line.
  opts.max_size = working_max_size;
  git_diff* raw = nullptr;
  if (side == Side::staged) {
    opts.flags = GIT_DIFF_NORMAL;
    // The empty tree only for a HEAD with no commits yet; a HEAD whose commit
    // or tree cannot be read is an error, not a history where every file is new.
    Tree head_tree;
    git_reference* head = nullptr;
    if (int hrc = git_repository_head(&head, repo); hrc == 0) {
      Reference ref(head);
      git_object* t = nullptr;
      if (int prc = git_reference_peel(&t, ref.get(), GIT_OBJECT_TREE); prc != 0) return git_fail(prc);
      // The cast holds because the peel asked for a tree; head_tree takes over its ownership.
      head_tree.reset(reinterpret_cast<git_tree*>(t));
    } else if (hrc != GIT_EUNBORNBRANCH) {
      return git_fail(hrc);
    } else {
      // An unborn branch is an expected case here, so the error it left behind is dropped.
      git_error_clear();
    }
    // A null tree counts as empty, so before the first commit all index entries show as added. The
    // null index means the repository's own.
    int rc = git_diff_tree_to_index(&raw, repo, head_tree.get(), nullptr, &opts);
    if (rc != 0) return git_fail(rc);
    Diff diff(raw);
    // Joins a deleted and an added file with similar content into one rename; without it
    // file_changes would list the two separately.
    rc = git_diff_find_similar(diff.get(), nullptr);
    if (rc != 0) return git_fail(rc);
    return diff;
  }
  // Untracked directories are opened up into their files, and the files carry their content, so
  // that a new file has lines to show and count.
  opts.flags = GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS | GIT_DIFF_SHOW_UNTRACKED_CONTENT;
  // Declared outside the `if` so that the pointers stored in it are still there when the diff call
  // reads the options.
  std::vector<char*> specs;
  if (paths) {
    opts.pathspec = literal_paths(*paths, specs);
    // Takes the paths literally: a file named "a[1].txt" is matched by its name, not as a pattern.
    opts.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
  }
  int rc = git_diff_index_to_workdir(&raw, repo, nullptr, &opts);
  if (rc != 0) return git_fail(rc);
  return Diff(raw);
}

std::expected<Diff, std::string> first_parent_diff(git_repository* repo, git_commit* commit) {
  git_tree* t = nullptr;
  int rc = git_commit_tree(&t, commit);
  if (rc != 0) return git_fail(rc);
  Tree tree(t);
  // Stays null for a commit without parents, and the library takes null as an empty tree: a root
  // commit shows its files as added. A merge shows what it brought to its first parent.
  Tree parent_tree;
  git_commit* p = nullptr;
  if (git_commit_parent(&p, commit, 0) == 0) {
    Commit parent(p);
    git_tree* pt = nullptr;
    if (git_commit_tree(&pt, parent.get()) == 0) parent_tree.reset(pt);
  }
  git_diff_options opts;
  git_diff_options_init(&opts, GIT_DIFF_OPTIONS_VERSION);
  git_diff* raw = nullptr;
  rc = git_diff_tree_to_tree(&raw, repo, parent_tree.get(), tree.get(), &opts);
  if (rc != 0) return git_fail(rc);
  Diff diff(raw);
  rc = git_diff_find_similar(diff.get(), nullptr);
  if (rc != 0) return git_fail(rc);
  return diff;
}

// Hands back the commit with its diff, so a caller such as commit_detail can read the author and
// message without a second lookup.
std::expected<CommitDiff, std::string> commit_diff(git_repository* repo, std::string_view id) {
  auto commit = find_commit_by_id(repo, id);
  if (!commit) return std::unexpected(commit.error());
  auto diff = first_parent_diff(repo, commit->get());
  if (!diff) return std::unexpected(diff.error());
  return CommitDiff{std::move(*commit), std::move(*diff)};
}

std::expected<std::vector<FileChange>, std::string> file_changes(git_diff* diff) {
  std::vector<FileChange> out;
  size_t n = git_diff_num_deltas(diff);
  for (size_t i = 0; i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff, i);
    // Conflicted entries are left out, so positions in the result may not match positions in the
    // diff.
    if (!d || d->status == GIT_DELTA_CONFLICTED) continue;
    FileChange c;
    std::string new_path = path_text(d->new_file.path);
    std::string old_path = path_text(d->old_file.path);
    // A deleted file has its name on the old side. A copy counts as added and its source is not
    // kept; only a rename fills old_path. Other kinds, such as a type change, fall under
    // "modified".
    switch (d->status) {
      case GIT_DELTA_ADDED:
      case GIT_DELTA_COPIED:
      case GIT_DELTA_UNTRACKED:
        c.status = "added";
        c.path = new_path;
        break;
      case GIT_DELTA_DELETED:
        c.status = "deleted";
        c.path = old_path;
        break;
      case GIT_DELTA_RENAMED:
        c.status = "renamed";
        c.path = new_path;
        c.old_path = old_path;
        break;
      default:
        c.status = "modified";
        c.path = new_path;
        break;
    }
    git_patch* raw = nullptr;
    // The counts need the contents compared, so a patch is built per listed entry, by its position
    // in the diff. One unreadable entry fails the whole list.
    int rc = git_patch_from_diff(&raw, diff, i);
    if (rc != 0) return git_fail(rc);
    if (raw) {
      Patch patch(raw);
      size_t context = 0, adds = 0, dels = 0;
      rc = git_patch_line_stats(&context, &adds, &dels, patch.get());
      if (rc != 0) return git_fail(rc);
      c.additions = adds;
      c.deletions = dels;
    }
    c.submodule = is_submodule(d);
    out.push_back(std::move(c));
  }
  return out;
}

std::expected<std::vector<DiffLine>, std::string> patch_lines(git_patch* patch) {
  const git_diff_delta* d = git_patch_get_delta(patch);
  // A binary file has no lines to compare, so one fixed line takes their place.
  if (d && (d->flags & GIT_DIFF_FLAG_BINARY)) return std::vector<DiffLine>{{"context", "Binary file"}};
  std::vector<DiffLine> out;
  size_t hunks = git_patch_num_hunks(patch);
  for (size_t h = 0; h < hunks; ++h) {
    const git_diff_hunk* hunk = nullptr;
    size_t count = 0;
    int rc = git_patch_get_hunk(&hunk, &count, patch, h);
    if (rc != 0) return git_fail(rc);
    std::vector<DiffLine> lines;
    // One more than the hunk's own lines, for its header.
    lines.reserve(count + 1);
    lines.push_back({"hunk", line_text(hunk->header, hunk->header_len)});
    for (size_t l = 0; l < count; ++l) {
      const git_diff_line* line = nullptr;
      rc = git_patch_get_line_in_hunk(&line, patch, h, l);
      if (rc != 0) return git_fail(rc);
      const char* kind = "context";
      switch (line->origin) {
        case GIT_DIFF_LINE_ADDITION: kind = "add"; break;
        case GIT_DIFF_LINE_DELETION: kind = "del"; break;
        case GIT_DIFF_LINE_CONTEXT_EOFNL:
        case GIT_DIFF_LINE_ADD_EOFNL:
        case GIT_DIFF_LINE_DEL_EOFNL:
        case GIT_DIFF_LINE_FILE_HDR:
        case GIT_DIFF_LINE_HUNK_HDR:
        // The `continue` belongs to the line loop: notes such as a missing newline at the end of
        // the file are dropped and not shown as content.
        case GIT_DIFF_LINE_BINARY: continue;
        default: break;
      }
      lines.push_back({kind, line_text(line->content, line->content_len)});
    }
    for (auto& line : lines) {
      // The limit runs across all hunks and counts headers. It is tested only when another line is
      // waiting, so a diff of exactly max_diff_lines lines gets no truncation note, and a longer
      // one ends with max_diff_lines + 1 entries.
      if (out.size() >= max_diff_lines) {
        out.push_back({"hunk", "… diff truncated"});
        return out;
      }
      out.push_back(std::move(line));
    }
  }
  return out;
}

std::vector<DiffLine> submodule_diff_lines(git_repository* repo, std::string_view path, const git_oid& old_id,
                                           const git_oid& new_id) {
  std::vector<DiffLine> out;
  out.push_back({"hunk", fmt::format("Submodule {}: {} → {}", path, id_or_nothing(old_id), id_or_nothing(new_id))});
  // The recorded commit did not move, so the difference lies in the submodule's own files and
  // there is no commit range to list.
  if (git_oid_equal(&old_id, &new_id)) {
    out.push_back({"context", "Its commit is the same; it has changes of its own inside. Open it to see them."});
    return out;
  }
  // With one side missing there is no range to walk; the heading already tells of the addition or
  // removal.
  if (git_oid_is_zero(&old_id) || git_oid_is_zero(&new_id)) return out;

  // Ends the listing with an explanation, keeping the heading already in `out`.
  auto not_set_up = [&] {
    out.push_back({"context", "Not set up here: its commits can't be listed."});
    return out;
  };
  // c_str() would end at an embedded NUL, and the lookup would then be for a shorter, different
  // path.
  if (util::has_nul(path)) return not_set_up();
  std::string p(path);
  git_submodule* sm_raw = nullptr;
  const char* wd = git_repository_workdir(repo);
  // The order matters: a bare repository has no working directory to pass on, and the path and
  // .gitmodules checks must pass before the lookup uses them.
  if (!wd || !confined_submodule_dir(wd, p) || !gitmodules_readable(repo)) return not_set_up();
  if (git_submodule_lookup(&sm_raw, repo, p.c_str()) != 0) return not_set_up();
  Submodule sm(sm_raw);
  git_repository* sub_raw = nullptr;
  if (git_submodule_open(&sub_raw, sm.get()) != 0) return not_set_up();
  Repo sub(sub_raw);
  // Both checks come before the walks, so no history is read from a submodule that fails either.
  if (!guard_reads(sub.get()) || !git::attached(sub.get())) return not_set_up();

  // The same walk with its ends swapped. If old is B and new is C, both children of A, C is gained
  // and B is lost; a plain move forward loses nothing.
  auto gained = commits_between(sub.get(), new_id, old_id);
  auto lost = commits_between(sub.get(), old_id, new_id);
  // Two different commits can't both be ancestors of each other, so at least one walk should find
  // something; nothing on both sides means that the walks failed.
  if (gained.empty() && lost.empty()) out.push_back({"context", "Its commits aren't all here: fetch it to list them."});
  for (auto& s : gained) out.push_back({"add", std::move(s)});
  for (auto& s : lost) out.push_back({"del", std::move(s)});
  return out;
}

std::expected<std::vector<DiffLine>, std::string> working_file_diff(std::string_view repo_path,
                                                                    std::string_view file_path, bool staged) {
  auto repo = open_repo(repo_path);
  if (!repo) return std::unexpected(repo.error());
  // Applies to the staged side as well, although that diff does not read the working tree.
  auto wd = require_workdir(repo->get());
  if (!wd) return std::unexpected(wd.error());
  auto diff = working_diff(repo->get(), staged ? Side::staged : Side::unstaged);
  if (!diff) return std::unexpected(diff.error());
  return entry_lines(repo->get(), diff->get(), file_path);
}

std::expected<std::vector<DiffLine>, std::string> file_diff(std::string_view repo_path, std::string_view id,
                                                            std::string_view file_path) {
  auto repo = open_repo(repo_path);
  if (!repo) return std::unexpected(repo.error());
  // The whole commit is compared, not just this path: a rename can only be recognised while both
  // its old and new files are in the diff.
  auto change = commit_diff(repo->get(), id);
  if (!change) return std::unexpected(change.error());
  return entry_lines(repo->get(), change->diff.get(), file_path);
}

}  // namespace git
