/*
 * Builds a commit-graph and its matching commit order in the cache folder, mostly on detached
 * background threads. A job lists the repository's tips, reuses what the last kept graph covers,
 * reads the rest from a table or from commit objects, writes the graph and then derives the order
 * from the file just written. The set of running keys, guarded by one mutex, both turns away a
 * second job with the same key and lets callers wait for a write to end.
 */
#include "git/history/kept_graph.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <array>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>
#include <functional>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "datadir/datadir.hpp"
#include "diagnostics/diagnostics.hpp"
#include "fsutil/fsutil.hpp"
#include "git/history/commit_graph.hpp"
#include "git/history/commit_read.hpp"
#include "git/core/handle.hpp"
#include "git/history/log_walk.hpp"
#include "git/core/repo.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace git {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "commit_graph";

using Fail = std::unexpected<std::string>;

// A stable name for the repository's folder.
std::string folder_key(const std::string& s) {
  // 64-bit FNV-1a. The result names files that later processes must find again, so it has to be
  // the same in each run, which std::hash does not promise.
  uint64_t h = 14695981039346656037ull;
  for (char ch : s) {
    h ^= static_cast<unsigned char>(ch);
    h *= 1099511628211ull;
  }
  return fmt::format("{:016x}", h);
}

// Guards running and hurry. running_done is signalled when a key leaves running and also when
// hurry rises, so waiters test their own condition on waking.
std::mutex running_mutex;
std::condition_variable running_done;
std::set<std::string> running;
int hurry = 0;  // callers of wait_for_kept_graphs
std::atomic<bool> stopping{false};

// A write still running when the process ends normally is stopped and waited
// for, so that it does not outlive what it uses; tavrin-cmd ends without this,
// once it has waited for the writes its command asked for.
struct WaitAtExit {
  // Runs before the mutex, the condition variable and the set are destroyed, because wait_at_exit
  // is defined after them. The flag is set before the wait, so a build in progress gives up early.
  ~WaitAtExit() {
    stopping = true;
    wait_for_kept_graphs();
  }
} wait_at_exit;

std::string order_prefix(const fs::path& commondir) {
  return "order-" + folder_key(commondir.lexically_normal().string()) + "-";
}

// One job per key at a time, on a thread of its own.
void run_in_background(std::string key, std::function<std::expected<void, std::string>()> job) {
  {
    std::lock_guard lock(running_mutex);
    // The key goes in before the thread exists, so a caller that waits right after asking finds
    // it. A second request for a key still present is dropped, not queued.
    if (!running.insert(key).second) return;
  }
  try {
    std::thread([key, job = std::move(job)] {
      // The request that asked for this work is still being answered: start
      // when it has gone (or at once when someone waits for the work).
      {
        std::unique_lock lock(running_mutex);
        running_done.wait_for(lock, std::chrono::milliseconds(1500), [] { return hurry > 0; });
      }
      try {
        if (auto r = job(); !r) diagnostics::debug(kLog, "{}: {}", key, r.error());
      } catch (const std::exception& e) {
        diagnostics::debug(kLog, "{}: {}", key, e.what());
      } catch (...) {
      }
      // The notification is sent with the lock held, so no waiter can see the key gone before this
      // thread has finished with running_done.
      std::lock_guard lock(running_mutex);
      running.erase(key);
      running_done.notify_all();
    }).detach();
  } catch (const std::exception& e) {
    diagnostics::debug(kLog, "cannot start {}: {}", key, e.what());
    std::lock_guard lock(running_mutex);
    // With no thread to do it, the key must come out here, or waits for it would never end.
    running.erase(key);
    running_done.notify_all();
  }
}

}  // namespace

// The identity is the layers' checksums, bottom first, 20 bytes each, and its last 20 name the
// file: with three layers, bytes 40 to 59 become 40 hex digits. GraphOrder::open still compares
// the whole identity.
fs::path graph_order_file(const fs::path& commondir, const GraphIndex& graph) {
  fs::path cache = commit_graph_cache();
  if (cache.empty()) return {};
  std::string id = graph.identity();
  return cache /
         (order_prefix(commondir) + util::hex(std::string_view(id).substr(id.size() >= 20 ? id.size() - 20 : 0)));
}

