// The read tools on repositories made with the git CLI.
#include <gtest/gtest.h>

#include "git/core/repo.hpp"
#include "lfs/locks/locks.hpp"
#include "agent_tools/rig.hpp"
#include "support/lfs_server.hpp"

namespace {

using namespace agent_tools_test;
using agent_tools::call;
using support::git_ok;

// A repository whose main holds `count` commits, one second apart from 2024-01-01, made at once.
void init_history(const fs::path& dir, int count) {
  fs::create_directories(dir);
  // The branch name has to match the ref that the stream writes, so that HEAD is already on main
  // when the import fills it.
  git_ok(dir, {"init", "-q", "-b", "main"});
  std::string stream;
  for (int i = 0; i < count; ++i) {
    const std::string msg = "c" + std::to_string(i) + "\n";
    const std::string file = std::to_string(i) + "\n";
    // Marks start at 1 because fast-import reserves mark :0. Commit i gets mark i + 1, so for i =
    // 1 the commit is :2.
    stream += "commit refs/heads/main\nmark :" + std::to_string(i + 1) + "\n";
    stream += "author A <a@example.com> " + std::to_string(1704067200 + i) + " +0000\n";
    stream += "committer A <a@example.com> " + std::to_string(1704067200 + i) + " +0000\n";
    // fast-import reads exactly the announced number of bytes, so the size has to count the
    // newline: "c0\n" is announced as 3.
    stream += "data " + std::to_string(msg.size()) + "\n" + msg;
    // The previous commit's mark is i, since its own index was i - 1. The first commit has no
    // "from" line and becomes the root.
    if (i > 0) stream += "from :" + std::to_string(i) + "\n";
    // Each commit rewrites the same file with its own number, so no commit is empty.
    stream += "M 644 inline f.txt\ndata " + std::to_string(file.size()) + "\n" + file + "\n";
  }
  support::RunOptions o;
  o.cwd = dir;
  o.env = support::git_env();
  o.input = stream;
  auto r = support::run({"git", "fast-import", "--quiet"}, o);
  // ASSERT_EQ leaves the enclosing function with a plain return, which is why this helper returns
  // void.
  ASSERT_EQ(r.status, 0) << r.err;
  // fast-import writes objects and refs only; the checkout fills the index and the work tree from
  // them.
  git_ok(dir, {"checkout", "-q", "main"});
}

TEST(CommitLog, LimitsSkipAndBounds) {
  support::TempDir dir;
  // 205 is a little above the 200 row cap, so a limit of 1000 is visibly cut, and skipping 204
  // leaves exactly one commit.
  init_history(dir / "r", 205);
  FakeBackend b;
  b.repos = {repo_at(dir / "r")};
  const std::string newest = git_ok(dir / "r", {"rev-parse", "main"});
  // The time of c204, the newest commit: the commit with index i is stamped 1704067200 + i.
  const int64_t last = 1704067200 + 204;
  struct Case {
    const char* name;
    Json args;
    size_t rows;
  };
  // Numbers a tool can't use are handled in two ways. A limit out of range is clamped (0 to 1,
  // 1000 to 200), while a negative or fractional limit or skip counts as not given, which for
  // limit means the default of 50. For since and until a negative number is still a real bound,
  // and only the fractional one is dropped. The bound of since is inclusive: the newest commit's
  // own time still returns that commit.
  const Case cases[] = {
      {"limit 0 reads as 1", {{"limit", 0}}, 1},
      {"limit 1000 stops at 200", {{"limit", 1000}}, 200},
      {"limit -5 is absent", {{"limit", -5}}, 50},
      {"limit 2.5 is absent", {{"limit", 2.5}}, 50},
      {"skip -1 is absent", {{"skip", -1}, {"limit", 3}}, 3},
      {"skip past the end", {{"skip", 204}}, 1},
      {"since -1 is a bound every commit passes", {{"since", -1}, {"limit", 200}}, 200},
      {"until -1 is a bound no commit passes", {{"until", -1}}, 0},
      {"until 1.5 is no bound", {{"until", 1.5}}, 50},
      {"since the newest", {{"since", last}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The table is const, so the repository id goes into a copy.
    Json args = c.args;
    args["repo_id"] = "r1";
    auto got = call(b, "commit_log", args);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["commits"].size(), c.rows);
    // The row count alone would not show a wrong start, so this case also checks that the first
    // row is the newest commit.
    if (c.args.contains("skip") && c.args["skip"] == -1) {
      EXPECT_EQ((*got)["commits"][0]["id"], newest);
    }
  }
  // Two rows out of 205 leave more to read, so has_more has to be true.
  auto page = call(b, "commit_log", Json{{"repo_id", "r1"}, {"limit", 2}});
  ASSERT_TRUE(page) << page.error();
  // keys_of keeps the order in which the object is walked, so this checks the order of the members
  // as well as their names.
  EXPECT_EQ(keys_of(*page), (std::vector<std::string>{"commits", "has_more"}));
  EXPECT_EQ((*page)["has_more"], true);
  const Json& row = (*page)["commits"][0];
  EXPECT_EQ(keys_of(row), (std::vector<std::string>{"author", "id", "parents", "refs", "summary", "time"}));
  EXPECT_EQ(row["id"], newest);
  EXPECT_EQ(row["summary"], "c204");
  EXPECT_EQ(row["time"], last);
  EXPECT_EQ(row["parents"], Json({git_ok(dir / "r", {"rev-parse", "main~1"})}));
  // The history has no tags and no remotes, so the local branch main is the one ref on the newest
  // commit.
  EXPECT_EQ(json::compact(row["refs"]), R"([{"name":"main","kind":"local"}])");
}

TEST(ListRefs, ExactlySevenMembers) {
  support::TempDir dir;
  support::init_repo(dir / "r");
  git_ok(dir / "r", {"tag", "v1"});
  // The main folder stays on main while the linked folder wt is on side. The same repository id
  // can then give two different current branches, depending on the worktree argument.
  git_ok(dir / "r", {"worktree", "add", "-q", "-b", "side", (dir / "wt").string()});
  FakeBackend b;
  b.repos = {repo_at(dir / "r")};
  auto got = call(b, "list_refs", Json{{"repo_id", "r1"}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(keys_of(*got), (std::vector<std::string>{"branches", "current_branch", "detached", "head",
                                                     "remote_branches", "remotes", "tags"}));
  EXPECT_EQ((*got)["current_branch"], "main");
  EXPECT_EQ((*got)["tags"], Json({"v1"}));
  // A snapshot's rows keep their own field order inside the sorted answer.
  EXPECT_EQ(keys_of((*got)["branches"][0]).front(), "name");
  auto in_wt = call(b, "list_refs", Json{{"repo_id", "r1"}, {"worktree", "wt"}});
  ASSERT_TRUE(in_wt) << in_wt.error();
  EXPECT_EQ((*in_wt)["current_branch"], "side");
}

// A place is split at its separators: the first part is compared with profile, a part between the
// first and the last with project. The last part is the repository itself and matches no project.
TEST(ListRepositories, FiltersComparePlacePartsExactly) {
  FakeBackend b;
  // Every guarded tool is off except these four. Their modes decide where they show up in the row
  // checked at the end: allow under "allowed", ask under "asks_first", off nowhere.
  b.repos = {repo_at("/r/site", "site", "Work › Web › site",
                     perms(Mode::off, {{"stage", Mode::ask},
                                       {"commit_log", Mode::allow},
                                       {"commit", Mode::ask},
                                       {"list_refs", Mode::allow}})),
             repo_at("/r/tool", "tool", "Work › tool"), repo_at("/r/api", "api", "work › Web › api"),
             repo_at("/r/web", "web", "Home › Web")};
  struct Case {
    Json args;
    std::vector<std::string> ids;
  };
  // "Work" and "work" are different profiles, and "WORK" matches neither. Project "Web" finds site
  // and api but not web, whose place "Home › Web" has Web as its last part. A number or a blank
  // string is no filter, so the last case returns the full list.
  const Case cases[] = {
      {Json::object(), {"site", "tool", "api", "web"}},
      {{{"profile", "Work"}}, {"site", "tool"}},
      {{{"profile", "work"}}, {"api"}},
      {{{"profile", "WORK"}}, {}},
      {{{"project", "Web"}}, {"site", "api"}},
      {{{"project", "tool"}}, {}},
      {{{"profile", "Work"}, {"project", "Web"}}, {"site"}},
      {{{"profile", 3}, {"project", " "}}, {"site", "tool", "api", "web"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::compact(c.args));
    auto got = call(b, "list_repositories", c.args);
    ASSERT_TRUE(got) << got.error();
    std::vector<std::string> ids;
    // Ids are collected in answer order, so the comparison also checks that the backend's order is
    // kept.
    for (const auto& row : (*got)["repositories"]) ids.push_back(row["id"]);
    EXPECT_EQ(ids, c.ids);
  }
  auto all = call(b, "list_repositories", Json::object());
  const Json& site = (*all)["repositories"][0];
  // The tool names come out sorted although the exceptions above are given in another order.
  // "name" is the fixed one that repo_at gives every repository.
  EXPECT_EQ(json::compact(site),
            R"({"allowed":["commit_log","list_refs"],"asks_first":["commit","stage"],"id":"site","name":"site",)"
            R"("path":"/r/site","place":"Work › Web › site"})");
}

// A row carries either a status or an error. One repository that can't be opened must not fail the
// whole call or stop the rows after it.
TEST(LibraryStatus, OneBrokenRepositoryGetsItsOwnError) {
  support::TempDir dir;
  support::init_repo(dir / "a");
  support::init_repo(dir / "c");
  // One untracked file, which makes the expected changed_files of the third row 1.
  support::write_file(dir / "c" / "new.txt", "n\n");
  FakeBackend b;
  // The folder "gone" is never created. It stands between two good repositories so that the third
  // row proves the walk went on after the error.
  b.repos = {repo_at(dir / "a", "a", "P › a"), repo_at(dir / "gone", "b", "P › b"), repo_at(dir / "c", "c", "P › c")};
  auto got = call(b, "library_status", Json::object());
  ASSERT_TRUE(got) << got.error();
  const Json& rows = (*got)["repositories"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(keys_of(rows[0]), (std::vector<std::string>{"id", "place", "status"}));
  EXPECT_EQ(rows[0]["status"]["current_branch"], "main");
  EXPECT_EQ(keys_of(rows[1]), (std::vector<std::string>{"error", "id", "place"}));
  EXPECT_FALSE(rows[1]["error"].get<std::string>().empty());
  EXPECT_EQ(rows[2]["status"]["changed_files"], 1);
  EXPECT_EQ(rows[2]["place"], "P › c");
}

// Builds the text Git LFS commits in place of a file: the version line, the SHA-256 of the content
// and its size in bytes. For "alpha\n" the size is 6. Hash and size come from the real content, so
// writing that content later gives the very file the pointer describes.
std::string pointer(const std::string& content) {
  return "version https://git-lfs.github.com/spec/v1\noid sha256:" + support::sha256_hex(content) + "\nsize " +
         std::to_string(content.size()) + "\n";
}

TEST(LfsStatus, ThreeMessages) {
  support::TempDir dir;
  support::init_repo(dir / "plain");
  // The pointer texts themselves are the files here, so all three .bin files start out as stubs.
  support::init_repo(dir / "lfs", {{".gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n"},
                                   {"a.bin", pointer("alpha\n")},
                                   {"b.bin", pointer("beta\n")},
                                   {"c.bin", pointer("gamma\n")}});
  FakeBackend b;
  b.repos = {repo_at(dir / "plain", "plain"), repo_at(dir / "lfs", "lfs")};
  // Returns the answer or the error as one string, so a failed call shows its reason in the
  // comparison.
  auto status = [&](const char* id) {
    auto got = call(b, "lfs_status", Json{{"repo_id", id}});
    return got ? json::compact(*got) : got.error();
  };
  EXPECT_EQ(status("plain"), R"({"message":"No Git LFS files in the checked-out commit.","state":"not_used"})");
  // Two of the three stubs are replaced by their content, which leaves c.bin: 1 of 3.
  support::write_file(dir / "lfs" / "a.bin", "alpha\n");
  support::write_file(dir / "lfs" / "b.bin", "beta\n");
  EXPECT_EQ(status("lfs"),
            R"({"message":"1 of 3 Git LFS files are stubs, not downloaded: lfs_pull gets them.","state":"files",)"
            R"("stubs":1,"total":3})");
  support::write_file(dir / "lfs" / "c.bin", "gamma\n");
  EXPECT_EQ(status("lfs"), R"({"message":"All 3 Git LFS files are here.","state":"files","stubs":0,"total":3})");
}

// This tool always answers for the main repository, so a worktree argument that exists, one that
// doesn't and a null must give the same rows.
TEST(ListWorktrees, RowsOfTheMainRepositoryWhateverWorktreeSays) {
  support::TempDir dir;
  support::init_repo(dir / "r");
  git_ok(dir / "r", {"worktree", "add", "-q", "-b", "side", (dir / "wt").string()});
  // The change is made in the linked folder only. The main row has to stay at 0 changed files
  // while the linked row counts 1.
  support::write_file(dir / "wt" / "x.txt", "x\n");
  FakeBackend b;
  b.repos = {repo_at(dir / "r")};
  for (const Json& worktree : {Json("wt"), Json("nope"), Json(nullptr)}) {
    SCOPED_TRACE(json::compact(worktree));
    auto got = call(b, "list_worktrees", Json{{"repo_id", "r1"}, {"worktree", worktree}});
    ASSERT_TRUE(got) << got.error();
    const Json& rows = (*got)["worktrees"];
    ASSERT_EQ(rows.size(), 2u);
    // The main folder has no worktree name, hence null. The path goes through json::compact to get
    // the same quoting and escaping as in the answer.
    EXPECT_EQ(json::compact(rows[0]),
              R"({"branch":"main","changed_files":0,"locked":false,"main":true,"missing":false,"name":null,"path":)" +
                  json::compact(Json((dir / "r").string())) + "}");
    EXPECT_EQ(rows[1]["name"], "wt");
    EXPECT_EQ(rows[1]["branch"], "side");
    EXPECT_EQ(rows[1]["changed_files"], 1);
    EXPECT_EQ(rows[1]["main"], false);
  }
}

// The lock job hands back only a message and its commands. The rows of the answer are read from
// the repository's lock cache, which the job has to fill first.
TEST(ListLocks, ReportsTheJobThenReadsTheCache) {
  support::TempDir dir;
  support::init_repo(dir / "r");
  FakeBackend b;
  b.repos = {repo_at(dir / "r")};
  int asked = 0;
  b.on_lock = [&](const AllowedRepo& repo, const lfs::LockAction& action) -> std::expected<equiv::Done, std::string> {
    ++asked;
    // The checks in this lambda are EXPECT and not ASSERT, because ASSERT returns without a value
    // and the lambda has to return one.
    EXPECT_TRUE(std::holds_alternative<lfs::LockAction::List>(action.what));
    // As the lock job does: the fresh list goes into the repository's cache.
    auto opened = git::open_exact(repo.path);
    EXPECT_TRUE(opened);
    if (!opened) return std::unexpected(std::string("no repo"));
    lfs::locks::remember(opened->get(), {lfs::locks::Lock{"7", "art.psd", "Ann", "2024-01-01T00:00:00Z", true}});
    return equiv::Done{"1 file is locked, 1 by you.", {"git lfs locks"}};
  };
  auto got = call(b, "list_locks", Json{{"repo_id", "r1"}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(json::compact(*got),
            R"({"commands":["git lfs locks"],"locks":[{"id":"7","path":"art.psd","owner":"Ann",)"
            R"("locked_at":"2024-01-01T00:00:00Z","mine":true}],"message":"1 file is locked, 1 by you."})");
  ASSERT_EQ(b.reports.size(), 1u);
  // The report carries the message, the commands and the tool's name, but not the lock rows.
  EXPECT_EQ(json::compact(b.reports[0].payload),
            R"({"commands":["git lfs locks"],"message":"1 file is locked, 1 by you.","tool":"list_locks"})");

  b.on_lock = nullptr;  // the job fails: no report of its own, the frame's only
  // Emptied so that the count below covers the failing call alone.
  b.reports.clear();
  auto failed = call(b, "list_locks", Json{{"repo_id", "r1"}});
  // With no on_lock and real_locks left false, FakeBackend::lfs_lock answers with this fixed
  // error, and the tool passes it on unchanged.
  EXPECT_EQ(err(failed), "no LFS server");
  ASSERT_EQ(b.reports.size(), 1u);
  EXPECT_EQ(b.reports[0].payload["error"], "no LFS server");
}

TEST(ReadTools, RequiredArgumentsAndPassedFailures) {
  support::TempDir dir;
  support::init_repo(dir / "r");
  FakeBackend b;
  b.repos = {repo_at(dir / "r")};
  struct Case {
    const char* tool;
    Json args;
    std::string error;
  };
  // repo_id is added to each case below, so the argument named in the error is the one thing
  // missing.
  const Case cases[] = {
      {"commit_detail", Json::object(), "commit is required"},
      {"file_diff", {{"path", "README"}}, "commit is required"},
      {"file_diff", {{"commit", "HEAD"}}, "path is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Json args = c.args;
    args["repo_id"] = "r1";
    EXPECT_EQ(err(call(b, c.tool, args)), c.error);
  }
  const std::string head = git_ok(dir / "r", {"rev-parse", "HEAD"});
  // An abbreviated id of seven characters has to be enough to find the commit.
  auto detail = call(b, "commit_detail", Json{{"repo_id", "r1"}, {"commit", head.substr(0, 7)}});
  ASSERT_TRUE(detail) << detail.error();
  auto diff = call(b, "file_diff", Json{{"repo_id", "r1"}, {"commit", head}, {"path", "README"}});
  ASSERT_TRUE(diff) << diff.error();
  EXPECT_EQ(keys_of(*diff), (std::vector<std::string>{"lines"}));
  EXPECT_FALSE((*diff)["lines"].empty());
  // The repository is clean and has no stashes or submodules; having nothing to list is still a
  // success.
  for (const char* tool : {"working_changes", "list_stashes", "list_submodules"}) {
    SCOPED_TRACE(tool);
    EXPECT_TRUE(call(b, tool, Json{{"repo_id", "r1"}}));
  }
  // Neither the refused calls nor the successful reads above leave a report.
  EXPECT_TRUE(b.reports.empty());
}

}  // namespace
