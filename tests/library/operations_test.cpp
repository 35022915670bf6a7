/*
 * Checks the in-memory library model directly, with no data folder and no command table. The
 * lookup tests build a small library, ask it by repository id which key, agent, merge default and
 * Git settings apply, and compare the answer with a value written beside the case. The change
 * tests run edits in sequence on one library, so later steps depend on what earlier ones left.
 * Refused edits are checked by their error text, and refused moves also by comparing the whole
 * library with a copy taken before.
 */
#include <gtest/gtest.h>

#include "library/library.hpp"

using library::Auth;
using library::Library;

namespace {

// One profile "P" (key /p, agent on, merge commit on), a project per row, a repository per row.
struct Row {
  std::string name;
  // An empty optional means the level does not set the value, which differs from setting it to
  // false or to an empty string.
  std::optional<std::string> project_key;
  std::optional<bool> project_agent;
  std::optional<bool> project_merge;
  // When false the repository gets no project id, but the project is still in the library with its
  // settings, so it must be ignored for want of a link.
  bool has_project;
  bool dangling_project;  // project id names nothing
  std::optional<std::string> repo_key;
  std::optional<bool> repo_agent;
  std::optional<bool> repo_merge;
  // Expected answers: the key and agent found together, then the merge default, which is looked up
  // on its own.
  Auth auth;
  bool merge;
};

// Builds the library for one row. The ids are fixed as "P", "J" and "R", so tests can ask for "R"
// whatever the row holds.
Library fixture(const Row& r) {
  Library l;
  library::Profile p;
  p.id = "P";
  p.name = "P";
  p.ssh_key_path = "/p";
  p.use_agent = true;
  p.always_merge_commit = true;
  l.profiles.push_back(p);
  library::Project pr;
  pr.id = "J";
  pr.profile_id = "P";
  pr.name = "J";
  pr.ssh_key_path = r.project_key;
  pr.use_agent = r.project_agent;
  pr.always_merge_commit = r.project_merge;
  l.projects.push_back(pr);
  library::RepoEntry e;
  e.id = "R";
  e.profile_id = "P";
  if (r.has_project) e.project_id = r.dangling_project ? "missing" : "J";
  e.name = "r";
  e.path = "/r";
  e.ssh_key_path = r.repo_key;
  e.use_agent = r.repo_agent;
  e.always_merge_commit = r.repo_merge;
  l.repos.push_back(e);
  return l;
}

}  // namespace

TEST(LibraryLookups, AuthAndMergeDefaultTable) {
  // Key and agent come as a pair from the nearest level that sets either one: repository, then
  // project, then profile. In "project key only" the project gives "/j" and its unset agent reads
  // as false, although the profile has the agent on. The merge default walks the same levels
  // separately, so "project agent only" takes its agent from the project and its merge value from
  // the repository.
  const std::vector<Row> rows = {
      {"nothing set: profile decides", {}, {}, {}, true, false, {}, {}, {}, {"/p", true}, true},
      {"repo key only: agent false", {}, {}, {}, true, false, "/k", {}, {}, {"/k", false}, true},
      {"repo agent only: no key", {}, {}, {}, true, false, {}, true, {}, {std::nullopt, true}, true},
      {"repo agent false only", {}, {}, {}, true, false, {}, false, {}, {std::nullopt, false}, true},
      {"project key only: agent false", "/j", {}, false, true, false, {}, {}, {}, {"/j", false}, false},
      {"project agent only", {}, true, {}, true, false, {}, {}, false, {std::nullopt, true}, false},
      {"repo beats project", "/j", true, false, true, false, "/k", {}, true, {"/k", false}, true},
      {"no project id ignores project", "/j", true, false, false, false, {}, {}, {}, {"/p", true}, true},
      {"dangling project falls through", "/j", true, false, true, true, {}, {}, {}, {"/p", true}, true},
      {"empty key counts as set", {}, {}, {}, true, false, "", {}, {}, {"", false}, true},
  };
  for (const auto& r : rows) {
    auto l = fixture(r);
    EXPECT_EQ(l.auth_for("R"), std::optional<Auth>(r.auth)) << r.name;
    EXPECT_EQ(l.always_merge_commit("R"), r.merge) << r.name;
  }
  auto l = fixture(rows[0]);
  // An unknown repository has no auth at all, while its merge default is plain false.
  EXPECT_FALSE(l.auth_for("nope").has_value());
  EXPECT_FALSE(l.always_merge_commit("nope"));
  // A known repository whose profile is gone still gets an Auth, with no key and no agent, unlike
  // the empty answer for an unknown id.
  l.profiles.clear();
  EXPECT_EQ(l.auth_for("R"), std::optional<Auth>(Auth{std::nullopt, false}));
  EXPECT_FALSE(l.always_merge_commit("R"));
}