std::expected<void, std::string> write_graph_order(const fs::path& commondir, const fs::path& info) {
  auto graph = GraphIndex::open(info);
  if (!graph) return Fail(graph.error());
  if (!*graph) return Fail("there is no commit-graph");
  fs::path file = graph_order_file(commondir, **graph);
  if (file.empty()) return Fail("no commit-graph folder is set");
  auto bytes = GraphOrder::build(**graph);
  if (!bytes) return Fail(bytes.error());
  if (auto r = datadir::create_dir_all(file.parent_path(), 0700); !r) return Fail(r.error());
  if (auto r = fsutil::atomic_write_bytes(file, *bytes); !r) return Fail(r.error());
  const std::string prefix = order_prefix(commondir);
  std::error_code ec;
  // Reached only once the new file is written, so a failure above leaves the earlier files alone.
  // Errors in listing or removing are ignored, and the next write tries again.
  for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with(prefix) && it->path() != file) {
      std::error_code rm;
      fs::remove(it->path(), rm);
    }
  }
  return {};
}

void keep_graph_order_in_background(fs::path commondir, fs::path info) {
  std::string key = "commit order of " + util::quoted(commondir.string());
  run_in_background(key, [commondir, info] { return write_graph_order(commondir, info); });
}

fs::path kept_graph_info(const fs::path& commondir) {
  fs::path cache = commit_graph_cache();
  if (cache.empty()) return {};
  return cache / ("own-" + folder_key(commondir.lexically_normal().string())) / "info";
}

