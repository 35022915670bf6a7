// The branch and tag tables against every remote, over repositories made with
// the git CLI: local bare repositories as remotes, worktrees beside them, and
// stored server checks written by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "git/views/branches.hpp"
#include "git/core/repo.hpp"
#include "snapshot/fixture.hpp"
#include "support/support.hpp"
#include "util/json/json.hpp"

namespace fs = std::filesystem;
using fixture::commit_on;
using support::git_ok;
using support::TempDir;

namespace {

// Remotes: origin (HEAD → main), origin/eu (no HEAD, has main) and upstream
// (HEAD → develop, also has main). Commits hang off the first one, c0:
//
//   main       a1 a2 tracking origin/main (o1): 2 ahead, 1 behind
//   gone-br    g1, tracked origin/gone-br, deleted on the server since
//   lost/lost2 configured with a remote "vanished"; upstream/lost is at lost's tip
//   dot        tracks the local main (remote ".")
//   feature    f1 f2, no upstream; origin/feature is f1 f3; checked out in wt-feature
//   feature2   no upstream, and tracker2 tracks origin/feature2 (both at fe2)
//   held       h1 h2 h3 tracking origin/held (c0); origin/y (y1 on h3) and upstream/held-copy (h3) hold them
//   merged     at o1; own5: 5 commits on o1; big: 1001 commits on o1
//   topic2     tracks origin/topic2; upstream/topic2 too. topic3 tracks origin/other3; origin/topic3 at its tip
//   locked-br  checked out in the locked worktree wt-locked; gone-wt in wt-gone, whose folder is gone
//   remote-only: origin/topic + upstream/topic, origin/topic3, origin/y, origin/eu/solo,
//                upstream/alpha, upstream/develop, upstream/held-copy
// Tags: v1 at c0, v2 (annotated) at a1, v3 at o1, vtree at c0's tree.
struct Table {
  TempDir t;
  fs::path work = t / "work";
  std::map<std::string, std::string> id;
  std::map<std::string, git::RemoteCheck> checks;

  std::string mk(const std::string& name, const std::string& parent) {
    return id[name] = commit_on(work, id.at(parent), name);
  }
  void push(const std::string& remote, const std::string& commit, const std::string& branch) {
    git_ok(work, {"push", "-q", remote, id.at(commit) + ":refs/heads/" + branch});
  }
  void branch(const std::string& name, const std::string& commit) { git_ok(work, {"branch", name, id.at(commit)}); }
  void config(const std::string& key, const std::string& value) { git_ok(work, {"config", key, value}); }

