// A path Tavrin keeps (a repository folder, a clone destination, a worktree
// folder, an SSH key, a trusted folder) is refused when relative, through the
// headless driver started in a folder where each relative path does lead
// somewhere: nothing is written, neither in the data folder nor there.
#include <gtest/gtest.h>

#include <map>

#include "support/support.hpp"
#include "util/json/json.hpp"

namespace {

using support::TempDir;
namespace fs = std::filesystem;

// Every file and folder below `root`, with the bytes of the files.
std::map<std::string, std::string> tree(const fs::path& root) {
  // Keyed by full path, so comparing two maps shows a file or folder that was added, removed or
  // changed in content.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // Both names are skipped at any depth. For the folder, disable_recursion_pending also keeps
    // the iterator from going into it, which `continue` alone would not do.
    if (it->path().filename() == "logs" || it->path().filename() == "tavrin.lock") {
      it.disable_recursion_pending();  // written by every start
      continue;
    }
    // Anything that is not a regular file is entered as "/", so a new empty folder shows up too.
    out[it->path().string()] = it->is_regular_file() ? support::read_file(it->path()) : "/";
  }
  return out;
}

// Starts the command-line program once for each call. Nothing is kept between calls except what it
// wrote in `data`, and `cwd` is the folder a relative path would be resolved against.
struct Driver {
  fs::path data, cwd;
  support::RunResult run(const std::string& name, const json::Json& args) const {
    support::RunOptions o;
    o.cwd = cwd;
    o.timeout_ms = 30000;
    return support::run({support::tavrin_cmd_bin(), "--data-dir", data.string(), name, json::compact(args)}, o);
  }
  json::Json ok(const std::string& name, const json::Json& args) const {
    // A failed command marks the test as failed but does not stop it: ASSERT needs a void
    // function, so a null value is returned instead.
    auto r = run(name, args);
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    return r.status == 0 ? json::Json::parse(r.out) : json::Json();
  }
};

}  // namespace

