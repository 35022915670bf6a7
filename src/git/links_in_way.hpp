#pragma once
// A forced checkout of libgit2 writes through a link that stands where the
// tree it checks out has a file or a folder, into wherever the link points.
#include <expected>
#include <string>

#include "git/handle.hpp"

namespace git {

// Replaces the links of the working folder (tracked, typechanged or
// untracked) at whose path `target`'s tree has a file or a folder: by an empty
// file for a file, which the forced checkout then overwrites, and by nothing
// for a folder. The caller has kept the work first.
std::expected<void, std::string> clear_links_in_the_way(git_repository* repo, git_commit* target);

}  // namespace git