  Table() {
    support::init_repo(work);
    id["c0"] = git_ok(work, {"rev-parse", "HEAD"});
    mk("o1", "c0");
    mk("a1", "c0");
    mk("a2", "a1");
    mk("g1", "c0");
    mk("l1", "c0");
    mk("dot1", "c0");
    mk("f1", "c0");
    mk("f2", "f1");
    mk("f3", "f1");
    mk("fe2", "c0");
    mk("h1", "c0");
    mk("h2", "h1");
    mk("h3", "h2");
    mk("y1", "h3");
    for (int i = 1; i <= 5; ++i) mk("p" + std::to_string(i), i == 1 ? "o1" : "p" + std::to_string(i - 1));
    mk("t1", "c0");
    mk("t2", "c0");
    mk("t3", "c0");
    mk("other3", "c0");
    mk("d1", "c0");
    mk("solo1", "c0");
    mk("al1", "c0");
    mk("lw1", "c0");
    mk("gw1", "c0");

    for (const char* bare : {"origin.git", "upstream.git", "eu.git"})
      git_ok(t.path(), {"init", "-q", "--bare", "-b", "main", (t / bare).string()});
    git_ok(work, {"remote", "add", "origin", (t / "origin.git").string()});
    git_ok(work, {"remote", "add", "upstream", (t / "upstream.git").string()});
    git_ok(work, {"remote", "add", "origin/eu", (t / "eu.git").string()});
    for (auto [c, b] : std::vector<std::pair<std::string, std::string>>{{"o1", "main"},
                                                                        {"g1", "gone-br"},
                                                                        {"f3", "feature"},
                                                                        {"fe2", "feature2"},
                                                                        {"c0", "held"},
                                                                        {"y1", "y"},
                                                                        {"t1", "topic"},
                                                                        {"t2", "topic2"},
                                                                        {"other3", "other3"},
                                                                        {"t3", "topic3"}})
      push("origin", c, b);
    for (auto [c, b] : std::vector<std::pair<std::string, std::string>>{{"c0", "main"},
                                                                        {"d1", "develop"},
                                                                        {"l1", "lost"},
                                                                        {"h3", "held-copy"},
                                                                        {"t1", "topic"},
                                                                        {"t2", "topic2"},
                                                                        {"al1", "alpha"}})
      push("upstream", c, b);
    git_ok(t / "upstream.git", {"symbolic-ref", "HEAD", "refs/heads/develop"});
    push("origin/eu", "c0", "main");
    push("origin/eu", "solo1", "solo");
    for (const char* r : {"origin", "upstream", "origin/eu"}) git_ok(work, {"fetch", "-q", r});
    git_ok(work, {"remote", "set-head", "origin", "-a"});
    git_ok(work, {"remote", "set-head", "upstream", "-a"});

    git_ok(work, {"reset", "-q", "--hard", id["a2"]});
    git_ok(work, {"branch", "-u", "origin/main", "main"});
    branch("gone-br", "g1");
    git_ok(work, {"branch", "-q", "-u", "origin/gone-br", "gone-br"});
    git_ok(work, {"push", "-q", "origin", "--delete", "gone-br"});
    branch("lost", "l1");
    config("branch.lost.remote", "vanished");
    config("branch.lost.merge", "refs/heads/lost");
    branch("lost2", "c0");
    config("branch.lost2.remote", "vanished");
    config("branch.lost2.merge", "refs/heads/lost2");
    branch("dot", "dot1");
    config("branch.dot.remote", ".");
    config("branch.dot.merge", "refs/heads/main");
    branch("feature", "f2");
    branch("feature2", "fe2");
    branch("tracker2", "fe2");
    git_ok(work, {"branch", "-q", "-u", "origin/feature2", "tracker2"});
    branch("held", "h3");
    git_ok(work, {"branch", "-q", "-u", "origin/held", "held"});
    branch("merged", "o1");
    branch("own5", "p5");
    fixture::long_branch(work, "big", id["o1"], 1001);
    branch("topic2", "t2");
    git_ok(work, {"branch", "-q", "-u", "origin/topic2", "topic2"});
    branch("topic3", "t3");
    git_ok(work, {"branch", "-q", "-u", "origin/other3", "topic3"});
    branch("beta", "c0");
    branch("locked-br", "lw1");
    branch("gone-wt", "gw1");

    git_ok(work, {"worktree", "add", "-q", (t / "wt-feature").string(), "feature"});
    git_ok(work, {"worktree", "add", "-q", (t / "wt-locked").string(), "locked-br"});
    git_ok(work, {"worktree", "lock", (t / "wt-locked").string()});
    git_ok(work, {"worktree", "add", "-q", (t / "wt-gone").string(), "gone-wt"});
    fs::remove_all(t / "wt-gone");

    git_ok(work, {"tag", "v1", id["c0"]});
    git_ok(work, {"tag", "-a", "v2", "-m", "two", id["a1"]});
    git_ok(work, {"tag", "v3", id["o1"]});
    git_ok(work, {"tag", "vtree", id["c0"] + "^{tree}"});
    // Packed references iterate by name, which fixes the order of `held_by`.
    git_ok(work, {"pack-refs", "--all"});

    checks["origin"] = {1700000100,
                        {{"feature", id["f3"]}, {"held", std::string(40, '0')}, {"topic", id["t1"]}},
                        std::map<std::string, std::string>{{"v1", id["c0"]}, {"v2", fixture::upper(id["a1"])}}};
    checks["origin/eu"] = {1700000200, {{"solo", id["solo1"]}, {"main", id["a1"]}}, std::nullopt};
    checks["ghost"] = {1, {{"main", id["c0"]}}, std::map<std::string, std::string>{}};
  }
};

// Expected values, written field by field from the rules.
struct L {
  bool head = false;
  std::optional<std::string> upstream;
  std::string state = "none";
  uint64_t ahead = 0, behind = 0;
  std::optional<uint64_t> unpublished;
  std::vector<std::string> held_by;
  std::optional<std::string> worktree;
};

json::Json cell(const std::string& state, std::optional<std::string> ref = {}, bool deleted = false, uint64_t ahead = 0,
                uint64_t behind = 0) {
  return {{"state", state},
          {"ref_name", json::opt(ref)},
          {"deleted_on_server", deleted},
          {"ahead", ahead},
          {"behind", behind}};
}
const json::Json none = cell("none");

json::Json row(const std::string& name, std::optional<L> local, std::vector<json::Json> cells,
               std::optional<std::string> contained_in, std::optional<std::string> base, uint64_t not_in_base) {
  json::Json l = nullptr;
  if (local)
    l = {{"is_head", local->head},         {"upstream", json::opt(local->upstream)},
         {"upstream_state", local->state}, {"ahead", local->ahead},
         {"behind", local->behind},        {"unpublished", json::opt(local->unpublished)},
         {"held_by", local->held_by},      {"worktree", json::opt(local->worktree)}};
  return {{"name", name},
          {"local", l},
          {"cells", cells},
          {"contained_in", json::opt(contained_in)},
          {"base", json::opt(base)},
          {"not_in_base", not_in_base}};
}

json::Json remote(const std::string& name, std::optional<std::string> def, std::optional<int64_t> checked_at) {
  return {{"name", name}, {"default_branch", json::opt(def)}, {"checked_at", json::opt(checked_at)}};
}

json::Json tag_cell(const std::string& state, std::optional<std::string> server = {}) {
  return {{"state", state}, {"server_commit", json::opt(server)}};
}

using Checks = std::map<std::string, git::RemoteCheck>;

struct Read {
  std::vector<std::string> names;
  std::map<std::string, std::string> rows;
  std::map<std::string, std::string> remotes;
  std::map<std::string, std::string> tags;
};

Read read(const fs::path& dir, const Checks* checks, const std::vector<std::string>& tag_names = {}) {
  auto repo = git::open_repo(dir.string());
  EXPECT_TRUE(repo.has_value()) << repo.error();
  Read out;
  if (!repo) return out;
  auto table = git::branch_rows(repo->get(), checks);
  EXPECT_TRUE(table.has_value()) << table.error();
  if (!table) return out;
  for (const auto& r : table->rows) {
    out.names.push_back(r.name);
    out.rows[r.name] = json::compact(git::to_json(r));
  }
  for (const auto& r : table->remotes) out.remotes[r.name] = json::compact(git::to_json(r));
  for (const auto& r : git::tag_rows(repo->get(), tag_names, table->remotes, checks))
    out.tags[r.name] = json::compact(git::to_json(r));
  return out;
}

}  // namespace

