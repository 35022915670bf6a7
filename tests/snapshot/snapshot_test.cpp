// The repository snapshot and "open_repository": the exact JSON answer,
// through the command table and through the headless driver, and the
// snapshot's own edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "commands/table/table.hpp"
#include "commands/snapshot_commands.hpp"
#include "git/views/snapshot.hpp"
#include "lib/state/app_state.hpp"
#include "snapshot/fixture.hpp"
#include "snapshot/small_repo.hpp"
#include "support/support.hpp"
#include "util/json/json.hpp"

namespace fs = std::filesystem;
using support::git_ok;
using support::TempDir;

using fixture::replaced;
using fixture::Small;

namespace {

// Gives JSON text, not an object, because both ways in take text: commands::call as its argument
// string and the headless driver as a command-line argument. Building it through the JSON library
// also escapes whatever the path holds.
std::string path_args(const std::string& path) { return json::compact(json::Json{{"path", path}}); }

// Calls the command by name with text arguments, so the table's lookup and its decoding of the
// arguments are tested along with the command. Of the context only the state is filled in; the
// other two pointers stay null.
commands::Answer open_command(lib::AppState& state, const std::string& path) {
  commands::Context ctx{&state, nullptr, nullptr};
  return commands::call(ctx, "open_repository", path_args(path));
}

// Reads the snapshot directly, without the command table or an AppState. With the default null
// checks, each remote comes out with a null checked_at. A failed read is recorded as a test
// failure and yields an empty snapshot, so the calling test goes on.
git::RepoSnapshot snap_of(const fs::path& dir, git::StoredChecks checks = nullptr) {
  auto s = git::open_and_list_branches_with(dir.string(), checks);
  EXPECT_TRUE(s.has_value()) << s.error();
  return s ? std::move(*s) : git::RepoSnapshot{};
}

}  // namespace

TEST(OpenRepository, AnswersTheWholeSnapshotThroughTheCommandTable) {
  Small s;
  lib::AppState state;
  (*state.remote_checks.lock())->record(s.work.string(), "origin", s.origin_check());
  auto answer = open_command(state, s.work.string());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // Compared as text, so the order of the keys, the nulls and the absence of extra fields are
  // pinned too. The expected text must come from the same Small, since the commit ids and folders
  // differ from one fixture to the next.
  EXPECT_EQ(json::compact(*answer), s.golden());
}

TEST(OpenRepository, AnswersTheWholeSnapshotThroughTheHeadlessDriver) {
  const std::string bin = support::tavrin_cmd_bin();
  // The driver is a separate program that a build may leave out, so its absence skips the test and
  // does not fail it.
  if (bin.empty() || !fs::exists(bin)) GTEST_SKIP() << "tavrin-cmd is not part of this build";
  Small s;
  const fs::path data = s.t / "data";
  // The driver runs in its own process and cannot see an AppState made here. The check reaches it
  // through remote-checks.json in the folder given as --data-dir, which has to be written before
  // the run.
  git::RemoteChecks stored;
  stored.record(s.work.string(), "origin", s.origin_check());
  fs::create_directories(data);
  support::write_file(data / "remote-checks.json", json::pretty(git::to_json(stored)));
  auto r = support::run({bin, "--data-dir", data.string(), "open_repository", path_args(s.work.string())});
  EXPECT_EQ(r.status, 0) << r.err;
  // The driver ends its answer with a newline, which the golden text lacks.
  EXPECT_EQ(r.out, s.golden() + "\n") << r.err;
}

TEST(OpenRepository, ChecksAreFoundByTheExactPathText) {
  Small s;
  lib::AppState state;
  (*state.remote_checks.lock())->record(s.work.string(), "origin", s.origin_check());
  // The check was recorded under the path without the slash, so this lookup misses it. Everything
  // that rests on the check falls back: no checked_at, "old" no longer marked as deleted on the
  // server, and v1 "unchecked" where the golden text has "same".
  auto answer = open_command(state, s.work.string() + "/");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["path"], s.work.string() + "/");
  EXPECT_EQ((*answer)["remotes"][0]["checked_at"], nullptr);
  // Row 4 is "old": the rows run B, a, b-1, main, old.
  EXPECT_EQ((*answer)["rows"][4]["cells"][0]["deleted_on_server"], false);
  EXPECT_EQ((*answer)["tag_rows"][0]["cells"][0]["state"], "unchecked");
  // The same folder all the same: its worktree is still the current one.
  EXPECT_EQ((*answer)["worktrees"][0]["is_current"], true);
}

