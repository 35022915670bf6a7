#pragma once
// Publishing: one branch or one tag to a remote, never forced, and deleting a
// branch or tag there. Every refusal before the network is a whole sentence
// ending in "Nothing was pushed."; the remote-tracking reference follows a
// successful push.
#include <git2.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "equiv/equiv.hpp"
#include "git/remote/auth.hpp"
#include "hostkeys/known_hosts.hpp"

namespace git {

// What a push of a branch would send, worked out without the network.
struct PushPlan {
  std::string branch;
  std::string remote;
  std::string remote_branch;
  std::string tip;                   // 40 hex digits
  std::vector<std::string> commits;  // "{7 digits} {summary}", the first 10 in walk order
  uint64_t count = 0;
  uint64_t behind = 0;
  bool is_new = false;
};

[[nodiscard]] std::expected<PushPlan, std::string> push_plan(std::string_view repo_path, std::string_view branch,
                                                             std::string_view remote, std::string_view remote_branch);

[[nodiscard]] std::expected<equiv::Done, std::string> push_branch(std::string_view repo_path, std::string_view branch,
                                                    std::string_view remote, std::string_view remote_branch,
                                                    bool set_upstream, std::optional<std::string> approved_tip,
                                                    const RemoteAccess& access);
// The same on a handle open at the repository.
[[nodiscard]] std::expected<equiv::Done, std::string> push_branch(git_repository* repo, std::string_view branch,
                                                                  std::string_view remote,
                                                                  std::string_view remote_branch, bool set_upstream,
                                                                  std::optional<std::string> approved_tip,
                                                                  const RemoteAccess& access);

// Refuses when a submodule commit that the history of `tip` records (minus
// what `known_tips` reach) is on no remote-tracking reference of that
// submodule, as last fetched.
[[nodiscard]] std::expected<void, std::string> guard_submodules(git_repository* repo, const git_oid& tip,
                                                                const std::vector<git_oid>& known_tips);

// The Done and the id of the commit the tag names.
[[nodiscard]] std::expected<std::pair<equiv::Done, std::string>, std::string> push_tag(std::string_view repo_path,
                                                                         std::string_view tag, std::string_view remote,
                                                                         const RemoteAccess& access);
[[nodiscard]] std::expected<std::pair<equiv::Done, std::string>, std::string> push_tag(git_repository* repo,
                                                                                       std::string_view tag,
                                                                                       std::string_view remote,
                                                                                       const RemoteAccess& access);

// `kind` is "branch" or "tag".
[[nodiscard]] std::expected<equiv::Done, std::string> delete_on_remote(std::string_view repo_path, std::string_view remote,
                                                         std::string_view kind, std::string_view name,
                                                         const RemoteAccess& access);
[[nodiscard]] std::expected<equiv::Done, std::string> delete_on_remote(git_repository* repo, std::string_view remote,
                                                                       std::string_view kind, std::string_view name,
                                                                       const RemoteAccess& access);

// The LFS step every push takes before the Git library sends anything: a
// refusal, nothing, or the equivalent line of the upload it made.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> lfs_first(git_repository* repo, std::string_view remote,
                                                                 std::string_view reference,
                                                                 std::string_view short_name, const git_oid& commit,
                                                                 const RemoteAccess& access);

}  // namespace git
