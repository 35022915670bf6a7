// Each read command opens the repository it reads once, whatever it reads
// beside the main answer: the worktree list, the branches checked out
// elsewhere, the submodules. Only other repositories (the linked worktree,
// the submodule) are opened besides.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

#include "commands/local_commands.hpp"
#include "commands/merge_commands.hpp"
#include "commands/table/table.hpp"
#include "git/change/cleanup.hpp"
#include "git/change/discard.hpp"
#include "git/change/restore_kept.hpp"
#include "git/change/stash_ops.hpp"
#include "git/core/attach.hpp"
#include "lib/state/app_state.hpp"
#include "support/support.hpp"
#include "util/json/json.hpp"

namespace fs = std::filesystem;
using support::git_ok;

namespace {

// work: main and side, tracking a bare origin, a tag, a submodule "lib",
// a linked worktree on side, and an uncommitted change.
struct Busy {
  support::TempDir t;
  fs::path work = t / "work";
  std::string head;

  Busy() {
    support::init_repo(t / "lib", {{"lib.txt", "lib\n"}});
    support::init_repo(work, {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
    git_ok(t.path(), {"init", "-q", "--bare", "-b", "main", (t / "origin.git").string()});
    git_ok(work, {"remote", "add", "origin", (t / "origin.git").string()});
    git_ok(work, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", (t / "lib").string(), "lib"});
    git_ok(work, {"commit", "-q", "-m", "lib"});
    git_ok(work, {"push", "-q", "-u", "origin", "main"});
    git_ok(work, {"tag", "v1"});
    git_ok(work, {"branch", "side"});
    git_ok(work, {"worktree", "add", "-q", (t / "wt").string(), "side"});
    support::write_file(work / "a.txt", "changed\n");
    head = git_ok(work, {"rev-parse", "HEAD"});
  }
};

TEST(OneOpen, EveryReadCommandOpensItsRepositoryOnce) {
  Busy b;
  const std::string p = b.work.string();
  const json::Json reads[] = {
      {{"command", "repo_status"}, {"args", {{"path", p}}}},
      {{"command", "open_repository"}, {"args", {{"path", p}}}},
      {{"command", "working_changes"}, {"args", {{"path", p}}}},
      {{"command", "commit_log"}, {"args", {{"path", p}, {"skip", 0}, {"limit", 50}}}},
      {{"command", "commit_detail"}, {"args", {{"path", p}, {"id", b.head}}}},
      {{"command", "list_submodules"}, {"args", {{"path", p}}}},
      {{"command", "list_stashes"}, {"args", {{"path", p}}}},
  };
  lib::AppState state;
  commands::Context ctx{&state, nullptr, nullptr};
  const fs::path own = fs::canonical(b.work / ".git");
  for (const auto& r : reads) {
    const std::string name = r["command"].get<std::string>();
    git::OpenWatch watch;
    auto answer = commands::call(ctx, name, json::compact(r["args"]));
    ASSERT_TRUE(answer.has_value()) << name << ": " << answer.error();
    const auto opened = watch.opened();
    EXPECT_EQ(std::count(opened.begin(), opened.end(), own), 1) << name;
  }
}

// What the single handle reads beside the status still comes out: the other
// worktree's own count and the submodule off its recorded commit.
TEST(OneOpen, TheStatusStillCountsTheOtherWorktreeAndTheSubmodule) {
  Busy b;
  support::write_file(b.t / "wt/new.txt", "new\n");
  support::write_file(b.t / "wt/b.txt", "changed\n");
  support::write_file(b.work / "lib/more.txt", "more\n");
  git_ok(b.work / "lib", {"add", "more.txt"});
  git_ok(b.work / "lib", {"commit", "-q", "-m", "more"});
  lib::AppState state;
  commands::Context ctx{&state, nullptr, nullptr};
  auto answer = commands::call(ctx, "repo_status", json::compact(json::Json{{"path", b.work.string()}}));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["submodules_out"], 1);
  // a.txt and the moved submodule here; b.txt and new.txt in the other one.
  EXPECT_EQ((*answer)["changed_files"], 2);
  ASSERT_EQ((*answer)["worktrees"].size(), 2u);
  EXPECT_EQ((*answer)["worktrees"][0]["changed_files"], 2);
  EXPECT_EQ((*answer)["worktrees"][1]["changed_files"], 2);
  EXPECT_EQ((*answer)["worktrees"][1]["branch"], "side");
}

// The changes with a follow-up (submodules and LFS files brought in line after
// them) run on the follow-up's handle: one open each, and each still lands.
TEST(OneOpen, ChangesWithAFollowUpOpenTheirRepositoryOnce) {
  support::TempDir t;
  const fs::path work = t / "work";
  support::init_repo(work, {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
  git_ok(work, {"checkout", "-q", "-b", "topic"});
  support::write_file(work / "c.txt", "c\n");
  git_ok(work, {"add", "c.txt"});
  git_ok(work, {"commit", "-q", "-m", "add c"});
  const std::string pick = git_ok(work, {"rev-parse", "HEAD"});
  support::write_file(work / "d.txt", "d\n");
  git_ok(work, {"add", "d.txt"});
  git_ok(work, {"commit", "-q", "-m", "add d"});
  git_ok(work, {"checkout", "-q", "-b", "clash", "main"});
  support::write_file(work / "a.txt", "clash\n");
  git_ok(work, {"commit", "-q", "-am", "clash"});
  git_ok(work, {"checkout", "-q", "main"});
  support::write_file(work / "a.txt", "main\n");
  git_ok(work, {"commit", "-q", "-am", "main"});
  support::write_file(work / "b.txt", "stashed\n");
  git_ok(work, {"stash", "-q"});
  const std::string p = work.string();
  const fs::path own = fs::canonical(work / ".git");

  lib::AppState state;
  struct Step {
    const char* name;
    std::function<commands::DoneResult()> run;
    bool lands;
  };
  const std::string who = "Ann Author", mail = "ann@example.com";
  const Step steps[] = {
      {"cherry_pick", [&] { return commands::cherry_pick(state, p, pick, who, mail); }, true},
      {"revert_commit",
       [&] {
         return commands::revert_commit(state, p, git_ok(work, {"rev-parse", "HEAD"}), who, mail);
       },
       true},
      {"merge_into", [&] { return commands::merge_into(state, p, std::nullopt, "topic", who, mail, false, false); },
       true},
      {"merge_into with conflicts",
       [&] { return commands::merge_into(state, p, std::nullopt, "clash", who, mail, true, false); }, false},
      {"abort_merge", [&] { return commands::abort_merge(state, p); }, true},
      {"stash_apply", [&] { return commands::stash_apply(state, p, 0, true); }, true},
  };
  for (const Step& s : steps) {
    git::OpenWatch watch;
    auto done = s.run();
    const auto opened = watch.opened();
    EXPECT_EQ(std::count(opened.begin(), opened.end(), own), 1) << s.name;
    if (s.lands) {
      EXPECT_TRUE(done.has_value()) << s.name << ": " << (done ? "" : done.error());
    }
  }
  EXPECT_EQ(git_ok(work, {"log", "--first-parent", "--format=%s", "-4", "main"}),
            "Merge topic into main\nRevert \"add c\"\nadd c\nmain");
  EXPECT_EQ(git_ok(work, {"rev-parse", "main^2"}), git_ok(work, {"rev-parse", "topic"}));
  EXPECT_EQ(git_ok(work, {"status", "--porcelain"}), " M b.txt");
  EXPECT_EQ(git_ok(work, {"stash", "list"}), "");
}

// The changes that repeat a step (each branch, each stash, each kept ref) or
// keep the work before they discard it do it all on one handle.
TEST(OneOpen, ChangesOfSeveralStepsOpenTheirRepositoryOnce) {
  support::TempDir t;
  const fs::path work = t / "work";
  support::init_repo(work, {{"a.txt", "a\n"}});
  git_ok(work, {"branch", "x"});
  git_ok(work, {"branch", "y"});
  for (const char* text : {"one\n", "two\n"}) {
    support::write_file(work / "a.txt", text);
    git_ok(work, {"stash", "-q"});
  }
  support::write_file(work / "a.txt", "dirty\n");
  const std::string p = work.string();
  const fs::path own = fs::canonical(work / ".git");
  auto kept = [&] {
    const std::string refs = git_ok(work, {"for-each-ref", "--format=%(refname)", "refs/tavrin/"});
    std::vector<std::string> out;
    for (size_t at = 0; at < refs.size();) {
      size_t nl = refs.find('\n', at);
      out.push_back(refs.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
      at = nl == std::string::npos ? refs.size() : nl + 1;
    }
    return out;
  };
  struct Step {
    const char* name;
    std::function<std::expected<equiv::Done, std::string>()> run;
  };
  const Step steps[] = {
      {"delete_branches", [&] { return git::delete_branches(p, {"x", "y"}); }},
      {"stash_drop_many", [&] { return git::stash_drop_many(p, {0, 1}); }},
      {"discard_keeping", [&] { return git::discard_keeping(p, git::Discard::all, std::nullopt); }},
      {"drop_kept_many", [&] { return git::drop_kept_many(p, kept()); }},
  };
  for (const Step& s : steps) {
    git::OpenWatch watch;
    auto done = s.run();
    const auto opened = watch.opened();
    EXPECT_EQ(std::count(opened.begin(), opened.end(), own), 1) << s.name;
    EXPECT_TRUE(done.has_value()) << s.name << ": " << (done ? "" : done.error());
  }
  // Each landed: two branches, two stashes, the change, then every kept ref gone.
  EXPECT_EQ(git_ok(work, {"branch", "--format=%(refname:short)"}), "main");
  EXPECT_EQ(git_ok(work, {"stash", "list"}), "");
  EXPECT_EQ(git_ok(work, {"status", "--porcelain"}), "");
  EXPECT_TRUE(kept().empty());
}

// Putting kept work back reads the kept list, keeps the branch's old tip and
// moves it, all on the one handle; each kind still lands.
TEST(OneOpen, RestoringKeptWorkOpensItsRepositoryOnce) {
  support::TempDir t;
  const fs::path work = t / "work";
  support::init_repo(work, {{"a.txt", "1\n"}});
  const std::string first = git_ok(work, {"rev-parse", "HEAD"});
  support::write_file(work / "a.txt", "2\n");
  git_ok(work, {"commit", "-q", "-am", "second"});
  git_ok(work, {"branch", "side"});
  support::write_file(work / "a.txt", "stashed\n");
  git_ok(work, {"stash", "-q", "-m", "kept stash"});
  git_ok(work, {"update-ref", "refs/tavrin/backup/stash/1000", "refs/stash"});
  git_ok(work, {"stash", "drop", "-q"});
  // Work kept on top of HEAD: a commit whose parent is HEAD.
  support::write_file(work / "b.txt", "kept work\n");
  git_ok(work, {"add", "b.txt"});
  const std::string work_tree = git_ok(work, {"write-tree"});
  git_ok(work, {"rm", "-q", "--cached", "b.txt"});
  std::filesystem::remove(work / "b.txt");
  const std::string wip = git_ok(work, {"commit-tree", work_tree, "-p", "HEAD", "-m", "work"});
  git_ok(work, {"update-ref", "refs/tavrin/wip/1000", wip});
  git_ok(work, {"update-ref", "refs/tavrin/backup/main/1000", first});
  git_ok(work, {"update-ref", "refs/tavrin/backup/side/1000", first});
  const std::string p = work.string();
  const fs::path own = fs::canonical(work / ".git");

  lib::AppState state;
  const char* refs[] = {"refs/tavrin/wip/1000", "refs/tavrin/backup/stash/1000", "refs/tavrin/backup/side/1000"};
  for (const char* ref : refs) {
    git::OpenWatch watch;
    auto done = commands::restore_kept(state, p, ref);
    const auto opened = watch.opened();
    EXPECT_EQ(std::count(opened.begin(), opened.end(), own), 1) << ref;
    EXPECT_TRUE(done.has_value()) << ref << ": " << (done ? "" : done.error());
  }
  EXPECT_EQ(support::read_file(work / "b.txt"), "kept work\n");
  EXPECT_EQ(git_ok(work, {"stash", "list", "--format=%s"}), "On main: kept stash");
  EXPECT_EQ(git_ok(work, {"rev-parse", "side"}), first);
  // The checked-out branch, with the working tree clean again.
  std::filesystem::remove(work / "b.txt");
  {
    git::OpenWatch watch;
    auto done = commands::restore_kept(state, p, "refs/tavrin/backup/main/1000");
    const auto opened = watch.opened();
    EXPECT_EQ(std::count(opened.begin(), opened.end(), own), 1);
    ASSERT_TRUE(done.has_value()) << done.error();
  }
  EXPECT_EQ(git_ok(work, {"rev-parse", "main"}), first);
  EXPECT_EQ(support::read_file(work / "a.txt"), "1\n");
  EXPECT_EQ(git_ok(work, {"status", "--porcelain"}), "");
}

}  // namespace
