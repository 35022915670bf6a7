// The modes of every guarded tool in one repository, the repositories open to
// an agent, what a session adds, and which changes unguard risky tools.
#include <gtest/gtest.h>

#include <functional>

#include "agent_access/agent_access.hpp"
#include "agent_access/fixture.hpp"

using agent_access::AgentAccess;
using agent_access::Level;
using agent_access::Mode;
using agent_access::Perms;
using agent_access::Rules;
using enum agent_access::Mode;

namespace {

// The 32 guarded tools, as the group table lists them.
const std::vector<std::string> kTools = {
    "list_refs",     "commit_log",      "commit_detail", "working_changes", "file_diff",
    "list_stashes",  "list_submodules", "lfs_status",    "list_worktrees",  "fetch",
    "list_locks",    "stage",           "unstage",       "stash",           "stash_apply",
    "create_branch", "switch_branch",   "create_tag",    "commit",          "merge",
    "cherry_pick",   "revert",          "add_worktree",  "remove_worktree", "push",
    "push_tag",      "discard_changes", "stash_drop",    "lfs_pull",        "update_submodules",
    "lock_file",     "unlock_file"};

const std::vector<std::string> kReadTools = {"commit_detail",   "commit_log",     "file_diff",
                                             "lfs_status",      "list_refs",      "list_stashes",
                                             "list_submodules", "list_worktrees", "working_changes"};

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end());
  return a;
}

// All 32 tools off except the listed ones.
Perms expected(const std::vector<std::string>& allowed, const std::vector<std::string>& asked) {
  Perms p;
  // Each tool gets an explicit off first, so a real answer that leaves a tool out fails the
  // comparison. The at calls below throw on a misspelled name instead of adding a 33rd key.
  for (const auto& t : kTools) p.modes[t] = off;
  for (const auto& t : allowed) p.modes.at(t) = allow;
  for (const auto& t : asked) p.modes.at(t) = ask;
  return p;
}

std::vector<std::string> ids(const std::vector<agent_access::AllowedRepo>& repos) {
  std::vector<std::string> out;
  for (const auto& r : repos) out.push_back(r.id);
  return out;
}

}  // namespace

