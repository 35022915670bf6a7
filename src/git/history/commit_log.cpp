/*
 * Builds one page of a repository's commit history, with branch and tag labels and, when no filter
 * is set, the lanes of the graph drawing. References are read first and give both the labels and
 * the starting points of the walk. An unfiltered request tries the incremental walk, over a
 * commit-graph where one is available, and turns to libgit2's own walk when that one refuses or
 * disagrees with the commit objects; a filtered request goes straight to libgit2 and gets no
 * lanes. Building a row moves its labels out of the shared table, so one table serves one pass.
 * Slow follow-up work is collected during the walk and started only after the repository handle is
 * released.
 */
#include "git/history/commit_log.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>
#include <git2/sys/errors.h>

#include "diagnostics/diagnostics.hpp"
#include "git/history/commit_graph.hpp"
#include "git/history/commit_read.hpp"
#include "git/history/kept_graph.hpp"
#include "git/history/log_walk.hpp"
#include "git/core/reference_list.hpp"
#include "git/core/repo.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace git {

// Blank author text counts as no author filter. The result is trimmed and lowered, "  Ann " giving
// "ann", which is the form contains_lowered expects.
std::optional<std::string> LogFilter::needle() const {
  if (!author) return std::nullopt;
  std::string_view trimmed = util::trim(*author);
  if (trimmed.empty()) return std::nullopt;
  return util::to_lower(trimmed);
}

// Goes through needle() so that an author of only spaces still gets the unfiltered log with its
// lanes.
bool LogFilter::empty() const { return !needle() && !since && !until; }

namespace {

// Writes `out` only when the value parsed, so a failed read leaves the field as it was.
json::Result<void> read_opt_i64(const json::Node& n, std::optional<int64_t>& out) {
  auto v = json::as_optional<int64_t>(n, json::as_i64);
  if (!v) return std::unexpected(v.error());
  out = *v;
  return {};
}

}  // namespace

// Takes the filter either as an array in the fixed order author, since, until, such as ["ann",
// 100, 200], or as an object with those names. Changing the order of the array elements changes
// what positional callers mean.
json::Result<LogFilter> read_log_filter(const json::Node& n) {
  LogFilter f;
  if (n.type == json::Node::Type::Array) {
    // Exactly three elements, checked before the fixed indexes below are used.
    if (n.items.size() != 3)
      return std::unexpected(json::Error{
          fmt::format("invalid length {}, expected struct LogFilter with 3 elements", n.items.size()), n.end});
    auto author = json::as_optional<std::string>(n.items[0], json::as_string);
    if (!author) return std::unexpected(author.error());
    f.author = std::move(*author);
    if (auto r = read_opt_i64(n.items[1], f.since); !r) return std::unexpected(r.error());
    if (auto r = read_opt_i64(n.items[2], f.until); !r) return std::unexpected(r.error());
    return f;
  }
  auto r = json::read_record(n, "struct LogFilter",
                             {{"author", false, json::into(f.author)},
                              {"since", false, [&](const json::Node& v) { return read_opt_i64(v, f.since); }},
                              {"until", false, [&](const json::Node& v) { return read_opt_i64(v, f.until); }}});
  if (!r) return std::unexpected(r.error());
  return f;
}

std::string_view kind_text(RefKind kind) {
  switch (kind) {
    case RefKind::local: return "local";
    case RefKind::remote: return "remote";
    case RefKind::tag: return "tag";
  }
  // Reached only by a value outside the three enumerators; the switch has no default.
  return "tag";
}

// Kinds sort in the order of RefKind's enumerator values, so reordering that enum reorders the
// labels of every row. Within a kind, "Z" comes before "a".
bool label_before(const RefLabel& a, const RefLabel& b) {
  if (a.kind != b.kind) return a.kind < b.kind;
  return a.name < b.name;  // std::string compares bytes as unsigned char
}

json::Json to_json(const RefLabel& label) {
  json::Json j = json::Json::object();
  j["name"] = label.name;
  j["kind"] = kind_text(label.kind);
  return j;
}

