// The frame of a tool call: the repository it names, the tool's mode there,
// the general approval, failure reports, secrets hidden, worktrees, the
// shared argument readers and the change routine.
#include <gtest/gtest.h>

#include "agent_tools/caller.hpp"
#include "agent_tools/rig.hpp"

namespace {

using namespace agent_tools_test;
using agent_tools::call;
using support::git_ok;

const std::string kPlace = "Work › Web › site";
const std::string kChange = "Change requested by an agent";

struct Repo {
  support::TempDir dir;
  fs::path path = dir / "site";
  Repo() {
    support::init_repo(path, {{"README", "hello\n"}, {"a.txt", "a\n"}});
    support::write_file(path / "a.txt", "changed\n");
  }
  std::string staged() const { return git_ok(path, {"diff", "--cached", "--name-only"}); }
};

TEST(Frame, ModeDecidesBetweenRefusalDialogAndRunning) {
  const std::string off =
      kPlace + " doesn't let agents use stage: the user can allow it in Tavrin (Settings › Agent access)";
  struct Case {
    const char* name;
    std::optional<Mode> mode;  // none: missing from perms
    std::deque<bool> answers;
    std::string text;  // the error, or "" for success
    size_t dialogs;
    std::vector<std::string> report_tools;  // "tool" of each report, in order
    bool staged;
  };
  const Case cases[] = {
      {"off", Mode::off, {}, off, 0, {"stage"}, false},
      {"missing from perms", std::nullopt, {}, off, 0, {"stage"}, false},
      {"ask, declined", Mode::ask, {false}, "The user declined. Nothing was changed.", 1, {"request"}, false},
      {"ask, approved", Mode::ask, {true}, "", 1, {"stage"}, true},
      {"allow", Mode::allow, {}, "", 0, {"stage"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Repo r;
    FakeBackend b;
    auto p = perms(Mode::allow);
    if (c.mode)
      p.modes["stage"] = *c.mode;
    else
      p.modes.erase("stage");
    b.repos = {repo_at(r.path, "r1", kPlace, p)};
    b.answers = c.answers;
    auto got = call(b, "stage", Json{{"repo_id", "r1"}, {"paths", {"a.txt"}}});
    EXPECT_EQ(got ? "" : got.error(), c.text);
    ASSERT_EQ(b.dialogs.size(), c.dialogs);
    if (c.dialogs) {
      EXPECT_EQ(b.dialogs[0], (Dialog{kChange, "An agent asks to stage a.txt in " + kPlace + ".", "Allow"}));
    }
    std::vector<std::string> tools;
    for (const auto& rep : b.reports) tools.push_back(rep.payload["tool"]);
    EXPECT_EQ(tools, c.report_tools);
    EXPECT_EQ(r.staged(), c.staged ? "a.txt" : "");
    if (!c.text.empty() && c.report_tools == std::vector<std::string>{"stage"}) {
      EXPECT_EQ(json::compact(b.reports[0].payload),
                json::compact(json::sorted({{"commands", Json::array()}, {"error", c.text}, {"tool", "stage"}})));
    }
  }
}

TEST(Frame, DeclineIsReportedOnceAsARequest) {
  Repo r;
  FakeBackend b;
  b.repos = {repo_at(r.path, "r1", kPlace, perms(Mode::ask))};
  auto got = call(b, "stage", Json{{"repo_id", "r1"}, {"paths", {"a.txt"}}});
  EXPECT_EQ(err(got), "The user declined. Nothing was changed.");
  ASSERT_EQ(b.reports.size(), 1u);
  EXPECT_EQ(b.reports[0].repo_id, "r1");
  EXPECT_EQ(json::compact(b.reports[0].payload),
            R"({"commands":[],"message":"Declined: Change requested by an agent","tool":"request"})");
}

TEST(Frame, GeneralDialogNamesEveryAction) {
  struct Case {
    const char* tool;
    Json args;
    std::string action;
  };
  const Case cases[] = {
      {"fetch", Json::object(), "fetch from origin"},
      {"list_locks", Json::object(), "list the Git LFS locks on origin"},
      {"lfs_pull", Json::object(), "download the Git LFS files"},
      {"stash", Json::object(), "stash the uncommitted changes"},
      {"stage", {{"paths", {"a", 7, "b c"}}}, "stage a, b c"},
      {"unstage", {{"paths", {"x"}}}, "unstage x"},
      {"update_submodules", {{"paths", {"lib", "vendor/z"}}}, "update the submodules lib, vendor/z"},
      {"update_submodules", Json::object(), "update the submodules"},
      {"commit", {{"summary", "  Fix it "}}, "commit what is staged as “Fix it”"},
      {"commit", Json::object(), "commit what is staged as “”"},
      {"cherry_pick", {{"commit", "abc123"}}, "cherry-pick abc123"},
      {"revert", {{"commit", "abc123"}}, "revert abc123"},
      {"merge", {{"source", "topic"}}, "merge topic into the checked-out branch"},
      {"merge", {{"source", "topic"}, {"into", "main"}}, "merge topic into main"},
      {"stash_apply", {{"pop", false}}, "apply stash@{0}"},
      {"stash_apply", {{"pop", true}, {"index", 2}}, "pop stash@{2}"},
      {"stash_apply", {{"index", -1}}, "apply stash@{0}"},
      {"create_branch", {{"name", "feat"}}, "create the branch feat at HEAD"},
      {"create_branch", {{"name", "feat"}, {"at", "v1"}}, "create the branch feat at v1"},
      {"create_tag", {{"name", "v2"}}, "create the tag v2 at HEAD"},
      {"switch_branch", {{"branch", "origin/x"}}, "switch to origin/x"},
      {"lock_file", {{"path", "art.psd"}}, "lock art.psd on origin's Git LFS server"},
      {"unlock_file", {{"path", "art.psd"}}, "unlock art.psd on origin's Git LFS server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    Repo r;
    FakeBackend b;
    b.repos = {repo_at(r.path, "r1", kPlace, perms(Mode::ask))};
    Json args = c.args;
    args["repo_id"] = "r1";
    auto got = agent_tools::as_caller(3, "Claude (fix-login)", std::nullopt, [&] { return call(b, c.tool, args); });
    EXPECT_EQ(err(got), "The user declined. Nothing was changed.");
    ASSERT_EQ(b.dialogs.size(), 1u);
    EXPECT_EQ(b.dialogs[0],
              (Dialog{kChange, "Claude (fix-login) asks to " + c.action + " in " + kPlace + ".", "Allow"}));
  }
  EXPECT_EQ(agent_tools::describe_write("add_worktree", Json::object()), "add worktree");
}

TEST(Frame, ToolsWithTheirOwnDialogNeverGetTheGeneralOne) {
  for (const char* tool : {"push", "push_tag", "stash_drop", "add_worktree", "discard_changes", "remove_worktree"}) {
    SCOPED_TRACE(tool);
    Repo r;
    FakeBackend b;
    b.repos = {repo_at(r.path, "r1", kPlace, perms(Mode::ask))};
    (void)call(b, tool, Json{{"repo_id", "r1"}, {"index", 0}, {"worktree", ""}, {"branch", "main"}});
    // Their arms may ask with their own dialogs; the general one never comes.
    for (const auto& d : b.dialogs) EXPECT_NE(d.title, "Change requested by an agent");
  }
}

TEST(Frame, WhatIsReportedAndWhatIsNot) {
  Repo r;
  support::TempDir none;
  FakeBackend b;
  b.repos = {repo_at(r.path), repo_at(none / "gone", "broken", "Work › broken")};
  struct Case {
    const char* tool;
    Json args;
    std::string text;
  };
  const Case cases[] = {
      {"commit_log", {{"repo_id", "broken"}}, ""},  // a failed read: its own text
      {"stage", {{"repo_id", 5}, {"paths", {"a.txt"}}}, "repo_id is required"},
      {"stage", {{"repo_id", "elsewhere"}, {"paths", {"a.txt"}}}, "no repository with id elsewhere"},
      {"stage", {{"repo_id", " r1"}, {"paths", 3}}, ""},  // trimmed to resolve, untrimmed to report
      {"nope", {{"repo_id", "r1"}}, "no tool named nope"},
      {"introduce", {{"name", "x"}}, "introduce is answered by the connection to Tavrin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + std::string(" ") + json::compact(c.args));
    b.reports.clear();
    auto got = call(b, c.tool, c.args);
    ASSERT_FALSE(got);
    if (!c.text.empty()) {
      EXPECT_EQ(got.error(), c.text);
    }
    EXPECT_TRUE(b.reports.empty());
  }
  // The same failure with the id as the list has it is reported.
  auto got = call(b, "stage", Json{{"repo_id", "r1"}, {"paths", 3}});
  EXPECT_EQ(err(got), "paths is required: one or more files");
  ASSERT_EQ(b.reports.size(), 1u);
  EXPECT_EQ(b.reports[0].payload["error"], "paths is required: one or more files");
}

TEST(Frame, SecretsAreHiddenInErrorsAndInEveryStringOfAnAnswer) {
  Repo r;
  FakeBackend b;
  b.repos = {repo_at(r.path)};
  b.keys = {"/home/u/.ssh/id", "/home/u/.ssh/id_work"};
  const std::string leak = "no access with /home/u/.ssh/id_work to https://u:p@host/x.git";
  const std::string hidden = "no access with [redacted] to https://[redacted]@host/x.git";
  b.on_lock = [&](const AllowedRepo&, const lfs::LockAction&) -> std::expected<equiv::Done, std::string> {
    return std::unexpected(leak);
  };
  auto failed = call(b, "list_locks", Json{{"repo_id", "r1"}});
  EXPECT_EQ(err(failed), hidden);
  ASSERT_EQ(b.reports.size(), 1u);
  EXPECT_EQ(b.reports[0].payload["error"], hidden);

  b.on_lock = [&](const AllowedRepo&, const lfs::LockAction&) -> std::expected<equiv::Done, std::string> {
    return equiv::Done{leak, {"GIT_SSH_COMMAND='ssh -i /k -o IdentitiesOnly=yes' git lfs locks", leak}};
  };
  auto ok = call(b, "list_locks", Json{{"repo_id", "r1"}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ((*ok)["message"], hidden);
  EXPECT_EQ((*ok)["commands"],
            Json({"GIT_SSH_COMMAND='ssh -i [redacted] -o IdentitiesOnly=yes' git lfs locks", hidden}));
}

TEST(Frame, DialogShowsControlsAsReplacementsAndTheOperationGetsTheExactPath) {
  Repo r;
  const std::string tricky = "notes\n\nOK to continue.txt";
  const std::string reversed = "invoice\u202Etxt.exe";
  support::write_file(r.path / tricky, "x\n");
  support::write_file(r.path / reversed, "y\n");
  FakeBackend b;
  b.repos = {repo_at(r.path, "r1", kPlace, perms(Mode::ask))};
  b.answers = {true};
  auto got = agent_tools::as_caller(1, "Agent\u2028Line", std::nullopt, [&] {
    return call(b, "stage", Json{{"repo_id", "r1"}, {"paths", {tricky, reversed}}});
  });
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(b.dialogs.size(), 1u);
  EXPECT_EQ(
      b.dialogs[0].message,
      "Agent\uFFFDLine asks to stage notes\uFFFD\uFFFDOK to continue.txt, invoice\uFFFDtxt.exe in " + kPlace + ".");
  const std::string staged = git_ok(r.path, {"diff", "--cached", "--name-only", "-z"});
  EXPECT_EQ(staged, std::string(reversed) + '\0' + tricky + '\0');
}

TEST(Frame, ToolSwitchedOffAfterTheGuardIsRefusedWithoutADialog) {
  Repo r;
  FakeBackend b;
  b.scripted = {{repo_at(r.path, "r1", kPlace, perms(Mode::ask))}};
  b.repos = {repo_at(r.path, "r1", kPlace, perms(Mode::ask, {{"stage", Mode::off}}))};
  b.answers = {true};
  auto got = call(b, "stage", Json{{"repo_id", "r1"}, {"paths", {"a.txt"}}});
  EXPECT_EQ(err(got),
            kPlace + " doesn't let agents use stage: the user can allow it in Tavrin (Settings › Agent access)");
  EXPECT_TRUE(b.dialogs.empty());
  EXPECT_EQ(r.staged(), "");
}

TEST(Worktrees, ChoiceOfFolder) {
  Repo r;
  const fs::path wt = r.dir / "wt-x";
  const fs::path gone = r.dir / "wt-gone";
  git_ok(r.path, {"worktree", "add", "-q", "-b", "x", wt.string()});
  git_ok(r.path, {"worktree", "add", "-q", "-b", "g", gone.string()});
  fs::remove_all(gone);
  FakeBackend b;
  b.repos = {repo_at(r.path)};
  struct Case {
    Json worktree;
    std::string folder_or_error;
  };
  const Case cases[] = {
      {"   ", r.path.string()},
      {42, r.path.string()},
      {" wt-x ", wt.string()},
      {"nope", kPlace + " has no worktree nope: list_worktrees lists them"},
      {"wt-gone", "worktree wt-gone's folder is gone; the user can clean it up in Tavrin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::compact(c.worktree));
    auto got = agent_tools::repository(b, Json{{"repo_id", "r1"}, {"worktree", c.worktree}});
    EXPECT_EQ(got ? got->path : got.error(), c.folder_or_error);
  }
  // Work in the worktree is credited to the main repository under the worktree's place.
  support::write_file(wt / "new.txt", "n\n");
  auto staged = call(b, "stage", Json{{"repo_id", "r1"}, {"worktree", "wt-x"}, {"paths", {"new.txt"}}});
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(git_ok(wt, {"diff", "--cached", "--name-only"}), "new.txt");
  EXPECT_EQ(r.staged(), "");
  ASSERT_EQ(b.reports.size(), 1u);
  EXPECT_EQ(b.reports[0].repo_id, "r1");
  EXPECT_EQ(b.reports[0].place, kPlace + " › worktree wt-x");
}

TEST(Arguments, Readers) {
  EXPECT_EQ(agent_tools::paths(Json{{"paths", {"a", 3, ""}}}), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(agent_tools::paths(Json{{"paths", {" b "}}}), (std::vector<std::string>{" b "}));
  for (const Json& bad : {Json{{"paths", {1, 2}}}, Json{{"paths", "a"}}, Json::object()})
    EXPECT_EQ(agent_tools::paths(bad).error(), "paths is required: one or more files");
  EXPECT_EQ(agent_tools::plural(0), "0 commits");
  EXPECT_EQ(agent_tools::plural(1), "1 commit");
  EXPECT_EQ(agent_tools::plural(2), "2 commits");
  EXPECT_EQ(agent_tools::required(Json{{"name", " \t"}}, "name").error(), "name is required");
  EXPECT_EQ(agent_tools::required(Json{{"name", " x "}}, "name").value(), "x");
  EXPECT_EQ(agent_tools::text(Json{{"name", true}}, "name"), std::nullopt);

  FakeBackend b;
  const AllowedRepo repo = repo_at("/nowhere");
  EXPECT_EQ(agent_tools::identity(b, repo).error(),
            "no commit identity: the user hasn't set a name and email on " + kPlace + "'s profile in Tavrin");
  b.who = agent_tools::Identity{"Ann", "ann@example.com"};
  EXPECT_EQ(agent_tools::identity(b, repo)->email, "ann@example.com");
}

// A work that commits with the git CLI, as a change function would.
std::expected<equiv::Done, std::string> commit_work(const fs::path& repo) {
  support::write_file(repo / "b.txt", "b\n");
  git_ok(repo, {"add", "b.txt"});
  git_ok(repo, {"commit", "-q", "-m", "b"});
  return equiv::Done{"Committed.", {"git commit -m b"}};
}

std::string backup_refs(const fs::path& repo) {
  return git_ok(repo, {"for-each-ref", "--format=%(refname)", "refs/tavrin/backup/"});
}

TEST(Changed, BackupFollowUpAndReport) {
  Repo r;
  git_ok(r.path, {"config", "core.logAllRefUpdates", "always"});  // git keeps no reflog under refs/tavrin otherwise
  FakeBackend b;
  b.repos = {repo_at(r.path)};
  b.after = equiv::Done{"Checked out 1 LFS file.", {"git lfs checkout"}};
  const AllowedRepo repo = b.repos[0];
  bool turn_held = false;
  auto got =
      agent_tools::changed(b, repo, "commit", agent_tools::Backup{agent_tools::Backup::Kind::checked_out, ""}, [&] {
        turn_held = !b.jobs.try_start(repo.path);
        return commit_work(r.path);
      });
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(turn_held);
  const std::string ref = (*got)["backup"];
  EXPECT_EQ(backup_refs(r.path), ref);
  EXPECT_TRUE(ref.starts_with("refs/tavrin/backup/main/"));
  EXPECT_EQ(git_ok(r.path, {"log", "-g", "--format=%gs", ref}), "tavrin: backup before an agent's operation");
  const Json commands = (*got)["commands"];
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_TRUE(commands[0].get<std::string>().starts_with("git update-ref " + ref));
  EXPECT_EQ(commands[1], "git commit -m b");
  EXPECT_EQ(commands[2], "git lfs checkout");
  EXPECT_EQ((*got)["message"], "Committed. Checked out 1 LFS file.");
  EXPECT_EQ(keys_of(*got), (std::vector<std::string>{"backup", "commands", "message"}));
  ASSERT_EQ(b.reports.size(), 1u);
  EXPECT_TRUE(b.reports[0].turn_free);
  EXPECT_EQ(json::compact(b.reports[0].payload),
            json::compact(json::sorted({{"commands", commands}, {"message", (*got)["message"]}, {"tool", "commit"}})));
}

TEST(Changed, BackupDroppedWhenTheWorkFailsOrChangesNothing) {
  struct Case {
    const char* name;
    std::expected<equiv::Done, std::string> work;
  };
  const Case cases[] = {
      {"fails", std::unexpected(std::string("refused: it would conflict"))},
      {"no lines", equiv::Done{"Nothing to do.", {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Repo r;
    FakeBackend b;
    b.repos = {repo_at(r.path)};
    b.after = equiv::Done{"Should not show.", {"git lfs checkout"}};
    auto got =
        agent_tools::changed(b, b.repos[0], "revert", agent_tools::Backup{agent_tools::Backup::Kind::checked_out, ""},
                             [&] { return c.work; });
    EXPECT_EQ(backup_refs(r.path), "");
    EXPECT_EQ(b.after_calls, 0);
    if (c.work) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(json::compact(*got), R"({"backup":null,"commands":[],"message":"Nothing to do."})");
      EXPECT_EQ(b.reports.size(), 1u);
    } else {
      EXPECT_EQ(err(got), c.work.error());
      EXPECT_TRUE(b.reports.empty());
    }
  }
}

TEST(Changed, NamedBranchThatDoesNotExistRunsNothing) {
  Repo r;
  FakeBackend b;
  b.repos = {repo_at(r.path)};
  bool ran = false;
  auto got =
      agent_tools::changed(b, b.repos[0], "merge", agent_tools::Backup{agent_tools::Backup::Kind::named, "nope"}, [&] {
        ran = true;
        return std::expected<equiv::Done, std::string>(equiv::Done{});
      });
  EXPECT_EQ(err(got), "no such branch: nope");
  EXPECT_FALSE(ran);
}

TEST(Changed, BusyRepositoryAnswersTheJobManagersText) {
  Repo r;
  FakeBackend b;
  b.repos = {repo_at(r.path)};
  ASSERT_TRUE(b.jobs.try_start(r.path.string()));
  bool ran = false;
  auto got = agent_tools::changed(b, b.repos[0], "stage", {}, [&] {
    ran = true;
    return std::expected<equiv::Done, std::string>(equiv::Done{});
  });
  b.jobs.finish(r.path.string());
  EXPECT_EQ(err(got), "Tavrin is still busy with this repository: try again in a moment");
  EXPECT_FALSE(ran);
  EXPECT_TRUE(b.reports.empty());
}

}  // namespace
