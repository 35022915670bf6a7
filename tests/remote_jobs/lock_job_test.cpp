// LFS lock actions as window jobs started through the command table, against
// the test LFS server: their first progress texts and outcomes, the lock
// cache and the lockable files after each, and how the command reads its keys.
#include <sys/stat.h>

#include <algorithm>

#include "remote_jobs/fixture.hpp"

#include "lfs/locks/locks.hpp"
#include "support/lfs_server.hpp"
#include "support/sshd.hpp"

namespace remote_jobs_test {
namespace {

// lstat reports a symlink's own mode, not its target's. The mask drops the file type bits, so a
// regular file's 0100644 comes back as 0644. If lstat fails, the test is marked failed and the
// zeroed struct yields 0.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A repository whose *.psd files are lockable and whose origin keeps its locks
// on the test server.
struct Locking {
  // Members are destroyed in reverse order, so env, with its job manager and page, goes before the
  // folder and the server its jobs use.
  support::LfsServer server;
  support::TempDir dir;
  fs::path repo = dir / "repo";
  Env env;
  Locking() {
    support::init_repo(repo,
                       {{".gitattributes", "*.psd lockable\n"}, {"a.psd", "A"}, {"b.psd", "B"}, {"notes.txt", "n"}});
    support::git_ok(repo, {"remote", "add", "origin", "https://example.invalid/team/repo.git"});
    // The origin's host lies under the reserved .invalid domain and can't resolve. This key sends
    // lock requests to the test server instead, where the tests read them back.
    support::git_ok(repo, {"config", "remote.origin.lfsurl", server.http_base() + "/team/repo.git/info/lfs"});
  }
  json::Json args(const json::Json& action) const {
    return {{"repoPath", repo.string()}, {"action", action}, {"sshKeyPath", nullptr}, {"useAgent", false}};
  }
  // Starts the job, blocks until its final event and returns its events in order. A refused start
  // records a failure and gives an empty list.
  std::vector<json::Json> run(const json::Json& action) {
    auto id = env.call("start_lfs_lock_job", args(action));
    EXPECT_TRUE(id) << id.error();
    if (!id) return {};
    EXPECT_TRUE(is_v4_uuid(*id));
    EXPECT_TRUE(env.page.wait_end(*id));
    // The page fills this map before it marks the job as ended, so it is settled once wait_end
    // returns. True means the job could no longer take an answer when its final event came.
    EXPECT_TRUE(env.page.channel_gone_at_final[*id]);
    // Succeeds only if the job has given up its mark on the repository. The call takes that mark
    // itself, so finish must hand it back or the next run would be refused as busy.
    EXPECT_TRUE(env.state.jobs.try_start(repo.string()));
    env.state.jobs.finish(repo.string());
    return env.page.of(*id);
  }
  // Sorted so that expectations don't depend on the cache's order. A lock of ours carries a
  // suffix: "a.psd (mine)" beside plain "b.psd".
  std::vector<std::string> cached() const {
    std::vector<std::string> out;
    for (const auto& l : lfs::locks::cached(repo).locks) out.push_back(l.path + (l.mine ? " (mine)" : ""));
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The steps share one repository and one server, so each starts from the locks, cache and file
// modes the previous one left; reordering them changes what they should expect.
TEST(LfsLockJob, ListsLocksAndReleasesThemWithTheCacheAndTheFilesFollowing) {
  Locking t;
  t.server.add_lock("b.psd", "Somebody");
  // Both files start out writable, so the 0444 expected after the first listing is the job's
  // doing.
  ASSERT_EQ(mode_of(t.repo / "a.psd"), 0644u);
  struct Step {
    json::Json action;
    std::string first;
    std::string kind;
    std::string text;  // the message of "synced" or the error of "failed"
    std::vector<std::string> commands;
    std::vector<std::string> cached;  // the lock cache afterwards, sorted
    unsigned a_mode, b_mode;
  };
  // A lockable file is writable only while we hold its lock: a.psd goes 0444, 0644 on locking,
  // 0444 again on unlocking, while b.psd stays 0444 even once its lock is gone. Asking for force
  // is not enough to get --force: it appears for b.psd, held by Somebody, but not for a.psd, which
  // is ours. The empty command lists of the failed steps are not compared.
  const Step steps[] = {
      {{{"kind", "list"}},
       "Asking for Git LFS locks…",
       "synced",
       "1 file is locked, 0 by you.",
       {"git lfs locks"},
       {"b.psd"},
       0444,
       0444},
      {{{"kind", "lock"}, {"path", "a.psd"}},
       "Locking a.psd…",
       "synced",
       "Locked a.psd.",
       {"git lfs lock a.psd"},
       {"a.psd (mine)", "b.psd"},
       0644,
       0444},
      {{{"kind", "lock"}, {"path", "b.psd"}},
       "Locking b.psd…",
       "failed",
       "b.psd is locked already, by Somebody",
       {},
       {"a.psd (mine)", "b.psd"},
       0644,
       0444},
      {{{"kind", "unlock"}, {"path", "b.psd"}, {"force", false}},
       "Unlocking b.psd…",
       "failed",
       "b.psd is locked by Somebody: unlocking it means forcing it",
       {},
       {"a.psd (mine)", "b.psd"},
       0644,
       0444},
      {{{"kind", "unlock"}, {"path", "b.psd"}, {"force", true}},
       "Unlocking b.psd…",
       "synced",
       "Unlocked b.psd, which Somebody held.",
       {"git lfs unlock b.psd --force"},
       {"a.psd (mine)"},
       0644,
       0444},
      {{{"kind", "unlock"}, {"path", "a.psd"}, {"force", true}},
       "Unlocking a.psd…",
       "synced",
       "Unlocked a.psd.",
       {"git lfs unlock a.psd"},
       {},
       0444,
       0444},
      {{{"kind", "list"}},
       "Asking for Git LFS locks…",
       "synced",
       "No files are locked.",
       {"git lfs locks"},
       {},
       0444,
       0444},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.action.dump());
    auto events = t.run(s.action);
    // Exactly one progress text and one final event, so a question from the job would fail here
    // too.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events.front(), (json::Json{{"kind", "progress"}, {"message", s.first}}));
    ASSERT_EQ(events.back()["kind"], s.kind) << events.back().dump();
    if (s.kind == "synced") {
      EXPECT_EQ(events.back()["message"], s.text);
      EXPECT_EQ(events.back()["commands"], json::Json(s.commands));
      EXPECT_EQ(events.back()["snapshot"]["path"], t.repo.string());
    } else {
      EXPECT_EQ(events.back()["error"], s.text);
    }
    // Checked after failed steps as well: a refused lock or unlock must leave the cache and the
    // modes as they were.
    EXPECT_EQ(t.cached(), s.cached);
    EXPECT_EQ(mode_of(t.repo / "a.psd"), s.a_mode);
    EXPECT_EQ(mode_of(t.repo / "b.psd"), s.b_mode);
    // Doesn't match *.psd, so no lock action may touch its mode.
    EXPECT_EQ(mode_of(t.repo / "notes.txt"), 0644u);
  }
  EXPECT_TRUE(t.server.locks().empty());
}

TEST(LfsLockJob, ALockTakenElsewhereReachesTheCacheAtTheNextAction) {
  Locking t;
  auto taken = t.run({{"kind", "lock"}, {"path", "a.psd"}});
  ASSERT_EQ(taken.back()["kind"], "synced") << taken.back().dump();
  // Meanwhile someone takes b.psd and a new lockable file is committed.
  t.server.add_lock("b.psd", "Somebody");
  support::write_file(t.repo / "c.psd", "C");
  support::git_ok(t.repo, {"add", "c.psd"});
  support::git_ok(t.repo, {"commit", "-q", "-m", "c"});
  // Plain git made this commit, so the new file stays writable until a lock job next runs.
  EXPECT_EQ(mode_of(t.repo / "c.psd"), 0644u);
  auto listed = t.run({{"kind", "list"}});
  EXPECT_EQ(listed.back()["message"], "2 files are locked, 1 by you.");
  EXPECT_EQ(t.cached(), (std::vector<std::string>{"a.psd (mine)", "b.psd"}));
  // Still held by us, so the listing must not make it read-only. c.psd has no lock at all and
  // still turns 0444, because what counts is whether we hold it.
  EXPECT_EQ(mode_of(t.repo / "a.psd"), 0644u);
  EXPECT_EQ(mode_of(t.repo / "c.psd"), 0444u);
}

TEST(LfsLockJob, SignsInOverSshWithTheJobsQuestionsAndKeepsTheTrustedHost) {
  support::TempDir dir;
  auto keys = support::make_user_keys(dir / "keys");
  support::LfsServer lfs_server;
  lfs_server.set({{"auth", {"Authorization", "RemoteAuth t0ken"}}});
  support::LfsAuthenticate authenticate;
  authenticate.answer(R"({"href":")" + lfs_server.http_base() +
                      R"(/team/repo.git/info/lfs","header":{"Authorization":"RemoteAuth t0ken"}})");
  support::SshdOptions options;
  options.path_first = authenticate.folder();
  support::Sshd sshd(keys, options);
  support::NoAgent no_agent;
  const fs::path repo = dir / "repo";
  support::init_repo(repo, {{".gitattributes", "*.psd lockable\n"}, {"a.psd", "A"}});
  // No repository is created at this path: the job only needs the server for signing in, and the
  // locks themselves go over HTTP.
  support::git_ok(repo, {"remote", "add", "origin", sshd.url(dir / "repo.git")});

