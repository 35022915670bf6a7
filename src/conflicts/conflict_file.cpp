/*
 * Describes one conflicted file of a repository as the data a conflict editor needs. conflict_file
 * opens the repository, finds the file's three index stages, labels the sides from the merge
 * state, and then sorts the conflict into a kind. Only a text conflict goes on to be split into
 * regions and to have its working file looked at; the other kinds return early with labels alone.
 * Index entries are copied as they are found, so a Conflict does not depend on the index's own
 * memory. to_json turns the result into the page's form.
 */
#include "conflicts/conflict_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <git2/sys/index.h>

#include <algorithm>
#include <filesystem>

#include "fsutil/fsutil.hpp"
#include "git/change/guards.hpp"
#include "git/core/repo.hpp"
#include "git/views/working_changes.hpp"
#include "git/core/attach.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace conflicts {

// These strings are the "kind" values in the JSON, so changing one changes what its reader
// receives. The switch has no default, which lets a compiler warn about a new kind; the last
// return covers values outside the enum.
std::string_view name_of(ConflictKind k) {
  switch (k) {
    case ConflictKind::text: return "text";
    case ConflictKind::binary: return "binary";
    case ConflictKind::deleted_by_us: return "deleted_by_us";
    case ConflictKind::deleted_by_them: return "deleted_by_them";
    case ConflictKind::renamed: return "renamed";
    case ConflictKind::submodule: return "submodule";
    case ConflictKind::too_large: return "too_large";
  }
  return "text";
}

namespace {

json::Json side_json(const Side& s) {
  json::Json j = json::Json::object();
  j["label"] = s.label;
  j["commit"] = s.commit;
  return j;
}

}  // namespace

json::Json to_json(const ConflictFile& f) {
  json::Json j = json::Json::object();
  j["path"] = f.path;
  j["kind"] = name_of(f.kind);
  j["ours"] = side_json(f.ours);
  j["theirs"] = side_json(f.theirs);
  j["base"] = side_json(f.base);
  json::Json regions = json::Json::array();
  for (const auto& r : f.regions) regions.push_back(to_json(r));
  j["regions"] = std::move(regions);
  j["eol"] = f.eol;
  j["final_newline"] = f.final_newline;
  j["saved"] = json::opt(f.saved);
  return j;
}

std::string short_id(const git_oid& id) { return git::oid_hex(id).substr(0, 7); }

// Looks for an opening marker alone, since a line of equals signs can be ordinary text such as a
// heading's underline. "<<<<<<<" and "<<<<<<< HEAD" count at the start of a line; eight signs in a
// row or an indented marker do not.
bool has_markers(std::string_view text) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // Without this, a bare "<<<<<<<" in a file with CRLF line ends would carry a trailing '\r' and
    // fail the exact comparison.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line == "<<<<<<<" || line.starts_with("<<<<<<< ")) return true;
  }
  return false;
}

std::vector<std::string> Conflict::paths() const {
  std::vector<std::string> out;
  for (const auto* e : {&ancestor, &ours, &theirs})
    if (*e && std::find(out.begin(), out.end(), (*e)->path) == out.end()) out.push_back((*e)->path);
  return out;
}

namespace {

// The path string belongs to the index and may go away with it, so the text is copied and the raw
// pointer cleared to keep anyone from following it later. An absent entry stays absent.
std::optional<Entry> copy(const git_index_entry* e) {
  if (!e) return std::nullopt;
  Entry out;
  out.raw = *e;
  out.path = e->path ? e->path : "";
  out.raw.path = nullptr;
  return out;
}

// The Git library records a rename conflict as separate conflicts at the
// old and new paths and links them in the index's name entries; the stages
// missing here are taken from the linked paths.
void with_renames(git_index* index, std::string_view file, Conflict& c) {
  for (size_t i = 0, n = git_index_name_entrycount(index); i < n; ++i) {
    const git_index_name_entry* name = git_index_name_get_byindex(index, i);
    if (!name) continue;
    auto is = [&](const char* p) { return p && std::string_view(p) == file; };
    if (!is(name->ancestor) && !is(name->ours) && !is(name->theirs)) continue;
    // Fills only a stage the conflict lacks, so what the iterator found is kept. Say a.txt became
    // b.txt on our side and c.txt on theirs: for b.txt, which has stage 2, stage 1 comes from
    // a.txt and stage 3 from c.txt. A stage missing there too stays empty.
    auto fill = [&](std::optional<Entry>& slot, const char* p, int stage) {
      if (!slot && p) slot = copy(git_index_get_bypath(index, p, stage));
    };
    fill(c.ancestor, name->ancestor, 1);
    fill(c.ours, name->ours, 2);
    fill(c.theirs, name->theirs, 3);
    return;
  }
}

}  // namespace