json::Json to_json(const CommitRow& row) {
  json::Json j = json::Json::object();
  j["id"] = row.id;
  j["short_id"] = row.short_id;
  j["summary"] = row.summary;
  j["author"] = row.author;
  j["time"] = row.time;
  j["parents"] = row.parents;
  json::Json refs = json::Json::array();
  for (const auto& r : row.refs) refs.push_back(to_json(r));
  j["refs"] = std::move(refs);
  // Rows of a filtered log never pass through the lane layout, so there these four hold
  // CommitRow's initial values.
  j["lane"] = row.lane;
  j["incoming"] = row.incoming;
  j["outgoing"] = row.outgoing;
  j["through"] = row.through;
  return j;
}

json::Json to_json(const CommitLog& log) {
  json::Json j = json::Json::object();
  json::Json rows = json::Json::array();
  for (const auto& r : log.rows) rows.push_back(to_json(r));
  j["rows"] = std::move(rows);
  j["lane_count"] = log.lane_count;
  j["has_more"] = log.has_more;
  return j;
}

namespace {

// The labels of the commits that references peel to; each list is taken out once.
using LabelTable = std::unordered_map<git_oid, std::vector<RefLabel>, git::OidHash, git::OidEqual>;

// Names outside these three folders, such as refs/stash or refs/notes/commits, give nothing, and
// start_from_refs then neither labels their commits nor walks from them.
std::optional<RefKind> classify(std::string_view name) {
  if (name.starts_with("refs/heads/")) return RefKind::local;
  if (name.starts_with("refs/remotes/")) return RefKind::remote;
  if (name.starts_with("refs/tags/")) return RefKind::tag;
  return std::nullopt;
}

// Everything after the second "/": refs/remotes/origin/main gives origin/main.
std::string short_name(std::string_view name) {
  // Expects a name that classify accepted, which has both slashes: in refs/heads/feature/x they
  // stand at 4 and 10, and the rest from 11 is feature/x. With no second slash, npos + 1 wraps to
  // 0 and the whole name comes back.
  size_t first = name.find('/');
  size_t second = name.find('/', first + 1);
  return std::string(name.substr(second + 1));
}

// A commit that several references peel to has one entry in `labels`, holding all its labels, but
// stands in `order` once for each reference.
struct Starts {
  LabelTable labels;
  std::vector<git_oid> order;  // the walk's starting points in the order they are pushed
  bool replaced = false;       // the repository has replace references
};

// Labels every commit that a branch, remote-tracking branch or tag peels to and
// starts the walk there. HEAD is deliberately not a starting point. A tip
// (HEAD's among them) whose commit is gone is a broken repository, not a
// shorter history: the log fails with the library's text.
std::expected<Starts, std::string> start_from_refs(git_repository* repo) {
  Starts starts;
  if (auto head = head_readable(repo); !head) return std::unexpected(head.error());
  auto refs = list_references(repo);
  if (!refs) return git::lib_error(refs.error());
  for (auto& step : *refs) {
    if (!step) return git::lib_error(step.error());
    const Reference& ref = *step;
    std::string_view name = git_reference_name(ref.get());
    // Noted before the checks below, because classify knows no refs/replace/ names and would drop
    // them unseen.
    if (name.starts_with("refs/replace/")) starts.replaced = true;
    // A symbolic reference such as refs/remotes/origin/HEAD only points to another reference,
    // which is listed under its own name; following it would label that commit twice.
    if (git_reference_type(ref.get()) == GIT_REFERENCE_SYMBOLIC) continue;
    // A skipped name costs more than its label: commits reachable only from it are not in the log
    // either.
    if (!util::valid_utf8(name)) continue;
    auto kind = classify(name);
    if (!kind) continue;
    git_object* peeled = nullptr;
    if (int rc = git_reference_peel(&peeled, ref.get(), GIT_OBJECT_COMMIT); rc != 0) {
      if (rc == GIT_ENOTFOUND) return git::lib_error(rc);
      continue;  // a tag of a tree or a blob
    }
    Object commit(peeled);
    // The id belongs to the peeled object, which goes at the end of this round, so both uses below
    // copy it.
    const git_oid* id = git_object_id(commit.get());
    starts.labels[*id].push_back(RefLabel{short_name(name), *kind});
    starts.order.push_back(*id);
  }
  return starts;
}

std::expected<Commit, std::string> lookup(git_repository* repo, const git_oid& id) {
  git_commit* raw = nullptr;
  if (int rc = git_commit_lookup(&raw, repo, &id); rc != 0) return git::lib_error(rc);
  return Commit(raw);
}

// Moves the commit's labels out of `labels`, so a second row built for the same commit from the
// same table would have none.
CommitRow build_row(git_commit* c, LabelTable& labels) {
  CommitRow row;
  const git_oid* id = git_commit_id(c);
  row.id = oid_hex(*id);
  // A fixed seven digits, not the shortest unique prefix, so two commits can share it; `id` is
  // what tells rows apart.
  row.short_id = row.id.substr(0, 7);
  row.summary = utf8_or_empty(git_commit_summary(c));
  const git_signature* author = git_commit_author(c);
  row.author = utf8_or_empty(author->name);
  // The author's time, while the walks order commits by committer time. After a rebase or
  // cherry-pick the two differ, so the times down a page need not fall.
  row.time = author->when.time;
  unsigned n = git_commit_parentcount(c);
  row.parents.reserve(n);
  for (unsigned i = 0; i < n; ++i) row.parents.push_back(oid_hex(*git_commit_parent_id(c, i)));
  if (auto node = labels.extract(*id)) {
    row.refs = std::move(node.mapped());
    std::stable_sort(row.refs.begin(), row.refs.end(), label_before);
  }
  return row;
}

// `needle` must be lowered already. Text that is null or not valid UTF-8 matches nothing.
bool contains_lowered(const char* text, const std::string& needle) {
  if (!text || !util::valid_utf8(text)) return false;
  return util::to_lower(text).find(needle) != std::string::npos;
}

// The first `end` commits of the Git library's own walk, and whether it holds more.
std::expected<std::vector<LaneRow>, std::string> library_rows(git_repository* repo, git_revwalk* walk, size_t end,
                                                              bool& has_more) {
  std::vector<LaneRow> walked;
  // Capped because `end` can be as large as size_t allows when the caller asks for everything.
  walked.reserve(std::min<size_t>(end, 4096));
  git_oid id;
  for (;;) {
    int rc = git_revwalk_next(&id, walk);
    if (rc == GIT_ITEROVER) break;
    // Looks one commit past the page: with `end` at 50, the 51st step sets has_more and its commit
    // is not kept. The test stands before the one on rc, so an error on that extra step also
    // reports more and does not fail a page that is already complete.
    if (walked.size() == end) {
      has_more = true;
      break;
    }
    if (rc != 0) return git::lib_error(rc);
    auto c = lookup(repo, id);
    if (!c) return std::unexpected(c.error());
    LaneRow row{id, {}};
    unsigned n = git_commit_parentcount(c->get());
    row.parents.reserve(n);
    for (unsigned i = 0; i < n; ++i) row.parents.push_back(*git_commit_parent_id(c->get(), i));
    walked.push_back(std::move(row));
  }
  return walked;
}

// Children come before their parents, and commit time decides between commits that topology leaves
// free. With no starting points the walk ends at once, which gives an empty log.
std::expected<Revwalk, std::string> library_walk(git_repository* repo, const std::vector<git_oid>& starts) {
  git_revwalk* raw_walk = nullptr;
  if (int rc = git_revwalk_new(&raw_walk, repo); rc != 0) return git::lib_error(rc);
  Revwalk walk(raw_walk);
  if (int rc = git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME); rc != 0)
    return git::lib_error(rc);
  for (const git_oid& id : starts)
    if (int rc = git_revwalk_push(walk.get(), &id); rc != 0) return git::lib_error(rc);
  return walk;
}

