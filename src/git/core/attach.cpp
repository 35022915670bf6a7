/*
 * Opens a repository by path or from a worktree and attaches up to two extra configuration files,
 * picked from one process-wide table by the repository's common folder. Both opens keep the same
 * order: libgit2's open, the note for a watch, guard_reads, then attached; a failure in the last
 * two drops the Repo, which closes the handle. Opens share the table's lock, while set_attachments
 * and NoAttachments take it alone to replace the table. The watch has a flag and mutex of its own.
 */
#include "git/core/attach.hpp"

#include <git2.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "git/core/read_guard.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace git {

namespace {

// The table in force: absent until the first successful regeneration.
struct Table {
  std::shared_mutex lock;
  std::optional<Attachments> value;
};

Table& attached_table() {
  static Table t;
  return t;
}

}  // namespace

namespace {

// One for the process, so that an open on another thread never meets a watch
// that is gone.
struct Watched {
  std::atomic<bool> on{false};
  std::mutex m;
  std::vector<std::filesystem::path> opened;
};

Watched& watched() {
  static Watched w;
  return w;
}

// The flag is read without the mutex, so an open with no watch costs one atomic load. The path is
// resolved before the mutex is taken, which keeps file system work outside it.
void seen_open(git_repository* repo) {
  Watched& w = watched();
  if (!w.on.load(std::memory_order_acquire)) return;
  std::filesystem::path dir(git_repository_path(repo));
  std::error_code ec;
  auto canon = std::filesystem::canonical(dir, ec);
  std::lock_guard l(w.m);
  w.opened.push_back(ec ? dir : canon);
}

}  // namespace

OpenWatch::OpenWatch() {
  Watched& w = watched();
  std::lock_guard l(w.m);
  // Emptied before the flag goes up and under the same mutex, so a new watch does not start with
  // the folders of an earlier one.
  w.opened.clear();
  w.on.store(true, std::memory_order_release);
}

OpenWatch::~OpenWatch() { watched().on.store(false, std::memory_order_release); }

std::vector<std::filesystem::path> OpenWatch::opened() const {
  Watched& w = watched();
  std::lock_guard l(w.m);
  return w.opened;
}

void set_attachments(Attachments table) {
  auto& t = attached_table();
  std::unique_lock l(t.lock);
  t.value = std::move(table);
}

std::optional<Attachments> current_attachments() {
  auto& t = attached_table();
  std::shared_lock l(t.lock);
  return t.value;
}

NoAttachments::NoAttachments() {
  auto& t = attached_table();
  std::unique_lock l(t.lock);
  // The exchange stores nullopt explicitly: an optional that is only moved from still holds a
  // value, and would still count as a table.
  before_ = std::exchange(t.value, std::nullopt);
}

NoAttachments::~NoAttachments() {
  auto& t = attached_table();
  std::unique_lock l(t.lock);
  t.value = std::move(before_);
}

// Linked worktrees share a common folder and so one key. When the folder cannot be resolved, the
// path is used as given, less its final slash: "/a/r/.git/" becomes "/a/r/.git", then "/a/r". A
// bare "/a/r.git" stays whole, since its last part is not exactly ".git".
std::filesystem::path Attachments::key_of(git_repository* repo) {
  std::filesystem::path common(git_repository_commondir(repo));
  std::error_code ec;
  auto canon = std::filesystem::canonical(common, ec);
  if (ec) {
    canon = common;
    if (!canon.has_filename() && canon.has_parent_path()) canon = canon.parent_path();
  }
  if (canon.filename() == ".git" && canon.has_parent_path()) return canon.parent_path();
  return canon;
}

// The reference points into this table, so the table must stay alive and unchanged while it is
// used.
const Files& Attachments::files_for(git_repository* repo) const {
  auto it = repos.find(key_of(repo));
  return it == repos.end() ? defaults : it->second;
}

std::expected<void, std::string> attach_files(git_repository* repo, const Files& files) {
  if (!files.base && !files.over) return {};
  git_config* raw = nullptr;
  if (int rc = git_repository_config(&raw, repo); rc < 0) return std::unexpected(git::git_error(rc));
  Config cfg(raw);
  auto add = [&](const std::filesystem::path& p, git_config_level_t level) -> std::expected<void, std::string> {
    // The final 1 forces the add: a file already attached at this level is replaced instead of
    // making the call fail.
    if (int rc = git_config_add_file_ondisk(cfg.get(), p.c_str(), level, nullptr, 1); rc < 0)
      return std::unexpected(git::git_error(rc));
    return {};
  };
  if (files.base)
    if (auto a = add(*files.base, GIT_CONFIG_LEVEL_GLOBAL); !a) return a;
  if (files.over)
    if (auto a = add(*files.over, GIT_CONFIG_LEVEL_APP); !a) return a;
  // The application level ranks above the local one, so without this order a configuration write
  // could land in the generated file.
  git_config_level_t order[] = {GIT_CONFIG_LEVEL_LOCAL};
  if (git_config_set_writeorder(cfg.get(), order, 1) < 0)
    return std::unexpected(std::string("could not keep config writes in the repository's own file"));
  return {};
}

std::expected<void, std::string> attached(git_repository* repo) {
  auto& t = attached_table();
  // Held until the files are attached, because files_for returns a reference into the table that a
  // replacement would destroy.
  std::shared_lock l(t.lock);
  if (!t.value) return {};
  return attach_files(repo, t.value->files_for(repo));
}

std::expected<Repo, std::string> open_exact(const std::filesystem::path& path) {
  git::git_init();
  // c_str() ends at the first NUL, so without this check "/a", NUL, "b" would open "/a".
  if (util::has_nul(path.native())) return std::unexpected(std::string("path contains a NUL byte"));
  git_repository* raw = nullptr;
  // git_repository_open searches no parent folder: a sub-folder of a working tree is refused.
  if (int rc = git_repository_open(&raw, path.c_str()); rc < 0) return std::unexpected(git::git_error(rc));
  Repo repo(raw);
  seen_open(repo.get());
  if (auto g = guard_reads(repo.get()); !g) return std::unexpected(g.error());
  if (auto a = attached(repo.get()); !a) return std::unexpected(a.error());
  return repo;
}

std::expected<Repo, std::string> open_from_worktree(git_worktree* wt) {
  git_repository* raw = nullptr;
  if (int rc = git_repository_open_from_worktree(&raw, wt); rc < 0) return std::unexpected(git::git_error(rc));
  Repo repo(raw);
  seen_open(repo.get());
  if (auto g = guard_reads(repo.get()); !g) return std::unexpected(g.error());
  if (auto a = attached(repo.get()); !a) return std::unexpected(a.error());
  return repo;
}

}  // namespace git
