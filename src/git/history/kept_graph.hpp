#pragma once
// Tavrin's own commit-graph for a repository that has none: written into the
// commit-graph folder of the data folder (beside the copies of git's graphs),
// never into the repository, in the background after a read, and written
// again when the references have moved past it.
#include <chrono>
#include <filesystem>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace git {

// The folder laid out as objects/info that holds the graph Tavrin keeps for the
// repository whose common folder is `commondir`; empty when no cache folder is set.
std::filesystem::path kept_graph_info(const std::filesystem::path& commondir);

class GraphIndex;
class CommitTable;

// Writes the graph of every commit that a branch, remote-tracking branch or tag
// reaches, now, on the calling thread, and its commit order. Commits that `read`
// holds are taken from it instead of their objects.
[[nodiscard]] std::expected<void, std::string> write_kept_graph(std::string_view repo_path,
                                                                const CommitTable* read = nullptr);

// The file in the data folder that holds the commit order (log_walk.hpp) of
// `graph`, the commit-graph of the repository at `commondir`; empty when no
// cache folder is set.
std::filesystem::path graph_order_file(const std::filesystem::path& commondir, const GraphIndex& graph);

// Makes that file from the graph in `info` (a folder laid out as objects/info)
// and removes the files made for the repository's earlier graphs.
[[nodiscard]] std::expected<void, std::string> write_graph_order(const std::filesystem::path& commondir,
                                                                 const std::filesystem::path& info);
void keep_graph_order_in_background(std::filesystem::path commondir, std::filesystem::path info);

// Runs write_kept_graph on a thread of its own unless one already runs for the
// same path; failures are logged at debug level.
void keep_graph_in_background(std::string repo_path, std::shared_ptr<const CommitTable> read = nullptr);

// Returns once no background write of the graph kept for `repo_path` (the
// path as given to keep_graph_in_background) is running; one waiting to
// start starts at once. A read that would otherwise read the whole history
// again waits for the graph a read before it has just made.
void wait_for_kept_graph(std::string_view repo_path);

// Returns once no background write is running (for tests and the benchmark).
void wait_for_kept_graphs();
// The same for at most `most`; true when none runs any more. For a process
// that ends right after its answer: the writes asked for start at once.
bool wait_for_kept_graphs(std::chrono::milliseconds most);

}  // namespace git
