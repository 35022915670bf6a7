/*
 * Covers how a host's published key list is found, fetched and read. published_list picks the
 * address, and fetch_published asks for it over HTTPS and hands the body to one of two readers:
 * GitHub's JSON for the metadata address, OpenSSH lines for others. The first tests call the
 * lookup and the readers directly. The Fetch tests run real transfers against a local server and
 * use its request log to show what was, or was not, sent.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "hostkeys/published.hpp"
#include "support/https_server.hpp"
#include "util/json/text.hpp"

using hostkeys::fetch_published;
using hostkeys::Host;
using hostkeys::KnownHosts;
using hostkeys::ListedKey;
using hostkeys::PublishedKeys;

namespace {

TEST(PublishedList, OwnAddressThenTheCodeHostsEndpointThenNone) {
  KnownHosts s;
  // Without an address of its own in the store, a host falls back to the built-in GitHub endpoint,
  // for these two exact names. The comparison is case-sensitive, so "GitHub.com" gets none.
  EXPECT_EQ(hostkeys::published_list(s, "github.com"), std::string(hostkeys::kGithubMetaUrl));
  EXPECT_EQ(hostkeys::published_list(s, "ssh.github.com"), std::string(hostkeys::kGithubMetaUrl));
  EXPECT_EQ(hostkeys::published_list(s, "git.example.org"), std::nullopt);
  EXPECT_EQ(hostkeys::published_list(s, "GitHub.com"), std::nullopt);

  s.change({hostkeys::Change::SetPublished{"https://keys.example/gh", "github.com"}});
  s.change({hostkeys::Change::SetPublished{"https://keys.example/own", "git.example.org"}});
  EXPECT_EQ(hostkeys::published_list(s, "github.com"), "https://keys.example/gh");
  EXPECT_EQ(hostkeys::published_list(s, "git.example.org"), "https://keys.example/own");

  // Clearing the stored address does not mean "no list": github.com gets the built-in endpoint
  // back, while git.example.org has nothing to fall back on.
  s.change({hostkeys::Change::SetPublished{std::nullopt, "github.com"}});
  s.change({hostkeys::Change::SetPublished{std::nullopt, "git.example.org"}});
  EXPECT_EQ(hostkeys::published_list(s, "github.com"), std::string(hostkeys::kGithubMetaUrl));
  EXPECT_EQ(hostkeys::published_list(s, "git.example.org"), std::nullopt);
}

TEST(OpensshLines, OnlyTheAskedHostsLinesAndHostlessOnes) {
  // Each line tries one form. Usable are a plain name, a name in a comma list, a bracketed name
  // with a port, and a line that starts with the key type and so names no host. Markers,
  // wildcards, negations, hashed names, unknown types and lines without a blob are passed over
  // without an error.
  const std::string body =
      "# published keys\n"
      "\n"
      "git.example.org ssh-ed25519 AAAAone comment words\r\n"
      "other.example.org ssh-ed25519 AAAAother\n"
      "a.example,git.example.org,b.example ssh-rsa AAAAlist\n"
      "[git.example.org]:2222 ecdsa-sha2-nistp256 AAAAport\n"
      "[git.example.org.evil]:22 ssh-ed25519 AAAAnot\n"
      "   git.example.org   sk-ssh-ed25519@openssh.com   AAAAindented   \n"
      "ssh-ed25519 AAAAhostless\n"
      "ssh-rsa\n"
      "@cert-authority git.example.org ssh-ed25519 AAAAmarker\n"
      "@revoked git.example.org ssh-ed25519 AAAArevoked\n"
      "git.example.org unknown-type AAAAbad\n"
      "git.example.org ssh-dss\n"
      "*.example.org ssh-ed25519 AAAAwild\n"
      "!git.example.org ssh-ed25519 AAAAneg\n"
      "|1|c2FsdA==|aGFzaA== ssh-ed25519 AAAAhashed\n"
      "git.example.org.ssh-ed25519 AAAAglued\n"
      "  # indented comment ssh-ed25519 AAAAc\n"
      "[git.example.org ssh-ed25519 AAAAunclosed\n"
      "git.example.org ecdsa-sha2-nistp521 AAAAlast";
  // Keys come in the order of the lines. The comment words and the carriage return after AAAAone
  // are gone, and the last line counts although no newline ends it.
  EXPECT_EQ(hostkeys::parse_openssh_lines(body, "git.example.org"),
            (PublishedKeys{{"ssh-ed25519", "AAAAone"},
                           {"ssh-rsa", "AAAAlist"},
                           {"ecdsa-sha2-nistp256", "AAAAport"},
                           {"sk-ssh-ed25519@openssh.com", "AAAAindented"},
                           {"ssh-ed25519", "AAAAhostless"},
                           {"ecdsa-sha2-nistp521", "AAAAlast"}}));
  // Another host gets its own line from the comma list plus the hostless key, which applies to
  // whichever host is asked for.
  EXPECT_EQ(hostkeys::parse_openssh_lines(body, "b.example"),
            (PublishedKeys{{"ssh-rsa", "AAAAlist"}, {"ssh-ed25519", "AAAAhostless"}}));
  EXPECT_EQ(hostkeys::parse_openssh_lines("", "h"), PublishedKeys{});
  EXPECT_EQ(hostkeys::parse_openssh_lines("nothing fits here\n", "h"), PublishedKeys{});
}

TEST(GithubMeta, ReadsSshKeysAndNamesWhatIsWrong) {
  // Entries that are not a known type followed by a blob are skipped one by one, as are the other
  // fields of the object. Extra words and spaces around a key do not matter.
  auto ok = hostkeys::parse_github_meta(
      R"({"verifiable_password_authentication": false, "ssh_key_fingerprints": {"x": "y"},
          "ssh_keys": ["ssh-ed25519 AAAAed", "ecdsa-sha2-nistp256 AAAAec extra words", "not-a-type AAAAx",
                       "ssh-rsa", "", "  ssh-rsa   AAAArsa  "], "web": ["1.2.3.4/32"]})");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(*ok, (PublishedKeys{{"ssh-ed25519", "AAAAed"}, {"ecdsa-sha2-nistp256", "AAAAec"}, {"ssh-rsa", "AAAArsa"}}));

  struct Case {
    const char* body;
    const char* error;
  };
  // A wrong shape fails the whole list, unlike a bad entry. Columns count from 1 and point at
  // where reading stopped: in the second case the repeated name starts at column 18 and its
  // closing quote is column 27.
  const Case cases[] = {
      {R"({"web": []})", "missing field `ssh_keys` at line 1 column 11"},
      {R"({"ssh_keys": [], "ssh_keys": []})", "duplicate field `ssh_keys` at line 1 column 27"},
      {R"(["ssh-ed25519 AAAA"])", "invalid type: sequence, expected struct Meta at line 1 column 20"},
      {R"({"ssh_keys": "ssh-ed25519 AAAA"})",
       "invalid type: string \"ssh-ed25519 AAAA\", expected a sequence at line 1 column 31"},
      {R"({"ssh_keys": [1]})", "invalid type: integer `1`, expected a string at line 1 column 15"},
      {"<html>", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = hostkeys::parse_github_meta(c.body);
    ASSERT_FALSE(r.has_value()) << c.body;
    EXPECT_EQ(r.error(), c.error) << c.body;
  }
}

// A loopback server whose certificate the client trusts through the test seam.
class Fetch : public ::testing::Test {
 protected:
  // With "*" libcurl uses no proxy for any host, so a proxy set in the environment cannot take the
  // requests away from the local server.
  void SetUp() override { setenv("NO_PROXY", "*", 1); }
  // Must stay declared before ca: members are initialised in order of declaration, and ca asks the
  // server for its certificate.
  support::HttpsServer server;
  // Reset to ask for the system's roots alone.
  support::TrustedCa ca{std::in_place, util::test_ca_file(), server.certificate()};
};

TEST_F(Fetch, OpensshListForTheAskedHostWithTheUserAgent) {
  server.put("keys",
             "# keys\n[git.example.org]:2222,git.example.org ssh-ed25519 AAAAed\n"
             "other.example ssh-rsa AAAAother\nssh-rsa AAAAany\n");
  auto r = fetch_published(server.https_url("/keys"), "git.example.org");
  ASSERT_TRUE(r.has_value()) << r.error();
  // The first key line names the host twice, with and without a port, yet gives one key.
  EXPECT_EQ(*r, (PublishedKeys{{"ssh-ed25519", "AAAAed"}, {"ssh-rsa", "AAAAany"}}));
  // The log proves a single request, made over https, with the program's own user agent.
  EXPECT_EQ(server.requests(), "https GET /keys tavrin/0.2.0 (host keys)\n");
}

TEST_F(Fetch, MetadataEndpointFormOnlyForItsOwnAddress) {
  const std::string meta = R"({"ssh_keys": ["ssh-ed25519 AAAAgh", "broken", "ecdsa-sha2-nistp256 AAAAec"]})";
  server.put("meta", meta);
  // Replaces the built-in endpoint for the test. published_list and the choice of reader in
  // fetch_published both follow it, so the local /meta is treated as GitHub's address.
  util::Override meta_url(hostkeys::test_seam::github_meta_url(), server.https_url("/meta"));
  EXPECT_EQ(hostkeys::published_list(KnownHosts{}, "github.com"), server.https_url("/meta"));
  auto r = fetch_published(server.https_url("/meta"), "github.com");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, (PublishedKeys{{"ssh-ed25519", "AAAAgh"}, {"ecdsa-sha2-nistp256", "AAAAec"}}));

  // The same body at another address is read as OpenSSH lines: nothing fits.
  server.put("copy", meta);
  auto other = fetch_published(server.https_url("/copy"), "github.com");
  ASSERT_TRUE(other.has_value()) << other.error();
  // An empty list here is a success, not an error: the reader is chosen by address, never by what
  // the body looks like.
  EXPECT_TRUE(other->empty());

  server.put("meta", R"({"keys": []})");
  auto bad = fetch_published(server.https_url("/meta"), "github.com");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "GitHub's list is unreadable (missing field `ssh_keys` at line 1 column 12)");
}

TEST_F(Fetch, OnlyHttpsIsEverAsked) {
  server.put("keys", "ssh-ed25519 AAAA\n");
  for (const std::string& url : {server.http_url("/keys"), std::string("HTTPS://localhost/keys"),
                                 std::string("ftp://localhost/keys"), std::string("")}) {
    auto r = fetch_published(url, "h");
    ASSERT_FALSE(r.has_value()) << url;
    EXPECT_EQ(r.error(), "only an https:// address is used");
  }
  EXPECT_EQ(server.requests(), "");
}

TEST_F(Fetch, RedirectsStayOnHttps) {
  server.put("keys", "ssh-ed25519 AAAAmoved\n");
  auto followed = fetch_published(server.https_url("/redirect?to=" + server.https_url("/keys")), "h");
  ASSERT_TRUE(followed.has_value()) << followed.error();
  EXPECT_EQ(*followed, (PublishedKeys{{"ssh-ed25519", "AAAAmoved"}}));

  // The first request is https and is answered; it is the redirect target that libcurl refuses,
  // hence its own words in the error.
  auto refused = fetch_published(server.https_url("/redirect?to=" + server.http_url("/keys")), "h");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Protocol \"http\" not supported or disabled in libcurl");
  // The plain server was never reached.
  EXPECT_EQ(server.requests().find("\nhttp "), std::string::npos) << server.requests();
  // The search above finds a plain request on a later line of the log; this one covers the first
  // line, which has no newline before it.
  EXPECT_FALSE(util::starts_with(server.requests(), "http ")) << server.requests();
}

TEST_F(Fetch, BodiesOverFourMiBAreRefused) {
  // A chunked response does not announce its length, so the limit has to hold for the bytes as
  // they arrive too, not just for a declared size.
  for (const char* path : {"/big", "/big-chunked"}) {
    auto r = fetch_published(server.https_url(path), "h");
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_EQ(r.error(), "the published key list is larger than 4 MiB") << path;
  }
  // The second line is 17 bytes with its leading newline (1 + 7 + 1 + 8), so the body is exactly
  // kMaxListBytes long: the limit itself is still accepted. The padding is one long comment line
  // and gives no key.
  server.put("just", std::string(hostkeys::kMaxListBytes - 17, '#') + "\nssh-rsa AAAAfits");
  auto fits = fetch_published(server.https_url("/just"), "h");
  ASSERT_TRUE(fits.has_value()) << fits.error();
  EXPECT_EQ(*fits, (PublishedKeys{{"ssh-rsa", "AAAAfits"}}));
}

TEST_F(Fetch, FailuresCarryTheClientsText) {
  auto missing = fetch_published(server.https_url("/nothing-here"), "h");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "The requested URL returned error: 404");

  // Nothing listens on this port, so connecting fails at once. Just the start of the message is
  // compared, as libcurl's text goes on after the port.
  const int port = support::closed_port();
  auto refused = fetch_published("https://127.0.0.1:" + std::to_string(port) + "/keys", "h");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(util::starts_with(refused.error(), "Failed to connect to 127.0.0.1 port " + std::to_string(port)))
      << refused.error();

  // In UTF-8 the byte e9 opens a sequence of three bytes, but a plain "t" follows. One such
  // comment is enough to refuse the whole body, although the key before it is plain ASCII.
  server.put("latin1", "ssh-rsa AAAA \xe9t\xe9\n");
  auto latin = fetch_published(server.https_url("/latin1"), "h");
  ASSERT_FALSE(latin.has_value());
  EXPECT_EQ(latin.error(), "the published key list is not valid UTF-8");
}

TEST_F(Fetch, TheCertificateIsVerifiedForTheName) {
  server.put("keys", "ssh-rsa AAAA\n");
  // Same server, a name the certificate does not carry.
  auto wrong_name = fetch_published("https://127.0.0.1:" + std::to_string(server.https_port()) + "/keys", "h");
  ASSERT_FALSE(wrong_name.has_value());
  // The certificate is trusted here, so this failure comes from the name check alone; the next
  // fetch uses the right name and fails on trust instead.
  EXPECT_EQ(wrong_name.error(), "SSL: no alternative certificate subject name matches target host name '127.0.0.1'");

  // Without the seam only the system's roots count, and they do not know it.
  ca.reset();
  auto untrusted = fetch_published(server.https_url("/keys"), "h");
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_EQ(untrusted.error(), "SSL certificate problem: self-signed certificate");
  // Both failures happen in the TLS handshake, before a request is sent, so the server has logged
  // nothing.
  EXPECT_EQ(server.requests(), "");
}

TEST_F(Fetch, AnOptionTheClientRefusesStopsTheFetchBeforeItIsSent) {
  server.put("keys", "ssh-rsa AAAA\n");
  // libcurl refuses a text longer than its input limit (8 MB); without the
  // certificates it names the fetch must not go on.
  ca.emplace(util::test_ca_file(), std::filesystem::path("/" + std::string(8'000'001, 'c')));
  auto r = fetch_published(server.https_url("/keys"), "h");
  ASSERT_FALSE(r.has_value());
  // The path is 8,000,002 characters long with its slash. The refused option is reported by name,
  // and the fetch stops there instead of going on with the system's roots.
  EXPECT_EQ(r.error(), "the HTTP client refused its option CAINFO (A libcurl function was given a bad argument)");
  EXPECT_EQ(server.requests(), "");
}

}  // namespace
