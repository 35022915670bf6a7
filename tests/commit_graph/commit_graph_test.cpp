// libgit2 reading git's default commit-graph through a cached copy: the copy
// against the files git itself writes, the commit log unchanged by it, the
// cache's life, the fall-backs, and the user's repository left untouched.
#include <git2.h>
#include <git2/sys/commit_graph.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "git/history/commit_graph.hpp"
#include "git/history/commit_log.hpp"
#include "git/history/kept_graph.hpp"
#include "git/core/handle.hpp"
#include "git/core/repo.hpp"
#include "git/views/snapshot.hpp"
#include "support/support.hpp"
#include "git/core/git_error.hpp"
#include "util/json/json.hpp"

namespace fs = std::filesystem;
using support::TempDir;

namespace {

constexpr int64_t kBase = 1700000000;

// git at a fixed time and identity, with no user or system configuration.
support::RunResult git_at(const fs::path& dir, const std::vector<std::string>& args, int64_t time = kBase,
                          const std::string& author = "Ann Author") {
  std::vector<std::string> argv = {"git", "-C", dir.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  support::RunOptions o;
  const std::string date = "@" + std::to_string(time) + " +0000";
  o.extra_env = support::git_env({author, "author@example.com", "Test Committer", "committer@example.com", date, date});
  return support::run(argv, o);
}

std::string g(const fs::path& dir, const std::vector<std::string>& args, int64_t time = kBase,
              const std::string& author = "Ann Author") {
  auto r = git_at(dir, args, time, author);
  std::string joined;
  for (const auto& a : args) joined += a + " ";
  EXPECT_EQ(r.status, 0) << "git " << joined << ": " << r.err;
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

std::string commit(const fs::path& dir, int64_t time, const std::string& message,
                   const std::string& author = "Ann Author") {
  g(dir, {"commit", "-q", "--allow-empty", "-m", message}, time, author);
  return g(dir, {"rev-parse", "HEAD"});
}

// A history with two-parent merges, an octopus merge (extra edges), equal
// times, a commit older than its parents and a far-future commit followed by
// an old one (generation offsets beyond 31 bits), branches, tags and a
// remote-tracking branch. Everything stays in loose objects.
void make_history(const fs::path& dir) {
  fs::create_directories(dir);
  g(dir, {"init", "-q", "-b", "main"});
  commit(dir, kBase + 100, "A");
  std::string b = commit(dir, kBase + 200, "B");
  g(dir, {"checkout", "-q", "-b", "side", "HEAD~1"});
  commit(dir, kBase + 200, "S same time as B", "Bob Builder");
  g(dir, {"checkout", "-q", "-b", "feature", b});
  commit(dir, kBase + 300, "F1", "Bob Builder");
  g(dir, {"checkout", "-q", "main"});
  std::string c = commit(dir, kBase + 250, "C");
  g(dir, {"merge", "-q", "--no-ff", "-m", "M", "feature"}, kBase + 400);
  g(dir, {"tag", "v1"});
  g(dir, {"update-ref", "refs/remotes/origin/main", c});
  g(dir, {"remote", "add", "origin", "https://example.invalid/repo.git"});
  g(dir, {"update-ref", "refs/remotes/origin/feature", b});
  g(dir, {"branch", "-q", "--set-upstream-to=origin/main", "main"});
  g(dir, {"branch", "-q", "--set-upstream-to=origin/feature", "feature"});
  for (const char* name : {"o1", "o2", "o3"}) {
    g(dir, {"checkout", "-q", "-b", name, "main"});
    commit(dir, std::string(name) == "o3" ? kBase + 450 : kBase + 500, name);
  }
  g(dir, {"checkout", "-q", "main"});
  g(dir, {"merge", "-q", "--no-ff", "-m", "octopus", "o1", "o2", "o3"}, kBase + 600);
  g(dir, {"tag", "-a", "-m", "annotated", "t2"}, kBase + 600);
  commit(dir, kBase + 50, "K older than its parents");
  g(dir, {"checkout", "-q", "-b", "future"});
  commit(dir, 4000000000, "far future");
  commit(dir, 1000000000, "long ago");
  g(dir, {"checkout", "-q", "main"});
}

fs::path info_of(const fs::path& repo) { return repo / ".git" / "objects" / "info"; }
fs::path graph_of(const fs::path& repo) { return info_of(repo) / "commit-graph"; }

void write_default_graph(const fs::path& repo, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"commit-graph", "write", "--reachable"};
  args.insert(args.end(), extra.begin(), extra.end());
  g(repo, args);
}

void write_v1_graph(const fs::path& repo) {
  g(repo, {"-c", "commitGraph.generationVersion=1", "commit-graph", "write", "--reachable"});
}

std::vector<std::string> chunk_ids(const std::string& file) {
  std::vector<std::string> ids;
  if (file.size() < 8) return ids;
  size_t n = static_cast<unsigned char>(file[6]);
  for (size_t i = 0; i < n && 8 + i * 12 + 4 <= file.size(); ++i) ids.push_back(file.substr(8 + i * 12, 4));
  return ids;
}

// Where chunk `id` ends in a commit-graph file (0 when absent).
size_t chunk_end(const std::string& file, const std::string& id) {
  auto ids = chunk_ids(file);
  auto it = std::find(ids.begin(), ids.end(), id);
  if (it == ids.end()) return 0;
  size_t at = 8 + size_t(it - ids.begin() + 1) * 12 + 4;
  size_t end = 0;
  for (size_t i = 0; i < 8; ++i) end = end << 8 | static_cast<unsigned char>(file[at + i]);
  return end;
}

// The last byte of the commit data (a commit time) changed: only the checksum tells.
void change_a_commit_time(std::string& file) {
  size_t end = chunk_end(file, "CDAT");
  file[end - 1] = char(file[end - 1] ^ 0x04);
}

bool has(const std::vector<std::string>& v, const std::string& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

// The cache folder set for one test.
struct CacheAt {
  explicit CacheAt(const fs::path& p) { git::set_commit_graph_cache(p); }
  ~CacheAt() { git::set_commit_graph_cache({}); }
  CacheAt(const CacheAt&) = delete;
  CacheAt& operator=(const CacheAt&) = delete;
};

// The copies of git's graphs in the cache (not the graphs Tavrin keeps for
// repositories without one, nor the commit orders of graphs).
std::vector<std::string> entries(const fs::path& cache) {
  git::wait_for_kept_graphs();
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec))
    if (!it->path().filename().string().starts_with("own-") && !it->path().filename().string().starts_with("order-"))
      out.push_back(it->path().string());
  std::sort(out.begin(), out.end());
  return out;
}

git::GraphUse attach_to(const fs::path& repo) {
  auto r = git::open_repo(repo.string());
  EXPECT_TRUE(r.has_value()) << r.error();
  if (!r) return git::GraphUse::failed;
  return git::attach_commit_graph(r->get());
}

// Several pages of the commit log as the command answers them, and the
// repository's branch lists and tables (ahead and behind counts).
std::string answers(const fs::path& repo) {
  git::LogFilter bob;
  bob.author = "bob";
  git::LogFilter window;
  window.since = kBase + 200;
  window.until = kBase + 500;
  struct Page {
    size_t skip, limit;
    git::LogFilter filter;
  };
  std::string out;
  for (const Page& p : {Page{0, 200, {}}, Page{2, 3, {}}, Page{0, 5, {}}, Page{0, 200, bob}, Page{1, 200, window}}) {
    auto log = git::commit_log(repo.string(), p.skip, p.limit, p.filter);
    out += log ? json::compact(git::to_json(*log)) : "error: " + log.error();
    out += "\n";
  }
  auto snap = git::open_and_list_branches_with(repo.string(), nullptr);
  out += snap ? json::compact(git::to_json(*snap)) : "error: " + snap.error();
  return out;
}

// Runs `f` with the repository's commit-graph files moved aside.
template <class F>
auto without_graph(const fs::path& repo, F f) {
  TempDir aside;
  std::vector<std::pair<fs::path, fs::path>> moved;
  for (const char* name : {"commit-graph", "commit-graphs"}) {
    fs::path from = info_of(repo) / name;
    if (fs::exists(from)) {
      fs::rename(from, aside / name);
      moved.emplace_back(aside / name, from);
    }
  }
  auto result = f();
  for (const auto& [from, to] : moved) fs::rename(from, to);
  return result;
}

// Every file and folder under `root` with its permissions and content.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::string key = fs::relative(it->path(), root).string();
    std::string value = std::to_string(st.st_mode) + ":" + std::to_string(st.st_ino) + ":" +
                        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (it->is_regular_file() && !it->is_symlink()) value += ":" + support::read_file(it->path());
    out[key] = value;
  }
  return out;
}

