// The library commands through the command table, on a real data folder.
#include <gtest/gtest.h>

#include <map>

#include "agent_access/agent_access.hpp"
#include "commands/library_commands.hpp"
#include "commands/table/table.hpp"
#include "gitconfig/gitconfig.hpp"
#include "lib/state/app_state.hpp"
#include "support/support.hpp"

using support::read_file;
using support::TempDir;

namespace {

// Gives each test a fresh data folder and state, and calls commands by name as a caller of the
// table would. Tests then compare three things that can differ after a failure: the answer, the
// files in the folder and what the state holds in memory.
class LibraryCommands : public ::testing::Test {
 protected:
  TempDir data;
  lib::AppState state;
  // The commands run here get the state alone; the other two context pointers stay null.
  commands::Context ctx{&state, nullptr, nullptr};

  // Git's configuration is isolated before any command runs, so the user's own settings do not
  // affect the tests. The paths all lie inside the temporary folder, which lets files() see what
  // is written.
  void SetUp() override {
    ASSERT_TRUE(gitconfig::isolate(data.path()).has_value());
    state.data_dir = data.path();
    state.library_path = data.path() / "library.json";
    state.agent_access_path = data.path() / "agent-access.json";
  }

  // Sends the arguments as JSON text, so parsing and argument checks are exercised too. A failure
  // is recorded without stopping the test and gives a null value.
  json::Json ok(const std::string& name, const json::Json& args = json::Json::object()) {
    auto r = commands::call(ctx, name, json::compact(args));
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
    return r ? *r : json::Json();
  }
  // The counterpart of ok(): expects a refusal and returns its text. An unexpected success gives
  // an empty string, so a comparison with the expected message fails as well.
  std::string err(const std::string& name, const json::Json& args = json::Json::object()) {
    auto r = commands::call(ctx, name, json::compact(args));
    EXPECT_FALSE(r.has_value()) << name << " answered " << (r ? json::compact(*r) : "");
    return r ? "" : r.error();
  }

  // Every file the library update may write, by path, with its bytes.
  std::map<std::string, std::string> files() {
    // Comparing two of these maps finds added, removed and altered files at once. Empty folders do
    // not show up.
    std::map<std::string, std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(data.path()))
      if (e.is_regular_file()) out[e.path().string()] = read_file(e.path());
    return out;
  }

  // Needs at least one profile in the library, so call it after create_profile.
  std::string profile_id() { return ok("get_library")["profiles"][0]["id"]; }
};

// Returns the folder so that a repository can be made inside the argument list of a command.
std::filesystem::path make_repo(const std::filesystem::path& dir) {
  support::init_repo(dir);
  return dir;
}

}  // namespace

TEST_F(LibraryCommands, EmptyLibraryAndCreatingAProfile) {
  // Reading a library that has no file yet answers with empty lists, on the first call and on a
  // repeat, and must not create library.json.
  EXPECT_EQ(json::compact(ok("get_library")), R"({"profiles":[],"projects":[],"repos":[]})");
  EXPECT_EQ(json::compact(ok("get_library")), R"({"profiles":[],"projects":[],"repos":[]})");
  EXPECT_FALSE(std::filesystem::exists(state.library_path));
  auto l = ok("create_profile", {{"name", "  Work  "}, {"color", "#123"}});
  EXPECT_EQ(l["profiles"][0]["name"], "Work");
  auto text = read_file(state.library_path);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. It
  // pins the two-space indentation and puts the profiles, and the id within a profile, first.
  EXPECT_EQ(text.rfind("{\n  \"profiles\": [\n    {\n      \"id\": \"", 0), 0u) << text;
  EXPECT_NE(text.find("\n      \"name\": \"Work\",\n"), std::string::npos);
  // The stored text ends without a line break; the bytes on disk are part of what is checked.
  EXPECT_NE(text.back(), '\n');
  // A change to the library also writes the generated Git configuration.
  EXPECT_TRUE(std::filesystem::exists(data.path() / "git-config"));
}