// Work for the background once the page is answered, so that it does not slow the page.
struct Later {
  bool keep_graph = false;                     // write the graph Tavrin keeps
  std::optional<std::filesystem::path> order;  // make the commit order of the graph in this folder
  // Set at the start of incremental_rows; the background work for `order` needs it.
  std::filesystem::path common;
  std::shared_ptr<const CommitTable> read;  // what the page read, for that graph
};

// The rows of log_walk.hpp's walk, or none where only the Git library's walk
// gives the rows the log must show.
std::optional<WalkedCommits> incremental_rows(git_repository* repo, std::string_view path, const Starts& starts,
                                              size_t end, LogWalk choice, LogWalkReport& report, Later& later) {
  // Records the reason and gives the empty result that sends graph_log to the library's walk. What
  // `later` holds by then stays, so a refused walk can still ask for background work.
  auto refuse = [&](std::string why) -> std::optional<WalkedCommits> {
    diagnostics::debug("commit_log", "the history of {} is walked by the Git library: {}", util::quoted(path), why);
    report.fell_back = std::move(why);
    return std::nullopt;
  };
  // The library hides what a shallow or grafted repository hides and ignores
  // replace references; a graph knows nothing of either.
  std::filesystem::path common = commondir_of(repo);
  later.common = common;
  std::error_code ec;
  if (common.empty()) return refuse("the repository has no common folder");
  // Any non-zero result counts, an error code included; the error text such a code leaves behind
  // is cleared because the request goes on.
  if (git_repository_is_shallow(repo) != 0) {
    git_error_clear();
    return refuse("the repository is shallow");
  }
  if (std::filesystem::exists(common / "info" / "grafts", ec)) return refuse("the repository has grafts");
  if (starts.replaced) return refuse("the repository has replace references");

  std::optional<GraphIndex> graph;
  std::filesystem::path graph_info = common / "objects" / "info";
  auto own = GraphIndex::open(graph_info);
  if (!own) return refuse("its commit-graph cannot be read: " + own.error());
  bool kept = false;
  const std::filesystem::path kept_info = kept_graph_info(common);
  // The repository's own graph comes first. Failing to read it refuses the walk, while a kept
  // graph that cannot be read is only logged and treated as absent, which leads below to a request
  // for a new one.
  if (*own) {
    graph = std::move(*own);
    report.graph = "git";
  } else if (!kept_info.empty()) {
    auto ours = GraphIndex::open(kept_info);
    if (ours && *ours) {
      graph = std::move(*ours);
      graph_info = kept_info;
      report.graph = "kept";
      kept = true;
    } else if (!ours) {
      diagnostics::debug("commit_log", "the commit-graph kept for {} is not used: {}", util::quoted(path),
                         ours.error());
    }
  }
  std::shared_ptr<const CommitTable> read;
  if (!graph) {
    // Set before the refusal on the next line, so the library can answer this page while a graph
    // is written for later ones.
    later.keep_graph = !kept_info.empty();
    if (choice != LogWalk::ours && choice != LogWalk::read_all) return refuse("there is no commit-graph yet");
    report.graph = "none";
    if (choice == LogWalk::read_all) {
      // Reads the commits from the starting points ahead of the walk. The table serves the walk
      // and then, through `later`, the writing of the graph, so the commits need not be read
      // again.
      auto table = read_commits(repo, starts.order);
      if (!table) return refuse(table.error());
      read = std::make_shared<const CommitTable>(std::move(*table));
      report.read_ahead = true;
    }
  }
  // The references moved past the graph Tavrin keeps: it is used for what it
  // covers while a new one is written. So it is when they left some of it behind.
  if (kept &&
      std::any_of(starts.order.begin(), starts.order.end(), [&](const git_oid& id) { return !graph->find(id); }))
    later.keep_graph = true;

  std::optional<GraphOrder> order;
  if (graph) {
    // The walk works without an order. When the file is missing or unusable, making one is left to
    // the background, unless a new graph is already due.
    if (auto file = graph_order_file(common, *graph); !file.empty()) {
      auto opened = GraphOrder::open(file, *graph);
      if (opened && *opened)
        order = std::move(*opened);
      else if (!later.keep_graph)
        later.order = graph_info;
      if (!opened)
        diagnostics::debug("commit_log", "the commit order {} is not used: {}", util::quoted(file.string()),
                           opened.error());
    }
  }
  auto walked =
      walk_topo_time(repo, graph ? &*graph : nullptr, order ? &*order : nullptr, starts.order, end, read.get());
  if (!walked) return refuse(walked.error());
  // Only after the walk, which reads the table through a plain pointer.
  if (later.keep_graph) later.read = std::move(read);
  // Commits that no reference reaches any more stay out of the next graph Tavrin keeps.
  if (kept && walked->from_graph < graph->size()) later.keep_graph = true;
  // Set only once the walk has succeeded. A refusal can leave report.graph filled in, so that
  // field alone does not tell that the rows came from a graph.
  report.incremental = true;
  report.ordered = order.has_value();
  report.from_graph = walked->from_graph;
  report.from_objects = walked->from_objects;
  return std::move(*walked);
}

