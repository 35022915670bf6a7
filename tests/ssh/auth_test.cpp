// Credentials and host keys over a real sshd on loopback, with a scripted user.
#include <gtest/gtest.h>

#include <deque>

#include "git/remote/auth.hpp"
#include "git/remote/fetch.hpp"
#include "gitconfig/gitconfig.hpp"
#include "support/sshd.hpp"
#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;
using support::git_ok;

// libgit2 reads no known-hosts file of the machine's user.
class IsolatedGit : public ::testing::Environment {
 public:
  // GoogleTest calls this before the first test, and a fatal failure here keeps the tests from
  // running, so none of them runs without the isolation.
  void SetUp() override { ASSERT_TRUE(gitconfig::isolate(dir_.path())); }

 private:
  // The folder lives as long as the environment object, which GoogleTest owns, and so it outlasts
  // the tests.
  support::TempDir dir_;
};
// Registration happens while static objects are initialized, because it has to be done before the
// tests are run. The variable exists to make that call happen.
const auto* isolated = ::testing::AddGlobalTestEnvironment(new IsolatedGit);

// The user at the window: answers from a script and remembers what was asked.
struct User {
  // A queue that has run out also means cancel, so a User without a script declines each question.
  std::deque<std::optional<std::string>> passphrases;  // nullopt: cancel
  // Takes precedence over the queue, which is then left untouched.
  std::optional<std::string> always;                   // answers every passphrase question
  // An empty queue answers no, so a test that expects no trust question can leave it unset.
  std::deque<bool> trusts;
  int passphrase_asks = 0;
  std::vector<fs::path> asked_keys;
  std::vector<hostkeys::TrustQuestion> trust_asks;

  // The callback holds a pointer to this User, which must therefore outlive the access it is
  // handed to. The question is counted before an answer is chosen, so cancelled questions count
  // too.
  git::AskPassphrase passphrase() {
    return [this](const fs::path& key) -> std::optional<secret::Secret> {
      ++passphrase_asks;
      asked_keys.push_back(key);
      if (always) return secret::Secret(*always);
      // A scripted nullopt is used up when it is answered. With {nullopt} the first question
      // removes the entry and cancels; a second one finds the queue empty and cancels as well.
      if (passphrases.empty() || !passphrases.front()) {
        if (!passphrases.empty()) passphrases.pop_front();
        return std::nullopt;
      }
      secret::Secret s(*passphrases.front());
      passphrases.pop_front();
      return s;
    };
  }
  // Keeps each question for later checks, then takes the next answer from the queue; like the
  // passphrase callback it points back to this User.
  git::AskTrust trust() {
    return [this](const hostkeys::TrustQuestion& q) {
      trust_asks.push_back(q);
      if (trusts.empty()) return false;
      bool yes = trusts.front();
      trusts.pop_front();
      return yes;
    };
  }
};

// Gives each test its own keys, a bare remote and a clone of it. A test starts a server, aims the
// clone's origin at it and fetches with a scripted User and the shared host store.
class OverSsh : public ::testing::Test {
 protected:
  void SetUp() override {
    keys = support::make_user_keys(dir / "keys");
    support::make_bare_remote(dir / "remote.git", dir / "seed");
    // The clone uses the plain path, so the set-up needs no SSH; origin becomes an SSH URL only in
    // point_at.
    git_ok(dir.path(), {"clone", "-q", (dir / "remote.git").string(), local.string()});
  }
  // Passing nullopt leaves the user name out of the URL.
  void point_at(const support::Sshd& server, std::optional<std::string> login = support::Sshd::user()) {
    git_ok(local, {"remote", "set-url", "origin", server.url(dir / "remote.git", std::move(login))});
  }
  // The host store is passed by pointer, so a key trusted during one fetch is still known in the
  // next one of the same test.
  std::expected<git::FetchSummary, std::string> fetch(User& user, std::optional<fs::path> key, bool agent = false) {
    auto got = git::fetch_remote(local.string(), "origin",
                                 git::RemoteAccess{&hosts, user.passphrase(), user.trust(), std::move(key), agent});
    if (!got) return std::unexpected(got.error());
    return got->second;
  }
  // The store as it is after the user trusted `server` once.
  void trust(const support::Sshd& server) {
    hosts.record(
        {hostkeys::Change{hostkeys::Change::Trust{1, hostkeys::How::you(), server.address(), server.host_key_type(),
                                                  server.host_key_base64(), server.host_key_fingerprint()}}});
    // The trusted key stays in the store; only the list of changes is emptied, so that whatever a
    // test finds there later came from its own fetches.
    hosts.changes.clear();
  }

  // Must stay above local, whose initializer uses it: members are initialized in the order of
  // their declaration.
  support::TempDir dir;
  support::UserKeys keys;
  fs::path local = dir / "local";
  hostkeys::KnownHosts hosts;
};

