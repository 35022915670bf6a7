#include <gtest/gtest.h>

#include "agent_access/agent_access.hpp"
#include "agent_access/fixture.hpp"

using agent_access::AgentAccess;
using agent_access::Level;
using agent_access::Mode;
using agent_access::RememberedSession;
using agent_access::Rules;
using agent_access::Scope;
using enum agent_access::Mode;

TEST(AgentAccessGroups, TableAndLookups) {
  auto gs = agent_access::groups();
  ASSERT_EQ(gs.size(), 9u);
  std::vector<std::string> names;
  size_t tools = 0;
  for (const auto& g : gs) {
    names.emplace_back(g.name);
    tools += g.tools.size();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"read", "fetch", "working_tree", "branches", "history", "worktrees",
                                             "remote", "destructive", "other"}));
  EXPECT_EQ(tools, 32u);
  EXPECT_FALSE(gs[0].can_ask);
  EXPECT_TRUE(gs[0].fixed);
  for (size_t i = 0; i < gs.size(); ++i) {
    EXPECT_EQ(gs[i].risky, gs[i].name == "remote" || gs[i].name == "destructive") << gs[i].name;
    if (i > 0) {
      EXPECT_TRUE(gs[i].can_ask && !gs[i].fixed) << gs[i].name;
    }
  }

  struct Case {
    const char* tool;
    const char* group;  // nullptr: none
  };
  const std::vector<Case> cases = {{"list_refs", "read"},
                                   {"list_worktrees", "read"},
                                   {"list_locks", "fetch"},
                                   {"stash_apply", "working_tree"},
                                   {"create_tag", "branches"},
                                   {"revert", "history"},
                                   {"remove_worktree", "worktrees"},
                                   {"push_tag", "remote"},
                                   {"stash_drop", "destructive"},
                                   {"unlock_file", "other"},
                                   {"read", nullptr},
                                   {"remote", nullptr},
                                   {"introduce", nullptr},
                                   {"list_repositories", nullptr},
                                   {"library_status", nullptr},
                                   {"", nullptr},
                                   {"Push", nullptr}};
  for (const auto& c : cases) {
    const auto* g = agent_access::group_of(c.tool);
    if (c.group) {
      ASSERT_NE(g, nullptr) << c.tool;
      EXPECT_EQ(g->name, c.group) << c.tool;
    } else {
      EXPECT_EQ(g, nullptr) << c.tool;
    }
  }
}

// The maps each level stands for, as the policy's preset table gives them.
TEST(AgentAccessPreset, EveryLevel) {
  const std::vector<std::pair<Level, Rules>> cases = {
      {Level::read,
       {{"read", allow},
        {"fetch", off},
        {"working_tree", off},
        {"branches", off},
        {"history", off},
        {"worktrees", off},
        {"remote", off},
        {"destructive", off},
        {"other", off}}},
      {Level::fetch,
       {{"read", allow},
        {"fetch", allow},
        {"working_tree", off},
        {"branches", off},
        {"history", off},
        {"worktrees", off},
        {"remote", off},
        {"destructive", off},
        {"other", off}}},
      {Level::write_ask,
       {{"read", allow},
        {"fetch", allow},
        {"working_tree", ask},
        {"branches", ask},
        {"history", ask},
        {"add_worktree", ask},
        {"remove_worktree", off},
        {"remote", off},
        {"destructive", off},
        {"lfs_pull", ask},
        {"update_submodules", ask},
        {"lock_file", off},
        {"unlock_file", off}}},
      {Level::write,
       {{"read", allow},
        {"fetch", allow},
        {"working_tree", allow},
        {"branches", allow},
        {"history", allow},
        {"add_worktree", ask},
        {"remove_worktree", off},
        {"remote", off},
        {"destructive", off},
        {"lfs_pull", allow},
        {"update_submodules", allow},
        {"lock_file", off},
        {"unlock_file", off}}},
      {Level::push,
       {{"read", allow},
        {"fetch", allow},
        {"working_tree", allow},
        {"branches", allow},
        {"history", allow},
        {"worktrees", ask},
        {"remote", ask},
        {"destructive", ask},
        {"other", allow}}},
      {Level::push_always,
       {{"read", allow},
        {"fetch", allow},
        {"working_tree", allow},
        {"branches", allow},
        {"history", allow},
        {"worktrees", allow},
        {"remote", allow},
        {"destructive", allow},
        {"other", allow}}},
  };
  for (const auto& [level, rules] : cases) {
    EXPECT_EQ(agent_access::preset(level), rules) << agent_access::name(level);
    EXPECT_TRUE(agent_access::check(agent_access::preset(level)).has_value()) << agent_access::name(level);
  }
}

