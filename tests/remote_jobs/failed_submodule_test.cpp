// Submodules that cannot be fetched, cloned and updated by the headless driver
// while its current folder holds the user's own files: a failed submodule
// clone cleans up inside the working tree only, and only what it made.
#include "remote_jobs/fixture.hpp"

#include <gmock/gmock.h>

#include "support/sentinels.hpp"

namespace remote_jobs_test {
namespace {

using ::testing::HasSubstr;

// The final event of the job that `command` starts, driven by tavrin-cmd
// started in `cwd`; `input` answers its questions.
json::Json final_event(const fs::path& data, const fs::path& cwd, const std::string& command, const json::Json& args,
                       const std::string& input) {
  support::RunOptions o;
  o.cwd = cwd;
  o.input = input;
  o.unset_env = {"SSH_AUTH_SOCK"};
  o.timeout_ms = 120000;
  auto r = support::run(
      {support::tavrin_cmd_bin(), "--data-dir", data.string(), "--wait-job", command, json::compact(args)}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  auto lines = read_lines(r.out);
  if (lines.events.empty()) return json::Json::object();
  return lines.events.back()["event"];
}

// Nothing of a failed submodule clone stays in the working tree or the Git folder.
void expect_as_before_the_clone(const fs::path& work) {
  for (const char* sub : {".ssh", "Documents"}) {
    SCOPED_TRACE(sub);
    EXPECT_TRUE(fs::is_directory(work / sub));
    EXPECT_TRUE(fs::is_empty(work / sub));
    EXPECT_FALSE(fs::exists(work / ".git/modules" / sub));
  }
}

TEST(FailedSubmoduleClone, EmptiesNoFolderOfTheCurrentFolderAndLeavesNothingHalfMade) {
  support::TempDir dir;
  const auto keys = support::make_user_keys(dir / "keys");
  support::Sshd server(keys);
  // The submodules' commit, in a repository a retry can fetch from.
  support::init_repo(dir / "lib", {{"lib.txt", "lib\n"}});
  const std::string recorded = support::git_ok(dir / "lib", {"rev-parse", "HEAD"});
  const std::string trust = R"({"answer":{"kind":"trust_host","trust":true}})"
                            "\n";
  struct Case {
    std::string name;
    std::string url;
    std::string input;
    std::string reason;  // of each failure, as the library words it
  };
  const Case cases[] = {
      {"ssh, nothing listening", "ssh://git@127.0.0.1:1/none.git", "", "failed to connect to 127.0.0.1"},
      {"ssh, no such repository", server.url(dir / "none.git"), trust + trust,
       "fatal: '" + (dir / "none.git").string() + "' does not appear to be a git repository"},
      {"a local path that does not exist", (dir / "nowhere" / "none.git").string(), "", "unsupported URL protocol"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path row = dir / std::to_string(++n);
    // main records the submodules .ssh and Documents, both at `c.url`.
    const fs::path seed = row / "seed";
    support::init_repo(seed);
    support::write_file(seed / ".gitmodules", "[submodule \".ssh\"]\n\tpath = .ssh\n\turl = " + c.url +
                                                  "\n[submodule \"Documents\"]\n\tpath = Documents\n\turl = " + c.url +
                                                  "\n");
    for (const char* sub : {".ssh", "Documents"})
      support::git_ok(seed, {"update-index", "--add", "--cacheinfo", "160000," + recorded + "," + sub});
    support::git_ok(seed, {"add", ".gitmodules"});
    support::git_ok(seed, {"commit", "-q", "-m", "submodules"});
    support::git_ok(row, {"clone", "-q", "--bare", seed.string(), (row / "top.git").string()});
    support::Sentinels home;
    const fs::path data = row / "data";
    const json::Json key = keys.plain.string();

    // A clone with its submodules.
    const fs::path cloned = row / "cloned";
    auto done = final_event(data, home.path(), "start_clone_job",
                            {{"url", (row / "top.git").string()},
                             {"dest", cloned.string()},
                             {"submodules", true},
                             {"sshKeyPath", key},
                             {"useAgent", false}},
                            c.input);
    EXPECT_EQ(done["kind"], "cloned") << done.dump();
    const std::string said = done.value("message", "");
    EXPECT_THAT(said, HasSubstr("Not everything came: "));
    EXPECT_THAT(said, HasSubstr("submodule .ssh wasn't fetched: " + c.reason));
    EXPECT_THAT(said, HasSubstr("submodule Documents wasn't fetched: " + c.reason));
    EXPECT_EQ(home.changes(), "");
    expect_as_before_the_clone(cloned);

    // The update job on a clone made without its submodules.
    const fs::path plain = row / "plain";
    support::git_ok(row, {"clone", "-q", (row / "top.git").string(), plain.string()});
    const json::Json update{
        {"repoPath", plain.string()}, {"paths", {".ssh", "Documents"}}, {"sshKeyPath", key}, {"useAgent", false}};
    done = final_event(data, home.path(), "start_update_submodules_job", update, c.input);
    EXPECT_EQ(done["kind"], "synced") << done.dump();
    EXPECT_THAT(done.value("message", ""), HasSubstr("Left as they are: .ssh: " + c.reason));
    EXPECT_EQ(home.changes(), "");
    expect_as_before_the_clone(plain);

    // Nothing half-made stands in the way once the URL is mended.
    for (const char* sub : {".ssh", "Documents"})
      support::git_ok(plain, {"config", std::string("submodule.") + sub + ".url", (dir / "lib").string()});
    done = final_event(data, home.path(), "start_update_submodules_job", update, "");
    EXPECT_EQ(done["kind"], "synced") << done.dump();
    for (const char* sub : {".ssh", "Documents"}) {
      SCOPED_TRACE(sub);
      EXPECT_THAT(done.value("message", ""),
                  HasSubstr(std::string(sub) + " (set up at " + recorded.substr(0, 7) + ")"));
      EXPECT_EQ(support::git_ok(plain / sub, {"rev-parse", "HEAD"}), recorded);
      EXPECT_EQ(support::read_file(plain / sub / "lib.txt"), "lib\n");
    }
    EXPECT_EQ(home.changes(), "");
  }
}

// The user's own file in the folder of a submodule not set up yet: the clone
// refuses that folder instead of cloning into it, and the file stays.
TEST(FailedSubmoduleClone, KeepsWhatTheSubmodulesFolderHeldBefore) {
  support::TempDir dir;
  support::init_repo(dir / "seed");
  support::write_file(dir / "seed/.gitmodules",
                      "[submodule \"Documents\"]\n\tpath = Documents\n\turl = ssh://git@127.0.0.1:1/none.git\n");
  const std::string any = support::git_ok(dir / "seed", {"rev-parse", "HEAD"});
  support::git_ok(dir / "seed", {"update-index", "--add", "--cacheinfo", "160000," + any + ",Documents"});
  support::git_ok(dir / "seed", {"add", ".gitmodules"});
  support::git_ok(dir / "seed", {"commit", "-q", "-m", "submodule"});
  const fs::path work = dir / "work";
  support::git_ok(dir.path(), {"clone", "-q", (dir / "seed").string(), work.string()});
  support::Sentinels own(work / "Documents", {{"mine.txt", "mine\n"}, {"deep/plan.txt", "plan\n"}});

  // From inside the working tree, where the path as written does name that folder.
  auto done = final_event(dir / "data", work, "start_update_submodules_job",
                          {{"repoPath", work.string()}, {"paths", {"Documents"}}, {"useAgent", false}}, "");
  EXPECT_EQ(done["kind"], "synced") << done.dump();
  EXPECT_THAT(done.value("message", ""), HasSubstr("Left as it is: Documents: '" + (work / "Documents").string() +
                                                   "' exists and is not an empty directory."));
  EXPECT_EQ(own.changes(), "");
  EXPECT_FALSE(fs::exists(work / ".git/modules/Documents"));
}

}  // namespace
}  // namespace remote_jobs_test