// Each row builds a policy, resolves one repository under an optional session, and states the full
// answer. Later layers override earlier ones, in the order application, profile, project,
// repository, session.
TEST(AgentAccessResolve, ModesOfOneRepository) {
  using Setup = std::function<void(AgentAccess&, library::Library&)>;
  struct Case {
    const char* name;
    Setup setup;
    std::string repo;
    std::optional<std::string> session;
    bool confirmed;
    std::vector<std::string> allowed;  // the rest off unless asked
    std::vector<std::string> asked;
    std::vector<std::string> open;  // allowed_repos for the same session
    bool unknown = false;           // an id the library lacks: no tools at all
  };
  auto read_everywhere = [](AgentAccess& a, library::Library&) { a.tavrin = {{"read", allow}}; };
  auto session_remote = [](Mode m) {
    return [m](AgentAccess& a, library::Library&) {
      a.tavrin = {{"read", allow}};
      // With ask as the repository's own mode there is room on both sides: a session's allow
      // raises push and push_tag, its off lowers them.
      a.repos["R2"] = {{"remote", ask}};
      a.sessions["S"].repos["R2"] = {{"remote", m}};
    };
  };
  const std::vector<Case> cases = {
      {"empty policy", [](AgentAccess&, library::Library&) {}, "R1", std::nullopt, false, {}, {}, {}},
      {"application-wide read allow", read_everywhere, "R3", std::nullopt, false, kReadTools, {}, {"R1", "R2", "R3"}},
      {"profile's push allow against the repository's remote ask",
       [](AgentAccess& a, library::Library&) {
         a.tavrin = {{"read", allow}};
         a.profiles["P1"] = {{"push", allow}};
         // push is a tool key and remote a group key, yet the repository's layer wins because it
         // is nearer: push drops from allow to ask, and push_tag goes from off to ask.
         a.repos["R2"] = {{"remote", ask}};
       },
       "R2",
       std::nullopt,
       false,
       kReadTools,
       {"push", "push_tag"},
       {"R1", "R2", "R3"}},
      {"profile's push allow reaches its other repositories",
       [](AgentAccess& a, library::Library&) {
         a.tavrin = {{"read", allow}};
         a.profiles["P1"] = {{"push", allow}};
         // The remote rule belongs to R2 alone. R1 shares the profile and has no rule of its own,
         // so push stays on allow, and push_tag, which no layer mentions for R1, stays off.
         a.repos["R2"] = {{"remote", ask}};
       },
       "R1",
       std::nullopt,
       false,
       plus(kReadTools, {"push"}),
       {},
       {"R1", "R2", "R3"}},
      {"tool key beats its group key in one layer",
       [](AgentAccess& a, library::Library&) {
         // Inside one layer the more exact key decides: remote allows push and push_tag, then
         // push_tag's own off takes that one back. With no application-wide rule, R2 is the only
         // open repository.
         a.repos["R2"] = {{"read", allow}, {"remote", allow}, {"push_tag", off}};
       },
       "R2",
       std::nullopt,
       false,
       plus(kReadTools, {"push"}),
       {},
       {"R2"}},
      {"project layer between profile and repository",
       [](AgentAccess& a, library::Library&) {
         a.profiles["P1"] = {{"read", allow}, {"history", allow}};
         // For R1 the project turns history's allow into ask, and the repository then switches
         // commit off, which leaves cherry_pick, merge and revert on ask. The fetch key brings
         // list_locks with it.
         a.projects["J1"] = {{"history", ask}, {"fetch", allow}};
         a.repos["R1"] = {{"commit", off}};
       },
       "R1",
       std::nullopt,
       false,
       plus(kReadTools, {"fetch", "list_locks"}),
       {"cherry_pick", "merge", "revert"},
       {"R1", "R2"}},
      {"read set to ask closes the repository",
       [](AgentAccess& a, library::Library&) {
         // For the read tools ask resolves to off, so none of the nine shows up as asked. A
         // repository without them is closed and missing from allowed_repos, although fetch still
         // resolves to allow there.
         a.tavrin = {{"read", ask}, {"fetch", allow}};
       },
       "R1",
       std::nullopt,
       false,
       {"fetch", "list_locks"},
       {},
       {}},
      {"unknown key changes nothing",
       [](AgentAccess& a, library::Library&) {
         a.tavrin = {{"read", allow}, {"introduce", allow}, {"everything", allow}};
       },
       "R1",
       std::nullopt,
       false,
       kReadTools,
       {},
       {"R1", "R2", "R3"}},
      {"unknown id", read_everywhere, "R9", std::nullopt, false, {}, {}, {"R1", "R2", "R3"}, true},
      {"session raises remote, not confirmed",
       session_remote(allow),
       "R2",
       "S",
       false,
       kReadTools,
       {"push", "push_tag"},
       {"R1", "R2", "R3"}},
      {"session raises remote, confirmed",
       session_remote(allow),
       "R2",
       "S",
       true,
       plus(kReadTools, {"push", "push_tag"}),
       {},
       {"R1", "R2", "R3"}},
      {"session lowers remote to off, not confirmed",
       session_remote(off),
       "R2",
       "S",
       false,
       kReadTools,
       {},
       {"R1", "R2", "R3"}},
      {"session lowers remote to off, confirmed",
       session_remote(off),
       "R2",
       "S",
       true,
       kReadTools,
       {},
       {"R1", "R2", "R3"}},
      {"other session's rules play no part",
       session_remote(allow),
       "R2",
       "T",
       true,
       kReadTools,
       {"push", "push_tag"},
       {"R1", "R2", "R3"}},
      {"confirmed session asking for read still gets off",
       [](AgentAccess& a, library::Library&) {
         a.tavrin = {{"read", allow}};
         // A session's read follows the same rule as elsewhere: ask becomes off, which closes R3
         // for this session while R1 and R2 stay open.
         a.sessions["S"].repos["R3"] = {{"read", ask}};
       },
       "R3",
       "S",
       true,
       {},
       {},
       {"R1", "R2"}},
      {"confirmed session opens a closed repository",
       [](AgentAccess& a, library::Library&) {
         a.sessions["S"].repos["R3"] = {{"read", allow}};
       },
       "R3",
       "S",
       true,
       kReadTools,
       {},
       {"R3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentAccess a;
    auto lib = fixture::library();
    c.setup(a, lib);
    // An unconfirmed session can only lower: its remote allow leaves R2 on ask, while its remote
    // off takes effect at once. With confirmed set, both take effect.
    const Perms p = a.perms_for(lib, c.repo, c.session, c.confirmed);
    if (c.unknown) {
      // An id missing from the library gives an empty map, not 32 entries of off, so a caller can
      // tell it from a closed repository.
      EXPECT_TRUE(p.modes.empty());
      EXPECT_TRUE(a.perms(lib, c.repo).modes.empty());
    } else {
      EXPECT_EQ(p, expected(c.allowed, c.asked));
      auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
      };
      EXPECT_EQ(p.with(allow), sorted(c.allowed));
      EXPECT_EQ(p.with(ask), sorted(c.asked));
      // The three modes must add up to 32. In the project row 11 tools are allowed and 3 asked,
      // which leaves 18 off.
      EXPECT_EQ(p.with(off).size(), 32 - c.allowed.size() - c.asked.size());
    }
    if (!c.session) {
      EXPECT_EQ(a.perms(lib, c.repo), p);
    }
    auto open = agent_access::allowed_repos(a, lib, c.session, c.confirmed);
    EXPECT_EQ(ids(open), c.open);
    // The perms carried by each listed repository must match a direct perms_for call with the same
    // session and confirmation.
    for (const auto& r : open) EXPECT_EQ(r.perms, a.perms_for(lib, r.id, c.session, c.confirmed)) << r.id;
  }
}

TEST(AgentAccessResolve, AllowedRepoCarriesTheLibrarysTexts) {
  AgentAccess a;
  a.tavrin = {{"read", allow}};
  auto lib = fixture::library();
  auto open = agent_access::allowed_repos(a, lib, std::nullopt, false);
  ASSERT_EQ(open.size(), 3u);
  EXPECT_EQ(open[0].name, "repo R1");
  EXPECT_EQ(open[0].path, "/src/R1");
  EXPECT_EQ(open[0].place, "Work \u203a Tools \u203a repo R1");
  EXPECT_EQ(open[1].place, "Work \u203a repo R2");
  EXPECT_EQ(open[2].place, "Home \u203a repo R3");
}

TEST(AgentAccessResolve, PlaceLabels) {
  auto lib = fixture::library();
  // These land at indexes 3 to 5, after the fixture's three, and the index field below relies on
  // that order. The second argument is the profile id, the third the project id.
  lib.repos.push_back(fixture::repo("R4", "gone", "J1"));
  lib.repos.push_back(fixture::repo("R5", "P2", "gone"));
  lib.repos.push_back(fixture::repo("R6", "gone", std::nullopt));
  struct Case {
    size_t index;
    const char* place;
  };
  const std::vector<Case> cases = {
      {0, "Work \u203a Tools \u203a repo R1"},
      {1, "Work \u203a repo R2"},
      {3, "? \u203a Tools \u203a repo R4"},  // profile gone, project still there
      {4, "Home \u203a repo R5"},            // project gone: two parts
      {5, "? \u203a repo R6"},
  };
  // A missing profile leaves a question mark in its part of the label, while a missing project is
  // simply dropped.
  for (const auto& c : cases) EXPECT_EQ(agent_access::place(lib, lib.repos[c.index]), c.place) << c.place;
}

TEST(AgentAccessResolve, SessionExtras) {
  auto lib = fixture::library();
  AgentAccess a;
  a.tavrin = {{"read", allow}};
  a.repos["R2"] = {{"remote", ask}};
  // s refers into a.sessions, so it must not be used after the clear near the end of this test.
  auto& s = a.sessions["S"];
  s.repos["R1"] = {{"fetch", off}};                     // lowers only: no entry
  s.repos["R2"] = {{"remote", allow}, {"stage", ask}};  // raises three tools
  s.repos["R3"] = {{"list_locks", allow}};
  s.repos["R-gone"] = {{"remote", allow}};  // not in the library: no part

  // The tools each session rule raises, whether confirmed or not.
  const Perms r2 = a.perms(lib, "R2");
  // R2 starts with push and push_tag on ask and stage off. Allow raises the first two, and going
  // from off to ask counts as a raise as well, so all three are listed.
  EXPECT_EQ(agent_access::extras(r2, s.repos["R2"]), (std::vector<std::string>{"push", "push_tag", "stage"}));
  EXPECT_EQ(agent_access::extras(r2, {{"remote", ask}}), std::vector<std::string>{});
  // The push key beats its group here too: push rises to allow, while push_tag falls to off and is
  // not an extra.
  EXPECT_EQ(agent_access::extras(r2, {{"push", allow}, {"remote", off}}), std::vector<std::string>{"push"});

  auto extras = a.session_extras(lib, "S");
  ASSERT_EQ(extras.size(), 2u);
  EXPECT_EQ(extras[0].place, "Work \u203a repo R2");
  EXPECT_EQ(extras[0].tools, (std::vector<std::string>{"push", "push_tag", "stage"}));
  EXPECT_EQ(extras[1].place, "Home \u203a repo R3");
  EXPECT_EQ(extras[1].tools, std::vector<std::string>{"list_locks"});
  EXPECT_TRUE(a.session_extras(lib, "nobody").empty());

  // Every answer is a copy: changing the policy afterwards changes none of them.
  auto open = agent_access::allowed_repos(a, lib, "S", true);
  a.tavrin.clear();
  a.sessions.clear();
  ASSERT_EQ(open.size(), 3u);
  EXPECT_EQ(open[1].perms.modes.at("push"), allow);
  EXPECT_EQ(open[1].perms.modes.at("stage"), ask);
  EXPECT_EQ(open[0].perms.modes.at("fetch"), off);
}

// newly_unguarded compares two whole policies and returns the place labels of the repositories the
// change unguards. One that was closed before counts as having allowed no risky tool, and one that
// is closed afterwards is not listed.
TEST(AgentAccessResolve, NewlyUnguarded) {
  auto lib = fixture::library();
  struct Case {
    const char* name;
    // No value means R2 gets no rules at all, so it is closed in that policy.
    std::optional<Level> before;
    std::optional<Level> after;
    bool listed;
  };
  const std::vector<Case> cases = {
      {"push to push_always", Level::push, Level::push_always, true},
      {"closed to push_always", std::nullopt, Level::push_always, true},
      {"push_always to push", Level::push_always, Level::push, false},
      {"closed after the change", Level::push_always, std::nullopt, false},
      {"risky tools already allowed", Level::push_always, Level::push_always, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentAccess before;
    AgentAccess after;
    if (c.before) before.repos["R2"] = agent_access::preset(*c.before);
    if (c.after) after.repos["R2"] = agent_access::preset(*c.after);
    EXPECT_EQ(agent_access::newly_unguarded(lib, before, after),
              c.listed ? std::vector<std::string>{"Work \u203a repo R2"} : std::vector<std::string>{});
  }

  // Several at once, in library order; one risky tool allowed by its own key is enough.
  AgentAccess before;
  AgentAccess after;
  // before is still empty here, so all three repositories start closed, and this rule opens them
  // in after.
  after.tavrin = {{"read", allow}};
  after.repos["R3"] = {{"stash_drop", allow}};
  after.repos["R1"] = {{"remote", allow}};
  // Ask still guards a tool, so R2 opens without being listed.
  after.repos["R2"] = {{"remote", ask}, {"discard_changes", ask}};
  EXPECT_EQ(agent_access::newly_unguarded(lib, before, after),
            (std::vector<std::string>{"Work \u203a Tools \u203a repo R1", "Home \u203a repo R3"}));
  // A risky tool allowed where the repository was closed counts once it opens.
  before.repos["R3"] = {{"stash_drop", allow}};
  EXPECT_EQ(agent_access::newly_unguarded(lib, before, after),
            (std::vector<std::string>{"Work \u203a Tools \u203a repo R1", "Home \u203a repo R3"}));
}
