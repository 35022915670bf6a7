#include "git/history/reach.hpp"

#include <git2/sys/errors.h>

#include <algorithm>
#include <bit>
#include <map>
#include <string>
#include <unordered_map>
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

namespace git {

namespace {

// One walk's starting points: each start carries its bits, and a bit counts a
// commit only while none of its excluding bits reach that commit too.
struct Walk {
  std::vector<std::pair<uint32_t, uint64_t>> starts;  // (position or number, bits)
  uint64_t excl[64] = {};
  uint64_t counted = 0;  // the bits that count; the rest only exclude
  std::vector<uint64_t> count = std::vector<uint64_t>(64, 0);
};

bool counts_here(const Walk& w, uint64_t mask, uint64_t live, int b) {
  return (live >> b & 1) && (mask & w.excl[b]) == 0;
}

bool interesting(const Walk& w, uint64_t mask, uint64_t live) {
  for (uint64_t m = mask & live; m; m &= m - 1)
    if (counts_here(w, mask, live, std::countr_zero(m))) return true;
  return false;
}

uint64_t all_excluding(const Walk& w) {
  uint64_t out = 0;
  for (uint64_t e : w.excl) out |= e;
  return out;
}

// Adds `bits` to the commit at `at`; true when it had none (the caller queues it).
// `pending` counts the marked commits still to take that can count.
bool mark(const Walk& w, std::vector<uint64_t>& masks, uint32_t at, uint64_t bits, uint64_t live, size_t& pending,
          std::vector<uint32_t>& touched) {
  uint64_t& m = masks[at];
  const uint64_t old = m;
  if ((old | bits) == old) return false;
  if (old == 0)
    touched.push_back(at);
  else if (interesting(w, old, live))
    --pending;
  m = old | bits;
  if (interesting(w, m, live)) ++pending;
  return old == 0;
}

// Counts a commit taken with `mask` for every bit it counts for. When a bit
// reaches the cap, the marked commits `ahead` still holds that were queued
// for it alone no longer count.
template <class Ahead>
void take(Walk& w, uint64_t mask, uint64_t cap, uint64_t& live, size_t& pending, const std::vector<uint32_t>& touched,
          const std::vector<uint64_t>& masks, Ahead ahead) {
  if (interesting(w, mask, live)) --pending;
  const uint64_t before = live;
  for (uint64_t m = mask & live; m; m &= m - 1) {
    const int b = std::countr_zero(m);
    if (!counts_here(w, mask, live, b)) continue;
    if (++w.count[size_t(b)] >= cap) live &= ~(uint64_t(1) << b);
  }
  if (live == before) return;
  pending = 0;
  for (uint32_t q : touched)
    if (ahead(q) && interesting(w, masks[q], live)) ++pending;
}

// By generation number, highest first: every child of a commit comes before
// it, so the bits a commit has when it is taken are all it will ever get. Once
// no commit queued can count for any bit, none below can either.
bool walk_graph(const GraphIndex& graph, Walk& w, uint64_t cap, std::vector<uint64_t>& masks,
                std::vector<uint8_t>& taken) {
  uint64_t live = w.counted;
  const uint64_t carried = all_excluding(w);
  std::vector<uint32_t> touched;
  std::priority_queue<std::pair<uint32_t, uint32_t>> queue;  // (generation, position)
  size_t pending = 0;                                        // queued commits that can count
  bool ok = true;
  auto add = [&](uint32_t pos, uint64_t bits) {
    if (mark(w, masks, pos, bits, live, pending, touched)) queue.emplace(graph.generation(pos), pos);
  };
  for (auto [pos, bits] : w.starts) {
    if (pos >= graph.size() || graph.generation(pos) == 0) {
      ok = false;
      break;
    }
    add(pos, bits);
  }
  std::vector<uint32_t> parents;
  while (ok && !queue.empty() && pending > 0 && live != 0) {
    auto [gen, pos] = queue.top();
    queue.pop();
    const uint64_t mask = masks[pos];
    taken[pos] = 1;
    take(w, mask, cap, live, pending, touched, masks, [&](uint32_t q) { return !taken[q]; });
    const uint64_t down = mask & (live | carried);
    if (down == 0) continue;
    if (!graph.parents(pos, parents)) {
      ok = false;
      break;
    }
    for (uint32_t p : parents) {
      if (p >= graph.size()) {
        ok = false;
        break;
      }
      const uint32_t pg = graph.generation(p);
      if (pg == 0 || pg >= gen) {  // the numbers do not order the graph
        ok = false;
        break;
      }
      add(p, down);
    }
  }
  for (uint32_t pos : touched) masks[pos] = 0, taken[pos] = 0;
  return ok;
}

// The same walk over the graph's commit order (log_walk.hpp), where every
// commit comes before its parents: one sweep front to back takes each commit
// after all its children, over small arrays in place of a heap over the graph
// file. `w.starts` hold places; false when the order points backwards or
// outside itself.
bool walk_order(const GraphOrder& order, Walk& w, uint64_t cap, std::vector<uint64_t>& masks) {
  uint64_t live = w.counted;
  const uint64_t carried = all_excluding(w);
  const uint32_t n = order.size();
  std::vector<uint32_t> touched;
  size_t pending = 0;  // marked commits ahead of the sweep that can count
  uint32_t from = n;
  auto add = [&](uint32_t place, uint64_t bits) { mark(w, masks, place, bits, live, pending, touched); };
  bool ok = masks.size() >= n;
  for (auto [place, bits] : w.starts) {
    if (!ok || place >= n) {
      ok = false;
      break;
    }
    add(place, bits);
    from = std::min(from, place);
  }
  std::vector<uint32_t> parents;
  for (uint32_t at = from; ok && at < n && pending > 0 && live != 0; ++at) {
    const uint64_t mask = masks[at];
    if (mask == 0) continue;
    take(w, mask, cap, live, pending, touched, masks, [at](uint32_t q) { return q > at; });
    const uint64_t down = mask & (live | carried);
    if (down == 0) continue;
    order.parents(at, parents);
    for (uint32_t p : parents) {
      if (p <= at || p >= n) {
        ok = false;
        break;
      }
      add(p, down);
    }
  }
  for (uint32_t place : touched) masks[place] = 0;
  return ok;
}

}  // namespace

struct ReachCounter::State {
  git_repository* repo = nullptr;
  std::optional<bool> plain;
  bool attached = false;
  bool graph_tried = false;
  std::optional<GraphIndex> graph;
  std::vector<uint64_t> masks;  // per graph position, zero between walks
  std::vector<uint8_t> taken;   // the same: whether a walk has taken the commit off its queue
  // The graph's commit order, when the data folder holds it for this graph.
  bool order_tried = false;
  std::optional<GraphOrder> order;