TEST(OpenRepository, Errors) {
  TempDir t;
  fs::create_directories(t / "plain");
  lib::AppState state;
  EXPECT_EQ(open_command(state, "").error(), "path must not be empty");
  const std::string plain = (t / "plain").string();
  const std::string e = open_command(state, plain).error();
  // Only the start of the message is pinned; what follows "at" is left open.
  EXPECT_TRUE(e.starts_with("could not open \"" + plain + "\": could not find repository at")) << e;

  commands::Context ctx{&state, nullptr, nullptr};
  EXPECT_EQ(commands::call(ctx, "open_repository", "{}").error(),
            "invalid args `path` for command `open_repository`: command open_repository missing required key path");

  // A repository that opens normally, so the error below can only come from the lock. This case
  // stays last because the poisoned lock belongs to the state the earlier cases share.
  support::init_repo(t / "r");
  {
    // The guard must be gone before the command runs: the command takes the same lock on this same
    // thread and would otherwise wait for it forever.
    auto g = state.remote_checks.lock();
    ASSERT_TRUE(g.has_value());
    g->poison();
  }
  EXPECT_EQ(open_command(state, (t / "r").string()).error(), "remote checks lock poisoned");
}

TEST(OpenRepository, HoldsTheStoredChecksWhileItReads) {
  Small s;
  lib::AppState state;
  auto held = state.remote_checks.lock();
  ASSERT_TRUE(held.has_value());
  std::atomic<bool> answered = false;
  // Zero means the reader has not started yet; wait(0) below returns once the thread has stored
  // its own id.
  std::atomic<int> reader_id = 0;
  // Not atomic: the reader writes it and this thread looks at it only after join, which orders the
  // two.
  std::optional<int64_t> seen;
  std::thread reader([&] {
    reader_id = support::this_thread_id();
    reader_id.notify_one();
    auto a = commands::open_repository(state, s.work.string());
    EXPECT_TRUE(a.has_value());
    if (a) seen = a->remotes.at(0).checked_at;
    answered = true;
  });
  reader_id.wait(0);
  support::wait_until_parked(reader_id);  // on the held lock
  EXPECT_FALSE(answered.load());
  // A check recorded before the lock is released is part of the snapshot.
  (*held)->record(s.work.string(), "origin", s.origin_check());
  { auto release = std::move(*held); }
  reader.join();
  EXPECT_EQ(seen, 1700000000);
}

// HEAD names main here, but main has no commit yet, so the current branch, the head and the
// worktree's branch are all null. The configured remote is still listed, without a default branch.
TEST(Snapshot, RepositoryWithoutCommits) {
  TempDir t;
  git_ok(t.path(), {"init", "-q", "-b", "main", (t / "e").string()});
  git_ok(t / "e", {"remote", "add", "origin", (t / "nowhere").string()});
  auto s = snap_of(t / "e");
  EXPECT_EQ(
      json::compact(git::to_json(s)),
      replaced(
          R"({"path":"{E}","current_branch":null,"head":null,"detached":false,"branches":[],)"
          R"("remote_branches":[],"tags":[],"remotes":[{"name":"origin","default_branch":null,"checked_at":null}],)"
          R"("rows":[],"tag_rows":[],"worktrees":[{"name":null,"path":"{E}","is_main":true,"is_current":true,)"
          R"("branch":null,"head":null,"changed_files":null,"locked":false,"missing":false}]})",
          {{"{E}", (t / "e").string()}}));
}

TEST(Snapshot, DetachedHead) {
  Small s;
  // B, a and b-1 also point at c0, so this shows that a branch on the same commit as a detached
  // HEAD is not taken for the checked-out one.
  git_ok(s.work, {"checkout", "-q", "--detach", s.c0});
  auto snap = snap_of(s.work);
  EXPECT_EQ(snap.current_branch, std::nullopt);
  EXPECT_EQ(snap.head, s.c0);
  EXPECT_TRUE(snap.detached);
  for (const auto& b : snap.branches) EXPECT_FALSE(b.is_head) << b.name;
  for (const auto& r : snap.rows)
    if (r.local) {
      EXPECT_FALSE(r.local->is_head) << r.name;
    }
}