// Lanes over every walked commit and the rows from `skip` on. With `times`
// (log_walk.hpp's walk) each row's commit is checked against what the walk
// read; a difference gives no log, and the caller asks the library instead.
std::expected<std::optional<CommitLog>, std::string> page_of(git_repository* repo, std::vector<LaneRow>& walked,
                                                             const std::vector<int64_t>* times, LabelTable& labels,
                                                             size_t skip, size_t limit, bool has_more) {
  CommitLog log;
  log.has_more = has_more;
  // Laid out from the first commit and not from `skip`, because a row's lanes depend on the rows
  // above it. With skip 100 and limit 50, up to 150 rows get slots and rows 100 to 149 are
  // returned.
  std::vector<LaneSlot> slots = layout_lanes(walked);
  log.lane_count = lane_count(slots);
  // The test keeps the unsigned subtraction from wrapping when `skip` lies past the end, as with
  // 30 commits and skip 100.
  if (walked.size() > skip) log.rows.reserve(std::min(limit, walked.size() - skip));
  for (size_t i = skip; i < walked.size(); ++i) {
    auto c = lookup(repo, walked[i].id);
    if (!c) {
      // In the checked mode a commit that cannot be loaded counts as a difference, not as a
      // failure of the log.
      if (times) return std::optional<CommitLog>{};
      return std::unexpected(c.error());
    }
    if (times) {
      unsigned n = git_commit_parentcount(c->get());
      // `times` runs parallel to `walked`, so both take the same index. The parent counts are
      // compared first, which keeps the loop below within the walked parents. Only rows on the
      // page are checked, not those before `skip`.
      bool same = n == walked[i].parents.size() && git_commit_time(c->get()) == (*times)[i];
      for (unsigned p = 0; same && p < n; ++p)
        same = git_oid_equal(git_commit_parent_id(c->get(), p), &walked[i].parents[p]) != 0;
      if (!same) {
        diagnostics::debug("commit_log", "the commit-graph does not match commit {}", oid_hex(walked[i].id));
        return std::optional<CommitLog>{};
      }
    }
    CommitRow row = build_row(c->get(), labels);
    LaneSlot& slot = slots[i];
    row.lane = slot.lane;
    row.incoming = std::move(slot.incoming);
    row.outgoing = std::move(slot.outgoing);
    row.through = std::move(slot.through);
    log.rows.push_back(std::move(row));
  }
  return std::optional<CommitLog>(std::move(log));
}

