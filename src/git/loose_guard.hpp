#pragma once
// Reads the loose objects of a repository in place of libgit2's own reader.
// libgit2 1.8 loops for ever on a loose object whose zlib stream is cut
// short; this reader inflates it with bounds and reports it as corrupt, as
// git does. Packed objects are still read by libgit2.
#include <git2.h>

#include <expected>
#include <string>

namespace git {

// Adds the reader to `repo`'s object database, ahead of libgit2's loose
// reader. Every opening of a repository calls it.
std::expected<void, std::string> guard_loose_objects(git_repository* repo);

}  // namespace git
