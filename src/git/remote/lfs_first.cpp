/*
 * Uploads the Git LFS objects a commit needs before its reference is pushed, and returns the
 * matching `git lfs push` command line. The result is an empty optional when the commit marks no
 * LFS files or before_push reports no upload, and an error when the upload failed.
 */
#include "git/remote/push.hpp"
#include "lfs/actions/lock_action.hpp"
#include "lfs/actions/before_push.hpp"
#include "lfs/transfer/report.hpp"
#include "lfs/actions/work_tree.hpp"

namespace git {

std::expected<std::optional<std::string>, std::string> lfs_first(git_repository* repo, std::string_view remote,
                                                                 std::string_view reference,
                                                                 std::string_view short_name, const git_oid& commit,
                                                                 const RemoteAccess& access) {
  // A commit whose attributes mark no LFS files contacts no LFS server, even
  // when files are lockable.
  if (!lfs::attributes_say(repo, commit, lfs::marks_lfs)) return std::nullopt;
  // A copy, so changes before_push makes to the settings stay out of the caller's `access`.
  RemoteAccess settings = access;
  auto uploaded = lfs::before_push(repo, remote, reference, commit, settings,
                                   [](std::string text) { lfs::report(std::move(text)); });
  if (!uploaded) return std::unexpected(uploaded.error());
  if (!*uploaded) return std::nullopt;
  return equiv::ssh_prefix(access.ssh_key_path, access.use_agent) +
         equiv::git({"lfs", "push", std::string(remote), std::string(short_name)});
}

}  // namespace git
