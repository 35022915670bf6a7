/*
 * Makes room in the working folder for a libgit2 checkout, in two independent ways. The free
 * function runs before the checkout: it gathers candidate paths from the index and from a status
 * walk, looks at each on disk, and acts on those that are symbolic links where the target tree has
 * something else. The class works during the checkout: watch puts a callback and a raw pointer to
 * the object into the options, so the object must stay alive until the checkout returns. When the
 * callback stops the checkout, libgit2 only hands back an error code, and the text for the user
 * waits in stopped().
 */
#include "git/change/links_in_way.hpp"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "fsutil/fsutil.hpp"
#include "git/core/repo.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace git {

// A bare repository has no working folder and succeeds at once. An error inside the loop returns
// with the links handled so far already replaced.
std::expected<void, std::string> clear_links_in_the_way(git_repository* repo, git_commit* target) {
  const char* wd = git_repository_workdir(repo);
  if (!wd) return {};
  // A set, because a tracked link can also turn up in the status walk and would otherwise be
  // handled twice.
  std::set<std::string> candidates;
  // Tracked links, then whatever the folder holds that the index does not say.
  git_index* raw_index = nullptr;
  if (int rc = git_repository_index(&raw_index, repo); rc != 0) return std::unexpected(git::git_error(rc));
  Index index(raw_index);
  for (size_t i = 0, n = git_index_entrycount(index.get()); i < n; ++i)
    if (const git_index_entry* e = git_index_get_byindex(index.get(), i); e && e->mode == GIT_FILEMODE_LINK)
      candidates.insert(e->path);
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  // Only index against folder is compared. Recursing names the files inside an untracked folder
  // one by one; without it only the folder would be listed and a link inside it would be missed.
  opts.show = GIT_STATUS_SHOW_WORKDIR_ONLY;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  git_status_list* raw_status = nullptr;
  if (int rc = git_status_list_new(&raw_status, repo, &opts); rc != 0) return std::unexpected(git::git_error(rc));
  StatusList status(raw_status);
  for (size_t i = 0, n = git_status_list_entrycount(status.get()); i < n; ++i) {
    const git_status_entry* e = git_status_byindex(status.get(), i);
    // Still a coarse filter: plain untracked files pass too, and the lstat below drops them.
    if (e->index_to_workdir && (e->status & (GIT_STATUS_WT_NEW | GIT_STATUS_WT_TYPECHANGE)) &&
        e->index_to_workdir->new_file.path)
      candidates.insert(e->index_to_workdir->new_file.path);
  }
  if (candidates.empty()) return {};
  git_tree* raw_tree = nullptr;
  if (int rc = git_commit_tree(&raw_tree, target); rc != 0) return std::unexpected(git::git_error(rc));
  Tree tree(raw_tree);
  for (const auto& p : candidates) {
    std::string full = std::string(wd) + p;
    struct stat st {};
    // lstat describes the link itself, where stat would describe what it points to. A tracked link
    // already deleted from disk fails here and is skipped.
    if (::lstat(full.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    git_tree_entry* raw_entry = nullptr;
    // A path the target tree does not have is nothing the checkout will write, so the link there
    // stays.
    if (git_tree_entry_bypath(&raw_entry, tree.get(), p.c_str()) != 0) continue;
    const git_filemode_t mode = git_tree_entry_filemode(raw_entry);
    git_tree_entry_free(raw_entry);
    if (mode == GIT_FILEMODE_LINK) continue;  // a link replaces a link without following it
    if (::unlink(full.c_str()) != 0)
      return std::unexpected(fmt::format("could not delete {}: {}", p, util::os_error(errno)));
    // An empty file in its place, which the forced checkout overwrites: a
    // file it expects as a link and finds missing it would leave out.
    if (mode != GIT_FILEMODE_TREE) {
      // O_EXCL makes the open fail if anything has appeared at the path since the unlink, so no
      // other file is opened by mistake.
      fsutil::Fd fd(::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
      if (!fd) return std::unexpected(fmt::format("could not write {}: {}", p, util::os_error(errno)));
    }
  }
  return {};
}

SpecialsInTheWay::SpecialsInTheWay(std::string workdir, Then then, std::string what)
    : workdir_(std::move(workdir)), then_(then), what_(std::move(what)) {}

void SpecialsInTheWay::watch(git_checkout_options& opts) {
  // The caller's callback, payload and flags are saved before they are overwritten, so watch has
  // to come after the caller has set them.
  chained_flags_ = opts.notify_flags;
  chained_ = opts.notify_cb;
  chained_payload_ = opts.notify_payload;
  opts.notify_flags |= static_cast<unsigned>(GIT_CHECKOUT_NOTIFY_UPDATED);
  opts.notify_cb = &SpecialsInTheWay::notify;
  opts.notify_payload = this;
}

// libgit2 plans every path before it writes the first, and a callback that
// answers non-zero ends the checkout there.
int SpecialsInTheWay::notify(git_checkout_notify_t why, const char* path, const git_diff_file* baseline,
                             const git_diff_file* target, const git_diff_file* workdir, void* payload) {
  auto* self = static_cast<SpecialsInTheWay*>(payload);
  const auto flags = static_cast<unsigned>(why);
  if ((flags & static_cast<unsigned>(GIT_CHECKOUT_NOTIFY_UPDATED)) && path) {
    const std::string full = self->workdir_ + path;
    if (auto kind = fsutil::special_kind(full)) {
      const std::string shown = util::lossy_utf8(path);
      if (self->then_ == Then::refuse) {
        constexpr auto text =
            "{} is {} where {} would write a file: move it out of the way first. Nothing was changed.";
        self->stopped_ = fmt::format(text, shown, *kind, self->what_);
        return GIT_EUSER;
      }
      // Removed as an entry, never opened; it held nothing Git could keep.
      if (::unlink(full.c_str()) != 0) {
        self->stopped_ = fmt::format("could not delete {}: {}", shown, util::os_error(errno));
        return GIT_EUSER;
      }
    }
  }
  // Passes on only what the earlier callback asked for: if it wanted conflicts alone, the updates
  // requested by watch do not reach it. Its non-zero answer ends the checkout as well, with
  // stopped() left empty.
  if (self->chained_ && (flags & self->chained_flags_))
    return self->chained_(why, path, baseline, target, workdir, self->chained_payload_);
  return 0;
}

}  // namespace git