// A split graph of three layers over the history and new commits: the second
// layer holds an octopus merge, the third a merge and a plain commit.
void write_chain(const fs::path& repo) {
  write_default_graph(repo, {"--split"});
  g(repo, {"checkout", "-q", "-b", "late", "main"});
  commit(repo, kBase + 700, "late one");
  g(repo, {"checkout", "-q", "-b", "late2", "main"});
  commit(repo, kBase + 710, "late two");
  g(repo, {"checkout", "-q", "main"});
  g(repo, {"merge", "-q", "--no-ff", "-m", "late octopus", "late", "late2", "side"}, kBase + 720);
  write_default_graph(repo, {"--split=no-merge"});
  g(repo, {"merge", "-q", "--no-ff", "-m", "future merged", "future"}, kBase + 800);
  commit(repo, kBase + 900, "last");
  write_default_graph(repo, {"--split=no-merge"});
}

std::vector<std::string> chain_layers(const fs::path& repo) {
  std::vector<std::string> layers;
  std::string chain = support::read_file(info_of(repo) / "commit-graphs" / "commit-graph-chain");
  size_t at = 0;
  while (at < chain.size()) {
    size_t nl = chain.find('\n', at);
    std::string name = chain.substr(at, nl - at);
    layers.push_back(support::read_file(info_of(repo) / "commit-graphs" / ("graph-" + name + ".graph")));
    at = nl == std::string::npos ? chain.size() : nl + 1;
  }
  return layers;
}

