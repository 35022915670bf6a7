// What the page may have the shell open or show: only files and folders of the
// library's repositories and their worktrees, checked in the core.
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/state/app_state.hpp"
#include "lib/startup/facilities.hpp"
#include "lib/shell/shell.hpp"
#include "support/support.hpp"

namespace fs = std::filesystem;
using support::TempDir;

namespace {

class Facilities : public ::testing::Test {
 protected:
  TempDir t;
  fs::path repo, worktree, outside;
  lib::AppState state;
  lib::RecordingShell shell;
  commands::Context ctx{&state, &shell, nullptr};

  void SetUp() override {
    repo = t / "repo";
    worktree = t / "wt";
    outside = t / "outside";
    support::init_repo(repo, {{"a.txt", "a\n"}});
    support::git_ok(repo, {"worktree", "add", "-b", "side", worktree.string()});
    fs::create_directories(outside);
    support::write_file(outside / "secret.txt", "not the library's\n");
    fs::create_symlink(outside / "secret.txt", repo / "out.txt");
    fs::create_symlink(outside, repo / "out-dir");
    fs::create_symlink(repo / "a.txt", repo / "in.txt");
    // A sibling whose name starts with the repository's.
    support::write_file(t / "repo-2" / "b.txt", "b\n");
    library::RepoEntry entry;
    entry.id = "r1";
    entry.profile_id = "p1";
    entry.name = "repo";
    entry.path = repo.string();
    (*state.library.lock())->repos.push_back(entry);
  }

  std::string run(std::string_view name, const json::Json& args) {
    std::string out = "(no answer)";
    bool known = lib::run_facility(ctx, name, json::to_node(args),
                                   [&](commands::Answer a) { out = a ? json::compact(*a) : "error: " + a.error(); });
    return known ? out : "(not a facility)";
  }
};

}  // namespace

TEST_F(Facilities, OnlyPathsOfTheLibraryAreOpenable) {
  const auto folders = lib::library_folders(state);
  const fs::path real_repo = fs::canonical(repo);
  struct Case {
    std::string what;
    std::string path;
    std::string resolved;  // empty: refused
    std::string error_has;
  };
  const std::vector<Case> cases = {
      {"a file inside", (repo / "a.txt").string(), (real_repo / "a.txt").string(), ""},
      {"the repository's folder", repo.string(), real_repo.string(), ""},
      {"a link that stays inside", (repo / "in.txt").string(), (real_repo / "a.txt").string(), ""},
      {"a file of a linked worktree", (worktree / "a.txt").string(), (fs::canonical(worktree) / "a.txt").string(), ""},
      {"relative", "repo/a.txt", "", "not an absolute path"},
      {"empty", "", "", "not an absolute path"},
      {"NUL", repo.string() + std::string("/a.txt\0/../../outside/secret.txt", 32), "", "NUL"},
      {"a link out of the repository", (repo / "out.txt").string(), "", "lies in no repository"},
      {"a file below a linked folder outside", (repo / "out-dir" / "secret.txt").string(), "", "lies in no repository"},
      {"dot-dot out of the repository", (repo / ".." / "outside" / "secret.txt").string(), "", "lies in no repository"},
      {"a sibling sharing the name's start", (t / "repo-2" / "b.txt").string(), "", "lies in no repository"},
      {"missing", (repo / "gone.txt").string(), "", "No such file or directory"},
      {"a web address", "https://example.com/x", "", "not an address"},
      {"a file URL of a library file", "file://" + (repo / "a.txt").string(), "", "not an address"},
      {"a fleet path", "fleet://laptop/https%3A%2F%2Fexample.com%2Fr.git", "", "not an address"},
  };
  for (const auto& c : cases) {
    auto r = lib::openable_path(c.path, folders);
    if (c.resolved.empty()) {
      ASSERT_FALSE(r.has_value()) << c.what << " was allowed as " << r->string();
      EXPECT_NE(r.error().find(c.error_has), std::string::npos) << c.what << ": " << r.error();
    } else {
      ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error();
      EXPECT_EQ(r->string(), c.resolved) << c.what;
    }
  }
}

TEST_F(Facilities, RefusedPathsNeverReachTheShell) {
  const std::string inside = (repo / "a.txt").string();
  const std::string linked_out = (repo / "out.txt").string();
  EXPECT_EQ(run("open_path", {{"path", linked_out}}).rfind("error: ", 0), 0u);
  // One refused path refuses them all.
  EXPECT_EQ(run("show_in_folder", {{"paths", {inside, "fleet://m/x"}}}).rfind("error: ", 0), 0u);
  EXPECT_TRUE(shell.opened().empty());
  EXPECT_TRUE(shell.shown().empty());

  EXPECT_EQ(run("open_path", {{"path", inside}}), "null");
  EXPECT_EQ(run("show_in_folder", {{"paths", {inside, (worktree / "a.txt").string()}}}), "null");
  EXPECT_EQ(shell.opened(), std::vector<std::string>{fs::canonical(inside).string()});
  ASSERT_EQ(shell.shown().size(), 1u);
  EXPECT_EQ(shell.shown()[0].size(), 2u);
}

TEST_F(Facilities, RequestsAreDecodedLikeCommands) {
  EXPECT_EQ(run("write_clipboard", {{"text", "id 1234abc"}}), "null");
  EXPECT_EQ(shell.clipboard(), "id 1234abc");
  EXPECT_EQ(run("open_path", json::Json::object()),
            "error: invalid args `path` for command `open_path`: command open_path missing required key path");
  EXPECT_EQ(run("show_in_folder", {{"paths", json::Json::array()}}), "error: no path to show");
  EXPECT_EQ(run("open_url", {{"url", "https://example.com"}}), "(not a facility)");
  EXPECT_EQ(run("get_library", json::Json::object()), "(not a facility)");
}