std::expected<CommitLog, std::string> graph_log(git_repository* repo, std::string_view path, Starts& starts,
                                                size_t skip, size_t limit, size_t end, LogWalk choice,
                                                LogWalkReport& report, Later& later) {
  if (choice != LogWalk::library) {
    if (auto walked = incremental_rows(repo, path, starts, end, choice, report, later)) {
      // A copy, because page_of may take labels out for some rows and then find a difference; the
      // library's pass below needs the full table.
      LabelTable labels = starts.labels;
      auto log = page_of(repo, walked->rows, &walked->times, labels, skip, limit, walked->has_more);
      if (!log) return std::unexpected(log.error());
      if (*log) return std::move(**log);
      // Clears what the discarded walk reported, so the report describes only the library's
      // answer.
      report = LogWalkReport{};
      report.fell_back = "the commit-graph does not match the commits";
    }
  }
  attach_commit_graph(repo);
  auto walk = library_walk(repo, starts.order);
  if (!walk) return std::unexpected(walk.error());
  bool has_more = false;
  auto walked = library_rows(repo, walk->get(), end, has_more);
  if (!walked) return std::unexpected(walked.error());
  auto log = page_of(repo, *walked, nullptr, starts.labels, skip, limit, has_more);
  if (!log) return std::unexpected(log.error());
  // Without `times`, page_of never gives the empty result, so the inner optional holds a log here.
  return std::move(**log);
}