void overwrite(const fs::path& p, const std::function<void(std::string&)>& change) {
  std::string bytes = support::read_file(p);
  change(bytes);
  fs::permissions(p, fs::perms::owner_write, fs::perm_options::add);
  support::write_file(p, bytes);
}

}  // namespace

// The premise, and the copy checked against git's own writer: leaving out the
// generation data of a default file gives byte for byte the file git writes
// with generation numbers of version 1.
TEST(CommitGraphCopy, EqualsGitsVersionOneFileAndLibgit2ReadsIt) {
  TempDir t;
  fs::path repo = t / "repo";
  make_history(repo);
  write_v1_graph(repo);
  const std::string v1 = support::read_file(graph_of(repo));
  EXPECT_EQ(chunk_ids(v1), (std::vector<std::string>{"OIDF", "OIDL", "CDAT", "EDGE"}));

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> dropped;
  };
  for (const Case& c : {Case{"default", {}, {"GDA2", "GDO2"}},
                        Case{"with changed-path filters", {"--changed-paths"}, {"GDA2", "GDO2", "BIDX", "BDAT"}}}) {
    SCOPED_TRACE(c.name);
    write_default_graph(repo, c.args);
    const std::string source = support::read_file(graph_of(repo));
    for (const auto& id : c.dropped) EXPECT_TRUE(has(chunk_ids(source), id)) << id;

    git_commit_graph* graph = nullptr;
    const fs::path objects = repo / ".git" / "objects";
    git::git_init();
    ASSERT_NE(git_commit_graph_open(&graph, objects.c_str()), 0);
    EXPECT_NE(std::string(git_error_last()->message).find("unrecognized chunk ID"), std::string::npos)
        << git_error_last()->message;

    auto copy = git::derive_commit_graph(source);
    ASSERT_TRUE(copy.has_value()) << copy.error();
    EXPECT_TRUE(*copy == v1);
    support::write_file(t / "copy" / "info" / "commit-graph", *copy);
    ASSERT_EQ(git_commit_graph_open(&graph, (t / "copy").c_str()), 0) << git::git_error(-1);
    git_commit_graph_free(graph);
  }
  // A file libgit2 already reads comes out as it went in.
  auto same = git::derive_commit_graph(v1);
  ASSERT_TRUE(same.has_value()) << same.error();
  EXPECT_TRUE(*same == v1);
}