TEST_F(OverSsh, OffersTheAgentOrTheKeyAndAsksForAPassphraseOnlyWhenNeeded) {
  support::Sshd server(keys);
  point_at(server);
  struct Case {
    const char* name;
    std::vector<fs::path> agent_keys;  // no agent when empty
    std::optional<fs::path> key;
    bool use_agent;
    std::deque<std::optional<std::string>> passphrases;
    std::string error;  // empty: the fetch succeeds
    int asks;
  };
  const std::string pass = support::UserKeys::passphrase();
  // The first case configures a key the server does not accept, so its success shows that the
  // agent was used. The last one has an agent with a good key but does not allow its use, and must
  // fail without a question.
  const Case cases[] = {
      {"the agent only, a configured key ignored", {keys.plain}, keys.stranger, true, {}, "", 0},
      {"a plain key", {}, keys.plain, false, {}, "", 0},
      {"a plain key without its .pub", {}, keys.plain_alone, false, {}, "", 0},
      {"a locked key", {}, keys.locked, false, {pass}, "", 1},
      {"a locked key without its .pub", {}, keys.locked_alone, false, {pass}, "", 1},
      {"a locked key, the question cancelled",
       {},
       keys.locked_alone,
       false,
       {std::nullopt},
       "fetch failed: cancelled: no passphrase given; class=Callback (26)",
       1},
      {"neither agent nor key",
       {keys.plain},
       std::nullopt,
       false,
       {},
       "fetch failed: no SSH key configured for this fetch; class=Callback (26)",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One of the two is set per case and lives until the case ends.
    std::optional<support::SshAgent> agent;
    std::optional<support::NoAgent> no_agent;
    if (c.agent_keys.empty())
      no_agent.emplace();
    else
      agent.emplace(c.agent_keys);
    // Forgetting the host makes the server new again, which is why each case expects exactly one
    // trust question.
    hosts = {};
    User user;
    user.trusts = {true};
    user.passphrases = c.passphrases;
    auto got = fetch(user, c.key, c.use_agent);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error();
    } else {
      EXPECT_EQ(got.error(), c.error);
    }
    EXPECT_EQ(user.passphrase_asks, c.asks);
    if (c.asks > 0) {
      // The question names the configured private key, also when there is no .pub beside it.
      EXPECT_EQ(user.asked_keys.front(), *c.key);
    }
    // Every case met the server as a new host and trusted it.
    ASSERT_EQ(user.trust_asks.size(), 1u);
    EXPECT_EQ(user.trust_asks[0].host, "127.0.0.1");
    EXPECT_EQ(user.trust_asks[0].key_type, "ssh-ed25519");
    EXPECT_TRUE(std::holds_alternative<hostkeys::Situation::NewHost>(user.trust_asks[0].situation.what));
    EXPECT_EQ(hosts.hosts.at("127.0.0.1").keys.at(0).fingerprint, server.host_key_fingerprint());
  }
}

TEST_F(OverSsh, TheUserNameIsTheUrlsElseGit) {
  support::NoAgent no_agent;
  support::Sshd server(keys);
  // The host is known beforehand, so the only questions left are about the login.
  trust(server);
  User user;
  point_at(server, std::nullopt);
  // There is no account "git" here, so the server refuses the key without a
  // passphrase and the next request asks for one, which the user cancels.
  // Answering the request for the user name alone took no key attempt.
  EXPECT_EQ(fetch(user, keys.plain).error(), "fetch failed: cancelled: no passphrase given; class=Callback (26)");
  EXPECT_NE(server.log().find("Invalid user git from 127.0.0.1"), std::string::npos) << server.log();
  EXPECT_EQ(user.passphrase_asks, 1);

  point_at(server);
  auto as_user = fetch(user, keys.plain);
  EXPECT_TRUE(as_user) << as_user.error();
  EXPECT_NE(server.log().find("Accepted publickey for " + support::Sshd::user()), std::string::npos);
  EXPECT_TRUE(user.trust_asks.empty());
}

TEST_F(OverSsh, ATrustedNewHostStaysTrustedWhenTheLoginIsRefused) {
  support::NoAgent no_agent;
  support::Sshd server(keys);
  point_at(server);
  User user;
  user.trusts = {true};
  // The host key is accepted before the login is tried, so the trust must be recorded although the
  // fetch fails.
  auto got = fetch(user, keys.stranger);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("fetch failed: ")) << got.error();
  ASSERT_EQ(hosts.changes.size(), 1u);
  const auto* trusted = std::get_if<hostkeys::Change::Trust>(&hosts.changes[0].what);
  ASSERT_NE(trusted, nullptr);
  EXPECT_EQ(trusted->host, "127.0.0.1");
  EXPECT_EQ(trusted->fingerprint, server.host_key_fingerprint());

  // The same for a listing, and the next connection asks nothing.
  hostkeys::KnownHosts fresh;
  User again;
  again.trusts = {true};
  auto listed = git::list_remote_refs(
      local.string(), "origin", git::RemoteAccess{&fresh, again.passphrase(), again.trust(), keys.stranger, false});
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().starts_with("could not reach origin: ")) << listed.error();
  ASSERT_EQ(fresh.changes.size(), 1u);
  const auto* listed_trust = std::get_if<hostkeys::Change::Trust>(&fresh.changes[0].what);
  ASSERT_NE(listed_trust, nullptr);
  EXPECT_EQ(listed_trust->fingerprint, server.host_key_fingerprint());
  // With no scripted answers a trust question would be refused, so this fetch succeeds only
  // because the failed one left its trust in hosts.
  User silent;
  EXPECT_TRUE(fetch(silent, keys.plain));
  EXPECT_TRUE(silent.trust_asks.empty());
}