// `skip`, `limit` and `end` count matching commits, not walked ones. With skip 2 and limit 2 the
// first two matches are passed over, the next two kept, and a fifth sets has_more. A rare match
// can therefore take the walk through the whole history.
std::expected<CommitLog, std::string> filtered_log(git_repository* repo, git_revwalk* walk, LabelTable& labels,
                                                   const LogFilter& filter, size_t skip, size_t limit, size_t end) {
  CommitLog log;
  const std::optional<std::string> needle = filter.needle();
  std::vector<git_oid> page;
  size_t matches = 0;
  git_oid id;
  for (;;) {
    int rc = git_revwalk_next(&id, walk);
    if (rc == GIT_ITEROVER) break;
    if (rc != 0) return git::lib_error(rc);
    auto c = lookup(repo, id);
    if (!c) return std::unexpected(c.error());
    const git_signature* author = git_commit_author(c->get());
    int64_t t = author->when.time;
    // Both bounds are inclusive and use the author's time. An older commit does not end the walk,
    // since the order follows topology and committer time and a later step can still fall in the
    // range.
    if (filter.since && t < *filter.since) continue;
    if (filter.until && t > *filter.until) continue;
    if (needle && !contains_lowered(author->name, *needle) && !contains_lowered(author->email, *needle)) continue;
    // Stands after the filters, so has_more means another match and not merely another commit.
    if (matches == end) {
      log.has_more = true;
      break;
    }
    if (matches >= skip) page.push_back(id);
    ++matches;
  }

  log.rows.reserve(std::min(limit, page.size()));
  for (const git_oid& pid : page) {
    auto c = lookup(repo, pid);
    if (!c) return std::unexpected(c.error());
    log.rows.push_back(build_row(c->get(), labels));
  }
  // Filtered rows have gaps between them and no lanes are laid out; a page with rows reports a
  // single column.
  log.lane_count = log.rows.empty() ? 0 : 1;
  return log;
}

}  // namespace

std::expected<CommitLog, std::string> commit_log_with(std::string_view path, size_t skip, size_t limit,
                                                      const LogFilter& filter, LogWalk choice, LogWalkReport* report) {
  LogWalkReport scratch;
  LogWalkReport& rep = report ? *report : scratch;
  // Cleared so that a report used again carries nothing over. A filtered request leaves it in this
  // state, as that path ignores `choice` as well.
  rep = LogWalkReport{};
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error());

  auto starts = start_from_refs(repo->get());
  if (!starts) return std::unexpected(starts.error());

  // Stops at the largest size_t where the sum would wrap: skip 10 with the largest limit would
  // otherwise give 9 and cut the walk short.
  size_t end = skip > std::numeric_limits<size_t>::max() - limit ? std::numeric_limits<size_t>::max() : skip + limit;
  if (filter.empty()) {
    Later later;
    auto log = graph_log(repo->get(), path, *starts, skip, limit, end, choice, rep, later);
    // Released before any background work starts; the finished log holds no pointer into the
    // repository.
    repo->reset();
    // This runs even when the log failed. A new graph takes precedence over an order for the
    // current one, and both can be set. The path is copied because the caller's view may not
    // outlive the background work.
    if (later.keep_graph)
      keep_graph_in_background(std::string(path), std::move(later.read));
    else if (later.order)
      keep_graph_order_in_background(later.common, *later.order);
    return log;
  }
  attach_commit_graph(repo->get());
  auto walk = library_walk(repo->get(), starts->order);
  if (!walk) return std::unexpected(walk.error());
  return filtered_log(repo->get(), walk->get(), starts->labels, filter, skip, limit, end);
}

std::expected<CommitLog, std::string> commit_log(std::string_view path, size_t skip, size_t limit,
                                                 const LogFilter& filter) {
  // With read_all, a repository that has no graph yet still gets the incremental walk, over
  // commits read ahead, where other choices than `ours` would go to the library.
  return commit_log_with(path, skip, limit, filter, LogWalk::read_all);
}

}  // namespace git