// A split graph merged into one file equals the single file git writes for the
// same commits, parents renumbered across layers and extra edges rebuilt.
TEST(CommitGraphCopy, MergedChainEqualsGitsSingleFile) {
  TempDir t;
  fs::path repo = t / "repo";
  make_history(repo);
  write_chain(repo);
  ASSERT_FALSE(fs::exists(graph_of(repo)));
  std::vector<std::string> layers = chain_layers(repo);
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_TRUE(has(chunk_ids(layers[1]), "EDGE"));
  EXPECT_TRUE(has(chunk_ids(layers[2]), "BASE"));

  auto merged = git::merge_commit_graph_chain(layers);
  ASSERT_TRUE(merged.has_value()) << merged.error();
  write_v1_graph(repo);
  EXPECT_TRUE(*merged == support::read_file(graph_of(repo)));

  // Layers out of order, or one missing, are refused.
  auto swapped = layers;
  std::swap(swapped[1], swapped[2]);
  EXPECT_FALSE(git::merge_commit_graph_chain(swapped).has_value());
  EXPECT_FALSE(git::merge_commit_graph_chain({layers[0], layers[2]}).has_value());
  EXPECT_FALSE(git::merge_commit_graph_chain({}).has_value());
}

// Files that are not sound commit-graphs are refused with a reason.
TEST(CommitGraphCopy, RefusesDamagedFiles) {
  TempDir t;
  fs::path repo = t / "repo";
  make_history(repo);
  write_default_graph(repo);
  const std::string good = support::read_file(graph_of(repo));
  std::string flipped = good;
  flipped[good.size() / 2] = char(flipped[good.size() / 2] ^ 0x55);
  std::string bad_sig = good;
  bad_sig[0] = 'X';
  std::string time_changed = good;
  change_a_commit_time(time_changed);
  for (const auto& [name, bytes] :
       std::vector<std::pair<std::string, std::string>>{{"flipped byte", flipped},
                                                        {"commit time changed", time_changed},
                                                        {"cut in half", good.substr(0, good.size() / 2)},
                                                        {"no signature", bad_sig},
                                                        {"empty", ""},
                                                        {"text", "not a commit-graph\n"}}) {
    SCOPED_TRACE(name);
    auto r = git::derive_commit_graph(bytes);
    EXPECT_FALSE(r.has_value());
  }
}