TEST_F(LibraryCommands, RefusalsWriteNothing) {
  // The library, one repository and an access rule are set up first, so that a refused command has
  // something it could damage in both stored files.
  ok("create_profile", {{"name", "Work"}, {"color", "c"}});
  auto pid = profile_id();
  TempDir repos;
  auto repo = make_repo(repos.path() / "app");
  auto l = ok("add_repository", {{"profileId", pid}, {"path", repo.string()}});
  std::string rid = l["repos"][0]["id"];
  {
    // The inner block matters: the locks are held by this object and must be released before the
    // next command takes them.
    auto both = lib::lock_library_and_access(state);
    ASSERT_TRUE(both);
    ASSERT_TRUE(both->access->set_rules(*both->library, agent_access::Scope::repo, rid,
                                        agent_access::preset(agent_access::Level::read)));
    ASSERT_TRUE(both->access->save(state.agent_access_path));
  }
  // Taken after the setup is complete; each refusal below is compared with these two snapshots.
  auto before_files = files();
  auto before = json::compact(ok("get_library"));

  struct Case {
    std::string command;
    json::Json args;
    std::string error;
  };
  // Arguments are checked one by one in a fixed order, and the first problem is the one reported.
  // Without profileId the wrong type of name is not mentioned; with profileId present, the name is
  // reported before the missing useAgent. The path " / " is refused as empty because trimming
  // removes the spaces and the trailing slash.
  const std::vector<Case> cases = {
      {"create_profile", {{"name", "   "}, {"color", "c"}}, "name must not be empty"},
      {"remove_repository", {{"repoId", "nope"}}, "no such repository"},
      {"update_profile",
       {{"profileId", "nope"}, {"name", "n"}, {"color", "c"}, {"useAgent", false}},
       "no such profile"},
      {"update_profile",
       {{"profileId", pid}, {"name", "n"}, {"color", "c"}},
       "invalid args `useAgent` for command `update_profile`: command update_profile missing required key useAgent"},
      {"update_profile",
       {{"name", 5}, {"color", "c"}, {"useAgent", nullptr}},
       "invalid args `profileId` for command `update_profile`: command update_profile missing required key profileId"},
      {"update_profile",
       {{"profileId", pid}, {"name", 5}, {"color", "c"}},
       "invalid args `name` for command `update_profile`: invalid type: integer `5`, expected a string"},
      {"set_merge_commit", {{"kind", "profile"}, {"id", pid}, {"value", true}}, "unknown level: profile"},
      {"add_repository", {{"profileId", pid}, {"path", repo.string()}}, "this repository is already in this profile"},
      {"trust_folder", {{"path", " / "}}, "path must not be empty"},
      {"move_project", {{"projectId", "nope"}, {"profileId", pid}}, "no such project"},
  };
  // The cases share one state without a reset, so a command that leaves something behind also
  // makes the cases after it fail.
  for (const auto& c : cases) {
    EXPECT_EQ(err(c.command, c.args), c.error) << c.command;
    EXPECT_EQ(files(), before_files) << c.command;
    EXPECT_EQ(json::compact(ok("get_library")), before) << c.command;
  }
}

TEST_F(LibraryCommands, RemovingARepositoryDropsItsAccessRules) {
  ok("create_profile", {{"name", "Work"}, {"color", "c"}});
  auto pid = profile_id();
  TempDir repos;
  ok("add_repository", {{"profileId", pid}, {"path", make_repo(repos.path() / "a").string()}});
  auto l = ok("add_repository", {{"profileId", pid}, {"path", make_repo(repos.path() / "b").string()}});
  // Repositories are listed in the order they were added, so index 0 is "a" and index 1 is "b".
  std::string a = l["repos"][0]["id"], b = l["repos"][1]["id"];
  {
    auto both = lib::lock_library_and_access(state);
    ASSERT_TRUE(both);
    // Both repositories get a rule, so the test can tell removing one rule from clearing the whole
    // policy.
    for (const auto& id : {a, b})
      ASSERT_TRUE(both->access->set_rules(*both->library, agent_access::Scope::repo, id,
                                          agent_access::preset(agent_access::Level::read)));
    ASSERT_TRUE(both->access->save(state.agent_access_path));
  }
  // A change that leaves the policy whole does not write it.
  auto policy = read_file(state.agent_access_path);
  // The file is deleted as a detector: had create_project saved the policy, the file would be
  // back. The saved bytes are then restored for the second half.
  std::filesystem::remove(state.agent_access_path);
  ok("create_project", {{"profileId", pid}, {"name", "Tools"}});
  EXPECT_FALSE(std::filesystem::exists(state.agent_access_path));
  support::write_file(state.agent_access_path, policy);

  ok("remove_repository", {{"repoId", a}});
  auto stored = read_file(state.agent_access_path);
  // The ids are searched for in the raw text, so a leftover anywhere in the file is found, not
  // just among the repository rules.
  EXPECT_EQ(stored.find(a), std::string::npos);
  EXPECT_NE(stored.find(b), std::string::npos);
  // The policy in memory must agree with the file, since later commands work from it.
  auto access = state.agent_access.lock();
  EXPECT_FALSE((*access)->repos.contains(a));
  EXPECT_TRUE((*access)->repos.contains(b));
}

