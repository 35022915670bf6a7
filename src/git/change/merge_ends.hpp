#pragma once
// The two ends of a merge: the local target branch and the source commit,
// resolved and checked before anything is merged or previewed.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "git/core/handle.hpp"

namespace git {

struct MergeEnds {
  std::string target_name;
  Commit target;
  Commit source;
  bool target_is_head = false;  // the target is the branch HEAD points at
};

// Changes nothing. `target` absent means HEAD's branch; `source` is any revision.
[[nodiscard]] std::expected<MergeEnds, std::string> merge_ends(git_repository* repo, std::string_view path,
                                                               const std::optional<std::string>& target,
                                                               std::string_view source);

}  // namespace git