// The commit log and the branch tables answer exactly as without a graph, over
// a default file, a graph older than the newest commits and a split graph; the
// copy is really attached; the repository is left as it was.
TEST(CommitGraphAttach, ReadersAnswerAsWithoutAGraph) {
  struct Layout {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Layout> layouts = {
      {"default file", [](const fs::path& r) { write_default_graph(r); }},
      {"graph older than the newest commits",
       [](const fs::path& r) {
         write_default_graph(r);
         g(r, {"checkout", "-q", "-b", "after", "main"});
         commit(r, kBase + 1000, "after the graph", "Bob Builder");
         g(r, {"checkout", "-q", "main"});
         g(r, {"merge", "-q", "--no-ff", "-m", "merge after", "after"}, kBase + 1100);
       }},
      {"split graph", [](const fs::path& r) { write_chain(r); }},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    TempDir t;
    fs::path repo = t / "repo";
    make_history(repo);
    layout.make(repo);
    const std::string expected = without_graph(repo, [&] { return answers(repo); });
    ASSERT_EQ(expected.find("error"), std::string::npos) << expected;

    const auto before = snapshot(repo);
    CacheAt cache(t / "cache");
    EXPECT_EQ(answers(repo), expected);
    EXPECT_EQ(entries(t / "cache").size(), 1u);
    EXPECT_EQ(attach_to(repo), git::GraphUse::attached);
    EXPECT_EQ(answers(repo), expected);
    EXPECT_TRUE(snapshot(repo) == before);
  }
}

// With the copy attached, libgit2's walk takes parents from the graph: it
// walks past a commit whose object is gone, where without it the walk fails.
TEST(CommitGraphAttach, WalkUsesTheAttachedGraph) {
  TempDir t;
  fs::path repo = t / "repo";
  make_history(repo);
  write_default_graph(repo);
  const size_t all = std::stoul(g(repo, {"rev-list", "--count", "--branches", "--tags", "--remotes"}));
  std::string b = g(repo, {"rev-parse", "main~3"});
  fs::remove(repo / ".git" / "objects" / b.substr(0, 2) / b.substr(2));

  CacheAt cache(t / "cache");
  auto walk = [&](bool attach) -> std::string {
    auto r = git::open_repo(repo.string());
    if (!r) return r.error();
    if (attach) {
      EXPECT_EQ(git::attach_commit_graph(r->get()), git::GraphUse::attached);
    }
    git_revwalk* raw = nullptr;
    if (git_revwalk_new(&raw, r->get()) != 0) return "no walk";
    git::Revwalk w(raw);
    git_revwalk_sorting(w.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME);
    for (const char* glob : {"refs/heads/*", "refs/tags/*", "refs/remotes/*"}) git_revwalk_push_glob(w.get(), glob);
    git_oid id;
    size_t n = 0;
    int rc;
    while ((rc = git_revwalk_next(&id, w.get())) == 0) ++n;
    if (rc != GIT_ITEROVER) return git::git_error(rc);
    return std::to_string(n);
  };
  EXPECT_NE(walk(false).find("object not found"), std::string::npos);
  EXPECT_EQ(walk(true), std::to_string(all));
}

// One copy per repository and source: reused while the source stands, made
// anew when git rewrites it (the old copy goes) or when the copy is damaged.
TEST(CommitGraphAttach, CacheIsReusedAndRebuilt) {
  TempDir t;
  fs::path repo = t / "repo";
  make_history(repo);
  write_default_graph(repo);
  CacheAt cache(t / "cache");

  ASSERT_EQ(attach_to(repo), git::GraphUse::attached);
  auto first = entries(t / "cache");
  ASSERT_EQ(first.size(), 1u);
  const fs::path copy = fs::path(first[0]) / "info" / "commit-graph";
  ASSERT_EQ(support::read_file(copy), *git::derive_commit_graph(support::read_file(graph_of(repo))));
  struct stat st1 {
  }, st2{};
  ::stat(copy.c_str(), &st1);

  ASSERT_EQ(attach_to(repo), git::GraphUse::attached);
  ::stat(copy.c_str(), &st2);
  EXPECT_EQ(entries(t / "cache"), first);
  EXPECT_EQ(st1.st_ino, st2.st_ino);
  EXPECT_EQ(st1.st_mtim.tv_nsec, st2.st_mtim.tv_nsec);

  // A damaged copy is refused by libgit2 and made again.
  overwrite(copy, [](std::string& b) { b[b.size() / 2] = char(b[b.size() / 2] ^ 1); });
  ASSERT_EQ(attach_to(repo), git::GraphUse::attached);
  EXPECT_EQ(support::read_file(copy), *git::derive_commit_graph(support::read_file(graph_of(repo))));

  // git rewrites the graph after new commits.
  commit(repo, kBase + 2000, "new");
  write_default_graph(repo);
  ASSERT_EQ(attach_to(repo), git::GraphUse::attached);
  auto second = entries(t / "cache");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second, first);
  EXPECT_EQ(support::read_file(fs::path(second[0]) / "info" / "commit-graph"),
            *git::derive_commit_graph(support::read_file(graph_of(repo))));
  const std::string expected = without_graph(repo, [&] { return answers(repo); });
  EXPECT_EQ(answers(repo), expected);

  // A second repository gets its own copy beside the first.
  fs::path other = t / "other";
  make_history(other);
  write_default_graph(other);
  ASSERT_EQ(attach_to(other), git::GraphUse::attached);
  EXPECT_EQ(entries(t / "cache").size(), 2u);
}

// Any problem leaves the walk reading commit objects: the answer is today's
// and no error reaches the caller.
TEST(CommitGraphAttach, FallsBackOnAnyProblem) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& repo, const fs::path& tmp)> make;
    std::string cache;  // relative to the test folder
  };
  auto flip = [](std::string& b) { b[b.size() / 2] = char(b[b.size() / 2] ^ 0x55); };
  const std::vector<Case> cases = {
      {"damaged source",
       [&](const fs::path& r, const fs::path&) {
         write_default_graph(r);
         overwrite(graph_of(r), flip);
       },
       "cache"},
      {"source with a changed commit time",
       [](const fs::path& r, const fs::path&) {
         write_default_graph(r);
         overwrite(graph_of(r), change_a_commit_time);
       },
       "cache"},
      {"truncated source",
       [](const fs::path& r, const fs::path&) {
         write_default_graph(r);
         overwrite(graph_of(r), [](std::string& b) { b.resize(b.size() / 2); });
       },
       "cache"},
      {"source that is not a graph",
       [](const fs::path& r, const fs::path&) { support::write_file(graph_of(r), "hello\n"); }, "cache"},
      {"cache folder under a file",
       [](const fs::path& r, const fs::path& tmp) {
         write_default_graph(r);
         support::write_file(tmp / "plain", "x");
       },
       "plain/cache"},
      {"chain naming a missing layer",
       [](const fs::path& r, const fs::path&) {
         write_chain(r);
         std::string chain = support::read_file(info_of(r) / "commit-graphs" / "commit-graph-chain");
         fs::remove(info_of(r) / "commit-graphs" / ("graph-" + chain.substr(41, 40) + ".graph"));
       },
       "cache"},
      {"chain naming a layer by a wrong checksum",
       [](const fs::path& r, const fs::path&) {
         write_chain(r);
         fs::path chain = info_of(r) / "commit-graphs" / "commit-graph-chain";
         std::string text = support::read_file(chain);
         fs::path layer = info_of(r) / "commit-graphs" / ("graph-" + text.substr(0, 40) + ".graph");
         std::string wrong(40, '0');
         fs::rename(layer, info_of(r) / "commit-graphs" / ("graph-" + wrong + ".graph"));
         overwrite(chain, [&](std::string& b) { b.replace(0, 40, wrong); });
       },
       "cache"},
      {"chain file with garbage",
       [](const fs::path& r, const fs::path&) {
         write_chain(r);
         overwrite(info_of(r) / "commit-graphs" / "commit-graph-chain", [](std::string& b) { b = "garbage\n"; });
       },
       "cache"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    fs::path repo = t / "repo";
    make_history(repo);
    c.make(repo, t.path());
    const std::string expected = without_graph(repo, [&] { return answers(repo); });
    ASSERT_EQ(expected.find("error"), std::string::npos) << expected;
    const auto before = snapshot(repo);
    CacheAt cache(t / c.cache);
    EXPECT_EQ(attach_to(repo), git::GraphUse::failed);
    EXPECT_EQ(answers(repo), expected);
    EXPECT_TRUE(entries(t / c.cache).empty());
    EXPECT_TRUE(snapshot(repo) == before);
  }
}