TEST_F(LibraryCommands, UpdateProfileMergeDefaultAndIdentity) {
  ok("create_profile", {{"name", "Work"}, {"color", "c"}});
  auto pid = profile_id();
  // The base request leaves out the merge default and both author fields, which the command
  // accepts.
  auto base = json::Json{{"profileId", pid}, {"name", " W "}, {"color", "d"}, {"useAgent", true}};
  auto with = base;
  with["alwaysMergeCommit"] = true;
  with["authorName"] = "  Zoë ";
  with["authorEmail"] = "  ";
  auto l = ok("update_profile", with);
  EXPECT_EQ(l["profiles"][0]["always_merge_commit"], true);
  EXPECT_EQ(l["profiles"][0]["author_name"], "Zoë");
  EXPECT_TRUE(l["profiles"][0]["author_email"].is_null());
  // Leaving out optional keys has two meanings. The merge default stays as it was, but the author
  // name "Zoë" is erased, so a caller that wants to keep the identity must send it again.
  l = ok("update_profile", base);
  EXPECT_EQ(l["profiles"][0]["always_merge_commit"], true) << "absent keeps the value";
  EXPECT_TRUE(l["profiles"][0]["author_name"].is_null()) << "identity is always set";
  // An explicit false turns the default off, which an absent key cannot do.
  auto off = base;
  off["alwaysMergeCommit"] = false;
  l = ok("update_profile", off);
  EXPECT_EQ(l["profiles"][0]["always_merge_commit"], false);
  EXPECT_EQ(l["profiles"][0]["name"], "W");
  EXPECT_EQ(l["profiles"][0]["use_agent"], true);
}

TEST_F(LibraryCommands, AnUnchangedLibraryIsStillWrittenAndRegenerated) {
  // Spaces and the trailing slash are removed before storing, so both spellings become /srv/shared
  // and the second call adds no entry.
  ok("trust_folder", {{"path", "  /srv/shared/ "}});
  auto l = ok("trust_folder", {{"path", "/srv/shared"}});
  EXPECT_EQ(json::compact(l["git"]), R"({"lists":{"trusted_folders":{"mode":"add","entries":["/srv/shared"]}}})");
  // With the outputs deleted, a third identical call changes nothing in the library but must still
  // bring both back. Skipping the write for an unchanged library would break this way of repairing
  // them.
  std::filesystem::remove(state.library_path);
  std::filesystem::remove_all(data.path() / "git-config");
  ok("trust_folder", {{"path", "/srv/shared"}});
  EXPECT_TRUE(std::filesystem::exists(state.library_path));
  EXPECT_FALSE(std::filesystem::is_empty(data.path() / "git-config"));
}

