// Signing in over a real sshd on loopback, whose session finds a test-written
// git-lfs-authenticate first on its PATH.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lfs/transfer/transfer.hpp"
#include "support/sshd.hpp"
#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The two callbacks record each question and answer from passphrase and trust_answer. They capture
// the fixture and read those members when called, so a test may change the answers between
// sign-ins.
class SignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    keys = support::make_user_keys(dir / "keys");
    settings.known_hosts = &hosts;
    settings.ssh_key_path = keys.plain;
    settings.ask_passphrase = [this](const fs::path& key) -> std::optional<secret::Secret> {
      asked.push_back(key);
      // No passphrase set plays the user cancelling the question.
      if (!passphrase) return std::nullopt;
      return secret::Secret(*passphrase);
    };
    settings.ask_trust = [this](const hostkeys::TrustQuestion& q) {
      trust_asks.push_back(q);
      return trust_answer;
    };
  }
  support::SshdOptions options() {
    support::SshdOptions o;
    o.path_first = script.folder();
    return o;
  }
  // Records the server's key as already trusted by the user. The list of changes is then emptied,
  // so that a test sees only what signing in adds.
  void trust(const support::Sshd& server) {
    hosts.record(
        {hostkeys::Change{hostkeys::Change::Trust{1, hostkeys::How::you(), server.address(), server.host_key_type(),
                                                  server.host_key_base64(), server.host_key_fingerprint()}}});
    hosts.changes.clear();
  }
  // The fallback address has a host of its own, which lets a test tell the derived address from
  // the one a sign-in answered. The path is what git-lfs-authenticate receives as its first
  // argument.
  lfs::transfer::Client client(const support::Sshd& server, std::string path = "/srv/team/repo") {
    lfs::endpoint::SshRemote r{support::Sshd::user(), server.address(), std::move(path),
                               static_cast<uint16_t>(server.port())};
    return lfs::transfer::Client("https://fallback.example/team/repo.git/info/lfs/", r);
  }
  // Signs an empty request, so the result holds only the headers the client adds, in the order it
  // adds them.
  static std::vector<std::string> header_names(const lfs::transfer::Client& c) {
    lfs::http::Request r;
    c.sign(r);
    std::vector<std::string> out;
    for (const auto& h : r.headers) out.push_back(h.name + "=" + h.value);
    return out;
  }

  support::TempDir dir;
  support::UserKeys keys;
  support::LfsAuthenticate script;
  hostkeys::KnownHosts hosts;
  lfs::SignInSettings settings;
  std::optional<std::string> passphrase;
  std::vector<fs::path> asked;
  std::vector<hostkeys::TrustQuestion> trust_asks;
  // Refusing is the default, so an unexpected question about a host makes the sign-in fail.
  bool trust_answer = false;
};

TEST_F(SignIn, ReusesAnAnswerForItsOperationWhileValidAndKeepsItsHrefAndSortedHeaders) {
  support::Sshd server(keys, options());
  trust(server);
  // With no agent running, the key file from the settings has to do the signing in.
  support::NoAgent no_agent;
  script.answer(R"({"href":"https://lfs.example/api/","header":{"Z-Last":"1","A-First":"2","M-Mid":"3"}})");
  // The space checks the quoting on the remote side: the path must arrive as one argument, which
  // the brackets in the recorded call make visible.
  auto c = client(server, "/srv/team/my repo");
  EXPECT_EQ(c.href(), "https://fallback.example/team/repo.git/info/lfs");
  ASSERT_TRUE(c.sign_in("download", settings));
  ASSERT_TRUE(c.sign_in("download", settings));
  // Two sign-ins, one run of the script: the second reuses the answer held.
  EXPECT_EQ(script.calls(), std::vector<std::string>({"[/srv/team/my repo][download]"}));
  EXPECT_EQ(c.href(), "https://lfs.example/api");
  EXPECT_EQ(header_names(c), std::vector<std::string>({"A-First=2", "M-Mid=3", "Z-Last=1"}));
  // The answer held is for download, so upload needs a run of its own, which is then reused in
  // turn.
  ASSERT_TRUE(c.sign_in("upload", settings));
  ASSERT_TRUE(c.sign_in("upload", settings));
  EXPECT_EQ(script.calls().size(), 2u);
  EXPECT_EQ(script.calls().back(), "[/srv/team/my repo][upload]");
  EXPECT_TRUE(trust_asks.empty());
  EXPECT_TRUE(asked.empty());

  // An endpoint without an SSH remote never connects.
  lfs::transfer::Client https("https://lfs.example/x", std::nullopt);
  EXPECT_TRUE(https.sign_in("download", settings));
  EXPECT_EQ(script.calls().size(), 2u);
  EXPECT_TRUE(https.anonymous());
}

TEST_F(SignIn, ExpiryDecidesWhenTheSameOperationSignsInAgain) {
  support::Sshd server(keys, options());
  trust(server);
  support::NoAgent no_agent;
  // The number is how many of three sign-ins run the script. An answer with 30 seconds left
  // already counts as expired, as does a negative time, so each one connects. A long lifetime, or
  // none given, is reused after the first.
  const std::pair<const char*, size_t> cases[] = {
      {R"({"expires_in":30})", 3}, {R"({"expires_in":-5})", 3}, {R"({"expires_in":31000})", 1}, {R"({})", 1}};
  for (const auto& [answer, connections] : cases) {
    SCOPED_TRACE(answer);
    support::LfsAuthenticate fresh;
    script.answer(answer);
    auto c = client(server);
    // The recorded calls add up across the cases, so only the difference counts for this one.
    const size_t before = script.calls().size();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.sign_in("download", settings));
    EXPECT_EQ(script.calls().size() - before, connections);
  }
}

