#pragma once
// Getting a repository's Git LFS files as a job, after a pull, and the
// summary of what came.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "equiv/equiv.hpp"
#include "git/core/handle.hpp"
#include "git/remote/auth.hpp"
#include "hostkeys/known_hosts.hpp"

namespace git {

// "Got 2 files from Git LFS." with " 1 stub still is: the server didn't have them." when some are left.
std::string lfs_got(uint64_t got, uint64_t left);

// Downloads the missing LFS objects of the checked-out commit from "origin"
// and puts the files in place.
[[nodiscard]] std::expected<equiv::Done, std::string> lfs_download(const std::string& repo_path, const RemoteAccess& access);
[[nodiscard]] std::expected<equiv::Done, std::string> lfs_download(git_repository* repo, const RemoteAccess& access);

// After a successful pull: nothing when there is nothing to get, else what
// the download did (or why it did not) with its one command line.
std::optional<equiv::Done> lfs_after_pull(const std::string& repo_path, const RemoteAccess& access);
// Both on a handle open at the repository.
std::optional<equiv::Done> lfs_after_pull(git_repository* repo, const RemoteAccess& access);

}  // namespace git