TEST(AgentAccessCheck, Table) {
  struct Case {
    Rules rules;
    std::string error;  // empty: passes
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{{"push", ask}}, ""},
      {{{"read", allow}, {"read", off}}, ""},
      {{{"read", off}, {"remote", ask}, {"commit", allow}, {"lock_file", off}}, ""},
      {{{"list_refs", allow}}, "list_refs goes with the rest of read"},
      {{{"read", ask}}, "read is only ever off or allowed"},
      {{{"introduce", allow}}, "no action or group named introduce"},
      {{{"list_repositories", off}}, "no action or group named list_repositories"},
      {{{"", off}}, "no action or group named "},
      // The first failing key in sorted order decides, whatever its kind.
      {{{"zap", allow}, {"read", ask}}, "read is only ever off or allowed"},
      {{{"commit_log", off}, {"bogus", allow}}, "no action or group named bogus"},
  };
  for (const auto& c : cases) {
    auto r = agent_access::check(c.rules);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error();
    } else {
      ASSERT_FALSE(r.has_value()) << c.error;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(AgentAccessNames, RoundTrip) {
  for (auto m : {off, ask, allow}) EXPECT_EQ(agent_access::parse_mode(agent_access::name(m)), m);
  for (auto l : {Level::read, Level::fetch, Level::write_ask, Level::write, Level::push, Level::push_always})
    EXPECT_EQ(agent_access::parse_level(agent_access::name(l)), l);
  for (auto s : {Scope::tavrin, Scope::profile, Scope::project, Scope::repo})
    EXPECT_EQ(agent_access::parse_scope(agent_access::name(s)), s);
  EXPECT_EQ(agent_access::parse_mode("Allow"), std::nullopt);
  EXPECT_EQ(agent_access::parse_level("writeask"), std::nullopt);
  EXPECT_EQ(agent_access::parse_scope("repository"), std::nullopt);
}

TEST(AgentAccessPrune, DropsExactlyWhatTheLibraryNoLongerHolds) {
  auto lib = fixture::library();
  AgentAccess a;
  a.tavrin = {{"read", allow}};
  a.profiles = {{"P1", {{"fetch", allow}}}, {"P-gone", {{"fetch", allow}}}};
  a.projects = {{"J1", {{"history", ask}}}, {"J-gone", {{"history", ask}}}};
  a.repos = {{"R1", {{"push", ask}}}, {"R2", {{"push", ask}}}, {"R-gone", {{"push", ask}}}};
  a.sessions = {
      {"keeps-one",
       RememberedSession{"a", std::nullopt, 1, 2, {{"R3", {{"commit", allow}}}, {"R-gone", {{"commit", allow}}}}}},
      {"loses-all", RememberedSession{"b", std::nullopt, 1, 2, {{"R-gone", {{"commit", allow}}}}}},
      {"was-empty", RememberedSession{"c", std::nullopt, 1, 2, {}}},
  };
  AgentAccess want = a;
  want.profiles.erase("P-gone");
  want.projects.erase("J-gone");
  want.repos.erase("R-gone");
  want.sessions.erase("loses-all");
  want.sessions.erase("was-empty");
  want.sessions.at("keeps-one").repos.erase("R-gone");

  EXPECT_TRUE(a.prune(lib));
  EXPECT_EQ(a, want);
  EXPECT_FALSE(a.prune(lib));
  EXPECT_EQ(a, want);
}

TEST(AgentAccessPrune, RemovingARepositoryFromTheLibrary) {
  auto lib = fixture::library();
  AgentAccess a;
  a.repos = {{"R2", agent_access::preset(Level::push)}, {"R3", agent_access::preset(Level::read)}};
  a.sessions = {
      {"only-r2", RememberedSession{"x", "/w", 1, 2, {{"R2", {{"push", allow}}}}}},
      {"both", RememberedSession{"y", std::nullopt, 1, 2, {{"R2", {{"push", allow}}}, {"R3", {{"fetch", off}}}}}}};
  ASSERT_FALSE(a.prune(lib));

  std::erase_if(lib.repos, [](const auto& r) { return r.id == "R2"; });
  EXPECT_TRUE(a.prune(lib));
  EXPECT_EQ(a.repos.size(), 1u);
  EXPECT_TRUE(a.repos.contains("R3"));
  EXPECT_FALSE(a.sessions.contains("only-r2"));
  ASSERT_TRUE(a.sessions.contains("both"));
  EXPECT_EQ(a.sessions.at("both").repos, (std::map<std::string, Rules>{{"R3", {{"fetch", off}}}}));
  EXPECT_FALSE(a.prune(lib));
}

TEST(AgentAccessPrune, RulesFollowIdsNotPlaces) {
  auto lib = fixture::library();
  AgentAccess a;
  a.tavrin = {{"bogus-key", allow}};
  a.repos = {{"R1", {{"remote", allow}}}};
  // R1 moves from P1/J1 to P2 without a project: its own rules stay.
  lib.repos[0].profile_id = "P2";
  lib.repos[0].project_id.reset();
  EXPECT_FALSE(a.prune(lib));
  EXPECT_EQ(a.repos.at("R1"), (Rules{{"remote", allow}}));
  // The application-wide rules are never touched, and an empty library drops everything else.
  a.profiles = {{"P1", {}}};
  EXPECT_TRUE(a.prune(library::Library{}));
  EXPECT_EQ(a.tavrin, (Rules{{"bogus-key", allow}}));
  EXPECT_TRUE(a.repos.empty() && a.profiles.empty());
}

TEST(AgentAccessSet, LevelsAndRemoval) {
  auto lib = fixture::library();
  AgentAccess a;
  ASSERT_TRUE(a.set(lib, {}, Level::push).has_value());
  EXPECT_EQ(a, AgentAccess{});

  a.repos = {{"R2", {{"fetch", off}}}};
  ASSERT_TRUE(a.set(lib, {"R1", "R2"}, Level::push_always).has_value());
  EXPECT_EQ(a.repos.at("R1"), agent_access::preset(Level::push_always));
  EXPECT_EQ(a.repos.at("R2"), agent_access::preset(Level::push_always));
  ASSERT_TRUE(a.set(lib, {"R1"}, std::nullopt).has_value());
  EXPECT_FALSE(a.repos.contains("R1"));
  EXPECT_TRUE(a.repos.contains("R2"));

  // An unknown id anywhere in the list changes nothing.
  auto before = a;
  auto r = a.set(lib, {"R1", "nope", "R3"}, Level::read);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "no repository with id nope");
  EXPECT_EQ(a, before);
  // A project id is not a repository id.
  r = a.set(lib, {"J1"}, std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "no repository with id J1");
}