  Env env;
  std::vector<std::string> asked;
  // The page keeps a reference to asked and fills it while the job runs, so it has to outlive the
  // job and is read only after wait_end.
  env.trust_and_unlock(asked);
  auto id = env.call("start_lfs_lock_job", {{"repoPath", repo.string()},
                                            {"action", {{"kind", "lock"}, {"path", "a.psd"}}},
                                            {"sshKeyPath", keys.locked.string()},
                                            {"useAgent", false}});
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(env.page.wait_end(*id));
  auto events = env.page.of(*id);
  ASSERT_EQ(events.back()["kind"], "synced") << events.back().dump();
  EXPECT_EQ(events.back()["message"], "Locked a.psd.");
  // The host is settled before the key is unlocked, and neither question comes twice.
  EXPECT_EQ(asked, (std::vector<std::string>{"trust_host", "passphrase"}));
  EXPECT_EQ(lfs_server.locks().size(), 1u);
  EXPECT_EQ(mode_of(repo / "a.psd"), 0644u);
  ASSERT_FALSE(authenticate.calls().empty());
  // Taking a lock signs in for the upload operation, not for download.
  EXPECT_NE(authenticate.calls()[0].find("[upload]"), std::string::npos) << authenticate.calls()[0];
  // The host accepted in the job is in the store afterwards.
  auto hosts = env.state.known_hosts.lock();
  ASSERT_TRUE(hosts);
  EXPECT_FALSE((*hosts)->hosts.empty());
}

TEST(LfsLockJob, TheCommandDecodesItsKeysInOrderAndRefusesABusyRepository) {
  Locking t;
  const std::string repo = t.repo.string();
  auto invalid = [](const std::string& key, const std::string& reason) {
    return "invalid args `" + key + "` for command `start_lfs_lock_job`: " + reason;
  };
  auto missing = [&](const std::string& key) {
    return invalid(key, "command start_lfs_lock_job missing required key " + key);
  };
  const json::Json list = {{"kind", "list"}};
  struct Case {
    json::Json args;
    std::string error;
  };
  // Several cases lack more than one key, which pins the reading order. With repoPath set to 1,
  // action and useAgent are absent too, yet the error names repoPath. The last case has neither
  // sshKeyPath nor useAgent and only useAgent is reported, so the key path is optional.
  const Case cases[] = {
      {{{"action", list}, {"useAgent", false}}, missing("repoPath")},
      {{{"repoPath", 1}}, invalid("repoPath", "invalid type: integer `1`, expected a string")},
      {{{"repoPath", repo}, {"useAgent", false}}, missing("action")},
      {{{"repoPath", repo}, {"action", nullptr}, {"useAgent", false}},
       invalid("action", "invalid type: null, expected internally tagged enum LockAction")},
      {{{"repoPath", repo}, {"action", {{"kind", "unlock"}, {"path", "a.psd"}}}, {"useAgent", false}},
       invalid("action", "missing field `force`")},
      {{{"repoPath", repo}, {"action", {{"kind", "lock"}}}, {"useAgent", false}},
       invalid("action", "missing field `path`")},
      {{{"repoPath", repo}, {"action", {{"path", "a.psd"}}}, {"useAgent", false}},
       invalid("action", "missing field `kind`")},
      {{{"repoPath", repo}, {"action", {{"kind", "steal"}, {"path", "a.psd"}}}, {"useAgent", false}},
       invalid("action", "unknown variant `steal`, expected one of `list`, `lock`, `unlock`")},
      {{{"repoPath", repo}, {"action", {{"kind", "unlock"}, {"path", "a.psd"}, {"force", "yes"}}}},
       invalid("action", "invalid type: string \"yes\", expected a boolean")},
      {{{"repoPath", repo}, {"action", list}, {"sshKeyPath", 3}, {"useAgent", false}},
       invalid("sshKeyPath", "invalid type: integer `3`, expected a string")},
      {{{"repoPath", repo}, {"action", list}}, missing("useAgent")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto answer = t.env.call("start_lfs_lock_job", c.args);
    EXPECT_EQ(answer, std::unexpected(c.error));
  }
  // Bad arguments are refused before a job exists: the page hears nothing and the server gets no
  // request.
  EXPECT_TRUE(t.env.page.events().empty());
  EXPECT_TRUE(t.server.requests().empty());

  // A null or absent key path starts the job all the same.
  for (const json::Json& args : {json::Json{{"repoPath", repo}, {"action", list}, {"useAgent", false}}, t.args(list)}) {
    auto id = t.env.call("start_lfs_lock_job", args);
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(t.env.page.wait_end(*id));
    EXPECT_EQ(t.env.page.kinds(*id), (std::vector<std::string>{"progress", "synced"}));
  }

  // Takes the repository's mark by hand, standing in for a running job.
  ASSERT_TRUE(t.env.state.jobs.try_start(repo));
  // The two listings above have left events on the page, so the refusal is checked against this
  // count and not against zero.
  const size_t before = t.env.page.events().size();
  auto busy = t.env.call("start_lfs_lock_job", t.args({{"kind", "lock"}, {"path", "a.psd"}}));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "a job is already running for " + repo);
  EXPECT_EQ(t.env.page.events().size(), before);
  EXPECT_TRUE(t.server.locks().empty());
}

}  // namespace
}  // namespace remote_jobs_test