TEST(BranchTable, EveryRowKindAgainstEveryRemote) {
  Table a;
  const std::string wt_feature = (a.t / "wt-feature").string();
  const std::string wt_locked = (a.t / "wt-locked").string();
  const std::vector<std::string> tag_names = {"v1", "v2", "v3", "vtree"};
  const Read with = read(a.work, &a.checks, tag_names);

  // Rows of local branches and remote-only groups sorted together by name.
  EXPECT_EQ(with.names,
            (std::vector<std::string>{"alpha",    "beta",    "big",     "develop", "dot",           "feature",
                                      "feature2", "gone-br", "gone-wt", "held",    "held-copy",     "locked-br",
                                      "lost",     "lost2",   "main",    "merged",  "origin/topic3", "own5",
                                      "solo",     "topic",   "topic2",  "topic3",  "tracker2",      "y"}));

  // Cells are in the remotes' order: origin, origin/eu, upstream.
  const std::string om = "origin/main";
  const std::vector<std::pair<std::string, json::Json>> rows = {
      // Tracked, 2 ahead and 1 behind, on no remote; the upstream is origin's default, so no base.
      {"main",
       row("main", L{.head = true, .upstream = om, .state = "tracked", .ahead = 2, .behind = 1, .unpublished = 2},
           {cell("tracked", om), cell("namesake", "origin/eu/main", false, 2, 0),
            cell("namesake", "upstream/main", false, 2, 0)},
           {}, {}, 0)},
      // Pruned upstream: gone, nothing counted against it.
      {"gone-br", row("gone-br", L{.upstream = "origin/gone-br", .state = "gone"},
                      {cell("gone", "origin/gone-br"), none, none}, {}, om, 1)},
      // A configured remote that no longer exists: the base comes from the first namesake's remote...
      {"lost", row("lost", L{.upstream = "vanished/lost", .state = "remote_missing"},
                   {none, none, cell("namesake", "upstream/lost")}, {}, "upstream/develop", 1)},
      // ... or, without a namesake, from origin.
      {"lost2",
       row("lost2", L{.upstream = "vanished/lost2", .state = "remote_missing"}, {none, none, none}, om, om, 0)},
      // Tracking a local branch counts as no upstream.
      {"dot", row("dot", L{.unpublished = 1}, {none, none, none}, {}, om, 1)},
      // A namesake nobody tracks, checked out in another worktree, listed as missing by the last check.
      {"feature", row("feature", L{.unpublished = 1, .worktree = wt_feature},
                      {cell("namesake", "origin/feature", true, 1, 1), none, none}, {}, om, 2)},
      // The same name tracked by another branch is no namesake.
      {"feature2", row("feature2", L{.unpublished = 0}, {none, none, none}, {}, om, 1)},
      {"tracker2", row("tracker2", L{.upstream = "origin/feature2", .state = "tracked"},
                       {cell("tracked", "origin/feature2"), none, none}, {}, om, 1)},
      // Ahead of the upstream, but every commit sits on other remote-tracking branches.
      {"held", row("held",
                   L{.upstream = "origin/held",
                     .state = "tracked",
                     .ahead = 3,
                     .unpublished = 0,
                     .held_by = {"origin/y", "upstream/held-copy"}},
                   {cell("tracked", "origin/held"), none, none}, {}, om, 3)},
      // Base and contained_in: merged, 5 own commits, more than 1000.
      {"merged", row("merged", L{.unpublished = 0}, {none, none, none}, om, om, 0)},
      {"own5", row("own5", L{.unpublished = 5}, {none, none, none}, {}, om, 5)},
      {"big", row("big", L{.unpublished = 1000}, {none, none, none}, {}, om, 1000)},
      {"beta", row("beta", L{.unpublished = 0}, {none, none, none}, om, om, 0)},
      // A tracked branch level with its upstream computes no unpublished count; a namesake elsewhere.
      {"topic2", row("topic2", L{.upstream = "origin/topic2", .state = "tracked"},
                     {cell("tracked", "origin/topic2"), none, cell("namesake", "upstream/topic2")}, {}, om, 1)},
      // Ahead and behind; the one commit ahead is held by origin/topic3, whose tip is the branch's.
      {"topic3", row("topic3",
                     L{.upstream = "origin/other3",
                       .state = "tracked",
                       .ahead = 1,
                       .behind = 1,
                       .unpublished = 0,
                       .held_by = {"origin/topic3"}},
                     {cell("tracked", "origin/other3"), none, none}, {}, om, 1)},
      // Checked out in a locked worktree; the missing worktree holds nothing.
      {"locked-br", row("locked-br", L{.unpublished = 1, .worktree = wt_locked}, {none, none, none}, {}, om, 1)},
      {"gone-wt", row("gone-wt", L{.unpublished = 1}, {none, none, none}, {}, om, 1)},
      // Remote-only rows: one group over two remotes, deleted on one server.
      {"topic",
       row("topic", {}, {cell("present", "origin/topic", true), none, cell("present", "upstream/topic")}, {}, om, 1)},
      // Unclaimed while a local topic3 exists: named by the full name.
      {"origin/topic3", row("origin/topic3", {}, {cell("present", "origin/topic3"), none, none}, {}, om, 1)},
      {"y", row("y", {}, {cell("present", "origin/y"), none, none}, {}, om, 4)},
      // Belongs to origin/eu, the longest remote name it starts with; measured against that remote's default.
      {"solo", row("solo", {}, {none, cell("present", "origin/eu/solo", true), none}, {}, "origin/eu/main", 1)},
      {"alpha", row("alpha", {}, {none, none, cell("present", "upstream/alpha")}, {}, "upstream/develop", 1)},
      {"held-copy",
       row("held-copy", {}, {none, none, cell("present", "upstream/held-copy")}, {}, "upstream/develop", 3)},
      // A remote's default branch itself has no base.
      {"develop", row("develop", {}, {none, none, cell("present", "upstream/develop")}, {}, {}, 0)},
  };
  for (const auto& [name, want] : rows) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(with.rows.contains(name));
    EXPECT_EQ(with.rows.at(name), json::compact(want));
  }

  EXPECT_EQ(with.remotes.at("origin"), json::compact(remote("origin", om, 1700000100)));
  EXPECT_EQ(with.remotes.at("origin/eu"), json::compact(remote("origin/eu", "origin/eu/main", 1700000200)));
  EXPECT_EQ(with.remotes.at("upstream"), json::compact(remote("upstream", "upstream/develop", {})));
  EXPECT_EQ(with.remotes.size(), 3u);

  // Tags: same, a server id differing only in letter case, not on the server; unchecked
  // where no check or no tag list exists; a tag of a tree gets no row.
  auto tag = [&](const std::string& name, const std::string& commit, std::vector<json::Json> cells) {
    return json::compact(json::Json{{"name", name}, {"commit", a.id[commit]}, {"cells", cells}});
  };
  const json::Json unchecked = tag_cell("unchecked");
  EXPECT_EQ(with.tags.at("v1"), tag("v1", "c0", {tag_cell("same"), unchecked, unchecked}));
  EXPECT_EQ(with.tags.at("v2"),
            tag("v2", "a1", {tag_cell("different", fixture::upper(a.id["a1"])), unchecked, unchecked}));
  EXPECT_EQ(with.tags.at("v3"), tag("v3", "o1", {tag_cell("missing"), unchecked, unchecked}));
  EXPECT_FALSE(with.tags.contains("vtree"));

  // Without stored checks: no times, nothing deleted on a server, every tag unchecked.
  const Read without = read(a.work, nullptr, tag_names);
  EXPECT_EQ(without.names, with.names);
  for (const auto& [name, text] : without.rows)
    EXPECT_EQ(text.find("\"deleted_on_server\":true"), std::string::npos) << name;
  EXPECT_EQ(without.rows.at("held"), with.rows.at("held"));
  EXPECT_EQ(without.remotes.at("origin"), json::compact(remote("origin", om, {})));
  EXPECT_EQ(without.tags.at("v2"), tag("v2", "a1", {unchecked, unchecked, unchecked}));

  // A fetch that moves origin/feature away from the recorded commit clears the mark.
  git_ok(a.work, {"update-ref", "refs/remotes/origin/feature", a.id["f1"]});
  const Read moved = read(a.work, &a.checks);
  EXPECT_EQ(moved.rows.at("feature"),
            json::compact(row("feature", L{.unpublished = 1, .worktree = wt_feature},
                              {cell("namesake", "origin/feature", false, 1, 0), none, none}, {}, om, 2)));
}

