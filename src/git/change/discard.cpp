#include "git/change/discard.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "fsutil/fsutil.hpp"
#include "git/change/guards.hpp"
#include "git/core/index_lock.hpp"
#include "git/change/kept.hpp"
#include "git/change/links_in_way.hpp"
#include "git/core/repo.hpp"
#include "git/change/stage.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace git {

namespace {

// A failed step, and whether it had changed anything by then.
struct StepFailure {
  std::string text;
  bool changed = false;
};
using Step = std::expected<equiv::Done, StepFailure>;

std::unexpected<StepFailure> before(std::string text) { return std::unexpected(StepFailure{std::move(text), false}); }
std::unexpected<StepFailure> during(std::string text) { return std::unexpected(StepFailure{std::move(text), true}); }

bool selected(const std::optional<std::vector<std::string>>& paths, const std::string& p) {
  return !paths || std::find(paths->begin(), paths->end(), p) != paths->end();
}

// The index's lock on the caller's handle, which outlives it.
struct Opened {
  IndexLock lock;
  std::string workdir;
};

std::expected<Opened, StepFailure> guarded(git_repository* repo) {
  auto wd = require_workdir(repo);
  if (!wd) return before(wd.error());
  if (auto idle = require_no_operation(repo); !idle) return before(idle.error());
  auto lock = IndexLock::take(repo);
  if (!lock) return before(lock.error());
  return Opened{std::move(*lock), std::move(*wd)};
}

// The answer once the index is in place; a failure to put it there comes after changes.
Step placed(Opened& opened, equiv::Done done) {
  if (auto put = opened.lock.finish(); !put) return during(put.error());
  return done;
}

std::expected<StatusList, StepFailure> status_of(git_repository* repo, bool renames) {
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  if (renames) opts.flags |= GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX;
  git_status_list* raw = nullptr;
  if (int rc = git_status_list_new(&raw, repo, &opts); rc != 0) return before(git::git_error(rc));
  return StatusList(raw);
}

// The entry's path on the HEAD side when it has a staged change, else in the index or folder.
const char* entry_path(const git_status_entry* e) {
  if (e->head_to_index) return e->head_to_index->old_file.path;
  if (e->index_to_workdir) return e->index_to_workdir->old_file.path;
  return nullptr;
}

std::string delete_failure(const std::string& p, int err) {
  return fmt::format("could not delete {}: {}", p, util::os_error(err));
}

// Removes what stands at `p` below `workdir` as an entry: a file, a link
// (whatever it points to), a FIFO, socket or device (never opened). A folder
// stays.
std::expected<void, std::string> remove_file(const std::string& workdir, const std::string& p) {
  std::string full = workdir + p;
  struct stat st {};
  if (::lstat(full.c_str(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) return {};
  if (::unlink(full.c_str()) != 0) return std::unexpected(delete_failure(p, errno));
  return {};
}

// A path below a link in a parent folder is not in the working folder: a
// checkout or delete there would land wherever the link points. A parent that
// this discard removes first (a new link sorts before the paths below it) is
// no obstacle.
std::expected<void, StepFailure> refuse_below_links(const std::string& workdir, const std::vector<std::string>& paths,
                                                    const std::set<std::string>& removed_first = {}) {
  for (const auto& p : paths) {
    if (fsutil::plain_inside(workdir, p)) continue;
    bool cleared = false;
    for (size_t slash = p.find('/'); slash != std::string::npos && !cleared; slash = p.find('/', slash + 1))
      cleared = removed_first.contains(p.substr(0, slash));
    if (!cleared) return before(fsutil::not_inside(p));
  }
  return {};
}

git_checkout_options literal_checkout(std::vector<char*>& specs, const std::vector<std::string>& paths) {
  for (const auto& p : paths) specs.push_back(const_cast<char*>(p.c_str()));
  git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
  opts.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
  opts.paths = {specs.data(), specs.size()};
  return opts;
}

Step discard_all(git_repository* r, const std::optional<std::vector<std::string>>& paths) {
  auto opened = guarded(r);
  if (!opened) return std::unexpected(opened.error());
  const std::string& wd = opened->workdir;
  auto status = status_of(r, true);
  if (!status) return std::unexpected(status.error());
  std::set<std::string> chosen;  // byte order, no repeats
  for (size_t i = 0, n = git_status_list_entrycount(status->get()); i < n; ++i) {
    const git_status_entry* e = git_status_byindex(status->get(), i);
    const char* p = entry_path(e);
    if (!p || !util::valid_utf8(p)) continue;
    // A staged rename is one entry: its new path goes with it, back out of
    // the index and the folder, so the whole entry returns to HEAD.
    std::vector<std::string> own{p};
    if (e->head_to_index && (e->status & GIT_STATUS_INDEX_RENAMED) && e->head_to_index->new_file.path &&
        util::valid_utf8(e->head_to_index->new_file.path))
      own.emplace_back(e->head_to_index->new_file.path);
    if (std::any_of(own.begin(), own.end(), [&](const std::string& o) { return selected(paths, o); }))
      chosen.insert(own.begin(), own.end());
  }
  if (chosen.empty()) return equiv::Done{"Nothing to discard.", {}};

  auto head = head_of(r);
  Tree head_tree;
  if (head) {
    git_tree* raw = nullptr;
    if (git_commit_tree(&raw, head->commit.get()) == 0) head_tree.reset(raw);
  }
  std::vector<std::string> in_head, fresh;
  for (const auto& p : chosen) {
    git_tree_entry* te = nullptr;
    if (head_tree && git_tree_entry_bypath(&te, head_tree.get(), p.c_str()) == 0) {
      git_tree_entry_free(te);
      in_head.push_back(p);
    } else {
      fresh.push_back(p);
    }
  }
  git_index* raw_index = nullptr;
  if (int rc = git_repository_index(&raw_index, r); rc != 0) return before(git::git_error(rc));
  Index index(raw_index);
  std::vector<std::string> staged_new, untracked;
  for (const auto& p : fresh) (git_index_get_bypath(index.get(), p.c_str(), 0) ? staged_new : untracked).push_back(p);

  // A link among the chosen paths goes before anything below it is touched:
  // a new one with the new group, one where HEAD has a file or folder just
  // before the checkout puts that back.
  std::set<std::string> links;
  for (const auto& p : chosen)
    if (struct stat st{}; ::lstat((wd + p).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) links.insert(p);
  if (auto inside = refuse_below_links(wd, std::vector<std::string>(chosen.begin(), chosen.end()), links); !inside)
    return std::unexpected(inside.error());

  std::vector<std::string> commands;
  if (!in_head.empty())
    commands.push_back(equiv::git_paths({"restore", "--source=HEAD", "--staged", "--worktree"}, in_head));
  if (!staged_new.empty()) commands.push_back(equiv::git_paths({"rm", "-f", "-q"}, staged_new));
  if (!untracked.empty()) commands.push_back(equiv::git_paths({"clean", "-f", "-q"}, untracked));

  for (const auto& p : fresh) {
    if (int rc = git_index_remove_bypath(index.get(), p.c_str()); rc != 0 && rc != GIT_ENOTFOUND)
      return during(git::git_error(rc));
    if (auto removed = remove_file(wd, p); !removed) return during(removed.error());
  }
  if (int rc = git_index_write(index.get()); rc != 0) return during(git::git_error(rc));
  if (!in_head.empty() && head) {
    if (auto reset = reset_index_paths(r, index.get(), head->commit.get(), in_head); !reset)
      return during(reset.error());
    if (int rc = git_index_write(index.get()); rc != 0) return during(git::git_error(rc));
    for (const auto& p : in_head)
      if (links.contains(p))
        if (auto removed = remove_file(wd, p); !removed) return during(removed.error());
    std::vector<char*> specs;
    auto opts = literal_checkout(specs, in_head);
    SpecialsInTheWay specials(wd, SpecialsInTheWay::Then::remove);
    specials.watch(opts);
    if (int rc = git_checkout_head(r, &opts); rc != 0)
      return during(specials.stopped() ? *specials.stopped() : git::git_error(rc));
  }
  return placed(*opened,
                equiv::Done{fmt::format("Discarded the changes to {}.", files_named(*chosen.begin(), chosen.size())),
                            std::move(commands)});
}

Step discard_unstaged(git_repository* r, const std::optional<std::vector<std::string>>& paths) {
  auto opened = guarded(r);
  if (!opened) return std::unexpected(opened.error());
  auto status = status_of(r, false);
  if (!status) return std::unexpected(status.error());
  std::vector<std::string> changed, untracked;
  for (size_t i = 0, n = git_status_list_entrycount(status->get()); i < n; ++i) {
    const git_status_entry* e = git_status_byindex(status->get(), i);
    const char* p = entry_path(e);
    if (!p || !util::valid_utf8(p) || !selected(paths, p)) continue;
    if (e->status & GIT_STATUS_WT_NEW)
      untracked.emplace_back(p);
    else if (e->status &
             (GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_DELETED | GIT_STATUS_WT_TYPECHANGE | GIT_STATUS_WT_RENAMED))
      changed.emplace_back(p);
  }
  if (changed.empty() && untracked.empty()) return equiv::Done{"Nothing unstaged to discard.", {}};
  // Untracked files go first, so that a new link is out of the way before the
  // checkout writes below where it stood; a link standing in place of a
  // tracked file goes just before the checkout, which would write through it.
  std::set<std::string> cleared(untracked.begin(), untracked.end()), changed_links;
  for (const auto& p : changed)
    if (struct stat st{}; ::lstat((opened->workdir + p).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      changed_links.insert(p);
      cleared.insert(p);
    }
  if (auto inside = refuse_below_links(opened->workdir, changed, cleared); !inside)
    return std::unexpected(inside.error());
  if (auto inside = refuse_below_links(opened->workdir, untracked); !inside) return std::unexpected(inside.error());
  git_index* raw_index = nullptr;
  if (int rc = git_repository_index(&raw_index, r); rc != 0) return before(git::git_error(rc));
  Index index(raw_index);
  for (const auto& p : untracked) {
    // The status reported a file here; unlink never follows a link.
    if (::unlink((opened->workdir + p).c_str()) != 0) return during(delete_failure(p, errno));
  }
  std::vector<std::string> commands;
  if (!changed.empty()) {
    for (const auto& p : changed_links)
      if (auto removed = remove_file(opened->workdir, p); !removed) return during(removed.error());
    std::vector<char*> specs;
    auto opts = literal_checkout(specs, changed);
    SpecialsInTheWay specials(opened->workdir, SpecialsInTheWay::Then::remove);
    specials.watch(opts);
    if (int rc = git_checkout_index(r, index.get(), &opts); rc != 0)
      return during(specials.stopped() ? *specials.stopped() : git::git_error(rc));
    commands.push_back(equiv::git_paths({"restore", "--worktree"}, changed));
  }
  if (!untracked.empty()) commands.push_back(equiv::git_paths({"clean", "-f"}, untracked));
  const std::string& first = changed.empty() ? untracked.front() : changed.front();
  return placed(*opened, equiv::Done{fmt::format("Discarded the unstaged changes to {}; what is staged stays.",
                                                 files_named(first, changed.size() + untracked.size())),
                                     std::move(commands)});
}

}  // namespace

std::expected<equiv::Done, std::string> discard_changes(std::string_view path,
                                                        const std::optional<std::vector<std::string>>& paths) {
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error());
  return discard_changes(repo->get(), paths);
}

std::expected<equiv::Done, std::string> discard_changes(git_repository* repo,
                                                        const std::optional<std::vector<std::string>>& paths) {
  auto done = discard_all(repo, paths);
  if (!done) return std::unexpected(done.error().text);
  return std::move(*done);
}

std::expected<equiv::Done, std::string> discard_keeping(std::string_view path, Discard kind,
                                                        const std::optional<std::vector<std::string>>& paths) {
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error());
  return discard_keeping(repo->get(), kind, paths);
}

std::expected<equiv::Done, std::string> discard_keeping(git_repository* repo, Discard kind,
                                                        const std::optional<std::vector<std::string>>& paths) {
  auto kept = snapshot_work(repo);
  if (!kept) return std::unexpected(kept.error());
  auto done = kind == Discard::all ? discard_all(repo, paths) : discard_unstaged(repo, paths);
  if (!done) {
    if (*kept && !done.error().changed) drop_backup(repo, (*kept)->refname);
    return std::unexpected(done.error().text);
  }
  if (done->commands.empty()) {
    if (*kept) drop_backup(repo, (*kept)->refname);
    return std::move(*done);
  }
  if (*kept) {
    done->message = fmt::format("{} The uncommitted work is kept as {}.", done->message, (*kept)->refname);
    done->commands.insert(done->commands.begin(), (*kept)->command);
  }
  return std::move(*done);
}

}  // namespace git
