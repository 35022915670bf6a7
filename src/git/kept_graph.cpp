/*
 * Writes a commit-graph of the commits reachable from a repository's tips into a cache folder
 * outside the repository, named by a hash of its common directory. The background entry point runs
 * that write on a detached thread, at most one at a time per path string, and reports failures
 * only to the debug log. A mutex-guarded set of paths ties the threads to the waiters: a path
 * enters before its thread starts and leaves when the write ends, however it ends.
 */
#include "git/kept_graph.hpp"

#include <git2/sys/commit_graph.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "datadir/datadir.hpp"
#include "diagnostics/diagnostics.hpp"
#include "fsutil/fsutil.hpp"
#include "git/commit_graph.hpp"
#include "git/handle.hpp"
#include "git/repo.hpp"
#include "util/git_error.hpp"
#include "util/text.hpp"

namespace git {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "commit_graph";

using Fail = std::unexpected<std::string>;

// A stable name for the repository's folder.
std::string folder_key(const std::string& s) {
  // Graphs already on disk are found by this hash, so a change to the constants or to the order of
  // the steps would orphan them.
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return fmt::format("{:016x}", h);
}

fs::path commondir_of(git_repository* repo) {
  const char* common = git_repository_commondir(repo);
  if (!common || !*common) return {};
  fs::path dir = fs::path(common).lexically_normal();
  // "/r/.git/" has an empty filename and becomes "/r/.git"; with the slash left on, the same
  // repository would hash to another folder.
  if (!dir.has_filename()) dir = dir.parent_path();
  return dir;
}

std::mutex running_mutex;
std::condition_variable running_done;
std::set<std::string> running;

// A write still running when the process ends normally is waited for, so that
// it does not outlive what it uses; tavrin-cmd ends without this.
struct WaitAtExit {
  // Statics are destroyed in reverse order of declaration, so the mutex, condition and set above
  // still exist during this wait.
  ~WaitAtExit() { wait_for_kept_graphs(); }
} wait_at_exit;

}  // namespace

fs::path kept_graph_info(const fs::path& commondir) {
  fs::path cache = commit_graph_cache();
  if (cache.empty()) return {};
  return cache / ("own-" + folder_key(commondir.lexically_normal().string())) / "info";
}

std::expected<void, std::string> write_kept_graph(std::string_view repo_path) {
  auto repo = open_repo(repo_path);
  if (!repo) return Fail(repo.error());
  fs::path info = kept_graph_info(commondir_of(repo->get()));
  if (info.empty()) return Fail("no commit-graph folder is set");
  git_revwalk* raw_walk = nullptr;
  if (int rc = git_revwalk_new(&raw_walk, repo->get()); rc != 0) return Fail(util::git_error(rc));
  Revwalk walk(raw_walk);
  auto pushed = for_each_tip(repo->get(), [&](git_reference*, git_commit* c) -> std::expected<void, std::string> {
    if (int rc = git_revwalk_push(walk.get(), git_commit_id(c)); rc != 0) return Fail(util::git_error(rc));
    return {};
  });
  if (!pushed) return Fail(pushed.error());

  git_commit_graph_writer* raw_writer = nullptr;
  if (int rc = git_commit_graph_writer_new(&raw_writer, info.c_str()); rc != 0) return Fail(util::git_error(rc));
  std::unique_ptr<git_commit_graph_writer, decltype(&git_commit_graph_writer_free)> writer(raw_writer,
                                                                                          git_commit_graph_writer_free);
  if (int rc = git_commit_graph_writer_add_revwalk(writer.get(), walk.get()); rc != 0)
    return Fail(util::git_error(rc));
  git_commit_graph_writer_options opts = GIT_COMMIT_GRAPH_WRITER_OPTIONS_INIT;
  Buf buf;
  if (int rc = git_commit_graph_writer_dump(&buf, writer.get(), &opts); rc != 0) return Fail(util::git_error(rc));
  // The folder is made only once the graph is complete in memory, so a failed walk or dump leaves
  // nothing behind.
  if (auto r = datadir::create_dir_all(info, 0700); !r) return Fail(r.error());
  return fsutil::atomic_write_bytes(info / "commit-graph", std::string_view(buf.buf.ptr, buf.buf.size));
}

void keep_graph_in_background(std::string repo_path) {
  {
    std::lock_guard lock(running_mutex);
    if (!running.insert(repo_path).second) return;
  }
  // The lambda's capture empties repo_path even if the thread then fails to start, so the handler
  // needs this copy to erase the entry.
  const std::string key = repo_path;
  try {
    std::thread([path = std::move(repo_path)] {
      try {
        if (auto r = write_kept_graph(path); !r)
          diagnostics::debug(kLog, "no commit-graph kept for {}: {}", util::quoted(path), r.error());
      } catch (const std::exception& e) {
        diagnostics::debug(kLog, "no commit-graph kept for {}: {}", util::quoted(path), e.what());
      } catch (...) {
      }
      std::lock_guard lock(running_mutex);
      running.erase(path);
      // Notifying under the lock keeps a waiter at exit from returning, and the condition from
      // being destroyed, before this call is done.
      running_done.notify_all();
    }).detach();
  } catch (const std::exception& e) {
    diagnostics::debug(kLog, "cannot start keeping a commit-graph: {}", e.what());
    std::lock_guard lock(running_mutex);
    running.erase(key);
    running_done.notify_all();
  }
}

// Waits for the writes of every repository, and returns at once when none runs.
void wait_for_kept_graphs() {
  std::unique_lock lock(running_mutex);
  running_done.wait(lock, [] { return running.empty(); });
}

}  // namespace git