TEST(AgentAccessSetRules, ScopesAndRefusals) {
  auto lib = fixture::library();
  AgentAccess a;
  ASSERT_TRUE(a.set_rules(lib, Scope::tavrin, "ignored", {{"read", allow}}).has_value());
  EXPECT_EQ(a.tavrin, (Rules{{"read", allow}}));
  ASSERT_TRUE(a.set_rules(lib, Scope::profile, "P1", {{"push", ask}}).has_value());
  ASSERT_TRUE(a.set_rules(lib, Scope::project, "J1", {{"history", allow}}).has_value());
  ASSERT_TRUE(a.set_rules(lib, Scope::repo, "R3", {{"remote", allow}}).has_value());
  ASSERT_TRUE(a.set_rules(lib, Scope::repo, "R3", {{"fetch", off}}).has_value());
  EXPECT_EQ(a.profiles.at("P1"), (Rules{{"push", ask}}));
  EXPECT_EQ(a.projects.at("J1"), (Rules{{"history", allow}}));
  EXPECT_EQ(a.repos.at("R3"), (Rules{{"fetch", off}}));

  // Empty rules remove a scope's entry, and empty the application-wide rules.
  ASSERT_TRUE(a.set_rules(lib, Scope::repo, "R3", {}).has_value());
  EXPECT_FALSE(a.repos.contains("R3"));
  ASSERT_TRUE(a.set_rules(lib, Scope::tavrin, std::nullopt, {}).has_value());
  EXPECT_TRUE(a.tavrin.empty());

  struct Case {
    Scope scope;
    std::optional<std::string> id;
    Rules rules;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Scope::profile, std::nullopt, {}, "which profile?"},
      {Scope::project, std::nullopt, {{"fetch", off}}, "which project?"},
      {Scope::repo, std::nullopt, {}, "which repository?"},
      {Scope::profile, "J1", {}, "no profile with id J1"},
      {Scope::project, "P1", {}, "no project with id P1"},
      {Scope::repo, "P1", {}, "no repository with id P1"},
      // Bad rules are reported before a bad id.
      {Scope::repo, "nope", {{"list_refs", off}}, "list_refs goes with the rest of read"},
      {Scope::tavrin, std::nullopt, {{"read", ask}}, "read is only ever off or allowed"},
  };
  auto before = a;
  for (const auto& c : cases) {
    auto r = a.set_rules(lib, c.scope, c.id, c.rules);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(a, before) << c.error;
  }
}