  // Parents read from the commit objects, for walks without a graph.
  std::unordered_map<git_oid, uint32_t, OidHash, OidEqual> index;
  std::vector<std::vector<uint32_t>> parents;
  std::vector<git_oid> ids;
  std::vector<bool> read;
  bool reader_tried = false;
  std::unique_ptr<CommitParents> reader;

  // Without any graph, counts that hide commits are made over every commit
  // the references reach, read once on several threads; the graph Tavrin
  // keeps is then written from the same table.
  bool table_tried = false;
  bool own_graph = false;
  std::shared_ptr<const CommitTable> table;

  bool is_plain() {
    if (!plain) {
      const fs::path common = commondir_of(repo);
      plain = !common.empty() && history_is_plain(repo, common);
    }
    return *plain;
  }

  // The path a graph write may run for (see ReachCounter::wait_for_kept_graph_of).
  std::string kept_path;

  // Before every commit is read for counts that hide some: a log read may
  // be writing the graph Tavrin keeps from that same read; the counts wait
  // for it and go over it instead, once.
  const GraphIndex* graph_after_write() {
    if (graph || table_tried || kept_path.empty()) return graph ? &*graph : nullptr;
    wait_for_kept_graph(kept_path);
    kept_path.clear();
    graph_tried = false;
    return graph_index();
  }

  const GraphIndex* graph_index() {
    if (!graph_tried) {
      graph_tried = true;
      if (is_plain())
        if (const fs::path common = commondir_of(repo); !common.empty()) {
          graph = graph_of(common, own_graph);
        }
      if (graph) masks.assign(graph->size(), 0), taken.assign(graph->size(), 0);
    }
    return graph ? &*graph : nullptr;
  }

