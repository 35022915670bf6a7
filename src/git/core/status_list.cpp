/*
 * Builds libgit2 status lists over the index, the working tree or both, and counts their changed
 * entries. count_uncommitted gets its list from uncommitted_list, so both work with the same
 * options.
 */
#include "git/core/status_list.hpp"

#include "git/core/git_error.hpp"

namespace git {

std::expected<StatusList, std::string> uncommitted_list(git_repository* repo, git_status_show_t show,
                                                        const std::vector<std::string>* paths) {
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.show = show;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  std::vector<char*> specs;
  if (paths) {
    opts.pathspec = literal_paths(*paths, specs);
    // Without this flag the library would read characters such as * in a path as a pattern.
    opts.flags |= GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH;
  }
  git_status_list* raw = nullptr;
  if (int rc = git_status_list_new(&raw, repo, &opts); rc != 0) return git::lib_error(rc);
  return StatusList(raw);
}

std::expected<uint64_t, std::string> count_uncommitted(git_repository* repo, const std::vector<std::string>* paths) {
  // To the library an empty pathspec means no filter, so passing it on would count every change.
  if (paths && paths->empty()) return 0;
  auto list = uncommitted_list(repo, GIT_STATUS_SHOW_INDEX_AND_WORKDIR, paths);
  if (!list) return std::unexpected(list.error());
  uint64_t n = 0;
  for (size_t i = 0, total = git_status_list_entrycount(list->get()); i < total; ++i)
    if (const git_status_entry* e = git_status_byindex(list->get(), i); e && e->status != GIT_STATUS_CURRENT) ++n;
  return n;
}

}  // namespace git