TEST_F(SignIn, AnEmptyHrefLeavesTheDerivedAddress) {
  support::Sshd server(keys, options());
  trust(server);
  support::NoAgent no_agent;
  script.answer(R"({"href":"","header":{}})");
  auto c = client(server);
  ASSERT_TRUE(c.sign_in("upload", settings));
  EXPECT_EQ(c.href(), "https://fallback.example/team/repo.git/info/lfs");
  // An answer without headers still counts as signed in.
  EXPECT_FALSE(c.anonymous());
}

TEST_F(SignIn, SignsInWithTheAgentOrAKeyAskingForAPassphraseOnlyWhenNeeded) {
  support::Sshd server(keys, options());
  trust(server);
  const std::string pass = support::UserKeys::passphrase();
  struct Case {
    const char* name;
    std::vector<fs::path> agent_keys;  // no agent when empty
    // Kept apart from agent_keys, because "neither agent nor key" runs an agent whose key would be
    // accepted and checks that it is left alone when the setting is off.
    bool use_agent;
    std::optional<fs::path> key;
    std::optional<std::string> passphrase;
    std::string error_start;  // empty: signed in
    size_t asks;
  };
  // The last number is how often the passphrase is asked for. The agent case has a locked key
  // configured and still asks nothing, since the agent comes first. A wrong passphrase is asked
  // for once and not again.
  const Case cases[] = {
      {"the agent, a configured key ignored", {keys.plain}, true, keys.locked, std::nullopt, "", 0},
      {"a plain key", {}, false, keys.plain, std::nullopt, "", 0},
      {"a plain key without its .pub", {}, false, keys.plain_alone, std::nullopt, "", 0},
      {"a locked key", {}, false, keys.locked, pass, "", 1},
      {"a locked key without its .pub", {}, false, keys.locked_alone, pass, "", 1},
      {"a wrong passphrase",
       {},
       false,
       keys.locked_alone,
       std::string("wrong"),
       "127.0.0.1 refused the key " + keys.locked_alone.string() + ": ",
       1},
      {"the question cancelled", {}, false, keys.locked, std::nullopt, "cancelled: no passphrase given", 1},
      {"neither agent nor key",
       {keys.plain},
       false,
       std::nullopt,
       std::nullopt,
       "no SSH key configured for this repository",
       0},
      {"an agent without an authorised key",
       {keys.stranger},
       true,
       std::nullopt,
       std::nullopt,
       "127.0.0.1 refused the SSH agent's keys: ",
       0},
      {"a key the server does not know",
       {},
       false,
       keys.stranger,
       std::string("anything"),
       "127.0.0.1 refused the key " + keys.stranger.string() + ": ",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly one of the two is made, and it lasts until the end of the pass, so the next case
    // starts with neither.
    std::optional<support::SshAgent> agent;
    std::optional<support::NoAgent> no_agent;
    if (c.agent_keys.empty())
      no_agent.emplace();
    else
      agent.emplace(c.agent_keys);
    settings.use_agent = c.use_agent;
    settings.ssh_key_path = c.key;
    passphrase = c.passphrase;
    asked.clear();
    // A new client for each case, since one that had signed in would reuse its answer and never
    // try the key.
    auto cl = client(server);
    auto got = cl.sign_in("download", settings);
    if (c.error_start.empty()) {
      EXPECT_TRUE(got) << got.error();
    } else {
      ASSERT_FALSE(got);
      EXPECT_THAT(got.error(), StartsWith(c.error_start));
      EXPECT_TRUE(cl.anonymous());
    }
    EXPECT_EQ(asked.size(), c.asks);
  }
}

TEST_F(SignIn, WordsTheCommandsRefusalsAndUnreadableAnswers) {
  support::Sshd server(keys, options());
  trust(server);
  support::NoAgent no_agent;
  auto c = client(server);
  script.fail(1, "access denied for team/repo\n");
  EXPECT_EQ(c.sign_in("upload", settings),
            std::unexpected(std::string("127.0.0.1 refused git-lfs-authenticate: access denied for team/repo")));
  // With nothing printed by the command, the message ends without a colon. Above, the line break
  // at the end of its output is cut.
  script.fail(1, "");
  EXPECT_EQ(c.sign_in("upload", settings), std::unexpected(std::string("127.0.0.1 refused git-lfs-authenticate")));
  // In order: no JSON, a key given twice, a header value that is not text, an array in place of an
  // object, and a lifetime that is not a number.
  for (const char* bad :
       {"not json", R"({"href":"a","href":"b"})", R"({"header":{"X":1}})", "[]", R"({"expires_in":"soon"})"}) {
    SCOPED_TRACE(bad);
    script.answer(bad);
    auto got = c.sign_in("upload", settings);
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error(), StartsWith("git-lfs-authenticate answered something unreadable ("));
  }
  script.answer(R"({"href":"a","href":"b"})");
  EXPECT_THAT(c.sign_in("upload", settings).error(), HasSubstr("duplicate field `href`"));
  // A failure keeps the answer held before it.
  script.answer(R"({"href":"https://held.example/x","expires_in":30})");
  // The 30 seconds matter: such an answer counts as expired at once, so the next sign-in really
  // runs the failing script instead of reusing it.
  ASSERT_TRUE(c.sign_in("upload", settings));
  script.fail(2, "gone\n");
  EXPECT_FALSE(c.sign_in("upload", settings));
  EXPECT_EQ(c.href(), "https://held.example/x");
}

TEST_F(SignIn, AHostKnownByItsEd25519KeyIsReachedWithItWithoutAQuestion) {
  auto o = options();
  // The server now offers an ECDSA key as well. The client has to ask for the key type it has on
  // record; meeting the other one would look like an unknown key and raise a question.
  o.ecdsa_host_key = true;
  support::Sshd server(keys, o);
  trust(server);
  support::NoAgent no_agent;
  auto c = client(server);
  ASSERT_TRUE(c.sign_in("download", settings)) << "";
  EXPECT_TRUE(trust_asks.empty());
  EXPECT_TRUE(hosts.changes.size() <= 1);  // at most the key marked as seen
  for (const auto& ch : hosts.changes) EXPECT_TRUE(std::holds_alternative<hostkeys::Change::Seen>(ch.what));
}

TEST_F(SignIn, ANewHostIsPutToTheUserAndAnAnswerOfNoRefuses) {
  support::Sshd server(keys, options());
  support::NoAgent no_agent;
  auto c = client(server);
  trust_answer = false;
  EXPECT_EQ(c.sign_in("download", settings), std::unexpected(std::string("host not trusted")));
  ASSERT_EQ(trust_asks.size(), 1u);
  EXPECT_EQ(trust_asks[0].host, "127.0.0.1");
  // The refusal comes before the command is run, so nothing reaches the script.
  EXPECT_TRUE(script.calls().empty());
  trust_answer = true;
  ASSERT_TRUE(c.sign_in("download", settings));
  // The earlier no is not remembered: the second attempt asks again.
  EXPECT_EQ(trust_asks.size(), 2u);
  // The yes is kept in hosts, so the same key now gets the first kind of verdict. The check goes
  // by position, so reordering those alternatives would break it.
  EXPECT_EQ(hosts
                .verdict("127.0.0.1",
                         hostkeys::SeenKey{"ssh-ed25519", server.host_key_base64(), server.host_key_fingerprint()})
                .what.index(),
            0u);
}

}  // namespace
