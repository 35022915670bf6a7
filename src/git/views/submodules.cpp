/*
 * Lists a repository's submodules with their state, nested ones included, and the commits of a
 * chosen one. The listing goes through submodules_of, which has gitmodules_readable look at
 * .gitmodules before libgit2 reads it; collect_submodules then checks each path, opens the
 * submodule and descends into it. submodule_commits builds on that listing: it opens only a path
 * found there, gathers branches, tags and remote tips, and then marks each walked commit with
 * them. count_never_checked_out stays outside this path and works from .gitmodules and the
 * caller's list alone.
 */
#include "git/views/submodules.hpp"

#include <fmt/format.h>
#include <git2/sys/errors.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "diagnostics/diagnostics.hpp"
#include "git/core/read_guard.hpp"
#include "git/core/attach.hpp"
#include "git/core/branch_list.hpp"
#include "git/core/reference_list.hpp"
#include "git/core/repo.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace git {

namespace {

constexpr std::string_view kLog = "tavrin_lib::git::submodules";

// Own changes of a submodule: staged, modified tracked or untracked files inside it.
constexpr unsigned kOwnChanges =
    GIT_SUBMODULE_STATUS_WD_INDEX_MODIFIED | GIT_SUBMODULE_STATUS_WD_WD_MODIFIED | GIT_SUBMODULE_STATUS_WD_UNTRACKED;

std::optional<std::string> hex_or_null(const git_oid* id) {
  if (!id) return std::nullopt;
  return oid_hex(*id);
}

}  // namespace

std::vector<Submodule> submodules_of(git_repository* repo) {
  std::vector<Submodule> out;
  if (!gitmodules_readable(repo)) return out;
  // Captures nothing, so it converts to the C function pointer libgit2 expects; the vector travels
  // through payload. Returning 0 moves on to the next submodule, while another value stops the
  // iteration and makes submodules_of return an empty list.
  auto each = [](git_submodule* sm, const char*, void* payload) -> int {
    // A .gitmodules entry with no gitlink in the index or in HEAD (a path such
    // as .git/hooks or ../escape) names nothing to clone, list or update.
    if (!git_submodule_index_id(sm) && !git_submodule_head_id(sm)) return 0;
    // The pointer passed in belongs to libgit2's iteration, so a duplicate is needed to keep the
    // submodule afterwards. One that cannot be duplicated is left out.
    git_submodule* dup = nullptr;
    if (git_submodule_dup(&dup, sm) != 0) return 0;
    // Owned before the vector can throw: a failed emplace frees the copy.
    Submodule owned(dup);
    // An exception must not unwind through libgit2's C frames, so it ends here and becomes an
    // error code.
    try {
      static_cast<std::vector<Submodule>*>(payload)->push_back(std::move(owned));
      return 0;
    } catch (const std::exception& e) {
      diagnostics::error(kLog, "listing submodules: {}", e.what());
      return -1;
    }
  };
  if (git_submodule_foreach(repo, each, &out) != 0) return {};
  return out;
}