TEST(LibraryLookups, GitLevels) {
  // The expected auth and merge fields are not read here; the row just links the repository to its
  // project.
  Row base_row{"", {}, {}, {}, true, false, {}, {}, {}, {}, false};
  gitsettings::GitSettings base;
  auto l = fixture(base_row);
  auto levels = l.git_levels("R", base);
  ASSERT_EQ(levels.size(), 5u);
  // Addresses are compared, not contents: the levels point at base and into the library itself,
  // from the widest to the narrowest. They hold only while both objects live and the vectors are
  // not reallocated.
  EXPECT_EQ(levels[0], &base);
  EXPECT_EQ(levels[1], &l.git);
  EXPECT_EQ(levels[2], &l.profiles[0].git);
  EXPECT_EQ(levels[3], &l.projects[0].git);
  EXPECT_EQ(levels[4], &l.repos[0].git);
  base_row.dangling_project = true;
  auto d = fixture(base_row);
  levels = d.git_levels("R", base);
  // A project id that names nothing drops its level rather than leaving a null entry, so the
  // repository moves up to index 3.
  ASSERT_EQ(levels.size(), 4u);
  EXPECT_EQ(levels[3], &d.repos[0].git);
  EXPECT_EQ(d.git_levels("nope", base).size(), 2u);
}

// Profiles' keys first, then projects', then repositories', whatever order
// the owners are linked in; unset keys are left out.
TEST(LibraryLookups, KeyPathsByLevelThenLibraryOrder) {
  Library l;
  EXPECT_TRUE(l.key_paths().empty());
  auto profile = [](std::string id, std::optional<std::string> key) {
    library::Profile p;
    p.id = std::move(id);
    p.ssh_key_path = std::move(key);
    return p;
  };
  l.profiles = {profile("P1", "/keys/p1"), profile("P2", std::nullopt), profile("P3", "/keys/p3")};
  library::Project j;
  j.id = "J";
  j.profile_id = "P3";
  j.ssh_key_path = "/keys/j";
  l.projects = {j};
  library::RepoEntry a;
  a.id = "A";
  a.profile_id = "P1";
  a.ssh_key_path = "/keys/a";
  // Copies keep the profile and key of the first entry, so b must have its key cleared to stand
  // for a repository without one.
  library::RepoEntry b = a;
  b.id = "B";
  b.ssh_key_path.reset();
  library::RepoEntry c = a;
  c.id = "C";
  c.ssh_key_path = "/keys/p1";  // the same path again is listed again
  l.repos = {a, b, c};
  // P2 and B have no key and leave no gap. C is linked to P1, yet its key stays last, among the
  // repositories.
  EXPECT_EQ(l.key_paths(), (std::vector<std::string>{"/keys/p1", "/keys/p3", "/keys/j", "/keys/a", "/keys/p1"}));
}