namespace {

using graph_file::kEdgeFlag;
using graph_file::kNoParent;
using graph_file::put32;
// A level and the top two bits of the time share one 32-bit word, which leaves 30 bits for the
// level and 34 for the time.
constexpr uint32_t kMaxLevel = 0x3fffffff;
constexpr int64_t kMaxTime = (int64_t{1} << 34) - 1;

// One commit of the graph to write; parents are indices into the same list.
struct Entry {
  git_oid id;
  git_oid tree;
  int64_t time;
  uint32_t level = 0;
  uint32_t first_parent = 0;  // into the parent list
  uint32_t parent_count = 0;
};

// Every commit the tips reach. What the earlier graph holds is read from it
// (parents, tree, time and level), the rest from the commit objects; commits
// that no tip reaches any more are left out.
std::expected<std::string, std::string> build_graph(git_repository* repo, const std::vector<git_oid>& tips,
                                                    const GraphIndex* earlier, const CommitTable* read) {
  constexpr uint32_t kNone = 0xffffffff;
  std::vector<Entry> entries;
  std::vector<uint32_t> parent_list;
  // Holds just the commits the earlier graph lacks. entry_of asks that graph first, so no commit
  // gets one entry here and another through from_earlier.
  std::unordered_map<git_oid, uint32_t, OidHash, OidEqual> index;
  std::vector<uint32_t> from_earlier(earlier ? earlier->size() : 0, kNone);  // earlier position -> entry
  std::vector<uint32_t> earlier_pos;                                         // entry -> earlier position, or kNone
  std::vector<uint32_t> queue;
  auto entry_at = [&](uint32_t pos) -> uint32_t {
    if (from_earlier[pos] == kNone) {
      from_earlier[pos] = uint32_t(entries.size());
      entries.push_back(
          Entry{earlier->id(pos), earlier->tree(pos), earlier->time(pos), earlier->generation(pos), 0, 0});
      earlier_pos.push_back(pos);
      queue.push_back(from_earlier[pos]);
    }
    return from_earlier[pos];
  };
  auto entry_of = [&](const git_oid& id) -> uint32_t {
    if (earlier)
      if (auto pos = earlier->find(id)) return entry_at(*pos);
    auto [it, added] = index.try_emplace(id, uint32_t(entries.size()));
    if (added) {
      entries.push_back(Entry{id, {}, 0, 0, 0, 0});
      earlier_pos.push_back(kNone);
      queue.push_back(it->second);
    }
    return it->second;
  };
  for (const git_oid& tip : tips) entry_of(tip);
  std::vector<uint32_t> ps, positions;
  for (size_t head = 0; head < queue.size(); ++head) {
    if (head % 1024 == 0 && stopping) return Fail("the process is ending");
    // Entries are named by index throughout the step: entry_at and entry_of may grow the vector,
    // and a reference held across them would dangle. e is bound only after the last such call.
    const uint32_t at = queue[head];
    ps.clear();
    if (earlier_pos[at] != kNone) {
      if (!earlier->parents(earlier_pos[at], positions))
        return Fail("the earlier commit-graph names a parent outside itself");
      for (uint32_t p : positions) ps.push_back(entry_at(p));
    } else if (auto got = read ? read->find(entries[at].id) : std::nullopt; got && read->at(*got).read) {
      const ReadCommit& c = read->at(*got);
      if (c.time < 0 || c.time > kMaxTime) return Fail("a commit time does not fit a commit-graph");
      for (uint32_t i = 0; i < c.parent_count; ++i) ps.push_back(entry_of(read->at(read->parent(c, i)).id));
      entries[at].tree = c.tree;
      entries[at].time = c.time;
    } else {
      git_oid id = entries[at].id;
      git_commit* raw = nullptr;
      if (int rc = git_commit_lookup(&raw, repo, &id); rc != 0) return Fail(git::git_error(rc));
      Commit c(raw);
      int64_t time = git_commit_time(c.get());
      if (time < 0 || time > kMaxTime) return Fail("a commit time does not fit a commit-graph");
      for (unsigned i = 0, n = git_commit_parentcount(c.get()); i < n; ++i)
        ps.push_back(entry_of(*git_commit_parent_id(c.get(), i)));
      entries[at].tree = *git_commit_tree_id(c.get());
      entries[at].time = time;
    }
    Entry& e = entries[at];
    e.first_parent = uint32_t(parent_list.size());
    e.parent_count = uint32_t(ps.size());
    parent_list.insert(parent_list.end(), ps.begin(), ps.end());
  }
  if (entries.size() >= kNoParent) return Fail("too many commits");

  // Topological levels of the new commits: one more than the highest parent's.
  std::vector<uint32_t> stack;
  // An explicit stack stands in for recursion, which a long history would take too deep. A commit
  // stays on it until its parents have levels: a root gets 1, its child 2, a merge of parents at 2
  // and 5 gets 6. Entries that bring a level from the earlier graph stop the descent.
  for (uint32_t root : queue) {
    if (entries[root].level) continue;
    stack.push_back(root);
    while (!stack.empty()) {
      uint32_t at = stack.back();
      Entry& e = entries[at];
      uint32_t level = 1;
      bool ready = true;
      for (uint32_t i = 0; i < e.parent_count; ++i) {
        uint32_t p = parent_list[e.first_parent + i];
        if (!entries[p].level) {
          ready = false;
          stack.push_back(p);
        } else {
          level = std::max(level, std::min(entries[p].level + 1, kMaxLevel));
        }
      }
      if (ready) {
        entries[at].level = level;
        stack.pop_back();
      }
      // Without a cycle the stack cannot hold more than the root plus one place per parent link.
      // In a cycle no commit becomes ready and the pushes never end, so passing the bound proves
      // one.
      if (stack.size() > entries.size() + parent_list.size() + 16) return Fail("the history holds a cycle");
    }
  }

  std::vector<uint32_t> order(entries.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return git_oid_cmp(&entries[a].id, &entries[b].id) < 0; });
  // The inverse of order: for ids c, a, b order is 1, 2, 0 and position is 2, 0, 1. Records name
  // parents by position, so this must be complete first.
  std::vector<uint32_t> position(entries.size());
  for (uint32_t i = 0; i < order.size(); ++i) position[order[i]] = i;

  std::string fanout, ids, commits, edges;
  std::array<uint32_t, 256> per_byte{};
  for (const Entry& e : entries) ++per_byte[e.id.id[0]];
  uint32_t running_total = 0;
  // Running totals: with two ids beginning 00 and one beginning 02 the table reads 2, 2, 3, 3 and
  // so on, ending with the number of commits.
  for (uint32_t n : per_byte) put32(fanout, running_total += n);
  ids.reserve(entries.size() * GIT_OID_SHA1_SIZE);
  commits.reserve(entries.size() * (GIT_OID_SHA1_SIZE + 16));
  for (uint32_t at : order) {
    const Entry& e = entries[at];
    ids.append(reinterpret_cast<const char*>(e.id.id), GIT_OID_SHA1_SIZE);
    commits.append(reinterpret_cast<const char*>(e.tree.id), GIT_OID_SHA1_SIZE);
    auto parent = [&](uint32_t i) { return position[parent_list[e.first_parent + i]]; };
    put32(commits, e.parent_count > 0 ? parent(0) : kNoParent);
    if (e.parent_count <= 2) {
      put32(commits, e.parent_count == 2 ? parent(1) : kNoParent);
    } else {
      // The second word becomes a flagged index into the edge list, counted in 4-byte entries.
      // With 12 bytes there already and four parents, the index is 3, three parents are appended,
      // and the last carries the flag that ends the run.
      put32(commits, kEdgeFlag | uint32_t(edges.size() / 4));
      for (uint32_t i = 1; i < e.parent_count; ++i) put32(edges, parent(i) | (i + 1 == e.parent_count ? kEdgeFlag : 0));
    }
    // Level 5 at time 2^32 + 7 gives 5 << 2 | 1 = 21 here and 7 in the next word.
    put32(commits, e.level << 2 | uint32_t(uint64_t(e.time) >> 32));
    put32(commits, uint32_t(uint64_t(e.time)));
  }
  std::vector<std::pair<uint32_t, std::string_view>> chunks = {
      {graph_file::kOidFanout, fanout}, {graph_file::kOidLookup, ids}, {graph_file::kCommitData, commits}};
  if (!edges.empty()) chunks.emplace_back(graph_file::kExtraEdges, edges);
  return assemble_commit_graph(chunks);
}

}  // namespace