std::expected<Conflict, std::string> find_conflict(git_index* index, std::string_view file) {
  git_index_conflict_iterator* raw = nullptr;
  if (int rc = git_index_conflict_iterator_new(&raw, index); rc < 0) return std::unexpected(git::git_error(rc));
  git::Owned<git_index_conflict_iterator, git_index_conflict_iterator_free> it(raw);
  // A failing step is skipped; the bound keeps a step that fails without moving on from looping.
  for (size_t steps = git_index_entrycount(index) + 1; steps > 0; --steps) {
    const git_index_entry *a = nullptr, *o = nullptr, *t = nullptr;
    int rc = git_index_conflict_next(&a, &o, &t, it.get());
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) continue;
    auto at = [&](const git_index_entry* e) { return e && e->path && std::string_view(e->path) == file; };
    // A match on any one stage is enough, because a file added or deleted on one side has no entry
    // for the others.
    if (at(a) || at(o) || at(t)) {
      Conflict c{copy(a), copy(o), copy(t)};
      with_renames(index, file, c);
      return c;
    }
  }
  return std::unexpected(std::string(file) + " has no conflict to resolve");
}

// Success also promises a working folder, which conflict_file relies on when it builds a path from
// git_repository_workdir without testing for null.
std::expected<git::Repo, std::string> open_for_conflicts(std::string_view repo_path) {
  auto repo = git::open_exact(std::filesystem::path(repo_path));
  if (!repo) return std::unexpected("could not open the repository: " + repo.error());
  if (git_repository_is_bare(repo->get()) || !git_repository_workdir(repo->get()))
    return std::unexpected(std::string("a bare repository has no working tree"));
  return std::move(*repo);
}

namespace {

// Nothing when HEAD cannot be resolved, as on a branch with no commit yet; the caller then leaves
// our side's id empty.
std::optional<git::Commit> head_commit(git_repository* repo) {
  git_reference* raw = nullptr;
  if (git_repository_head(&raw, repo) < 0) return std::nullopt;
  git::Reference head(raw);
  git_object* obj = nullptr;
  if (git_reference_peel(&obj, head.get(), GIT_OBJECT_COMMIT) < 0) return std::nullopt;
  return git::Commit(reinterpret_cast<git_commit*>(obj));
}

// The side's bytes, or nothing when its blob cannot be read or is too large.
std::optional<std::string> load(git_repository* repo, const std::optional<Entry>& e) {
  // A missing stage is empty text, not a failure. A file added on both sides has no ancestor and
  // is compared against an empty base.
  if (!e) return std::string();
  git_blob* raw = nullptr;
  if (git_blob_lookup(&raw, repo, &e->id()) < 0) return std::nullopt;
  git::Blob blob(raw);
  const auto size = static_cast<uint64_t>(git_blob_rawsize(blob.get()));
  // Tested before the copy, so an oversized blob is not duplicated in memory.
  if (size > kMaxSideBytes) return std::nullopt;
  return std::string(static_cast<const char*>(git_blob_rawcontent(blob.get())), static_cast<size_t>(size));
}

// The search for a zero byte stops after kBinaryProbeBytes, but the UTF-8 check covers the whole
// text.
bool looks_binary(std::string_view s) {
  return s.substr(0, kBinaryProbeBytes).find('\0') != std::string_view::npos || !util::valid_utf8(s);
}

// The working file's text, read without following a link at the file itself.
// Null for anything but a readable regular file.
std::optional<std::string> read_working(const std::filesystem::path& target) {
  // O_NONBLOCK keeps the open from hanging on a named pipe with no writer. The type is then
  // checked on the open descriptor, so the file checked is the file read even if the path changes
  // in between.
  fsutil::Fd fd(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    std::string text;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd.get(), buf, sizeof buf);
      // A read cut short by a signal is tried again; other errors give up the whole text, so a
      // partial file is not returned.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    out = std::move(text);
  }
  return out;
}