TEST_F(LibraryCommands, FailuresAfterTheSaveLeaveMemoryUnchanged) {
  ok("create_profile", {{"name", "Work"}, {"color", "c"}});
  auto pid = profile_id();
  TempDir repos;
  auto l = ok("add_repository", {{"profileId", pid}, {"path", make_repo(repos.path() / "a").string()}});
  std::string rid = l["repos"][0]["id"];
  // This snapshot is the state that must still be in memory after both failures below.
  auto before = json::compact(ok("get_library"));

  // Regenerating the configuration fails: library.json holds the change, memory does not.
  std::filesystem::remove_all(data.path() / "git-config");
  // A plain file where the folder belongs makes the regeneration fail after library.json has been
  // saved. The steps run in that order, and memory is replaced only when they succeed.
  support::write_file(data.path() / "git-config", "in the way");
  // The wording of this error is left open; that there is one is enough.
  EXPECT_FALSE(err("create_project", {{"profileId", pid}, {"name", "P1"}}).empty());
  EXPECT_NE(read_file(state.library_path).find("\"P1\""), std::string::npos);
  EXPECT_EQ(json::compact(ok("get_library")).find("P1"), std::string::npos);
  // Clears the obstacle so that the next failure can come only from saving the policy.
  std::filesystem::remove(data.path() / "git-config");

  // Saving the pruned policy fails: the rules stay in memory, the file is unchanged.
  {
    auto both = lib::lock_library_and_access(state);
    ASSERT_TRUE(both);
    // The rules are set in memory without a save, so the removal has something to prune and must
    // then write the policy.
    ASSERT_TRUE(both->access->set_rules(*both->library, agent_access::Scope::repo, rid,
                                        agent_access::preset(agent_access::Level::read)));
  }
  // The parent folder does not exist, so the save cannot create its file.
  state.agent_access_path = data.path() / "missing" / "agent-access.json";
  auto e = err("remove_repository", {{"repoId", rid}});
  EXPECT_EQ(e.rfind("could not create ", 0), 0u) << e;
  // The stored library has already lost the repository, while memory still lists it, as the next
  // check shows.
  EXPECT_EQ(read_file(state.library_path).find(rid), std::string::npos);
  EXPECT_EQ(json::compact(ok("get_library")), before);
  {
    auto access = state.agent_access.lock();
    EXPECT_TRUE((*access)->repos.contains(rid)) << "a failed save must not lose rules in memory";
  }
  // The next successful update stores memory's library over the file.
  state.agent_access_path = data.path() / "agent-access.json";
  // P1 never reached memory, so this write cannot bring it back; P2 is added to the library as it
  // was before the failures.
  ok("create_project", {{"profileId", pid}, {"name", "P2"}});
  auto stored = read_file(state.library_path);
  EXPECT_NE(stored.find("\"P2\""), std::string::npos);
  EXPECT_EQ(stored.find("\"P1\""), std::string::npos);
}

TEST_F(LibraryCommands, PoisonedLibraryLockRefusesEveryCommand) {
  // The exception leaves the block while the guard is held, and unwinding releases the lock in
  // that condition, which marks it as poisoned. The empty handler is there just to let the test go
  // on.
  try {
    auto l = state.library.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::exception&) {
  }
  for (const char* c : {"get_library", "create_profile", "delete_profile", "trust_folder", "remove_repository"}) {
    // One object carries the keys for all five commands, so a missing argument cannot be the
    // refusal seen. Keys that a command does not use are ignored.
    json::Json args = {{"name", "n"}, {"color", "c"}, {"profileId", "p"}, {"path", "/x"}, {"repoId", "r"}};
    EXPECT_EQ(err(c, args), "library lock poisoned") << c;
  }
}

