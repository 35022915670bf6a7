#pragma once
// Lets libgit2 read the commit-graph that git writes by default. libgit2 1.8
// refuses a file holding chunks it does not know (generation data, changed-path
// filters) and reads no split graph, so such a graph is copied, limited to the
// chunks libgit2 knows, into a cache folder outside the repository, and the
// copy is attached to the repository's object database. The user's repository
// is never written.
#include <git2.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/history/commit_graph_file.hpp"

namespace git {

// The folder the copies live in (one sub-folder per repository and source);
// an empty path turns attaching off. Process-wide; set once at start-up.
void set_commit_graph_cache(const std::filesystem::path& folder);
std::filesystem::path commit_graph_cache();

enum class GraphUse {
  off,       // no cache folder is set
  none,      // the repository has no commit-graph
  native,    // libgit2 reads the repository's own file
  skipped,   // shallow or grafted: the graph would show parents the repository hides
  attached,  // a copy from the cache is attached
  failed,    // something went wrong: walks read commit objects as before
};
std::string_view use_text(GraphUse use);

// Attaches a usable copy of the repository's commit-graph when libgit2 cannot
// read the repository's own. Never fails the caller: any problem is logged at
// debug level and leaves the repository as it was opened.
GraphUse attach_commit_graph(git_repository* repo) noexcept;

// The repository's common folder (where objects/info lives), normalised and
// without a trailing slash; empty when libgit2 gives none.
std::filesystem::path commondir_of(git_repository* repo);

}  // namespace git
