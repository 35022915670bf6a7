#pragma once
// The one way uncommitted paths are listed and counted: every caller that
// shows or checks "how many files have uncommitted changes" counts through
// here, so the status, the worktree list and the previews agree.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "git/core/handle.hpp"

namespace git {

// `paths` as the library's list of literal paths, valid while `paths` and
// `keep` live.
inline git_strarray literal_paths(const std::vector<std::string>& paths, std::vector<char*>& keep) {
  keep.clear();
  for (const auto& p : paths) keep.push_back(const_cast<char*>(p.c_str()));
  return git_strarray{keep.data(), keep.size()};
}

// A status list comparing what `show` says (index and working tree by
// default), untracked files listed one by one inside untracked folders,
// ignored files left out, no rename detection. `paths`, when given, are
// literal paths (a folder stands for everything below it).
[[nodiscard]] std::expected<StatusList, std::string> uncommitted_list(
    git_repository* repo, git_status_show_t show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR,
    const std::vector<std::string>* paths = nullptr);

// The number of uncommitted paths: the entries of one such list over index
// and working tree that carry any status flag (with these options, every
// entry). A path both staged and changed again is one; an empty `paths` is 0.
[[nodiscard]] std::expected<uint64_t, std::string> count_uncommitted(git_repository* repo,
                                                                     const std::vector<std::string>* paths = nullptr);

}  // namespace git