  // Made in the background when missing or unreadable, so that the next read finds it.
  const GraphOrder* graph_order() {
    if (!order_tried) {
      order_tried = true;
      if (const GraphIndex* g = graph_index()) {
        const fs::path common = commondir_of(repo);
        if (fs::path file = graph_order_file(common, *g); !file.empty()) {
          auto opened = GraphOrder::open(file, *g);
          if (opened && *opened)
            order = std::move(*opened);
          else
            keep_graph_order_in_background(common, own_graph ? common / "objects" / "info" : kept_graph_info(common));
        }
      }
    }
    return order ? &*order : nullptr;
  }

  // One walk by generation number: over the commit order where there is one.
  bool walk(Walk& w, uint64_t cap) {
    const GraphOrder* o = graph_order();
    if (!o) return walk_graph(*graph, w, cap, masks, taken);
    for (auto& start : w.starts) start.first = start.first < o->size() ? o->place_of(start.first) : o->size();
    return walk_order(*o, w, cap, masks);
  }

  uint32_t number_of(const git_oid& id) {
    auto [it, added] = index.try_emplace(id, uint32_t(ids.size()));
    if (added) {
      ids.push_back(id);
      parents.emplace_back();
      read.push_back(false);
    }
    return it->second;
  }

  // The commit's parents, read once: as the log's reader reads them, and
  // through the Git library when that leaves the commit to it.
  const std::vector<uint32_t>* parents_of(uint32_t n) {
    if (!read[n]) {
      if (!reader_tried) {
        reader_tried = true;
        reader = CommitParents::open(repo);
      }
      std::vector<git_oid> found;
      if (const std::vector<git_oid>* ps = reader ? reader->parents(ids[n]) : nullptr) {
        found = *ps;
      } else {
        git_commit* raw = nullptr;
        if (git_commit_lookup(&raw, repo, &ids[n]) != 0) {
          git_error_clear();
          return nullptr;
        }
        Commit commit(raw);
        const unsigned count = git_commit_parentcount(commit.get());
        for (unsigned i = 0; i < count; ++i) found.push_back(*git_commit_parent_id(commit.get(), i));
      }
      std::vector<uint32_t> out;
      for (const git_oid& p : found) out.push_back(number_of(p));
      parents[n] = std::move(out);
      read[n] = true;
    }
    return &parents[n];
  }

  // Every commit the references reach, with the asks' own tips; null when
  // one of them could not be read in the plain form (the library decides then).
  const CommitTable* whole_table(const std::vector<CountAsk>& asks) {
    if (!table_tried) {
      table_tried = true;
      std::vector<git_oid> starts;
      if (auto refs = list_references(repo)) {
        for (auto& step : *refs) {
          if (!step) return nullptr;
          git_object* peeled = nullptr;
          if (git_reference_peel(&peeled, step->get(), GIT_OBJECT_COMMIT) != 0) {
            git_error_clear();
            continue;
          }
          starts.push_back(*git_object_id(peeled));
          git_object_free(peeled);
        }
      }
      for (const auto& a : asks) {
        starts.push_back(a.tip);
        starts.insert(starts.end(), a.hidden.begin(), a.hidden.end());
      }
      auto got = read_commits(repo, starts);
      if (!got) return nullptr;
      for (size_t i = 0; i < got->size(); ++i)
        if (!got->at(uint32_t(i)).read) return nullptr;
      table = std::make_shared<const CommitTable>(std::move(*got));
    }
    return table.get();
  }

  // What the tips of `hidden` reach, marked by commit number.
  static bool mark_reach(const CommitTable& t, const std::vector<git_oid>& from, std::vector<char>& mark) {
    std::vector<uint32_t> stack;
    for (const git_oid& id : from) {
      auto n = t.find(id);
      if (!n) return false;
      if (!mark[*n]) mark[*n] = 1, stack.push_back(*n);
    }
    while (!stack.empty()) {
      const ReadCommit& c = t.at(stack.back());
      stack.pop_back();
      for (uint32_t i = 0; i < c.parent_count; ++i)
        if (uint32_t p = t.parent(c, i); !mark[p]) mark[p] = 1, stack.push_back(p);
    }
    return true;
  }