namespace {

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A submodule name or path the listing takes as it stands: "/"-separated
// parts of letters, digits, '_', '-' and '.', each starting with a letter, a
// digit or '_' and not ending in '.'.
bool plain_name(std::string_view s) {
  if (s.empty()) return false;
  // The bound is <= so that a trailing slash is noticed: for "a/" the second round starts at 2,
  // equal to the size, finds an empty part and refuses it. For "a" the next start is 2, past the
  // size of 1, and the loop ends.
  for (size_t start = 0; start <= s.size();) {
    size_t end = std::min(s.find('/', start), s.size());
    std::string_view part = s.substr(start, end - start);
    if (part.empty() || !(ascii_alnum(part.front()) || part.front() == '_') || part.back() == '.') return false;
    for (char c : part)
      if (!ascii_alnum(c) && c != '_' && c != '-' && c != '.') return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

// The result is the size of the caller's list, given only once the names, paths and properties
// have proved plain and unambiguous. nullopt means that this shortcut cannot tell, not that the
// count is zero.
std::optional<uint64_t> count_never_checked_out(git_repository* repo,
                                                const std::vector<std::string>& never_checked_out) {
  const char* wd = git_repository_workdir(repo);
  if (!wd || !gitmodules_readable(repo)) return std::nullopt;
  const std::string file = std::string(wd) + ".gitmodules";
  struct stat st {};
  // gitmodules_readable accepts a missing file, so absence has to be caught separately here.
  if (::lstat(file.c_str(), &st) != 0) return std::nullopt;
  git_config* raw = nullptr;
  if (git_config_open_ondisk(&raw, file.c_str()) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  Config config(raw);
  git_config_iterator* raw_it = nullptr;
  if (git_config_iterator_new(&raw_it, config.get()) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  std::unique_ptr<git_config_iterator, Freer<git_config_iterator, git_config_iterator_free>> it(raw_it);
  // Each name with the paths .gitmodules gives it.
  std::map<std::string, std::vector<std::string>, std::less<>> names;
  git_config_entry* entry = nullptr;
  int rc;
  while ((rc = git_config_next(&entry, it.get())) == 0) {
    std::string_view key = entry->name;
    constexpr std::string_view kSection = "submodule.";
    if (!key.starts_with(kSection)) continue;
    key.remove_prefix(kSection.size());
    // The last dot divides name from property, because a name may hold dots itself:
    // "libs/v1.2.path" gives the name "libs/v1.2" and the property "path".
    const size_t dot = key.rfind('.');
    if (dot == std::string_view::npos || dot == 0) continue;  // no name: the listing passes it over too
    const std::string_view name = key.substr(0, dot), property = key.substr(dot + 1);
    if (!plain_name(name)) return std::nullopt;
    auto& paths = names[std::string(name)];
    if (property == "path") {
      if (!entry->value || !plain_name(entry->value)) return std::nullopt;
      paths.emplace_back(entry->value);
    } else if (property != "url" && property != "branch") {
      // A property other than path, url or branch, such as ignore or update, leaves the answer
      // open.
      return std::nullopt;
    }
  }
  // GIT_ITEROVER is the normal end. With another code the file was read only in part, and names
  // may lack entries.
  if (rc != GIT_ITEROVER) {
    git_error_clear();
    return std::nullopt;
  }
  std::set<std::string_view> entries(never_checked_out.begin(), never_checked_out.end());
  // The set drops duplicates, so a smaller size means that the caller's list named something
  // twice.
  if (entries.size() != never_checked_out.size()) return std::nullopt;
  for (std::string_view p : entries)
    if (!plain_name(p)) return std::nullopt;
  std::set<std::string_view> taken;
  for (const auto& [name, paths] : names) {
    if (paths.size() > 1) return std::nullopt;
    // A name without a path setting stands for its own path. The views point into names, which
    // outlives taken.
    const std::string_view path = paths.empty() ? std::string_view(name) : std::string_view(paths.front());
    if (!taken.insert(path).second) return std::nullopt;
    // Refuses a listed entry that matches a name whose path lies elsewhere: with the name "lib" at
    // "vendor/lib", an entry "lib" could be meant either way.
    if (entries.contains(name) && path != name) return std::nullopt;
  }
  return static_cast<uint64_t>(never_checked_out.size());
}

namespace {

// A set-up submodule: its repository opens, takes the isolated configuration
// and has a readable HEAD.
Repo open_set_up(git_submodule* sm) {
  git_repository* raw = nullptr;
  if (git_submodule_open(&raw, sm) != 0) return nullptr;
  Repo repo(raw);
  // Both steps come before HEAD is read. A failure in either gives the same null as a repository
  // that does not open, and collect_submodules reports it as "not_set_up".
  if (!guard_reads(repo.get()) || !git::attached(repo.get())) return nullptr;
  // HEAD is resolved only as a test and released at once. The lookup also fails on a branch
  // without commits, so such a submodule does not count as set up.
  git_reference* head = nullptr;
  if (git_repository_head(&head, repo.get()) != 0) return nullptr;
  git_reference_free(head);
  return repo;
}

bool has_own_changes(git_repository* parent, git_submodule* sm) {
  const char* name = git_submodule_name(sm);
  std::string by = name && util::valid_utf8(name) ? std::string(name) : std::string();
  unsigned int status = 0;
  // GIT_SUBMODULE_IGNORE_NONE overrides a configured ignore rule, so untracked files count as
  // well. A status that cannot be read is reported as no changes.
  if (git_submodule_status(&status, parent, by.c_str(), GIT_SUBMODULE_IGNORE_NONE) != 0) return false;
  // The mask covers only content inside the submodule. A checked-out commit that differs from the
  // recorded one is not part of it; collect_submodules compares the two ids itself.
  return (status & kOwnChanges) != 0;
}

}  // namespace

json::Json to_json(const SubmoduleInfo& s) {
  json::Json j = json::Json::object();
  j["path"] = s.path;
  j["name"] = s.name;
  j["url"] = json::opt(s.url);
  j["depth"] = s.depth;
  j["recorded"] = json::opt(s.recorded);
  j["checked_out"] = json::opt(s.checked_out);
  j["state"] = s.state;
  j["ahead"] = s.ahead;
  j["behind"] = s.behind;
  return j;
}

json::Json to_json(const CommitChoice& c) {
  json::Json j = json::Json::object();
  j["id"] = c.id;
  j["summary"] = c.summary;
  j["author"] = c.author;
  j["time"] = c.time;
  j["tags"] = c.tags;
  j["branches"] = c.branches;
  j["on_server"] = c.on_server;
  return j;
}

json::Json to_json(const std::vector<SubmoduleInfo>& list) {
  json::Json j = json::Json::array();
  for (const auto& s : list) j.push_back(to_json(s));
  return j;
}

json::Json to_json(const std::vector<CommitChoice>& list) {
  json::Json j = json::Json::array();
  for (const auto& c : list) j.push_back(to_json(c));
  return j;
}

// libgit2 reads .gitmodules whole and blocking: a FIFO there would hang the
// listing, a link could lead anywhere, a huge file would be read to the end.
bool gitmodules_readable(git_repository* repo) {
  const char* wd = git_repository_workdir(repo);
  // A bare repository has no working folder and so no file there to refuse.
  if (!wd) return true;
  struct stat st {};
  // lstat does not follow links, so a symbolic link shows up as one and fails the regular-file
  // test below. A missing file is acceptable, but another error, such as a denied permission, is
  // not.
  if (::lstat((std::string(wd) + ".gitmodules").c_str(), &st) != 0) return errno == ENOENT;
  // 16 << 20 is 16,777,216 bytes; a file of exactly that size still passes.
  constexpr uint64_t kMaxGitmodules = 16ull << 20;
  return S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxGitmodules;
}

// Appends rel to workdir one part at a time and checks each part, so that a link in the middle is
// found as well as one at the end. The folder need not exist: a path not yet cloned is returned
// too, provided its parts are acceptable.
std::optional<std::filesystem::path> confined_submodule_dir(const std::filesystem::path& workdir,
                                                            std::string_view rel) {
  // "sub/" names the folder "sub", as for git.
  while (rel.size() > 1 && rel.back() == '/') rel.remove_suffix(1);
  // The loop above leaves a lone "/" in place, so that it is refused here as absolute.
  if (rel.empty() || rel.front() == '/' || util::has_nul(rel)) return std::nullopt;
  std::filesystem::path at = workdir;
  std::string_view rest = rel;
  bool exists = true;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    // An empty part comes from a doubled slash, as in "a//b".
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    at /= std::string(part);
    // Nothing below a missing folder can exist, so the file checks stop there. The loop still runs
    // on, because a later ".." must be refused all the same.
    if (!exists) continue;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      // Not there (not cloned): nothing can lead outside through it.
      if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
      exists = false;
      continue;
    }
    if (S_ISLNK(st.st_mode)) return std::nullopt;
  }
  if (exists) {
    std::error_code ec;
    auto top = std::filesystem::canonical(workdir, ec);
    if (ec) return std::nullopt;
    auto real = std::filesystem::canonical(at, ec);
    if (ec) return std::nullopt;
    // Compares whole path components, not characters. With top /work/app, /work/app/lib passes,
    // while /work/app2 differs at the last component of top and is refused. r at its end means
    // that the path resolved to the working folder itself.
    auto [t, r] = std::mismatch(top.begin(), top.end(), real.begin(), real.end());
    if (t != top.end() || r == real.end()) return std::nullopt;
  }
  return at;
}

// Appends depth first: a submodule comes before the ones nested in it. prefix is empty or ends in
// "/", so "libs/a/" with "deps/b" gives "libs/a/deps/b".
void collect_submodules(git_repository* repo, std::string_view prefix, uint32_t depth,
                        std::vector<SubmoduleInfo>& out) {
  if (depth > kMaxSubmoduleDepth) return;
  const char* wd = git_repository_workdir(repo);
  if (!wd) return;
  for (const auto& sm : submodules_of(repo)) {
    SubmoduleInfo info;
    const char* own_path = git_submodule_path(sm.get());
    std::string raw_rel = own_path ? own_path : "";
    // A path that is absolute, climbs out or runs through a link would open
    // another repository (or this one again, for ever): not a submodule here.
    if (!confined_submodule_dir(wd, raw_rel)) continue;
    // The confinement check above used the raw bytes. From here on the path is display text, with
    // invalid bytes replaced and forward slashes only.
    std::string rel = util::lossy_utf8(raw_rel);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    info.path = std::string(prefix) + rel;
    info.depth = depth;
    // Taken from the parent's HEAD commit, not from its index, so a submodule that is staged but
    // not yet committed has no recorded id.
    const git_oid* recorded = git_submodule_head_id(sm.get());
    info.recorded = hex_or_null(recorded);

    // Kept open until the end of the round, since the ahead/behind count and the descent into
    // nested submodules use it too.
    Repo sub = open_set_up(sm.get());
    std::optional<git_oid> checked_out;
    if (sub) {
      git_reference* head = nullptr;
      if (git_repository_head(&head, sub.get()) == 0) {
        Reference h(head);
        if (const git_oid* id = git_reference_target(h.get())) checked_out = *id;
      }
    }
    info.checked_out = checked_out ? std::optional(oid_hex(*checked_out)) : std::nullopt;

    // The order decides what is shown: own changes win over a moved commit, so a submodule with
    // both reads "changed". "moved" also covers the case where only one of the two ids is known.
    if (!sub)
      info.state = "not_set_up";
    else if (has_own_changes(repo, sm.get()))
      info.state = "changed";
    else if ((recorded && checked_out && git_oid_equal(recorded, &*checked_out)) || (!recorded && !checked_out))
      info.state = "in_sync";
    else
      info.state = "moved";

    // Runs whatever the state, so a "changed" submodule can carry counts too. ahead counts commits
    // reachable only from the checked-out one: two commits past the recorded one gives 2 and 0. If
    // the count fails, for example because the recorded commit was not fetched, both fields keep
    // their initial values.
    if (sub && recorded && checked_out && !git_oid_equal(recorded, &*checked_out)) {
      size_t ahead = 0, behind = 0;
      if (git_graph_ahead_behind(&ahead, &behind, sub.get(), &*checked_out, recorded) == 0) {
        info.ahead = ahead;
        info.behind = behind;
      }
    }

    const char* name = git_submodule_name(sm.get());
    info.name = name && util::valid_utf8(name) ? std::string(name) : info.path;
    const char* url = git_submodule_url(sm.get());
    if (url && util::valid_utf8(url)) info.url = url;

    // Has to be built before info is moved into the list on the next line.
    std::string nested_prefix = info.path + "/";
    out.push_back(std::move(info));
    if (sub) collect_submodules(sub.get(), nested_prefix, depth + 1, out);
  }
}

std::expected<std::vector<SubmoduleInfo>, std::string> list_submodules(std::string_view path) {
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error());
  return list_submodules(repo->get());
}

// Starts at depth 1 with an empty prefix, so top-level submodules have depth 1 and paths relative
// to this repository.
std::vector<SubmoduleInfo> list_submodules(git_repository* repo) {
  std::vector<SubmoduleInfo> out;
  collect_submodules(repo, "", 1, out);
  return out;
}

namespace {

struct NamedTip {
  std::string name;
  git_oid tip;
};

// libgit2 does not count a commit as its own descendant, hence the separate test for equality. An
// error from the graph query reads as "not contained".
bool contains(git_repository* repo, const git_oid& tip, const git_oid& id) {
  if (git_oid_equal(&tip, &id)) return true;
  return git_graph_descendant_of(repo, &tip, &id) == 1;
}

// Strips the prefix as often as it occurs: "refs/tags/refs/tags/v1" becomes "v1".
std::string without_tags_prefix(std::string_view full) {
  constexpr std::string_view prefix = "refs/tags/";
  while (full.starts_with(prefix)) full.remove_prefix(prefix.size());
  return std::string(full);
}

// The submodule path arrives from the page or another machine: only a
// submodule this repository actually has may be opened.
std::expected<Repo, std::string> open_listed_submodule(std::string_view path, std::string_view sub_path) {
  auto listed = list_submodules(path);
  if (!listed) return std::unexpected(listed.error());
  // Compares with the path as the listing shows it, so a nested submodule is named by its full
  // path from the top repository.
  bool known = std::any_of(listed->begin(), listed->end(), [&](const SubmoduleInfo& s) { return s.path == sub_path; });
  if (!known) return std::unexpected(fmt::format("no submodule at {}", util::quoted(sub_path)));
  std::string folder = (std::filesystem::path(std::string(path)) / std::string(sub_path)).string();
  return open_repo(folder);
}

// Newest first, from every branch, remote-tracking branch, tag and HEAD.
std::expected<Revwalk, std::string> walk_everything(git_repository* repo) {
  git_revwalk* raw_walk = nullptr;
  if (int rc = git_revwalk_new(&raw_walk, repo); rc != 0) return std::unexpected(git::git_error(rc));
  Revwalk walk(raw_walk);
  if (int rc = git_revwalk_sorting(walk.get(), GIT_SORT_TIME); rc != 0) return std::unexpected(git::git_error(rc));
  // The results are not checked, so a group that cannot be pushed does not end the listing.
  for (const char* glob : {"refs/heads/*", "refs/remotes/*", "refs/tags/*"}) git_revwalk_push_glob(walk.get(), glob);
  {
    // HEAD is pushed as well because a detached one may hold commits that no branch or tag
    // reaches. Resolving it first skips the push on a branch without commits.
    git_reference* head = nullptr;
    if (git_repository_head(&head, repo) == 0) {
      git_reference_free(head);
      git_revwalk_push_head(walk.get());
    }
  }
  return walk;
}

// Calls `f` with every reference that matches `glob`; entries that fail are passed over.
std::expected<void, std::string> each_ref(git_repository* repo, const char* glob,
                                          const std::function<void(git_reference*)>& f) {
  auto refs = list_references(repo, glob);
  if (!refs) return std::unexpected(git::git_error(refs.error()));
  for (auto& step : *refs)
    if (step) f(step->get());
  return {};
}

std::expected<std::vector<git_oid>, std::string> remote_tips(git_repository* repo) {
  std::vector<git_oid> remote_tips;
  // A symbolic reference such as origin/HEAD has no direct target and is skipped; the branch it
  // names is met under its own name.
  auto listed = each_ref(repo, "refs/remotes/*", [&](git_reference* r) {
    if (const git_oid* id = git_reference_target(r)) remote_tips.push_back(*id);
  });
  if (!listed) return std::unexpected(listed.error());
  return remote_tips;
}

std::expected<std::vector<NamedTip>, std::string> local_branches(git_repository* repo) {
  std::vector<NamedTip> branches;
  auto list = list_branches(repo, GIT_BRANCH_LOCAL);
  if (!list) return std::unexpected(git::git_error(list.error()));
  for (auto& step : *list) {
    if (!step) continue;
    const char* name = step->name();
    if (!name || !util::valid_utf8(name)) continue;
    if (const git_oid* id = git_reference_target(step->ref.get())) branches.push_back({name, *id});
  }
  return branches;
}

using TagsByCommit = std::unordered_map<git_oid, std::vector<std::string>, git::OidHash, git::OidEqual>;

std::expected<TagsByCommit, std::string> tags_by_commit(git_repository* repo) {
  TagsByCommit tags;
  auto listed = each_ref(repo, "refs/tags/*", [&](git_reference* r) {
    const char* full = git_reference_name(r);
    if (!full || !util::valid_utf8(full)) return;
    git_object* obj = nullptr;
    // Peeling leads an annotated tag to its commit, the id choice_of later looks up. A tag on a
    // tree or a blob has no commit and is left out.
    if (git_reference_peel(&obj, r, GIT_OBJECT_COMMIT) != 0) return;
    Object o(obj);
    tags[*git_object_id(o.get())].push_back(without_tags_prefix(full));
  });
  if (!listed) return std::unexpected(listed.error());
  return tags;
}

// What the walk, the branches, the remote tips and the tags say of one commit.
struct Marks {
  // These are references only: submodule_commits owns the three collections and must keep them
  // alive as long as it calls choice_of.
  const std::vector<git_oid>& remote_tips;
  const std::vector<NamedTip>& branches;
  const TagsByCommit& tags;
};

CommitChoice choice_of(git_repository* repo, git_commit* commit, const git_oid& id, const Marks& marks) {
  CommitChoice c;
  c.id = oid_hex(id);
  c.summary = utf8_or_empty(git_commit_summary(commit));
  const git_signature* author = git_commit_author(commit);
  c.author = author ? utf8_or_empty(author->name) : std::string();
  c.time = git_commit_time(commit);
  if (auto t = marks.tags.find(id); t != marks.tags.end()) c.tags = t->second;
  // Each commit is tested against each branch tip, and each test may walk history, so the cost
  // grows with commits times tips. The remote check below can stop at its first match.
  for (const auto& b : marks.branches)
    if (contains(repo, b.tip, id)) c.branches.push_back(b.name);
  c.on_server = std::any_of(marks.remote_tips.begin(), marks.remote_tips.end(),
                            [&](const git_oid& tip) { return contains(repo, tip, id); });
  return c;
}

}  // namespace

std::expected<std::vector<CommitChoice>, std::string> submodule_commits(std::string_view path,
                                                                        std::string_view sub_path, size_t limit) {
  auto opened = open_listed_submodule(path, sub_path);
  if (!opened) return std::unexpected(opened.error());
  // opened owns the repository and is declared before walk, so the walk is released first when the
  // function returns.
  git_repository* repo = opened->get();
  auto walk = walk_everything(repo);
  if (!walk) return std::unexpected(walk.error());
  auto remotes = remote_tips(repo);
  if (!remotes) return std::unexpected(remotes.error());
  auto branches = local_branches(repo);
  if (!branches) return std::unexpected(branches.error());
  auto tags = tags_by_commit(repo);
  if (!tags) return std::unexpected(tags.error());
  const Marks marks{*remotes, *branches, *tags};

  std::vector<CommitChoice> out;
  size_t taken = 0;
  git_oid id;
  // The limit is tested before the walk advances, so a limit of 0 reads nothing. It counts steps,
  // not results: with a limit of 3 and one failing step, at most two commits come back.
  for (int rc; taken < limit && (rc = git_revwalk_next(&id, walk->get())) != GIT_ITEROVER;) {
    // A walk that keeps failing (a damaged object) counts its errors against
    // the limit, so it ends.
    ++taken;
    if (rc != 0) continue;
    git_commit* raw = nullptr;
    if (git_commit_lookup(&raw, repo, &id) != 0) continue;
    Commit commit(raw);
    out.push_back(choice_of(repo, commit.get(), id, marks));
  }
  return out;
}

}  // namespace git