TEST(Snapshot, UpstreamCountsAndNames) {
  TempDir t;
  const fs::path r = t / "r";
  support::init_repo(r);
  const std::string c0 = git_ok(r, {"rev-parse", "HEAD"});
  // Two lines leave c0: u1, u2 for origin/main and l1, l2, l3 for main. Hence main is 3 ahead and
  // 2 behind.
  const std::string u2 = fixture::commit_on(r, fixture::commit_on(r, c0, "u1"), "u2");
  git_ok(r, {"remote", "add", "origin", (t / "nowhere").string()});
  // The remote's address leads nowhere, so its tracking references are written by hand instead of
  // fetched. The remote itself must exist before "branch -u", which uses its fetch setting to find
  // the upstream.
  git_ok(r, {"update-ref", "refs/remotes/origin/main", u2});
  git_ok(r, {"update-ref", "refs/remotes/origin/side", c0});
  git_ok(r, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
  std::string tip = c0;
  for (const char* m : {"l1", "l2", "l3"}) tip = fixture::commit_on(r, tip, m);
  git_ok(r, {"reset", "-q", "--hard", tip});
  git_ok(r, {"branch", "-q", "-u", "origin/main", "main"});
  git_ok(r, {"branch", "side", c0});
  git_ok(r, {"branch", "-q", "-u", "origin/side", "side"});
  // Removed only after side was set to track it: the configuration still names an upstream whose
  // reference is gone, and side is then expected with a null upstream and zero counts.
  git_ok(r, {"update-ref", "-d", "refs/remotes/origin/side"});
  // The byte 0xff never occurs in valid UTF-8.
  git_ok(r, {"branch", std::string("bad-\xff"), c0});

  auto snap = snap_of(r);
  const std::string branches = json::compact(json::Json::array(
      {git::to_json(snap.branches[0]), git::to_json(snap.branches[1]), git::to_json(snap.branches[2])}));
  ASSERT_EQ(snap.branches.size(), 3u);
  // The raw strings need the j delimiter because the text holds a parenthesis followed by a quote,
  // in "(invalid utf-8)", which would end a plain raw string early.
  EXPECT_EQ(branches, R"j([{"name":"(invalid utf-8)","is_head":false,"upstream":null,"ahead":0,"behind":0},)j"
                      R"j({"name":"main","is_head":true,"upstream":"origin/main","ahead":3,"behind":2},)j"
                      R"j({"name":"side","is_head":false,"upstream":null,"ahead":0,"behind":0}])j");
  // The symbolic HEAD of a remote is no remote branch.
  EXPECT_EQ(snap.remote_branches, (std::vector<std::string>{"origin/main"}));
  // A name that is not UTF-8 gets no row.
  std::vector<std::string> names;
  for (const auto& row : snap.rows) names.push_back(row.name);
  EXPECT_EQ(names, (std::vector<std::string>{"main", "side"}));
}

TEST(Snapshot, ByteOrderOfBranchesTagsAndRemoteBranches) {
  TempDir t;
  const fs::path r = t / "r";
  support::init_repo(r);
  const std::string c0 = git_ok(r, {"rev-parse", "HEAD"});
  for (const char* b : {"b-1", "B", "a", "Z"}) git_ok(r, {"branch", b, c0});
  for (const char* tg : {"v10", "V2", "v1", "v1.0"}) git_ok(r, {"tag", tg, c0});
  git_ok(r, {"remote", "add", "up", (t / "nowhere").string()});
  for (const char* b : {"zeta", "Alpha", "alpha"}) git_ok(r, {"update-ref", std::string("refs/remotes/up/") + b, c0});
  auto snap = snap_of(r);
  std::vector<std::string> branches;
  for (const auto& b : snap.branches) branches.push_back(b.name);
  // Capitals come before small letters in byte order, so Z precedes a. Among the tags, v1.0
  // precedes v10 because "." (0x2E) is less than "0" (0x30).
  EXPECT_EQ(branches, (std::vector<std::string>{"B", "Z", "a", "b-1", "main"}));
  EXPECT_EQ(snap.tags, (std::vector<std::string>{"V2", "v1", "v1.0", "v10"}));
  EXPECT_EQ(snap.remote_branches, (std::vector<std::string>{"up/Alpha", "up/alpha", "up/zeta"}));
}

// The tags and the commits of their rows are git's, whichever way each tag is
// stored: loose or packed, lightweight or annotated, a tag of a tag, a loose
// tag over a packed one of the same name, a tag of a tree (listed, no row), a
// file that holds no id (passed over); with a symbolic reference among them
// too. Each with no graph and with git's (the rows then come from the
// references, not the tag objects).
TEST(Snapshot, TagsAndTheirCommitsAreGits) {
  for (const bool symbolic : {false, true})
    for (const bool graph : {false, true}) {
      SCOPED_TRACE(std::string(symbolic ? "a symbolic tag, " : "") + (graph ? "git's graph" : "no graph"));
      TempDir t;
      const fs::path r = t / "r";
      support::init_repo(r);
      const std::string c0 = git_ok(r, {"rev-parse", "HEAD"});
      // A second commit makes HEAD differ from c0, so the "moved" tag shows which of its two
      // stored values was read.
      support::commit_file(r, "a.txt", "a\n", "second");
      git_ok(r, {"tag", "light-packed", c0});
      git_ok(r, {"tag", "-a", "-m", "annotated", "annotated-packed", c0});
      git_ok(r, {"tag", "-a", "-m", "nested", "nested-packed", "annotated-packed"});
      git_ok(r, {"tag", "moved", c0});
      git_ok(r, {"tag", "tree", "HEAD^{tree}"});
      // Packs every tag made so far; those created after this line stay loose.
      git_ok(r, {"pack-refs", "--all"});
      git_ok(r, {"tag", "-f", "moved", "HEAD"});  // loose, over the packed one
      git_ok(r, {"tag", "light-loose"});
      git_ok(r, {"tag", "-a", "-m", "loose", "annotated-loose", c0});
      support::write_file(r / ".git" / "refs" / "tags" / "garbage", "not an id\n");
      if (symbolic) git_ok(r, {"symbolic-ref", "refs/tags/sym", "refs/heads/main"});
      if (graph) git_ok(r, {"commit-graph", "write", "--reachable"});

      std::vector<std::string> want;
      std::map<std::string, std::string> commits;
      std::istringstream names(git_ok(r, {"for-each-ref", "--format=%(refname:strip=2)", "refs/tags"}));
      for (std::string n; std::getline(names, n);) {
        if (n == "garbage") continue;  // git warns and lists it broken; the library passes it over
        want.push_back(n);
        // The ^{commit} suffix peels annotated and nested tags down to their commit. A tree cannot
        // be peeled to one, so "tree" is expected among the tags but not among the rows.
        if (n != "tree") commits[n] = git_ok(r, {"rev-parse", "refs/tags/" + n + "^{commit}"});
      }
      std::sort(want.begin(), want.end());
      auto snap = snap_of(r);
      EXPECT_EQ(snap.tags, want);
      std::map<std::string, std::string> got;
      for (const auto& row : snap.tag_rows) got[row.name] = row.commit;
      // Comparing whole maps also catches a row too many, such as one for "tree".
      EXPECT_EQ(got, commits);
    }
}

// A branch reference file that holds no id is passed over: the rest of the
// snapshot is read as ever.
TEST(Snapshot, BrokenBranchReferences) {
  TempDir t;
  const fs::path r = t / "r";
  support::init_repo(r);
  git_ok(r, {"remote", "add", "origin", (t / "nowhere").string()});
  git_ok(r, {"update-ref", "refs/remotes/origin/main", "HEAD"});
  support::write_file(r / ".git" / "refs" / "heads" / "garbage", "not an id\n");
  support::write_file(r / ".git" / "refs" / "remotes" / "origin" / "garbage", "not an id\n");
  auto snap = snap_of(r);
  ASSERT_EQ(snap.branches.size(), 1u);
  EXPECT_EQ(snap.branches[0].name, "main");
  EXPECT_EQ(snap.remote_branches, (std::vector<std::string>{"origin/main"}));
  // Rows gather local and remote names alike, so either garbage file would show up here as a row
  // of its own. The local main and origin/main share a single row.
  std::vector<std::string> rows;
  for (const auto& row : snap.rows) rows.push_back(row.name);
  EXPECT_EQ(rows, (std::vector<std::string>{"main"}));
}