  // Each ask over the table: the commits its tip reaches that no hidden tip
  // reaches, at most `cap`. The count does not depend on commit times.
  std::optional<std::vector<uint64_t>> table_counts(const std::vector<CountAsk>& asks, uint64_t cap) {
    const CommitTable* t = whole_table(asks);
    if (!t) return std::nullopt;
    std::vector<uint64_t> out(asks.size(), 0);
    std::map<std::vector<std::string>, std::vector<char>> hidden_of;
    std::vector<char> seen(t->size(), 0);
    std::vector<uint32_t> stack, touched;
    for (size_t i = 0; i < asks.size(); ++i) {
      std::vector<std::string> key;
      for (const git_oid& h : asks[i].hidden) key.emplace_back(reinterpret_cast<const char*>(h.id), GIT_OID_SHA1_SIZE);
      std::sort(key.begin(), key.end());
      auto [it, added] = hidden_of.try_emplace(std::move(key));
      if (added) {
        it->second.assign(t->size(), 0);
        if (!mark_reach(*t, asks[i].hidden, it->second)) return std::nullopt;
      }
      const std::vector<char>& hidden = it->second;
      auto start = t->find(asks[i].tip);
      if (!start) return std::nullopt;
      uint64_t n = 0;
      if (!hidden[*start]) seen[*start] = 1, touched.push_back(*start), stack.push_back(*start);
      while (!stack.empty() && n < cap) {
        const ReadCommit& c = t->at(stack.back());
        stack.pop_back();
        ++n;
        for (uint32_t k = 0; k < c.parent_count; ++k)
          if (uint32_t p = t->parent(c, k); !seen[p] && !hidden[p])
            seen[p] = 1, touched.push_back(p), stack.push_back(p);
      }
      for (uint32_t s : touched) seen[s] = 0;
      touched.clear();
      stack.clear();
      out[i] = n;
    }
    return out;
  }

