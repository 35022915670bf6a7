// Fetch jobs over the loopback sshd, answered through the real dispatcher.
#include "remote_jobs/fixture.hpp"

#include "gitconfig/gitconfig.hpp"
#include "hostkeys/known_hosts.hpp"
#include "support/sshd.hpp"

namespace remote_jobs_test {
namespace {

// SetUp runs once before the program's first test, and dir_ lives as long as this object, so the
// folder given to isolate() outlasts the tests that depend on it.
class IsolatedGit : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(gitconfig::isolate(dir_.path())); }

 private:
  support::TempDir dir_;
};
// Registered during static initialisation, before the tests run. GoogleTest owns and deletes the
// object, so nothing here may delete it.
const auto* isolated = ::testing::AddGlobalTestEnvironment(new IsolatedGit);

struct SshJob : ::testing::Test {
  void SetUp() override {
    keys = support::make_user_keys(dir / "keys");
    support::make_bare_remote(dir / "remote.git", dir / "seed");
    // Cloned by plain path first and pointed at the server afterwards, so the setup itself needs
    // no login and raises no question.
    support::git_ok(dir.path(), {"clone", "-q", (dir / "remote.git").string(), local.string()});
    server.emplace(keys);
    support::git_ok(local, {"remote", "set-url", "origin", server->url(dir / "remote.git")});
    // The page answers each question with the next scripted answer, as the user would.
    env.page.on_question = [this](const std::string& id, const json::Json& question) {
      asked.push_back(question["kind"]);
      // With the script used up, a question is still noted in asked but gets no answer.
      if (script.empty()) return;
      auto answer = script.front();
      script.erase(script.begin());
      auto sent = env.call("answer_job_question", json::Json{{"jobId", id}, {"answer", answer}});
      EXPECT_TRUE(sent) << sent.error();
    };
  }
  json::Json run(const fs::path& key) {
    auto id = env.call("start_fetch_job",
                       json::Json{{"repoPath", local.string()}, {"sshKeyPath", key.string()}, {"useAgent", false}});
    EXPECT_TRUE(id) << id.error();
    EXPECT_TRUE(env.page.wait_end(*id));
    return env.page.of(*id).back();
  }
  hostkeys::KnownHosts saved() {
    // Loaded anew from the file, so what comes back has reached the disk and isn't just held in
    // memory.
    auto loaded = hostkeys::KnownHosts::load(env.state.known_hosts_path);
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? *loaded : hostkeys::KnownHosts{};
  }

  support::TempDir dir;
  support::UserKeys keys;
  fs::path local = dir / "local";
  // Optional because the server is built from keys that exist only once SetUp has made them.
  // Declared after dir, it is destroyed before the folder goes.
  std::optional<support::Sshd> server;
  support::NoAgent no_agent;
  Env env;
  std::vector<json::Json> script;
  std::vector<std::string> asked;
};

TEST_F(SshJob, TheUsersAnswersReachTheJobAndAcceptedKeysAreSaved) {
  // The host key is checked before the login, so the trust answer has to come first.
  script = {{{"kind", "trust_host"}, {"trust", true}},
            {{"kind", "passphrase"}, {"passphrase", support::UserKeys::passphrase()}}};
  auto last = run(keys.locked);
  ASSERT_EQ(last["kind"], "done") << last;
  EXPECT_EQ(asked, (std::vector<std::string>{"trust_host", "passphrase"}));
  EXPECT_EQ(last["commands"][0],
            "GIT_SSH_COMMAND='ssh -i " + keys.locked.string() + " -o IdentitiesOnly=yes' git fetch origin");
  auto store = saved();
  ASSERT_TRUE(store.hosts.contains("127.0.0.1"));
  EXPECT_EQ(store.hosts["127.0.0.1"].keys.at(0).fingerprint, server->host_key_fingerprint());
  // The shared store has it too: the next fetch asks nothing.
  asked.clear();
  EXPECT_EQ(run(keys.plain)["kind"], "done");
  EXPECT_TRUE(asked.empty());
}

TEST_F(SshJob, AKeyTrustedBeforeARefusedLoginIsSavedToo) {
  // Trust is given and the passphrase then refused: the fetch fails, yet the key accepted on the
  // way must be stored.
  script = {{{"kind", "trust_host"}, {"trust", true}}, {{"kind", "cancel"}}};
  auto last = run(keys.stranger);
  ASSERT_EQ(last["kind"], "failed") << last;
  EXPECT_EQ(last["error"], "fetch failed: cancelled: no passphrase given; class=Callback (26)");
  EXPECT_TRUE(saved().hosts.contains("127.0.0.1"));
  // Succeeds only if the failed job has given up its busy mark on the repository.
  EXPECT_TRUE(env.state.jobs.try_start(local.string()));
}

}  // namespace
}  // namespace remote_jobs_test
