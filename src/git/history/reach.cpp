#include "git/history/reach.hpp"

#include <git2/sys/errors.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <queue>
#include <utility>

#include "git/core/handle.hpp"
#include "git/core/reference_list.hpp"
#include "git/history/commit_graph.hpp"
#include "git/history/commit_read.hpp"
#include "git/history/kept_graph.hpp"
#include "git/history/log_walk.hpp"

namespace git {

namespace fs = std::filesystem;

namespace {

// What a graph knows of parents a walk of the library would not follow.
bool history_is_plain(git_repository* repo, const fs::path& common) {
  if (git_repository_is_shallow(repo) != 0) {
    git_error_clear();
    return false;
  }
  std::error_code ec;
  if (fs::exists(common / "info" / "grafts", ec)) return false;
  auto refs = list_references(repo, "refs/replace/*");
  if (!refs) return false;
  for ([[maybe_unused]] auto& step : *refs) return false;  // a replace reference, or an error listing them
  return true;
}

std::optional<GraphIndex> graph_of(const fs::path& common, bool& own) {
  own = false;
  if (auto found = GraphIndex::open(common / "objects" / "info"); found && *found) {
    own = true;
    return std::move(*found);
  }
  if (fs::path kept = kept_graph_info(common); !kept.empty())
    if (auto ours = GraphIndex::open(kept); ours && *ours) return std::move(*ours);
  return std::nullopt;
}

// By generation number, highest first: a commit reaches only commits of lower
// generation, so once the highest one queued is below every wanted commit
// not yet met, none of them can be met any more.
std::optional<std::vector<bool>> through_graph(const GraphIndex& graph, const std::vector<uint32_t>& tips,
                                               const std::vector<uint32_t>& wanted) {
  std::vector<bool> out(wanted.size(), false);
  std::vector<std::pair<uint32_t, size_t>> open;  // (generation, index into wanted), highest last
  for (size_t i = 0; i < wanted.size(); ++i) open.emplace_back(graph.generation(wanted[i]), i);
  std::sort(open.begin(), open.end());
  std::vector<bool> seen(graph.size(), false);
  std::priority_queue<std::pair<uint32_t, uint32_t>> queue;  // (generation, position)
  for (uint32_t t : tips) {
    if (graph.generation(t) == 0) return std::nullopt;
    if (!seen[t]) seen[t] = true, queue.emplace(graph.generation(t), t);
  }
  std::vector<uint32_t> parents;
  size_t left = wanted.size();
  while (!queue.empty() && left > 0) {
    auto [gen, pos] = queue.top();
    queue.pop();
    // Wanted commits above this generation that were not met cannot be met.
    while (!open.empty() && open.back().first > gen) open.pop_back();
    if (open.empty()) break;
    for (size_t k = open.size(); k-- > 0 && open[k].first == gen;)
      if (wanted[open[k].second] == pos && !out[open[k].second]) out[open[k].second] = true, --left;
    if (!graph.parents(pos, parents)) return std::nullopt;
    for (uint32_t p : parents) {
      if (p >= graph.size()) return std::nullopt;
      uint32_t pg = graph.generation(p);
      if (pg == 0 || pg >= gen) return std::nullopt;  // the numbers do not order the graph
      if (!seen[p]) seen[p] = true, queue.emplace(pg, p);
    }
  }
  return out;
}

}  // namespace

const GraphIndex* HistoryReads::graph() {
  if (!opened_) {
    opened_ = true;
    common_ = commondir_of(repo_);
    if (!common_.empty()) graph_ = graph_of(common_, own_);
  }
  return graph_ ? &*graph_ : nullptr;
}

std::optional<int64_t> HistoryReads::time_of(const git_oid& id) {
  const GraphIndex* g = graph();
  if (!g) return std::nullopt;
  auto pos = g->find(id);
  if (!pos) return std::nullopt;
  return g->time(*pos);
}

std::optional<std::vector<bool>> HistoryReads::reached_by(const std::vector<git_oid>& tips,
                                                          const std::vector<git_oid>& wanted) {
  if (wanted.empty() || tips.empty()) return std::vector<bool>(wanted.size(), false);
  const GraphIndex* g = graph();
  if (common_.empty() || !history_is_plain(repo_, common_)) return std::nullopt;

  if (g) {
    std::vector<uint32_t> t, w;
    bool covered = true;
    for (const git_oid& id : tips)
      if (auto pos = g->find(id))
        t.push_back(*pos);
      else
        covered = false;
    for (const git_oid& id : wanted)
      if (auto pos = g->find(id))
        w.push_back(*pos);
      else
        covered = false;
    if (covered)
      if (auto out = through_graph(*g, t, w)) return out;
  }

  auto table = read_commits(repo_, tips);
  if (!table) return std::nullopt;
  for (size_t i = 0; i < table->size(); ++i)
    if (!table->at(uint32_t(i)).read) return std::nullopt;
  std::vector<bool> out(wanted.size());
  for (size_t i = 0; i < wanted.size(); ++i) out[i] = table->find(wanted[i]).has_value();
  // With a graph of git's own the one kept would never be read.
  if (!own_ && !kept_graph_info(common_).empty()) read_ = std::make_shared<const CommitTable>(std::move(*table));
  return out;
}

std::optional<std::vector<bool>> reached_by(git_repository* repo, const std::vector<git_oid>& tips,
                                            const std::vector<git_oid>& wanted) {
  HistoryReads history(repo);
  return history.reached_by(tips, wanted);
}

}  // namespace git
