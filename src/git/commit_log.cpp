/*
 * Produces one page of a repository's history, ready for conversion to JSON. commit_log opens the
 * repository, tries to attach a commit-graph, starts a walk from the branches, remote-tracking
 * branches and tags, and passes it on: without a filter to graph_log, which also lays out graph
 * lanes, otherwise to filtered_log. Both look one entry past the page to set has_more, and both
 * take labels from the table filled while the walk was seeded. The remaining functions read the
 * filter and write the results.
 */
#include "git/commit_log.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "git/commit_graph.hpp"
#include "git/repo.hpp"
#include "util/git_error.hpp"
#include "util/text.hpp"

namespace git {

// The author text as it is compared: trimmed and in lower case. Blank text gives nullopt, the same
// as no author at all.
std::optional<std::string> LogFilter::needle() const {
  if (!author) return std::nullopt;
  std::string_view trimmed = util::trim(*author);
  if (trimmed.empty()) return std::nullopt;
  return util::to_lower(trimmed);
}

// Goes through needle(), so an author of only spaces still counts as no filter and the page keeps
// its graph lanes.
bool LogFilter::empty() const { return !needle() && !since && !until; }

namespace {

json::Result<void> read_opt_i64(const json::Node& n, std::optional<int64_t>& out) {
  auto v = json::as_optional<int64_t>(n, json::as_i64);
  if (!v) return std::unexpected(v.error());
  out = *v;
  return {};
}

}  // namespace

json::Result<LogFilter> read_log_filter(const json::Node& n) {
  LogFilter f;
  if (n.type == json::Node::Type::Array) {
    // The array form is positional: author, since, until. Another length is refused before any
    // item is read.
    if (n.items.size() != 3)
      return std::unexpected(
          json::Error{fmt::format("invalid length {}, expected struct LogFilter with 3 elements", n.items.size()), n.end});
    auto author = json::as_optional<std::string>(n.items[0], json::as_string);
    if (!author) return std::unexpected(author.error());
    f.author = std::move(*author);
    if (auto r = read_opt_i64(n.items[1], f.since); !r) return std::unexpected(r.error());
    if (auto r = read_opt_i64(n.items[2], f.until); !r) return std::unexpected(r.error());
    return f;
  }
  auto r = json::read_record(
      n, "struct LogFilter",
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
  return "tag";
}

bool label_before(const RefLabel& a, const RefLabel& b) {
  // Kinds are ordered by enum value; names matter only within one kind.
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

// Other namespaces, such as refs/notes/ or refs/stash, give nullopt and neither label commits nor
// start the walk.
std::optional<RefKind> classify(std::string_view name) {
  if (name.starts_with("refs/heads/")) return RefKind::local;
  if (name.starts_with("refs/remotes/")) return RefKind::remote;
  if (name.starts_with("refs/tags/")) return RefKind::tag;
  return std::nullopt;
}

// Everything after the second "/": refs/remotes/origin/main gives origin/main.
std::string short_name(std::string_view name) {
  // Expects a name that classify accepted, which guarantees two slashes. Later slashes stay:
  // refs/heads/fix/a gives fix/a.
  size_t first = name.find('/');
  size_t second = name.find('/', first + 1);
  return std::string(name.substr(second + 1));
}

// Labels every commit that a branch, remote-tracking branch or tag peels to and
// starts the walk there. HEAD is deliberately not a starting point.
std::expected<LabelTable, std::string> start_from_refs(git_repository* repo, git_revwalk* walk) {
  LabelTable labels;
  git_reference_iterator* raw_it = nullptr;
  if (int rc = git_reference_iterator_new(&raw_it, repo); rc != 0) return util::lib_error(rc);
  ReferenceIterator it(raw_it);
  git_reference* raw = nullptr;
  int rc;
  while ((rc = git_reference_next(&raw, it.get())) == 0) {
    Reference ref(raw);
    // Skips aliases such as refs/remotes/origin/HEAD, which would add a second label for the
    // branch they point to.
    if (git_reference_type(ref.get()) == GIT_REFERENCE_SYMBOLIC) continue;
    std::string_view name = git_reference_name(ref.get());
    if (!util::valid_utf8(name)) continue;
    auto kind = classify(name);
    if (!kind) continue;
    git_object* peeled = nullptr;
    // A tag may point to a tree or a blob; it then has no commit to label and is passed over
    // without failing the log.
    if (git_reference_peel(&peeled, ref.get(), GIT_OBJECT_COMMIT) != 0) continue;
    Object commit(peeled);
    const git_oid* id = git_object_id(commit.get());
    // Keyed by the peeled commit, so an annotated tag labels its commit, not the tag object.
    labels[*id].push_back(RefLabel{short_name(name), *kind});
    if (int prc = git_revwalk_push(walk, id); prc != 0) return util::lib_error(prc);
  }
  // The loop stops on any nonzero code, and only the end of the iteration is a normal stop.
  if (rc != GIT_ITEROVER) return util::lib_error(rc);
  return labels;
}

std::expected<Commit, std::string> lookup(git_repository* repo, const git_oid& id) {
  git_commit* raw = nullptr;
  if (int rc = git_commit_lookup(&raw, repo, &id); rc != 0) return util::lib_error(rc);
  return Commit(raw);
}

CommitRow build_row(git_commit* c, LabelTable& labels) {
  CommitRow row;
  const git_oid* id = git_commit_id(c);
  row.id = oid_hex(*id);
  // A fixed seven-character prefix, not tested for being unique in the repository.
  row.short_id = row.id.substr(0, 7);
  row.summary = utf8_or_empty(git_commit_summary(c));
  const git_signature* author = git_commit_author(c);
  row.author = utf8_or_empty(author->name);
  row.time = author->when.time;
  unsigned n = git_commit_parentcount(c);
  row.parents.reserve(n);
  for (unsigned i = 0; i < n; ++i) row.parents.push_back(oid_hex(*git_commit_parent_id(c, i)));
  // Moves the labels out of the table instead of copying them. This works because a walk yields a
  // commit once, so no later row needs them.
  if (auto node = labels.extract(*id)) {
    row.refs = std::move(node.mapped());
    std::stable_sort(row.refs.begin(), row.refs.end(), label_before);
  }
  return row;
}

// The needle must already be in lower case. Text that is null or not valid UTF-8 does not match.
bool contains_lowered(const char* text, const std::string& needle) {
  if (!text || !util::valid_utf8(text)) return false;
  return util::to_lower(text).find(needle) != std::string::npos;
}

std::expected<CommitLog, std::string> graph_log(git_repository* repo, git_revwalk* walk, LabelTable& labels,
                                                size_t skip, size_t limit, size_t end) {
  CommitLog log;
  std::vector<LaneRow> walked;
  // `end` can be as large as size_t allows, so the reservation is capped and the vector grows past
  // it only as needed.
  walked.reserve(std::min<size_t>(end, 4096));
  git_oid id;
  for (;;) {
    int rc = git_revwalk_next(&id, walk);
    if (rc == GIT_ITEROVER) break;
    // With skip 50 and limit 50, `end` is 100: the walk stores 100 commits, and a 101st only sets
    // has_more.
    if (walked.size() == end) {
      log.has_more = true;
      break;
    }
    if (rc != 0) return util::lib_error(rc);
    auto c = lookup(repo, id);
    if (!c) return std::unexpected(c.error());
    // Just the id and parents, all that the layout needs; full rows are built later, for the page
    // alone.
    LaneRow row{id, {}};
    unsigned n = git_commit_parentcount(c->get());
    row.parents.reserve(n);
    for (unsigned i = 0; i < n; ++i) row.parents.push_back(*git_commit_parent_id(c->get(), i));
    walked.push_back(std::move(row));
  }

  // A row's lanes depend on the rows above it, so the skipped ones are laid out too. Lanes thus
  // continue from page to page, and lane_count covers everything walked so far.
  std::vector<LaneSlot> slots = layout_lanes(walked);
  log.lane_count = lane_count(slots);
  // A page that starts past the end of the history would make the subtraction wrap; the loop below
  // then adds no rows.
  if (walked.size() > skip) log.rows.reserve(std::min(limit, walked.size() - skip));
  for (size_t i = skip; i < walked.size(); ++i) {
    auto c = lookup(repo, walked[i].id);
    if (!c) return std::unexpected(c.error());
    CommitRow row = build_row(c->get(), labels);
    // slots runs parallel to walked, so index i means the same commit in both.
    LaneSlot& slot = slots[i];
    row.lane = slot.lane;
    row.incoming = std::move(slot.incoming);
    row.outgoing = std::move(slot.outgoing);
    row.through = std::move(slot.through);
    log.rows.push_back(std::move(row));
  }
  return log;
}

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
    if (rc != 0) return util::lib_error(rc);
    auto c = lookup(repo, id);
    if (!c) return std::unexpected(c.error());
    const git_signature* author = git_commit_author(c->get());
    int64_t t = author->when.time;
    // Both time bounds are inclusive. A commit outside them is skipped without ending the walk,
    // because parent order can put a newer commit after an older one.
    if (filter.since && t < *filter.since) continue;
    if (filter.until && t > *filter.until) continue;
    if (needle && !contains_lowered(author->name, *needle) && !contains_lowered(author->email, *needle)) continue;
    // Tested after the filters, so has_more promises a further match, not just further commits.
    // With skip 2 and limit 3, `end` is 5: matches 0 and 1 are passed over, 2 to 4 are kept, and
    // the sixth sets has_more.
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
  // Matches need not be connected, so no lanes are laid out: one column is reported, or none for
  // an empty page.
  log.lane_count = log.rows.empty() ? 0 : 1;
  return log;
}

}  // namespace

std::expected<CommitLog, std::string> commit_log(std::string_view path, size_t skip, size_t limit,
                                                 const LogFilter& filter) {
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error());
  // Done before the walk is created so that the walk can profit. The result is ignored, since the
  // log also works without a graph.
  attach_commit_graph(repo->get());

  git_revwalk* raw_walk = nullptr;
  if (int rc = git_revwalk_new(&raw_walk, repo->get()); rc != 0) return util::lib_error(rc);
  Revwalk walk(raw_walk);
  // Children come before their parents, which the lane layout builds on; commit time orders the
  // rest.
  if (int rc = git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME); rc != 0) return util::lib_error(rc);

  auto labels = start_from_refs(repo->get(), walk.get());
  if (!labels) return std::unexpected(labels.error());

  // The sum is capped instead of wrapping: skip 10 with the largest limit gives the largest
  // size_t, not 9.
  size_t end = skip > std::numeric_limits<size_t>::max() - limit ? std::numeric_limits<size_t>::max() : skip + limit;
  if (filter.empty()) return graph_log(repo->get(), walk.get(), *labels, skip, limit, end);
  return filtered_log(repo->get(), walk.get(), *labels, filter, skip, limit, end);
}

}  // namespace git