// Calls the library directly and passes in the commands' folder check, so real Git repositories
// decide which path is stored.
TEST(LibraryAddRepository, WorktreesAndPaths) {
  TempDir t;
  support::init_repo(t.path() / "main");
  // Two layouts are made: a normal repository with a linked worktree, and a bare clone with a
  // worktree of its own.
  support::git_ok(t.path() / "main", {"worktree", "add", "-q", "-b", "side", (t.path() / "linked").string()});
  support::git_ok(t.path(), {"clone", "-q", "--bare", (t.path() / "main").string(), (t.path() / "bare.git").string()});
  support::git_ok(t.path() / "bare.git", {"worktree", "add", "-q", "-b", "wt", (t.path() / "bare-wt").string()});

  library::Library l;
  ASSERT_TRUE(l.create_profile("A", "c"));
  ASSERT_TRUE(l.create_profile("B", "c"));
  auto a = l.profiles[0].id, b = l.profiles[1].id;

  ASSERT_TRUE(l.add_repository(a, std::nullopt, (t.path() / "linked").string(), commands::check_repository_folder));
  EXPECT_EQ(l.repos.back().path, (t.path() / "main").string()) << "a linked worktree adds its main folder";
  EXPECT_EQ(l.repos.back().name, "main");
  // Both refusals concern the same stored main folder, but the message differs: one explains that
  // a worktree was picked, the other that the repository itself is already there.
  EXPECT_EQ(
      l.add_repository(a, std::nullopt, (t.path() / "linked").string(), commands::check_repository_folder).error(),
      "this folder is a worktree of a repository already in this profile: it shows under it");
  EXPECT_EQ(l.add_repository(a, std::nullopt, (t.path() / "main").string(), commands::check_repository_folder).error(),
            "this repository is already in this profile");
  ASSERT_TRUE(l.add_repository(b, std::nullopt, (t.path() / "main").string(), commands::check_repository_folder))
      << "another profile may hold it";
  // Duplicates are found by comparing path text, so "main/" is accepted next to "main". The name
  // is still taken from the last real folder part.
  ASSERT_TRUE(l.add_repository(b, std::nullopt, (t.path() / "main").string() + "/", commands::check_repository_folder))
      << "a trailing slash makes another path text";
  EXPECT_EQ(l.repos.back().name, "main");
  EXPECT_EQ(l.repos.back().path, (t.path() / "main").string() + "/");

  // There is no main folder to replace it with, so the worktree's own path is kept.
  ASSERT_TRUE(l.add_repository(a, std::nullopt, (t.path() / "bare-wt").string(), commands::check_repository_folder));
  EXPECT_EQ(l.repos.back().path, (t.path() / "bare-wt").string()) << "a bare repository has no main folder";

  // A repository reached through a link is itself, not a worktree of its real folder.
  std::filesystem::create_directory_symlink(t.path() / "main", t.path() / "via-link");
  // Profile A already holds main, yet the link is accepted, since its path is neither resolved nor
  // replaced.
  ASSERT_TRUE(l.add_repository(a, std::nullopt, (t.path() / "via-link").string(), commands::check_repository_folder));
  EXPECT_EQ(l.repos.back().path, (t.path() / "via-link").string());
  EXPECT_EQ(l.repos.back().name, "via-link");

  // The profile and the project are looked up before the folder, so neither error mentions the
  // path /x.
  EXPECT_EQ(l.add_repository("nope", std::nullopt, "/x", commands::check_repository_folder).error(), "no such profile");
  EXPECT_EQ(l.add_repository(a, std::string("nope"), "/x", commands::check_repository_folder).error(),
            "no such project");
  EXPECT_EQ(l.add_repository(a, std::nullopt, "", commands::check_repository_folder).error(), "path must not be empty");
  // The folder exists but is not a repository. Only the start of the message is compared, because
  // the reason after it is not fixed here.
  auto e = l.add_repository(a, std::nullopt, t.path().string(), commands::check_repository_folder);
  EXPECT_EQ(e.error().rfind("could not open \"" + t.path().string() + "\": ", 0), 0u) << e.error();
}

TEST(LibrarySettings, SetGitSettingsAndTrust) {
  library::Library l;
  ASSERT_TRUE(l.create_profile("A", "c"));
  gitsettings::GitSettings bad;
  bad.values["autocrlf"] = "Input";
  // Values are checked before the level: "nowhere" is wrong too but goes unmentioned. The
  // comparison is case-sensitive, so "Input" is not "input".
  EXPECT_EQ(l.set_git_settings("nowhere", std::nullopt, bad).error(), "autocrlf must be one of true, input, false");
  gitsettings::GitSettings good;
  // The spaces are accepted and removed on saving, as the stored value shows below.
  good.values["autocrlf"] = " input ";
  EXPECT_EQ(l.set_git_settings("nowhere", std::nullopt, good).error(), "unknown level: nowhere");
  // A level that needs an id but gets none is reported like an id that names nothing.
  EXPECT_EQ(l.set_git_settings("profile", std::nullopt, good).error(), "no such profile");
  EXPECT_EQ(l.set_git_settings("repo", std::string("r"), good).error(), "no such repository");
  ASSERT_TRUE(l.set_git_settings("profile", l.profiles[0].id, good));
  EXPECT_EQ(l.profiles[0].git.values.at("autocrlf"), "input");
  // A mixed run of trailing slash, backslash and space is removed, so the two calls name the same
  // folder and one entry remains.
  ASSERT_TRUE(l.trust_folder(" /srv/a/\\ "));
  ASSERT_TRUE(l.trust_folder("/srv/a"));
  EXPECT_EQ(l.git.lists.at("trusted_folders").entries, std::vector<std::string>{"/srv/a"});
}
