#pragma once
// One remote's check made from what its server listed: the remote-tracking
// branches the server no longer has, and the server's tags.
#include <cstdint>
#include <expected>
#include <string>

#include "git/remote/fetch.hpp"
#include "git/views/remote_checks.hpp"

namespace git {

[[nodiscard]] std::expected<RemoteCheck, std::string> record_check(const std::string& repo_path,
                                                                   const std::string& remote, const ServerRefs& refs,
                                                                   int64_t now);
// The same on a handle open at the repository.
[[nodiscard]] std::expected<RemoteCheck, std::string> record_check(git_repository* repo, const std::string& remote,
                                                                   const ServerRefs& refs, int64_t now);

}  // namespace git