TEST(AgentAccessSessions, SetSessionRules) {
  auto lib = fixture::library();
  AgentAccess a;
  // Empty rules for a session that is not remembered: nothing happens, no error.
  ASSERT_TRUE(a.set_session_rules(lib, "s1", "R1", {}, "Claude", "/w", 100).has_value());
  EXPECT_TRUE(a.sessions.empty());

  ASSERT_TRUE(a.set_session_rules(lib, "s1", "R1", {{"push", allow}}, "", std::nullopt, 100).has_value());
  EXPECT_EQ(a.sessions.at("s1"), (RememberedSession{"", std::nullopt, 100, 100, {{"R1", {{"push", allow}}}}}));

  // Later rules update label and folder when given, keep last_seen, replace that repository's rules.
  ASSERT_TRUE(a.set_session_rules(lib, "s1", "R2", {{"fetch", allow}}, "Claude", "/w", 300).has_value());
  ASSERT_TRUE(a.set_session_rules(lib, "s1", "R1", {{"remote", ask}}, "", std::nullopt, 400).has_value());
  EXPECT_EQ(a.sessions.at("s1"),
            (RememberedSession{"Claude", "/w", 100, 100, {{"R1", {{"remote", ask}}}, {"R2", {{"fetch", allow}}}}}));

  // Empty rules drop one repository, and the session with its last one.
  ASSERT_TRUE(a.set_session_rules(lib, "s1", "R1", {}, "", std::nullopt, 500).has_value());
  EXPECT_EQ(a.sessions.at("s1").repos.size(), 1u);
  ASSERT_TRUE(a.set_session_rules(lib, "s1", "R2", {}, "", std::nullopt, 500).has_value());
  EXPECT_TRUE(a.sessions.empty());

  // The id is stored unchanged; only the blank test trims it.
  ASSERT_TRUE(a.set_session_rules(lib, " s2 ", "R3", {{"fetch", ask}}, "", std::nullopt, 1).has_value());
  EXPECT_TRUE(a.sessions.contains(" s2 "));

  struct Case {
    std::string session;
    std::string repo;
    Rules rules;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "R1", {{"fetch", ask}}, "which session?"},
      {" \t\u00a0\u2003", "R1", {}, "which session?"},
      {"s3", "nope", {{"fetch", ask}}, "no repository with id nope"},
      {"s3", "P1", {}, "no repository with id P1"},
      {"", "nope", {{"read", ask}}, "read is only ever off or allowed"},
      {"", "nope", {}, "which session?"},
  };
  auto before = a;
  for (const auto& c : cases) {
    auto r = a.set_session_rules(lib, c.session, c.repo, c.rules, "L", "/f", 9);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(a, before) << c.error;
  }
}

TEST(AgentAccessSessions, SeenForgetAndForgetUnseen) {
  AgentAccess a;
  a.sessions = {
      {"s1", RememberedSession{"Claude", "/w", 10, 20, {{"R1", {{"push", allow}}}, {"R2", {{"fetch", off}}}}}},
      {"s2", RememberedSession{"Codex", std::nullopt, 10, 30, {{"R1", {{"push", allow}}}}}},
      {"s3", RememberedSession{"Old", std::nullopt, 5, 29, {{"R3", {{"push", allow}}}}}}};

  EXPECT_FALSE(a.seen("nobody", "X", "/x", 50));
  EXPECT_FALSE(a.sessions.contains("nobody"));
  EXPECT_TRUE(a.seen("s1", "", std::nullopt, 50));
  EXPECT_EQ(a.sessions.at("s1").label, "Claude");
  EXPECT_EQ(a.sessions.at("s1").folder, "/w");
  EXPECT_EQ(a.sessions.at("s1").first_seen, 10);
  EXPECT_EQ(a.sessions.at("s1").last_seen, 50);
  EXPECT_TRUE(a.seen("s2", "Codex 2", "/elsewhere", 60));
  EXPECT_EQ(a.sessions.at("s2").label, "Codex 2");
  EXPECT_EQ(a.sessions.at("s2").folder, "/elsewhere");

  // Cutoff equal to last_seen keeps the session; signed comparison.
  EXPECT_EQ(a.forget_unseen(29), 0u);
  EXPECT_EQ(a.forget_unseen(30), 1u);
  EXPECT_FALSE(a.sessions.contains("s3"));
  EXPECT_EQ(a.forget_unseen(-1000), 0u);

  EXPECT_FALSE(a.forget_session("nobody", std::nullopt));
  EXPECT_FALSE(a.forget_session("s1", std::string("R9")));
  EXPECT_EQ(a.sessions.at("s1").repos.size(), 2u);
  EXPECT_TRUE(a.forget_session("s1", std::string("R1")));
  EXPECT_EQ(a.sessions.at("s1").repos.size(), 1u);
  EXPECT_TRUE(a.forget_session("s1", std::string("R2")));
  EXPECT_FALSE(a.sessions.contains("s1"));
  EXPECT_TRUE(a.forget_session("s2", std::nullopt));
  EXPECT_TRUE(a.sessions.empty());
}