TEST_F(OverSsh, ARefusedHostKeyIsWhatTheUserReads) {
  support::NoAgent no_agent;
  support::Sshd old_server(keys);
  // The store is keyed by address without the port, so the second server counts as the same host
  // although it listens on another port.
  trust(old_server);
  const auto old_fingerprint = old_server.host_key_fingerprint();
  support::Sshd server(keys);  // same address, another host key
  point_at(server);

  User user;
  // One refusal for the fetch and one for the listing below.
  user.trusts = {false, false};
  const std::string refusal =
      "the host key for 127.0.0.1 has changed since it was last trusted — refusing to connect; class=Callback (26)";
  EXPECT_EQ(fetch(user, keys.plain).error(), "fetch failed: " + refusal);
  EXPECT_EQ(git::list_remote_refs(local.string(), "origin",
                                  git::RemoteAccess{&hosts, user.passphrase(), user.trust(), keys.plain, false})
                .error(),
            "could not reach origin: " + refusal);
  ASSERT_EQ(user.trust_asks.size(), 2u);
  const auto* changed = std::get_if<hostkeys::Situation::Changed>(&user.trust_asks[0].situation.what);
  ASSERT_NE(changed, nullptr);
  // The question shows the OpenSSH form of the fingerprint, so the one reported by the fixture is
  // converted before the comparison.
  EXPECT_EQ(changed->old.fingerprint, hostkeys::openssh_fingerprint(old_fingerprint));
  // Refusing must leave nothing to be saved.
  EXPECT_TRUE(hosts.changes.empty());

  // A second host is a host of its own: trusting 127.0.0.1 says nothing about it.
  support::Sshd other(keys, {.address = "127.0.0.2"});
  point_at(other);
  // Has no scripted answer and so refuses; a new host gets a different error text from a changed
  // one.
  User asked;
  EXPECT_EQ(fetch(asked, keys.plain).error(), "fetch failed: host not trusted; class=Callback (26)");
  ASSERT_EQ(asked.trust_asks.size(), 1u);
  EXPECT_EQ(asked.trust_asks[0].host, "127.0.0.2");
}

TEST_F(OverSsh, AServerThatKeepsRefusingEndsTheOperation) {
  // The server's own limit is set high so that the client's count, and not a disconnect, ends each
  // attempt below.
  support::Sshd server(keys, {.max_auth_tries = 100});
  trust(server);
  point_at(server);
  {
    support::SshAgent agent({keys.stranger});
    User user;
    EXPECT_EQ(fetch(user, std::nullopt, true).error(),
              "fetch failed: the server refused the SSH agent's keys 3 times; giving up; class=Callback (26)");
  }
  support::NoAgent no_agent;
  User typing;
  typing.always = "whatever";
  auto refused = fetch(typing, keys.stranger);
  EXPECT_EQ(refused.error(), "fetch failed: the server refused the key " + keys.stranger.string() +
                                 " 4 times (a wrong passphrase or a key it does not accept); giving up; "
                                 "class=Callback (26)");
  // The key is tried once without a passphrase and then with three answers: 1 + 3 = 4 refusals,
  // but 3 questions.
  EXPECT_EQ(typing.passphrase_asks, 3);

  // A wrong passphrase that a memory keeps would otherwise be offered forever.
  auto memory = std::make_shared<git::PassphraseMemory>();
  User once;
  // Only one answer is scripted. Were the user asked again, the fetch would end as cancelled;
  // reaching 4 refusals with one question shows that the memory supplied the rest.
  once.passphrases = {"wrong"};
  auto remembered = git::remembering(memory, once.passphrase());
  auto got = git::fetch_remote(local.string(), "origin",
                               git::RemoteAccess{&hosts, remembered, once.trust(), keys.locked, false});
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("4 times"), std::string::npos) << got.error();
  EXPECT_EQ(once.passphrase_asks, 1);
}

TEST(Remembering, KeepsTheFirstPassphraseGivenAndNotACancel) {
  int asks = 0;
  std::deque<std::optional<std::string>> answers = {std::nullopt, "first", "second"};
  auto question = [&](const fs::path&) -> std::optional<secret::Secret> {
    ++asks;
    auto a = answers.front();
    answers.pop_front();
    return a ? std::optional<secret::Secret>(secret::Secret(*a)) : std::nullopt;
  };
  auto memory = std::make_shared<git::PassphraseMemory>();
  auto ask = git::remembering(memory, question);
  // The cancel is not kept, so the next call asks again and gets "first". The third call is
  // answered from memory, which leaves "second" unused and the count at 2.
  EXPECT_FALSE(ask("/k"));
  EXPECT_EQ(ask("/k")->view(), "first");
  EXPECT_EQ(ask("/k")->view(), "first");
  EXPECT_EQ(asks, 2);
}

}  // namespace
