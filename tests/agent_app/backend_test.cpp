// The agent tools' backend over a real application state: reports, the
// commit identity, the repository's turn, approvals.
#include <gtest/gtest.h>

#include "agent_tools/caller.hpp"
#include "agent_tools/tools.hpp"
#include "commands/agent_commands.hpp"
#include "commands/table/table.hpp"
#include "rig.hpp"

namespace agent_app_test {
namespace {

// Members are built in the order written, and that order is needed: ctx points at the state from
// Rig and at shell, and backend is built from ctx. A rig must not be copied, since the copy's ctx
// would still point into the old one.
struct BackendRig : Rig {
  lib::RecordingShell shell;
  commands::Context ctx{&state, &shell, nullptr};
  commands::AppBackend backend{ctx};
  agent_access::AllowedRepo repo() {
    // Call this after a single add_repo and before poisoning a lock. It uses EXPECT because ASSERT
    // needs a void function, and the fallback below keeps repos[0] from being read on an empty
    // list.
    auto repos = backend.allowed();
    EXPECT_EQ(repos.size(), 1u);
    return repos.empty() ? agent_access::AllowedRepo{} : repos[0];
  }
};

// Each report gives one log-entry and one agent-activity. In the log entry an error wins over a
// message, a message telling of a decline or of no change gives info, and a missing message falls
// back to a fixed text for fetch or to the tool's name.
TEST(AppBackend, ReportsBecomeEntriesAndEvents) {
  struct Case {
    const char* name;
    Json payload;
    bool as_caller;
    std::string kind, text;
    std::vector<std::string> commands;
  };
  const std::vector<Case> cases = {
      {"error beats message",
       {{"tool", "stage"}, {"error", "no such file"}, {"message", "Staged."}, {"commands", Json::array()}},
       true,
       "error",
       "no such file",
       {}},
      {"a finished change",
       {{"tool", "stage"}, {"message", "Staged a.txt."}, {"commands", {"git add -- a.txt"}}},
       true,
       "success",
       "Staged a.txt.",
       {"git add -- a.txt"}},
      {"a declined request is no success",
       {{"tool", "request"}, {"message", "Declined: Change requested by an agent"}, {"commands", Json::array()}},
       true,
       "info",
       "Declined: Change requested by an agent",
       {}},
      {"fetch without summary", {{"tool", "fetch"}, {"commands", Json::array()}}, true, "success", "Fetched.", {}},
      {"no message names the tool", {{"tool", "stash"}}, true, "success", "stash", {}},
      {"a message saying nothing happened",
       {{"tool", "stash"}, {"message", "No local changes to stash."}},
       true,
       "info",
       "No local changes to stash.",
       {}},
      {"only the strings of commands",
       {{"tool", "commit"}, {"message", "Committed."}, {"commands", {"git a", 7, "git b"}}},
       true,
       "success",
       "Committed.",
       {"git a", "git b"}},
      {"no caller",
       {{"tool", "commit"}, {"message", "Committed."}, {"repo_id", "elsewhere"}},
       false,
       "success",
       "Committed.",
       {}},
  };
  // As the tools build them: members in byte order of key.
  auto sorted = [](const Json& object) {
    Json out = Json::object();
    for (auto it = object.begin(); it != object.end(); ++it) json::put_sorted(out, it.key(), it.value());
    return out;
  };
  for (const auto& c : cases) {
    BackendRig rig;
    rig.add_repo("site", Level::write);
    const auto repo = rig.repo();
    if (c.as_caller)
      agent_tools::as_caller(3, "Claude Code", std::nullopt, [&] { rig.backend.report(repo, sorted(c.payload)); });
    else
      rig.backend.report(repo, sorted(c.payload));
    auto logged = rig.events_named(rig.shell, "log-entry");
    ASSERT_EQ(logged.size(), 1u) << c.name;
    const Json& e = logged[0].payload;
    EXPECT_EQ(e["kind"], c.kind) << c.name;
    EXPECT_EQ(e["text"], c.text) << c.name;
    // The entry holds strings only: the 7 in the commit row is dropped, and a payload with no
    // commands gives an empty list.
    EXPECT_EQ(e["commands"], Json(c.commands)) << c.name;
    // The id is taken from repo, not from the payload: the last row says elsewhere and still logs
    // site.
    EXPECT_EQ(e["repo_id"], "site") << c.name;
    EXPECT_EQ(e["agent"], true) << c.name;
    // Outside as_caller the entry is still marked as an agent's, with the general name agent and a
    // null id.
    EXPECT_EQ(e["agent_name"], c.as_caller ? "Claude Code" : "agent") << c.name;
    EXPECT_EQ(e["agent_id"], c.as_caller ? Json(3) : Json(nullptr)) << c.name;

    auto activity = rig.events_named(rig.shell, "agent-activity");
    ASSERT_EQ(activity.size(), 1u) << c.name;
    Json want = c.payload;
    want["repo_id"] = "site";
    // The activity event passes the payload on, so the 7 stays in commands, with repo_id added or
    // overwritten. Comparing compact text also checks the order of the members.
    EXPECT_EQ(json::compact(activity[0].payload), json::compact(sorted(want))) << c.name;
  }
}

// Both author fields must be set in the profile: a name without an e-mail, or the reverse, gives
// no identity.
TEST(AppBackend, IdentityComesFromTheProfileOnly) {
  struct Case {
    const char* name;
    std::optional<std::string> author_name, author_email;
    bool has;
  };
  const std::vector<Case> cases = {
      {"both set", "Ada", "ada@example.com", true},
      {"no e-mail", "Ada", std::nullopt, false},
      {"no name", std::nullopt, "ada@example.com", false},
  };
  for (const auto& c : cases) {
    BackendRig rig;
    rig.add_repo("site", Level::write);
    {
      // The block gives the lock back before identity is called, which needs the library itself.
      auto lib = rig.state.library.lock();
      (*lib)->profiles[0].author_name = c.author_name;
      (*lib)->profiles[0].author_email = c.author_email;
    }
    auto who = rig.backend.identity(rig.repo());
    ASSERT_EQ(who.has_value(), c.has) << c.name;
    if (who) {
      EXPECT_EQ(who->name + " <" + who->email + ">", "Ada <ada@example.com>");
    }
  }
  BackendRig rig;
  rig.add_repo("site", Level::write);
  // Taken before the lock is poisoned, because repo() goes through allowed(), which is empty from
  // then on.
  const auto known = rig.repo();
  auto gone = known;
  // Only the id changes and the path stays right, so the errors below show that the backend looks
  // a repository up by id.
  gone.id = "gone";
  EXPECT_FALSE(rig.backend.identity(gone));
  EXPECT_EQ(rig.backend.auth(gone).error(), "no repository with id gone");
  EXPECT_EQ(rig.backend.fetch(gone).error(), "no repository with id gone");
  (*rig.state.library.lock()).poison();
  EXPECT_FALSE(rig.backend.identity(known));
}

TEST(AppBackend, PoisonedLocksGiveTheEmptyAnswers) {
  for (bool library : {true, false}) {
    BackendRig rig;
    rig.add_repo("site", Level::write);
    const auto repo = rig.repo();
    if (library)
      (*rig.state.library.lock()).poison();
    else
      (*rig.state.agent_access.lock()).poison();
    // allowed needs both the library and the policy, so either poisoned lock empties it, and an
    // agent then sees no repository.
    EXPECT_TRUE(rig.backend.allowed().empty());
    if (library) {
      EXPECT_FALSE(rig.backend.always_merge_commit(repo));
      EXPECT_EQ(rig.backend.fetch(repo).error(), "library lock poisoned");
      EXPECT_EQ(rig.backend.push_tag(repo, "v1").error(), "library lock poisoned");
    }
    EXPECT_TRUE(rig.shell.dialogs().empty());
  }
}

TEST(AppBackend, ATimedOutTurnRunsNeitherTheWorkNorItsRelease) {
  BackendRig rig;
  rig.add_repo("site", Level::write);
  const auto repo = rig.repo();
  // Plays the window's job by taking the turn for this path; try_start then gives false until
  // finish is called.
  ASSERT_TRUE(rig.state.jobs.try_start(repo.path));
  bool ran = false;
  auto r = rig.backend.exclusive(repo, [&]() -> agent_tools::Outcome {
    ran = true;
    return Json(nullptr);
  });
  ASSERT_FALSE(r);
  // exclusive gives up with this error and must not call finish on the way out, or it would end a
  // turn it never got.
  EXPECT_EQ(r.error(), "Tavrin is still busy with this repository: try again in a moment");
  EXPECT_FALSE(ran);
  // The window's job still holds the turn: nobody released it for the agent.
  EXPECT_FALSE(rig.state.jobs.try_start(repo.path));
  rig.state.jobs.finish(repo.path);
}

// While an agent's change runs, the window's own change of the same repository is refused.
TEST(AppBackend, TheWindowWaitsOutAnAgentsChange) {
  BackendRig rig;
  const fs::path dir = rig.add_repo("site", Level::write, true);
  support::write_file(dir / "a.txt", "a\n");
  const auto repo = rig.repo();
  std::optional<commands::Answer> window;
  auto r = rig.backend.exclusive(repo, [&]() -> agent_tools::Outcome {
    // The call comes from inside the agent's work, so it has to be refused at once. If the command
    // waited for the turn, it would wait for the very work that is running it.
    window = commands::call(rig.ctx, "stage_paths", json::compact(Json{{"path", dir.string()}, {"paths", {"a.txt"}}}));
    return Json("done");
  });
  ASSERT_TRUE(r);
  ASSERT_TRUE(window);
  ASSERT_FALSE(*window);
  EXPECT_EQ(window->error(), "a job is already running for " + dir.string());
  EXPECT_EQ(support::git_ok(dir, {"diff", "--cached", "--name-only"}), "");
  // Released when the work ends, and also when it throws.
  EXPECT_THROW((void)rig.backend.exclusive(repo, []() -> agent_tools::Outcome { throw std::runtime_error("x"); }),
               std::runtime_error);
  // The same call that was refused above now succeeds, so the throw gave the turn back too.
  EXPECT_TRUE(
      commands::call(rig.ctx, "stage_paths", json::compact(Json{{"path", dir.string()}, {"paths", {"a.txt"}}})));
}

// A declined approval through the real tool frame: the dialog, its refusal
// and one "info" entry credited to the agent.
TEST(AppBackend, ApprovalsGoThroughTheWindowsDialog) {
  for (bool yes : {false, true}) {
    BackendRig rig;
    const fs::path dir = rig.add_repo("site", Level::write_ask, true);
    support::write_file(dir / "a.txt", "a\n");
    // The answer is set before the call, since the dialog opens while the tool is running.
    rig.shell.answer_dialogs({yes});
    auto r = agent_tools::as_caller(2, "Claude Code", std::nullopt, [&] {
      return agent_tools::call(rig.backend, "stage", Json{{"repo_id", "site"}, {"paths", {"a.txt"}}});
    });
    ASSERT_EQ(rig.shell.dialogs().size(), 1u);
    const auto d = rig.shell.dialogs()[0];
    EXPECT_EQ(d.title, "Change requested by an agent");
    EXPECT_EQ(d.message, "Claude Code asks to stage a.txt in Work › site.");
    EXPECT_EQ(d.ok_label, "Allow");
    auto logged = rig.events_named(rig.shell, "log-entry");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].payload["agent_id"], 2);
    if (yes) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(support::git_ok(dir, {"diff", "--cached", "--name-only"}), "a.txt");
      EXPECT_EQ(logged[0].payload["kind"], "success");
    } else {
      ASSERT_FALSE(r);
      // The agent gets the decline as an error, while the log shows it as info, with the dialog's
      // title as its text.
      EXPECT_EQ(r.error(), "The user declined. Nothing was changed.");
      EXPECT_EQ(support::git_ok(dir, {"diff", "--cached", "--name-only"}), "");
      EXPECT_EQ(logged[0].payload["kind"], "info");
      EXPECT_EQ(logged[0].payload["text"], "Declined: Change requested by an agent");
    }
  }
}

}  // namespace
}  // namespace agent_app_test