TEST(LibraryChanges, ProfilesAndProjects) {
  Library l;
  // Names are trimmed before the empty check, while the colour is stored as given.
  EXPECT_EQ(l.create_profile("  \t ", "#fff").error(), "name must not be empty");
  ASSERT_TRUE(l.create_profile("  Work ", "not a colour"));
  auto& p = l.profiles.at(0);
  EXPECT_EQ(p.name, "Work");
  EXPECT_EQ(p.color, "not a colour");
  EXPECT_EQ(p.id.size(), 36u);
  std::string pid = p.id;
  // Both arguments are wrong here, and the name is reported first.
  EXPECT_EQ(l.create_project("nope", " ").error(), "name must not be empty");
  EXPECT_EQ(l.create_project("nope", "x").error(), "no such profile");
  ASSERT_TRUE(l.create_project(pid, " Tools "));
  EXPECT_EQ(l.projects[0].name, "Tools");

  EXPECT_EQ(l.update_profile("nope", "", "c", std::nullopt, false).error(), "name must not be empty");
  EXPECT_EQ(l.update_profile("nope", "n", "c", std::nullopt, false).error(), "no such profile");
  ASSERT_TRUE(l.update_profile(pid, "New", "c", std::string("  /key  "), true));
  // A key path that is not blank keeps its outer spaces, unlike a name; one of spaces alone clears
  // the key.
  EXPECT_EQ(l.profiles[0].ssh_key_path, std::optional<std::string>("  /key  "));
  ASSERT_TRUE(l.update_profile(pid, "New", "c", std::string("   "), true));
  EXPECT_FALSE(l.profiles[0].ssh_key_path.has_value());
  ASSERT_TRUE(l.set_profile_identity(pid, std::string("  Zoë "), std::string("   ")));
  EXPECT_EQ(l.profiles[0].author_name, std::optional<std::string>("Zoë"));
  EXPECT_FALSE(l.profiles[0].author_email.has_value());

  // The profile id is valid, so the refusal is about the level: a profile's merge default is not
  // set through this call.
  EXPECT_EQ(l.set_merge_commit("profile", pid, true).error(), "unknown level: profile");
  EXPECT_EQ(l.set_merge_commit("project", "nope", true).error(), "no such project");
  ASSERT_TRUE(l.set_merge_commit("project", l.projects[0].id, false));
  EXPECT_EQ(l.projects[0].always_merge_commit, std::optional<bool>(false));
}

TEST(LibraryChanges, DeletesAndMoves) {
  Library l;
  for (const char* id : {"A", "B"}) {
    library::Profile p;
    p.id = id;
    p.name = id;
    l.profiles.push_back(p);
  }
  library::Project j;
  j.id = "J";
  j.profile_id = "A";
  j.name = "J";
  l.projects.push_back(j);
  auto repo = [&](std::string id, std::string profile, std::optional<std::string> project, std::string path) {
    library::RepoEntry e;
    e.id = id;
    e.profile_id = profile;
    e.project_id = project;
    e.name = id;
    e.path = path;
    l.repos.push_back(e);
  };
  // r1 and r2 share a path in different profiles, which is allowed until a move would bring them
  // together.
  repo("r1", "A", "J", "/x");
  repo("r2", "B", std::nullopt, "/x");
  repo("r3", "A", std::nullopt, "/y");

  auto before = l;
  // Moving J would carry r1 into B, where r2 already holds /x, so the whole move is refused.
  EXPECT_EQ(l.move_project("J", "B").error(), "this repository is already in this profile");
  EXPECT_EQ(l, before);
  EXPECT_EQ(l.move_repository("r1", "B", std::nullopt).error(), "this repository is already in this profile");
  // J exists but belongs to A, so it does not count as a project of B.
  EXPECT_EQ(l.move_repository("r3", "B", std::string("J")).error(), "no such project");
  EXPECT_EQ(l.move_repository("r9", "B", std::nullopt).error(), "no such repository");
  EXPECT_EQ(l.move_repository("r3", "C", std::nullopt).error(), "no such profile");
  EXPECT_EQ(l, before);
  ASSERT_TRUE(l.move_project("J", "A"));
  EXPECT_EQ(l, before);

  ASSERT_TRUE(l.delete_project("J"));
  // Deleting a project keeps its repositories: r1 loses the link and stays in profile A.
  EXPECT_FALSE(l.repos[0].project_id.has_value());
  EXPECT_EQ(l.repos[0].profile_id, "A");
  EXPECT_EQ(l.remove_repository("nope").error(), "no such repository");
  // Deleting a profile takes its repositories along, here r1 and r3; r2 belongs to B and stays.
  ASSERT_TRUE(l.delete_profile("A"));
  ASSERT_EQ(l.repos.size(), 1u);
  EXPECT_EQ(l.repos[0].id, "r2");
  EXPECT_TRUE(l.projects.empty());
  ASSERT_TRUE(l.set_repository_auth("r2", std::string(" "), true));
  EXPECT_FALSE(l.repos[0].ssh_key_path.has_value());
  EXPECT_EQ(l.repos[0].use_agent, std::optional<bool>(true));
  ASSERT_TRUE(l.remove_repository("r2"));
  EXPECT_TRUE(l.repos.empty());
}