std::expected<void, std::string> write_kept_graph(std::string_view repo_path, const CommitTable* read) {
  auto repo = open_repo(repo_path);
  if (!repo) return Fail(repo.error());
  const fs::path common = commondir_of(repo->get());
  fs::path info = kept_graph_info(common);
  if (info.empty()) return Fail("no commit-graph folder is set");
  std::vector<git_oid> tips;
  // The log's own starting points (it skips symbolic references and names that are not UTF-8): a
  // graph reaching further would never be counted as covering the log and would be rewritten after every page.
  auto listed = for_each_tip(repo->get(), [&](git_reference* ref, git_commit* c) -> std::expected<void, std::string> {
    if (git_reference_type(ref) != GIT_REFERENCE_SYMBOLIC && util::valid_utf8(git_reference_name(ref)))
      tips.push_back(*git_commit_id(c));
    return {};
  });
  if (!listed) return Fail(listed.error());
  // What the graph kept so far covers is taken from it, so keeping up with new commits reads only those.
  std::optional<GraphIndex> earlier;
  if (auto opened = GraphIndex::open(info); opened && *opened) earlier = std::move(*opened);
  auto bytes = build_graph(repo->get(), tips, earlier ? &*earlier : nullptr, read);
  // Covers an earlier graph that proves broken only while it is read. If the cause lies elsewhere,
  // such as a missing object, this try fails too and its error is reported.
  if (!bytes && earlier) bytes = build_graph(repo->get(), tips, nullptr, read);
  if (!bytes) return Fail(bytes.error());
  earlier.reset();
  if (auto r = datadir::create_dir_all(info, 0700); !r) return Fail(r.error());
  if (auto r = fsutil::atomic_write_bytes(info / "commit-graph", *bytes); !r) return r;
  // Opens the new file again to build the order. An error here is returned although the graph is
  // already in place.
  return write_graph_order(common, info);
}

namespace {

std::string kept_graph_key(std::string_view repo_path) { return "commit-graph of " + util::quoted(repo_path); }

}  // namespace

void keep_graph_in_background(std::string repo_path, std::shared_ptr<const CommitTable> read) {
  std::string key = kept_graph_key(repo_path);
  run_in_background(
      key, [path = std::move(repo_path), read = std::move(read)] { return write_kept_graph(path, read.get()); });
}

namespace {

// Waits until `done` holds, or `most` has passed; meanwhile the writes still
// waiting for their request to be answered start at once.
template <class Done>
bool hurried_wait(Done done, std::optional<std::chrono::milliseconds> most = std::nullopt) {
  // done reads running, so it is called with the lock held. hurry is a count, not a flag: when one
  // of two waiters leaves, jobs must still start at once for the other.
  std::unique_lock lock(running_mutex);
  if (done()) return true;
  ++hurry;
  running_done.notify_all();
  bool held = true;
  if (most)
    held = running_done.wait_for(lock, *most, done);
  else
    running_done.wait(lock, done);
  --hurry;
  return held;
}

}  // namespace

void wait_for_kept_graph(std::string_view repo_path) {
  const std::string key = kept_graph_key(repo_path);
  hurried_wait([&] { return !running.contains(key); });
}

void wait_for_kept_graphs() {
  hurried_wait([] { return running.empty(); });
}

bool wait_for_kept_graphs(std::chrono::milliseconds most) {
  return hurried_wait([] { return running.empty(); }, most);
}

}  // namespace git