TEST(RelativePaths, EveryKeptPathMustBeAbsolute) {
  TempDir t;
  const Driver d{t / "data", t / "work"};
  const fs::path repo = t / "repo";
  support::init_repo(repo, {{"a.txt", "a\n"}});
  // The decoys: a real repository and a real file lie exactly where the relative paths lead from
  // the start folder, so a refusal cannot be put down to a path that does not exist.
  support::init_repo(d.cwd / "src" / "webapp", {{"b.txt", "b\n"}});
  support::write_file(d.cwd / "keys" / "id", "not really a key\n");
  // A bare clone that serves as the source, so the clone command gets a url that works and only
  // its destination is at fault.
  const fs::path origin = t / "origin.git";
  support::git_ok(t.path(), {"clone", "-q", "--bare", repo.string(), origin.string()});

  // The ids are made by the program, so they are read from the answers and passed on to later
  // commands.
  const std::string profile = d.ok("create_profile", {{"name", "Work"}, {"color", "c"}})["profiles"][0]["id"];
  const std::string project =
      d.ok("create_project", {{"profileId", profile}, {"name", "Site"}})["projects"][0]["id"];
  const std::string repo_id = d.ok("add_repository", {{"profileId", profile}, {"projectId", project},
                                                      {"path", repo.string()}})["repos"][0]["id"];
  // A request that is valid except for the folder under test. It would create the branch `feature`
  // at main, which is why the refs are compared after each refusal.
  const auto worktree = [&](json::Json folder) {
    return json::Json{{"path", repo.string()},
                      {"request",
                       {{"branch", "feature"},
                        {"create_at", "main"},
                        {"folder", folder},
                        {"ignore_in_main", false},
                        {"copy", json::Json::array()}}}};
  };
  const auto clone = [&](const std::string& dest) {
    return json::Json{{"url", origin.string()}, {"dest", dest}, {"submodules", false}, {"sshKeyPath", nullptr},
                      {"useAgent", false}};
  };

  // The message quotes the path, but not always as it was sent: the SSH key keeps its blanks ("
  // keys/id "), while the trusted folder has lost its blanks and its last slash (" src/webapp/ "
  // gives "src/webapp"). A path starting with ~ is not expanded and counts as relative.
  const struct {
    std::string command;
    json::Json args;
    std::string error;
  } cases[] = {
      {"add_repository",
       {{"profileId", profile}, {"projectId", nullptr}, {"path", "src/webapp"}},
       R"(the repository folder is not an absolute path: "src/webapp")"},
      {"add_repository",
       {{"profileId", profile}, {"projectId", project}, {"path", "./src/webapp/"}},
       R"(the repository folder is not an absolute path: "./src/webapp/")"},
      {"update_profile",
       {{"profileId", profile}, {"name", "Work"}, {"color", "c"}, {"sshKeyPath", "keys/id"}, {"useAgent", false}},
       R"(the SSH key path is not an absolute path: "keys/id")"},
      {"update_profile",
       {{"profileId", profile}, {"name", "Work"}, {"color", "c"}, {"sshKeyPath", "~/.ssh/id_ed25519"},
        {"useAgent", false}},
       R"(the SSH key path is not an absolute path: "~/.ssh/id_ed25519")"},
      {"set_project_auth",
       {{"projectId", project}, {"sshKeyPath", "  keys/id "}, {"useAgent", nullptr}},
       R"(the SSH key path is not an absolute path: "  keys/id ")"},
      {"set_repository_auth",
       {{"repoId", repo_id}, {"sshKeyPath", "keys/id"}, {"useAgent", true}},
       R"(the SSH key path is not an absolute path: "keys/id")"},
      {"trust_folder", {{"path", " src/webapp/ "}}, R"(the trusted folder is not an absolute path: "src/webapp")"},
      {"start_clone_job", clone("copy"), R"(the clone destination is not an absolute path: "copy")"},
      {"add_worktree", worktree("wt"), R"(the worktree folder is not an absolute path: "wt")"},
      {"add_worktree", worktree("../wt"), R"(the worktree folder is not an absolute path: "../wt")"},
  };
  // Taken after the setup, so the profile, project and repository are already in them and each
  // refused command must leave exactly this state.
  const auto data_before = tree(d.data);
  const auto cwd_before = tree(d.cwd);
  const auto refs_before = support::git_ok(repo, {"for-each-ref"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + json::compact(c.args));
    auto r = d.run(c.command, c.args);
    EXPECT_EQ(r.status, 1) << r.out;
    // The whole error output is compared, so nothing but the one line may be printed.
    EXPECT_EQ(r.err, c.error + "\n");
    EXPECT_EQ(tree(d.data), data_before) << "nothing written in the data folder";
    EXPECT_EQ(tree(d.cwd), cwd_before) << "nothing made where Tavrin started";
    EXPECT_EQ(support::git_ok(repo, {"for-each-ref"}), refs_before) << "no branch made for the worktree";
    // git makes this folder with the first linked worktree, so its absence shows that no worktree
    // was registered.
    EXPECT_FALSE(fs::exists(repo / ".git" / "worktrees"));
  }

  // Blank key paths still unset the key, and absolute ones pass.
  d.ok("set_repository_auth", {{"repoId", repo_id}, {"sshKeyPath", "   "}, {"useAgent", nullptr}});
  auto l = d.ok("update_profile", {{"profileId", profile},
                                   {"name", "Work"},
                                   {"color", "c"},
                                   {"sshKeyPath", (d.cwd / "keys" / "id").string()},
                                   {"useAgent", false}});
  // Compared with the same string that was sent: the absolute path is stored unchanged.
  EXPECT_EQ(l["profiles"][0]["ssh_key_path"], (d.cwd / "keys" / "id").string());
  // The same request as in the refused cases, now with an absolute folder. It passes, so the
  // folder was the only reason for those refusals, and `feature` was still free to be created.
  d.ok("add_worktree", worktree((t / "wt").string()));
  EXPECT_EQ(support::git_ok(t / "wt", {"rev-parse", "--abbrev-ref", "HEAD"}), "feature");
}