TEST(BranchTable, DefaultBranchesAndBaseCandidates) {
  TempDir t;
  const fs::path r = t / "r";
  support::init_repo(r);
  const std::string c0 = git_ok(r, {"rev-parse", "HEAD"});
  auto ref = [&](const std::string& name, const std::string& to) { git_ok(r, {"update-ref", name, to}); };
  auto sym = [&](const std::string& name, const std::string& to) { git_ok(r, {"symbolic-ref", name, to}); };
  for (const char* name : {"origin", "r-both", "r-direct", "r-head", "r-master", "r-none", "r-odd", "r-other"})
    git_ok(r, {"remote", "add", name, (t / "nowhere" / name).string()});
  ref("refs/remotes/r-head/main", c0);
  ref("refs/remotes/r-head/develop", c0);
  sym("refs/remotes/r-head/HEAD", "refs/remotes/r-head/develop");
  ref("refs/remotes/r-both/main", c0);
  ref("refs/remotes/r-both/master", c0);
  ref("refs/remotes/r-master/master", c0);
  ref("refs/remotes/r-none/x", c0);
  sym("refs/remotes/r-other/HEAD", "refs/remotes/elsewhere/trunk");
  sym("refs/remotes/r-odd/HEAD", "refs/heads/main");
  ref("refs/remotes/r-odd/master", c0);
  ref("refs/remotes/r-direct/HEAD", c0);
  ref("refs/remotes/r-direct/main", c0);
  ref("refs/remotes/origin/x", c0);
  git_ok(r, {"branch", "loner", commit_on(r, c0, "loner")});

  const Read got = read(r, nullptr);
  const std::vector<std::pair<std::string, std::optional<std::string>>> defaults = {
      // HEAD wins over main; its target's remote part is taken as it is.
      {"r-head", "r-head/develop"},
      {"r-other", "elsewhere/trunk"},
      // Without a usable symbolic HEAD: main before master; neither gives none.
      {"r-both", "r-both/main"},
      {"r-odd", "r-odd/master"},
      {"r-direct", "r-direct/main"},
      {"r-master", "r-master/master"},
      {"r-none", std::nullopt},
      {"origin", std::nullopt},
  };
  for (const auto& [name, want] : defaults) EXPECT_EQ(got.remotes.at(name), json::compact(remote(name, want, {})));
  // A remote's direct HEAD reference is no branch of its own.
  EXPECT_FALSE(got.rows.contains("HEAD"));
  // origin exists without a default: no base, even though other remotes have one.
  const std::vector<json::Json> nones(8, none);
  EXPECT_EQ(got.rows.at("loner"), json::compact(row("loner", L{.unpublished = 1}, nones, {}, {}, 0)));

  auto repo = git::open_repo(r.string());
  ASSERT_TRUE(repo.has_value());
  EXPECT_EQ(git::remote_default(repo->get(), "no-such-remote"), std::nullopt);
  EXPECT_EQ(git::remote_default(repo->get(), std::string("r-both\0x", 8)), std::nullopt);

  // Without origin the first remote by name gives the candidate; a namesake that is
  // that candidate already compares the branch, so it gets no base.
  const fs::path d = t / "d";
  support::init_repo(d);
  for (const char* name : {"beta-r", "alpha-r"}) {
    git_ok(d, {"remote", "add", name, (t / "nowhere" / name).string()});
    git_ok(d, {"update-ref", std::string("refs/remotes/") + name + "/main", c0});
  }
  git_ok(d, {"branch", "work-br", commit_on(d, c0, "w1")});
  const Read first = read(d, nullptr);
  EXPECT_EQ(first.rows.at("work-br"),
            json::compact(row("work-br", L{.unpublished = 1}, {none, none}, {}, "alpha-r/main", 1)));
  EXPECT_EQ(first.rows.at("main"),
            json::compact(row("main", L{.head = true, .unpublished = 0},
                              {cell("namesake", "alpha-r/main"), cell("namesake", "beta-r/main")}, {}, {}, 0)));
  EXPECT_EQ(first.names, (std::vector<std::string>{"main", "work-br"}));
}

TEST(BranchTable, WithoutRemotes) {
  TempDir t;
  const fs::path r = t / "r";
  support::init_repo(r);
  const std::string c0 = git_ok(r, {"rev-parse", "HEAD"});
  const std::string b2 = commit_on(r, commit_on(r, c0, "b1"), "b2");
  git_ok(r, {"reset", "-q", "--hard", b2});
  git_ok(r, {"branch", "side", commit_on(r, b2, "s1")});
  fixture::long_branch(r, "long", c0, 1200);
  const Read got = read(r, nullptr);
  EXPECT_TRUE(got.remotes.empty());
  EXPECT_EQ(got.names, (std::vector<std::string>{"long", "main", "side"}));
  EXPECT_EQ(got.rows.at("main"), json::compact(row("main", L{.head = true, .unpublished = 3}, {}, {}, {}, 0)));
  EXPECT_EQ(got.rows.at("side"), json::compact(row("side", L{.unpublished = 4}, {}, {}, {}, 0)));
  EXPECT_EQ(got.rows.at("long"), json::compact(row("long", L{.unpublished = 1000}, {}, {}, {}, 0)));
}
