#pragma once
// The branches of a repository, local and remote-tracking, with their tips.
#include <expected>
#include <string>
#include <vector>

#include "git/core/handle.hpp"
#include "git/history/commit_log.hpp"  // RefLabel

namespace git {

struct BranchTip {
  RefLabel label;  // kind local or remote
  git_oid tip;
};

// Every branch with a direct target and a UTF-8 short name (symbolic ones such
// as origin/HEAD are left out), local first, then by name. Error: an iterator
// failure as the Git library's text.
[[nodiscard]] std::expected<std::vector<BranchTip>, std::string> branch_tips(git_repository* repo);

}  // namespace git