// When nothing is to be done: no cache folder set, no graph, a graph libgit2
// reads itself, and shallow or grafted repositories, where a graph written
// before the history was cut would show the parents the repository hides.
TEST(CommitGraphAttach, LeavesAloneWhatNeedsNoCopy) {
  TempDir t;
  fs::path repo = t / "repo";
  make_history(repo);
  {
    CacheAt cache(t / "cache");
    EXPECT_EQ(attach_to(repo), git::GraphUse::none);
    write_v1_graph(repo);
    EXPECT_EQ(attach_to(repo), git::GraphUse::native);
    write_default_graph(repo);
  }
  EXPECT_EQ(attach_to(repo), git::GraphUse::off);
  EXPECT_TRUE(entries(t / "cache").empty());

  struct Cut {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Cut> cuts = {
      {"shallow clone",
       [&](const fs::path& dir) {
         ASSERT_EQ(support::run({"git", "clone", "-q", "--no-local", "--depth", "2", "--no-single-branch",
                                 "file://" + repo.string(), dir.string()})
                       .status,
                   0);
       }},
      {"grafts",
       [&](const fs::path& dir) {
         fs::copy(repo, dir, fs::copy_options::recursive);
         support::write_file(dir / ".git" / "info" / "grafts", g(dir, {"rev-parse", "main~2"}) + "\n");
       }},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    fs::path dir = t / cut.name;
    cut.make(dir);
    fs::create_directories(info_of(dir));
    fs::copy_file(graph_of(repo), graph_of(dir), fs::copy_options::overwrite_existing);
    const std::string expected = without_graph(dir, [&] { return answers(dir); });
    CacheAt cache(t / "cache");
    EXPECT_EQ(attach_to(dir), git::GraphUse::skipped);
    EXPECT_EQ(answers(dir), expected);
  }
  EXPECT_TRUE(entries(t / "cache").empty());
}

// Start-up points the cache into the data folder: the command line program
// answers a filtered log (whose walk reads the copy) as without a graph and
// leaves its copy there.
TEST(CommitGraphAttach, StartUpKeepsCopiesInTheDataFolder) {
  TempDir t;
  fs::path repo = t / "repo";
  make_history(repo);
  write_default_graph(repo);
  const std::string bin = support::tavrin_cmd_bin();
  auto ask = [&] {
    auto r = support::run({bin, "--data-dir", (t / "data").string(), "commit_log",
                           R"({"path":")" + repo.string() + R"(","skip":0,"limit":50,"filter":{"since":0}})"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  const std::string expected = without_graph(repo, ask);
  EXPECT_TRUE(entries(t / "data" / "git" / "commit-graphs").empty());
  EXPECT_EQ(ask(), expected);
  auto made = entries(t / "data" / "git" / "commit-graphs");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(fs::path(made[0]) / "info" / "commit-graph"));
}
