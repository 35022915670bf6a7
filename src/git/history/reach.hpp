#pragma once
// Which commits a set of tips reaches, without the Git library's revision walk:
// through a commit-graph that covers the commits (git's or the one Tavrin
// keeps), walking by generation number and stopping as soon as nothing below
// can be a wanted commit, or else over every commit the tips reach, read on
// several threads (commit_read.hpp).
#include <git2.h>

#include <optional>
#include <vector>

namespace git {

// For each of `wanted`, whether one of `tips` is it or reaches it. None when
// this cannot answer as the library's walk would (a shallow or grafted
// repository, replace references, a commit that cannot be read in the plain
// form): the caller walks as before.
[[nodiscard]] std::optional<std::vector<bool>> reached_by(git_repository* repo, const std::vector<git_oid>& tips,
                                                          const std::vector<git_oid>& wanted);

}  // namespace git