// Drops a '\r' only directly before '\n': "a\r\nb\rc" becomes "a\nb\rc".
std::string without_crlf(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

}  // namespace

std::expected<ConflictFile, std::string> conflict_file(std::string_view repo_path, std::string_view file) {
  auto repo = open_for_conflicts(repo_path);
  if (!repo) return std::unexpected(repo.error());
  git_repository* r = repo->get();

  git_index* raw_index = nullptr;
  if (int rc = git_repository_index(&raw_index, r); rc < 0) return std::unexpected(git::git_error(rc));
  git::Index index(raw_index);
  auto found = find_conflict(index.get(), file);
  if (!found) return std::unexpected(found.error());
  const Conflict& c = *found;

  ConflictFile out;
  out.path = std::string(file);
  auto merge = git::merge_state(r);
  auto head = head_commit(r);
  std::optional<git_oid> theirs_id;
  // With no merge state, or with a source id that does not parse, their id stays empty. The labels
  // fall back to "ours" and "theirs" on their own, and the base commit is not looked up.
  if (merge) {
    git_oid id;
    if (git_oid_fromstrn(&id, merge->source_id.data(), merge->source_id.size()) == 0) theirs_id = id;
  }
  out.ours = {merge && merge->target ? *merge->target : "ours", head ? short_id(*git_commit_id(head->get())) : ""};
  out.theirs = {merge ? merge->source : "theirs", theirs_id ? short_id(*theirs_id) : ""};
  out.base = {"merge base", ""};
  if (head && theirs_id) {
    git_oid base;
    // Histories with no common ancestor leave the base commit empty rather than failing the call.
    if (git_merge_base(&base, r, git_commit_id(head->get()), &*theirs_id) == 0) out.base.commit = short_id(base);
  }

  const std::optional<Entry>* present[] = {&c.ancestor, &c.ours, &c.theirs};
  // Has to come before the blobs are loaded: a submodule entry names a commit of another
  // repository, so the lookup would fail here and the file would be reported as too large.
  if (std::any_of(std::begin(present), std::end(present),
                  [](auto* e) { return *e && (*e)->mode() == GIT_FILEMODE_COMMIT; })) {
    out.kind = ConflictKind::submodule;
    return out;
  }
  // Tested before the deletions, because a rename can also leave a side without an entry and would
  // then pass for a deleted file.
  if (c.paths().size() > 1) {
    out.kind = ConflictKind::renamed;
    return out;
  }
  // Also the outcome when both sides lack the file, since our side is tested first.
  if (!c.ours) {
    out.kind = ConflictKind::deleted_by_us;
    return out;
  }
  if (!c.theirs) {
    out.kind = ConflictKind::deleted_by_them;
    return out;
  }
  auto base_text = load(r, c.ancestor);
  auto ours_text = load(r, c.ours);
  auto theirs_text = load(r, c.theirs);
  // An unreadable blob ends up here as well, because load gives the same empty result for both
  // cases.
  if (!base_text || !ours_text || !theirs_text) {
    out.kind = ConflictKind::too_large;
    return out;
  }
  if (looks_binary(*base_text) || looks_binary(*ours_text) || looks_binary(*theirs_text)) {
    out.kind = ConflictKind::binary;
    return out;
  }

  out.kind = ConflictKind::text;
  // Our side decides for the whole file, and a single CRLF is enough. An empty file counts as
  // having its final newline.
  if (ours_text->find("\r\n") != std::string::npos) out.eol = "\r\n";
  out.final_newline = ours_text->empty() || ours_text->back() == '\n';
  auto regions = conflicts::regions(*base_text, *ours_text, *theirs_text);
  if (!regions) return std::unexpected(regions.error());
  out.regions = std::move(*regions);

  // Merged content may have put links into the working folder: what lies behind one is not the result.
  const std::filesystem::path workdir(git_repository_workdir(r));
  if (git::check_inside(workdir, file)) {
    auto text = read_working(workdir / std::string(file));
    // The working text is taken as an earlier saved result only if it has no opening marker left.
    // Line ends are reduced to '\n' because `eol` already carries the file's own. A missing or
    // unreadable file just leaves `saved` empty.
    if (text && util::valid_utf8(*text) && !has_markers(*text)) out.saved = without_crlf(*text);
  }
  return out;
}

}  // namespace conflicts
