#pragma once
// Opening repositories with the isolated configuration attached, and small
// reading helpers shared by every module that touches a repository.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "git/core/handle.hpp"

namespace git {

// Opens exactly `path` (no search upwards) and attaches the generated configuration.
[[nodiscard]] std::expected<Repo, std::string> open_repo(std::string_view path);

struct Head {
  Commit commit;
  std::optional<std::string> branch;  // absent when detached or not UTF-8
};
[[nodiscard]] std::expected<Head, std::string> head_of(git_repository* repo);
std::optional<git_oid> head_at(std::string_view path);
// The library's text when HEAD, or the commit it leads to, cannot be read (a
// commit object gone from the repository); a HEAD without commits yet is fine.
[[nodiscard]] std::expected<void, std::string> head_readable(git_repository* repo);

std::string oid_hex(const git_oid& id);
std::string short12(const git_oid& id);
std::string short7(const git_oid& id);

// Trims and validates a branch ("branch") or tag (any other kind) short name.
[[nodiscard]] std::expected<std::string, std::string> ref_name(std::string_view kind, std::string_view name);

std::string plural(uint64_t count, std::string_view word);
std::string files_named(std::string_view first, size_t count);

[[nodiscard]] std::expected<std::string, std::string> require_workdir(git_repository* repo);
[[nodiscard]] std::expected<Commit, std::string> find_commit_by_id(git_repository* repo, std::string_view id);

// Calls `f` with every local branch, remote-tracking branch and tag and the
// commit it peels to; references that peel to no commit are passed over.
// A failure to list references, or the first failure of `f`, ends the walk.
[[nodiscard]] std::expected<void, std::string> for_each_tip(
    git_repository* repo, const std::function<std::expected<void, std::string>(git_reference*, git_commit*)>& f);

// Object ids as keys of unordered containers.
struct OidHash {
  size_t operator()(const git_oid& id) const noexcept;
};
struct OidEqual {
  bool operator()(const git_oid& a, const git_oid& b) const noexcept;
};

// Text from Git objects that is not valid UTF-8 travels as the empty string.
std::string utf8_or_empty(const char* s);

}  // namespace git
