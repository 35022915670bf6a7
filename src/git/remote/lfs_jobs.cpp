/*
 * Downloads the checked-out commit's missing LFS files and words the outcome. Both entry points
 * read the LFS state first, so no download starts when nothing is missing, and both share the
 * download and the summary text. They differ in how they treat a problem: the job asked for
 * directly returns an error, while the one after a pull stays silent or puts the reason in its
 * Done, since the pull itself has succeeded.
 */
#include "git/remote/lfs_jobs.hpp"

#include <fmt/format.h>

#include "git/core/repo.hpp"
#include "lfs/transfer/report.hpp"
#include "lfs/actions/work_tree.hpp"

namespace git {

namespace {

std::expected<lfs::Got, std::string> download(git_repository* repo, const RemoteAccess& access) {
  // A copy keeps changes made to the settings during the download out of the caller's `access`.
  RemoteAccess settings = access;
  return lfs::pull(repo, "origin", settings, [](std::string line) { lfs::report(std::move(line)); });
}

}  // namespace

std::string lfs_got(uint64_t got, uint64_t left) {
  std::string text = fmt::format("Got {} from Git LFS.", plural(got, "file"));
  if (left != 0)
    text += fmt::format(" {} still {}: the server didn't have them.", plural(left, "stub"), left == 1 ? "is" : "are");
  return text;
}

std::expected<equiv::Done, std::string> lfs_download(const std::string& repo_path, const RemoteAccess& access) {
  auto repo = open_repo(repo_path);
  // Unopened: as a repository without LFS files.
  if (!repo) return std::unexpected(std::string("this repository has no Git LFS files checked out"));
  return lfs_download(repo->get(), access);
}

std::expected<equiv::Done, std::string> lfs_download(git_repository* repo, const RemoteAccess& access) {
  const lfs::LfsState now = lfs::state(repo);
  // Attributes that mark LFS over a commit without LFS files: nothing to get either.
  if (!now.used || now.total == 0)
    return std::unexpected(std::string("this repository has no Git LFS files checked out"));
  if (now.stubs == 0) return equiv::Done{"Nothing to get: every Git LFS file is here already.", {}};
  const std::string line = equiv::ssh_prefix(access.ssh_key_path, access.use_agent) + equiv::git({"lfs", "pull"});
  auto got = download(repo, access);
  if (!got) return std::unexpected(fmt::format("its Git LFS files weren't fetched: {}", got.error()));
  return equiv::Done{lfs_got(got->got, got->left), {line}};
}

std::optional<equiv::Done> lfs_after_pull(const std::string& repo_path, const RemoteAccess& access) {
  auto repo = open_repo(repo_path);
  // A repository that won't open counts as having nothing to get, where lfs_download returns an
  // error.
  if (!repo) return std::nullopt;
  return lfs_after_pull(repo->get(), access);
}

std::optional<equiv::Done> lfs_after_pull(git_repository* repo, const RemoteAccess& access) {
  const lfs::LfsState now = lfs::state(repo);
  if (!now.used || now.total == 0 || now.stubs == 0) return std::nullopt;
  const std::string line = equiv::ssh_prefix(access.ssh_key_path, access.use_agent) + equiv::git({"lfs", "pull"});
  auto got = download(repo, access);
  // A failed download is still a Done, carrying the reason and the command line to run by hand.
  if (!got) return equiv::Done{fmt::format("Not everything came: {}; Get LFS files tries again.", got.error()), {line}};
  return equiv::Done{lfs_got(got->got, got->left), {line}};
}

}  // namespace git