  // Asks without hidden tips, from the objects: a tip's count is how many
  // commits it reaches, so the order commits are met in does not matter; a
  // commit that gains bits later passes just those on.
  bool walk_objects(Walk& w, uint64_t cap) {
    uint64_t live = w.counted;
    std::vector<uint64_t> mask, pending;  // by commit number
    std::vector<uint32_t> queue;
    auto add = [&](uint32_t n, uint64_t bits) {
      if (n >= mask.size()) mask.resize(ids.size(), 0), pending.resize(ids.size(), 0);
      uint64_t fresh = bits & live & ~mask[n];
      if (!fresh) return;
      mask[n] |= fresh;
      for (uint64_t m = fresh; m; m &= m - 1) {
        const int b = std::countr_zero(m);
        if (++w.count[size_t(b)] >= cap) live &= ~(uint64_t(1) << b);
      }
      if (pending[n] == 0) queue.push_back(n);
      pending[n] |= fresh;
    };
    for (auto [n, bits] : w.starts) add(n, bits);
    for (size_t next = 0; next < queue.size() && live != 0; ++next) {
      const uint32_t n = queue[next];
      const uint64_t bits = pending[n] & live;
      pending[n] = 0;
      if (!bits) continue;
      const std::vector<uint32_t>* ps = parents_of(n);
      if (!ps) return false;
      const std::vector<uint32_t> up = *ps;  // adding may grow the tables
      for (uint32_t p : up) add(p, bits);
    }
    return true;
  }
};

ReachCounter::ReachCounter(git_repository* repo) : s_(std::make_unique<State>()) { s_->repo = repo; }
ReachCounter::~ReachCounter() = default;

void ReachCounter::wait_for_kept_graph_of(std::string repo_path) { s_->kept_path = std::move(repo_path); }

bool ReachCounter::has_graph() { return s_->graph_index() != nullptr; }

bool ReachCounter::holds(const git_oid& id) {
  const GraphIndex* g = s_->graph_index();
  return g && g->find(id).has_value();
}

std::shared_ptr<const CommitTable> ReachCounter::read_for_graph() const {
  if (!s_->table || s_->own_graph || kept_graph_info(commondir_of(s_->repo)).empty()) return nullptr;
  return s_->table;
}

void ReachCounter::before_library_walks() {
  if (s_->attached) return;
  s_->attached = true;
  attach_commit_graph(s_->repo);
}

std::optional<std::vector<uint64_t>> ReachCounter::counts(const std::vector<CountAsk>& asks, uint64_t cap) {
  std::vector<uint64_t> out(asks.size(), 0);
  if (asks.empty()) return out;
  if (!s_->is_plain()) return std::nullopt;
  const GraphIndex* graph = s_->graph_index();
  if (cap == 0) return out;
  if (!graph) {
    const bool any_hidden = std::any_of(asks.begin(), asks.end(), [](const CountAsk& a) { return !a.hidden.empty(); });
    if (any_hidden) graph = s_->graph_after_write();
    if (any_hidden && !graph) {
      if (commondir_of(s_->repo).empty()) return std::nullopt;
      return s_->table_counts(asks, cap);
    }
  }

  // Asks with the same hidden tips share walks, 63 tips to a walk.
  std::map<std::vector<std::string>, std::vector<size_t>> groups;
  for (size_t i = 0; i < asks.size(); ++i) {
    std::vector<std::string> key;
    for (const git_oid& h : asks[i].hidden) key.emplace_back(reinterpret_cast<const char*>(h.id), GIT_OID_SHA1_SIZE);
    std::sort(key.begin(), key.end());
    key.erase(std::unique(key.begin(), key.end()), key.end());
    groups[std::move(key)].push_back(i);
  }
  constexpr size_t kTips = 63;
  constexpr int kHidden = 63;
  for (const auto& [key, members] : groups) {
    const std::vector<git_oid>& hidden = asks[members.front()].hidden;
    for (size_t from = 0; from < members.size(); from += kTips) {
      const size_t n = std::min(kTips, members.size() - from);
      Walk w;
      w.counted = n == 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
      for (size_t b = 0; b < n; ++b) w.excl[b] = uint64_t(1) << kHidden;
      bool covered = graph != nullptr;
      for (size_t b = 0; b < n && covered; ++b) {
        if (auto pos = graph->find(asks[members[from + b]].tip))
          w.starts.emplace_back(*pos, uint64_t(1) << b);
        else
          covered = false;
      }
      for (size_t k = 0; k < hidden.size() && covered; ++k) {
        if (auto pos = graph->find(hidden[k]))
          w.starts.emplace_back(*pos, uint64_t(1) << kHidden);
        else
          covered = false;
      }
      if (covered) {
        if (!s_->walk(w, cap)) return std::nullopt;
      } else {
        if (!hidden.empty()) return std::nullopt;
        w.starts.clear();
        for (size_t b = 0; b < n; ++b)
          w.starts.emplace_back(s_->number_of(asks[members[from + b]].tip), uint64_t(1) << b);
        if (!s_->walk_objects(w, cap)) return std::nullopt;
      }
      for (size_t b = 0; b < n; ++b) out[members[from + b]] = std::min(w.count[b], cap);
    }
  }
  return out;
}

std::optional<std::pair<uint64_t, uint64_t>> ReachCounter::ahead_behind(const git_oid& one, const git_oid& two) {
  if (!s_->is_plain()) return std::nullopt;
  const GraphIndex* graph = s_->graph_index();
  if (!graph) return std::nullopt;
  auto a = graph->find(one), b = graph->find(two);
  if (!a || !b) return std::nullopt;
  Walk w;
  w.counted = 3;
  w.excl[0] = 2;
  w.excl[1] = 1;
  w.starts = {{*a, 1}, {*b, 2}};
  if (!s_->walk(w, UINT64_MAX)) return std::nullopt;
  return std::pair{w.count[0], w.count[1]};
}

std::optional<bool> ReachCounter::reaches(const git_oid& from, const git_oid& to) {
  if (!has_graph()) return std::nullopt;
  auto n = counts({CountAsk{to, {from}}}, 1);
  if (!n) return std::nullopt;
  return (*n)[0] == 0;
}

}  // namespace git
