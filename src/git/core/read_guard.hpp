#pragma once
// Guards on what libgit2 reads by itself from a repository that may be
// damaged or hostile, put in place when the repository is opened:
// - loose objects are read by a reader of our own: libgit2 1.8 loops for ever
//   on a loose object whose zlib stream is cut short, this reader inflates
//   with bounds and reports the object as corrupt, as git does (packed
//   objects are still read by libgit2);
// - a commit-graph file that is no regular file (a FIFO, a device) is not
//   handed to libgit2, which would open it blocking or read it endlessly;
// - a .gitmodules that would block or never end (a FIFO, a device, a huge
//   file) makes the opening fail: libgit2 reads it whole, without a bound and
//   blocking, whenever a status or diff meets a submodule.
#include <git2.h>

#include <expected>
#include <string>

namespace git {

// Every opening of a repository calls it before the repository is used.
[[nodiscard]] std::expected<void, std::string> guard_reads(git_repository* repo);

}  // namespace git
