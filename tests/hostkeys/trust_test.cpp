/*
 * Checks how a key shown by a host is judged and, where needed, put to the user. Raw key bytes
 * become a SeenKey with a fingerprint, KnownHosts::verdict compares it with the stored keys, and
 * hostkeys::check acts on that: it may fetch the host's published list, may ask a question, and
 * records the outcome as changes in the store. Most check tests script the clock, the list and the
 * answer; one fetches from a loopback HTTPS server instead. The last test pins the JSON forms of
 * confirmations and key views.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <sstream>

#include "hostkeys/trust.hpp"
#include "support/fake_clock.hpp"
#include "support/https_server.hpp"
#include "support/support.hpp"

using hostkeys::Change;
using hostkeys::Confirmation;
using hostkeys::Host;
using hostkeys::How;
using hostkeys::Key;
using hostkeys::KeyView;
using hostkeys::KnownHosts;
using hostkeys::PublishedKeys;
using hostkeys::Replaced;
using hostkeys::SeenKey;
using hostkeys::Situation;
using hostkeys::TrustQuestion;
using hostkeys::Verdict;

namespace hostkeys {
// Readable failures: the question as the page would see it.
void PrintTo(const TrustQuestion& q, std::ostream* os) { *os << json::compact(json::Json(q)); }
}  // namespace hostkeys

namespace {

const std::string kZeros(64, '0');  // SHA256:AAAA…
const std::string kOnes(64, 'f');   // SHA256:////…8
// 32 bytes are 256 bits, that is 42 full six-bit groups and 4 bits over, so the Base64 text has 43
// characters once its padding is dropped.
const std::string kZerosView = "SHA256:" + std::string(43, 'A');
// Each full group of ones is 63, written as a slash. The last four ones are filled up with two
// zero bits to 111100, which is 60 and written as 8.
const std::string kOnesView = "SHA256:" + std::string(42, '/') + "8";

// The buffer starts as long as the text, which is enough because four characters decode to at most
// three bytes, and is then cut to the length libsodium reports. With no set of characters to
// ignore, a space or line break makes the decode fail. A failure marks the test as failed, but the
// function still returns a string.
std::string decode_base64(const std::string& text) {
  std::string out(text.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    ADD_FAILURE() << "not Base64: " << text;
  out.resize(len);
  return out;
}

// Takes ssh-keygen as the reference: for each key type, the fingerprint worked out here must equal
// the one the tool prints for the same file.
TEST(SeenKeys, FingerprintsEqualSshKeygens) {
  support::TempDir d;
  const std::vector<std::vector<std::string>> kinds = {{"-t", "ed25519"},
                                                       {"-t", "ecdsa", "-b", "256"},
                                                       {"-t", "ecdsa", "-b", "384"},
                                                       {"-t", "ecdsa", "-b", "521"},
                                                       {"-t", "rsa", "-b", "2048"}};
  int n = 0;
  for (const auto& kind : kinds) {
    // Each kind gets its own file, since ssh-keygen asks before it overwrites an existing key.
    const auto file = d / ("key" + std::to_string(n++));
    // The empty passphrase after -N keeps ssh-keygen from prompting for one. The type options are
    // then put in right behind the program name.
    std::vector<std::string> argv = {"ssh-keygen", "-q", "-N", "", "-C", "test", "-f", file.string()};
    argv.insert(argv.begin() + 1, kind.begin(), kind.end());
    ASSERT_EQ(support::run(argv).status, 0);
    std::istringstream pub(support::read_file(file.string() + ".pub"));
    std::string type, base64;
    // A .pub line holds the type, the Base64 blob and a comment; two extractions stop short of the
    // comment.
    pub >> type >> base64;

    const SeenKey seen = SeenKey::from_raw(type, decode_base64(base64));
    EXPECT_EQ(seen.kind, type);
    EXPECT_EQ(seen.key, base64);
    // A SHA-256 digest has 32 bytes, so 64 hex digits.
    EXPECT_EQ(seen.fingerprint.size(), 64u);

    auto listed = support::run({"ssh-keygen", "-l", "-E", "sha256", "-f", file.string() + ".pub"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::istringstream line(listed.out);
    std::string bits, fingerprint;
    // The listing starts with the key's bit count, which has to be read past to reach the
    // fingerprint.
    line >> bits >> fingerprint;
    EXPECT_EQ(hostkeys::openssh_fingerprint(seen.fingerprint), fingerprint) << type;
  }
}

TEST(SeenKeys, FromRawIsBase64AndLowercaseHexOfTheDigest) {
  // SHA-256("abc") from FIPS 180-2.
  EXPECT_EQ(SeenKey::from_raw("ssh-ed25519", "abc"),
            (SeenKey{"ssh-ed25519", "YWJj", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}));
  // The explicit length keeps the leading zero byte, at which a C string would end. The bits
  // 000000 001111 1111 give A, P and 8, and the padding sign is kept, unlike in the fingerprint
  // form.
  EXPECT_EQ(SeenKey::from_raw("unknown", std::string("\0\xff", 2)).key, "AP8=");
}

// Exactly 64 hex digits, in upper, lower or mixed case, are turned into the SHA256: form. Other
// text comes back unchanged, so a fingerprint already in that form can go through again without
// harm to it.
TEST(OpensshFingerprint, OnlySixtyFourHexDigitsAreConverted) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {kZeros, kZerosView},
      {kOnes, kOnesView},
      {std::string(64, 'F'), kOnesView},
      {"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "SHA256:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0"},
      {"BA7816BF8F01CFEA414140DE5DAE2223b00361a396177a9cb410ff61f20015ad",
       "SHA256:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0"},
      {std::string(63, '0'), std::string(63, '0')},
      {std::string(65, '0'), std::string(65, '0')},
      {std::string(63, '0') + "g", std::string(63, '0') + "g"},
      {"SHA256:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0", "SHA256:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0"},
      {"aa:bb:cc", "aa:bb:cc"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(hostkeys::openssh_fingerprint(c.in), c.out) << c.in;
}

// Builds a stored key. One with a kind gets a blob made from its fingerprint, one without gets
// none, like a key from an old file. The value of at serves as both trusted_at and last_seen.
// Braced values are evaluated left to right, so the blob is built before fp is moved away.
Key key(std::optional<std::string> kind, std::string fp, int64_t at = 100) {
  return Key{kind, kind ? std::optional<std::string>("blob-" + fp) : std::nullopt, std::move(fp), at, How::you(), at};
}
// Follows the same blob rule as key(), so seen("ssh-rsa", "r1") presents the very key that
// key("ssh-rsa", "r1") stores. Here too fp is read before it is moved.
SeenKey seen(std::string kind, std::string fp) { return SeenKey{kind, "blob-" + fp, std::move(fp)}; }

// Host h trusts two keys and has two replaced ones: e0, of a type it still trusts, and c0, of a
// type it no longer does. The legacy host has a key without kind or blob. The emptied host trusts
// nothing but keeps a replaced key and a published list.
KnownHosts sample_store() {
  KnownHosts s;
  s.hosts["h"] = Host{{key("ssh-ed25519", "e1"), key("ssh-rsa", "r1")},
                      {Replaced{"ssh-ed25519", "e0", 50, "e1"}, Replaced{"ecdsa-sha2-nistp256", "c0", 60, "e1"}},
                      std::nullopt};
  s.hosts["legacy"] = Host{{key(std::nullopt, "SHA256:stored-text", 0)}, {}, std::nullopt};
  s.hosts["emptied"] = Host{{}, {Replaced{"ssh-ed25519", "gone", 70, "x"}}, "https://keys.example/emptied"};
  return s;
}

// A key the host already trusts passes whatever type it is shown with. Otherwise a trusted key of
// the same type, or an earlier replacement of the shown key, makes it Changed, and the remaining
// keys are a NewType. A host with no trusted keys is a NewHost, even if the shown key is among its
// replaced ones.
TEST(Verdicts, DecisionTable) {
  const KnownHosts s = sample_store();
  struct Case {
    const char* what;
    std::string host;
    SeenKey key;
    Verdict expected;
  };
  // Changed carries the stored key to set against the shown one, and whether the shown key had
  // been replaced before. For c0 there is no trusted key of its type, so e1 is named, which is
  // both the host's first key and the one that replaced c0.
  const std::vector<Case> cases = {
      {"unknown host", "other", seen("ssh-ed25519", "e1"), {Verdict::NewHost{}}},
      {"names compare byte-wise", "H", seen("ssh-ed25519", "e1"), {Verdict::NewHost{}}},
      {"trusted", "h", seen("ssh-ed25519", "e1"), {Verdict::Trusted{}}},
      {"trusted under another type", "h", seen("ecdsa-sha2-nistp256", "r1"), {Verdict::Trusted{}}},
      {"changed", "h", seen("ssh-ed25519", "e2"), {Verdict::Changed{key("ssh-ed25519", "e1"), false}}},
      {"replaced key of a trusted type",
       "h",
       seen("ssh-ed25519", "e0"),
       {Verdict::Changed{key("ssh-ed25519", "e1"), true}}},
      {"replaced key of a type no longer trusted",
       "h",
       seen("ecdsa-sha2-nistp256", "c0"),
       {Verdict::Changed{key("ssh-ed25519", "e1"), true}}},
      {"new type",
       "h",
       seen("ecdsa-sha2-nistp256", "c1"),
       {Verdict::NewType{{key("ssh-ed25519", "e1"), key("ssh-rsa", "r1")}}}},
      {"a key without a kind is never the same type",
       "legacy",
       seen("ssh-ed25519", "e1"),
       {Verdict::NewType{{key(std::nullopt, "SHA256:stored-text", 0)}}}},
      {"entry without keys", "emptied", seen("ssh-ed25519", "e1"), {Verdict::NewHost{}}},
      {"entry without keys, replaced key shown", "emptied", seen("ssh-ed25519", "gone"), {Verdict::NewHost{}}},
  };
  for (const auto& c : cases) EXPECT_EQ(s.verdict(c.host, c.key), c.expected) << c.what;
}

// The check with its clock and list fetch scripted.
struct Scripted {
  // The outer optional says whether a fetch is expected at all; the inner value is what the fetch
  // gives, a list or an error text.
  std::optional<std::expected<PublishedKeys, std::string>> list;  // unset: the test fails when asked
  std::optional<bool> answer;                                     // unset: the test fails when asked
  std::vector<std::string> fetched;
  std::vector<TrustQuestion> asked;
  // In milliseconds, while stored times are in seconds, so this instant appears in the store as
  // kNow.
  support::FakeClock clock{1'800'000'000'000};

  // Runs the real check with callbacks that point back to this object. It can be called again on
  // the same object; fetched and asked then add up over the runs.
  std::expected<void, std::string> run(KnownHosts& s, const std::string& host, const SeenKey& k) {
    hostkeys::CheckEnv env{
        [this] { return clock.wall(); },
        [this](const std::string& url, const std::string&) -> std::expected<PublishedKeys, std::string> {
          // Recorded before the script is looked at, so an unexpected fetch is counted too.
          fetched.push_back(url);
          if (!list) {
            ADD_FAILURE() << "fetched " << url;
            // ADD_FAILURE does not leave the callback, so it still has to return something; an
            // error stands for a list that could not be had.
            return std::unexpected(std::string("not scripted"));
          }
          return *list;
        }};
    return hostkeys::check(
        s, host, k,
        [this](const TrustQuestion& q) {
          asked.push_back(q);
          if (!answer) {
            ADD_FAILURE() << "asked about " << q.host;
            // An unscripted question is answered with a refusal, so it never adds trust.
            return false;
          }
          return *answer;
        },
        env);
  }
};

constexpr int64_t kNow = 1'800'000'000;
const std::string kList = "https://keys.example/list";

TEST(TrustCheck, TrustedKeyIsSeenWithoutFetchOrQuestion) {
  KnownHosts s = sample_store();
  // The list is set but neither a list nor an answer is scripted, so a needless fetch or question
  // fails the test by itself.
  s.hosts["h"].published = kList;
  Scripted script;
  ASSERT_TRUE(script.run(s, "h", seen("ssh-rsa", "r1")));
  const Change expected{Change::Seen{kNow, "h", "ssh-rsa", "blob-r1", "r1"}};
  EXPECT_EQ(s.changes, std::vector<Change>{expected});
  // Index 1 is r1, whose last_seen was 100 before the check.
  EXPECT_EQ(s.hosts.at("h").keys[1].last_seen, kNow);
  EXPECT_TRUE(script.fetched.empty());
  EXPECT_TRUE(script.asked.empty());
}

TEST(TrustCheck, DecisionTable) {
  // Pairs of type and Base64 blob. The first shares its type with the stored r1 but not its blob;
  // the other two match c1 and e2.
  const PublishedKeys listed = {
      {"ssh-rsa", "blob-other"}, {"ecdsa-sha2-nistp256", "blob-c1"}, {"ssh-ed25519", "blob-e2"}};
  // In stored order: a NewType question shows both, while the Changed questions show the first,
  // e1, as the old key.
  const std::vector<KeyView> h_views = {KeyView::from(key("ssh-ed25519", "e1")), KeyView::from(key("ssh-rsa", "r1"))};
  const std::string new_type_refusal = "h showed a ecdsa-sha2-nistp256 key Tavrin hasn't trusted yet";
  // The refusal text depends on the situation: a new type, a changed key and a new host each have
  // their own.
  const std::string changed_refusal = "the host key for h has changed since it was last trusted — refusing to connect";

  struct Case {
    const char* what;
    std::string host;
    SeenKey key;
    bool confirm_over_https;
    // Also settles the expected number of fetches: one if set, none if not.
    std::optional<std::expected<PublishedKeys, std::string>> list;  // h's list at kList
    std::optional<bool> answer;
    std::optional<TrustQuestion> question;  // what is asked, if anything
    // When unset, the check must succeed.
    std::optional<std::string> refusal;
    std::vector<Change> changes;
  };
  // Trust adds a key beside those the host has, while Replace, below, retires an old one. The how
  // tells whether the user or the published list vouched for the key.
  const auto trust = [](std::string host, const SeenKey& k, How how) {
    return Change{Change::Trust{kNow, std::move(how), std::move(host), k.kind, k.key, k.fingerprint}};
  };
  const auto replace = [](std::string host, const SeenKey& k, How how) {
    return Change{Change::Replace{kNow, std::move(how), std::move(host), k.kind, k.key, k.fingerprint}};
  };
  const SeenKey c1 = seen("ecdsa-sha2-nistp256", "c1");
  // Same blob and fingerprint as c1 under another type name. The list names the blob as nistp256,
  // so this one must count as not listed.
  const SeenKey c1_as_384 = SeenKey{"ecdsa-sha2-nistp384", "blob-c1", "c1"};
  const SeenKey e2 = seen("ssh-ed25519", "e2");
  const SeenKey e0 = seen("ssh-ed25519", "e0");
  const SeenKey n1 = seen("ssh-ed25519", "n1");
  const auto question = [](std::string host, const SeenKey& k, Situation situation, Confirmation confirmation) {
    return TrustQuestion{std::move(host), k.kind, k.fingerprint, std::move(situation), std::move(confirmation)};
  };

  // Of these cases only a new type found on the list of a known host is trusted without a
  // question. New hosts and changed keys are asked about even when the list confirms them; an
  // accepted key is then recorded as trusted over https and not by the user. With confirmation off
  // the list is not fetched, so the answer alone decides.
  const std::vector<Case> cases = {
      {"new type confirmed: trusted silently",
       "h",
       c1,
       true,
       listed,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {trust("h", c1, How::https(kList))}},
      {"new type listed under another type name: asked",
       "h",
       c1_as_384,
       true,
       listed,
       true,
       question("h", c1_as_384, {Situation::NewType{h_views}}, {Confirmation::NotListed{kList}}),
       std::nullopt,
       {trust("h", c1_as_384, How::you())}},
      {"new type, list unavailable: asked, refused",
       "h",
       c1,
       true,
       std::unexpected(std::string("no route")),
       false,
       question("h", c1, {Situation::NewType{h_views}}, {Confirmation::Unavailable{kList, "no route"}}),
       new_type_refusal,
       {}},
      {"new type with confirmation off: asked even though listed",
       "h",
       c1,
       false,
       std::nullopt,
       false,
       question("h", c1, {Situation::NewType{h_views}}, {Confirmation::Off{}}),
       new_type_refusal,
       {}},
      {"new type of a legacy host without a list",
       "legacy",
       c1,
       true,
       std::nullopt,
       true,
       question("legacy", c1, {Situation::NewType{{KeyView::from(key(std::nullopt, "SHA256:stored-text", 0))}}},
                {Confirmation::NoList{}}),
       std::nullopt,
       {trust("legacy", c1, How::you())}},
      {"new host confirmed: still asked, trusted over https",
       "emptied",
       n1,
       true,
       PublishedKeys{{"ssh-ed25519", "blob-n1"}},
       true,
       question("emptied", n1, {Situation::NewHost{}}, {Confirmation::Confirmed{"https://keys.example/emptied"}}),
       std::nullopt,
       {trust("emptied", n1, How::https("https://keys.example/emptied"))}},
      {"new host refused",
       "nowhere.example",
       n1,
       true,
       std::nullopt,
       false,
       question("nowhere.example", n1, {Situation::NewHost{}}, {Confirmation::NoList{}}),
       "host not trusted",
       {}},
      {"changed key confirmed: still asked, replaced over https",
       "h",
       e2,
       true,
       listed,
       true,
       question("h", e2, {Situation::Changed{h_views[0], false}}, {Confirmation::Confirmed{kList}}),
       std::nullopt,
       {replace("h", e2, How::https(kList))}},
      {"replaced key shown again: asked, refused",
       "h",
       e0,
       true,
       PublishedKeys{},
       false,
       question("h", e0, {Situation::Changed{h_views[0], true}}, {Confirmation::NotListed{kList}}),
       changed_refusal,
       {}},
      {"replaced key shown again: accepted",
       "h",
       e0,
       false,
       std::nullopt,
       true,
       question("h", e0, {Situation::Changed{h_views[0], true}}, {Confirmation::Off{}}),
       std::nullopt,
       {replace("h", e0, How::you())}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The check alters its store, so each case starts from a new one.
    KnownHosts s = sample_store();
    s.confirm_over_https = c.confirm_over_https;
    // Only h is given this list. The emptied host keeps its own address, while legacy and
    // nowhere.example have none and lead to NoList.
    s.hosts["h"].published = kList;
    // Copied after the setup above, so the replay further down starts from the same settings as
    // the check did.
    const KnownHosts before = s;
    Scripted script;
    script.list = c.list;
    script.answer = c.answer;

    auto r = script.run(s, c.host, c.key);
    if (c.refusal) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.refusal);
    } else {
      EXPECT_TRUE(r.has_value()) << r.error();
    }
    if (c.question) {
      ASSERT_EQ(script.asked.size(), 1u);
      EXPECT_EQ(script.asked[0], *c.question);
    } else {
      EXPECT_TRUE(script.asked.empty());
    }
    // Catches a second fetch as well as a missing one.
    EXPECT_EQ(script.fetched.size(), c.list ? 1u : 0u);
    EXPECT_EQ(s.changes, c.changes);
    // The store holds exactly what the listed changes do to it.
    KnownHosts replayed = before;
    // Any edit to the hosts that was not recorded as a change makes the two stores differ. For a
    // refused key the list is empty, so this also shows that the hosts were left as they were.
    for (const auto& ch : c.changes) replayed.change(ch);
    EXPECT_EQ(s.hosts, replayed.hosts);
  }
}

TEST(TrustCheck, AnAcceptedChangeReplacesTheOldKey) {
  KnownHosts s = sample_store();
  Scripted script;
  // No list is scripted because h has no published address in the plain sample store.
  script.answer = true;
  ASSERT_TRUE(script.run(s, "h", seen("ssh-ed25519", "e2")));
  const Host& h = s.hosts.at("h");
  ASSERT_EQ(h.keys.size(), 2u);
  // With e1 gone, r1 moves up from index 1 to 0 and the new key goes to the end.
  EXPECT_EQ(h.keys[0].fingerprint, "r1");
  EXPECT_EQ(h.keys[1], (Key{"ssh-ed25519", "blob-e2", "e2", kNow, How::you(), kNow}));
  // The old key is kept among the replaced ones, with the time and the fingerprint that took its
  // place. If it is shown again, the verdict can say it was replaced before.
  EXPECT_EQ(h.replaced.back(), (Replaced{"ssh-ed25519", "e1", kNow, "e2"}));
  // Trusted from now on: the next connection passes without a question.
  script.answer.reset();
  ASSERT_TRUE(script.run(s, "h", seen("ssh-ed25519", "e2")));
  // Still the one question from the first run, since asked is not cleared between runs.
  EXPECT_EQ(script.asked.size(), 1u);
}

TEST(TrustCheck, AClockBefore1970CountsAsZero) {
  KnownHosts s;
  Scripted script;
  script.answer = true;
  // 400 days before the epoch, which as plain seconds would be a negative number.
  script.clock.set_unix_ms(util::unix_ms(std::chrono::system_clock::from_time_t(0) - std::chrono::hours(24 * 400)));
  ASSERT_TRUE(script.run(s, "h", seen("ssh-ed25519", "a")));
  ASSERT_TRUE(script.run(s, "h", seen("ssh-ed25519", "a")));
  // The first run trusts the key and the second only marks it as seen. Both write 0, so trusted_at
  // and last_seen agree.
  EXPECT_EQ(s.hosts.at("h").keys, (std::vector<Key>{Key{"ssh-ed25519", "blob-a", "a", 0, How::you(), 0}}));
  ASSERT_EQ(s.changes.size(), 2u);
  EXPECT_EQ(s.changes[1], (Change{Change::Seen{0, "h", "ssh-ed25519", "blob-a", "a"}}));

  // One millisecond before the epoch gives 0, and the next line shows that parts of a second are
  // cut off: 5.999 s gives 5, not 6.
  EXPECT_EQ(hostkeys::epoch_seconds(std::chrono::system_clock::from_time_t(0) - std::chrono::milliseconds(1)), 0);
  EXPECT_EQ(hostkeys::epoch_seconds(std::chrono::system_clock::from_time_t(5) + std::chrono::milliseconds(999)), 5);
}

// Calls check without a scripted environment, so the list really is fetched over https.
TEST(TrustCheck, AgainstALoopbackList) {
  // Makes the request go straight to the loopback server even where a proxy is set in the
  // environment. The variable stays set for the rest of the process.
  setenv("NO_PROXY", "*", 1);
  support::HttpsServer server;
  support::TrustedCa ca;
  // The server's certificate has to be accepted for the fetches to work, so this stays in place
  // until both checks have run.
  ca.emplace(util::test_ca_file(), server.certificate());
  const SeenKey presented = SeenKey::from_raw("ssh-ed25519", "new blob");
  // One list line: host name, key type and Base64 blob, as in an OpenSSH known_hosts file.
  server.put("keys", "git.example.org " + presented.kind + " " + presented.key + "\n");

  KnownHosts s;
  // The stored key is ssh-rsa and the shown one ssh-ed25519, so this is a new type. The list
  // confirms it, and the callback must not run.
  s.hosts["git.example.org"] = Host{{key("ssh-rsa", kZeros)}, {}, server.https_url("/keys")};
  ASSERT_TRUE(hostkeys::check(s, "git.example.org", presented, [](const TrustQuestion&) {
    ADD_FAILURE() << "asked";
    return false;
  }));
  ASSERT_EQ(s.hosts.at("git.example.org").keys.size(), 2u);
  EXPECT_EQ(s.hosts.at("git.example.org").keys[1].how, How::https(server.https_url("/keys")));

  // A list that cannot be read is no reason to trust: the user is asked.
  KnownHosts t;
  // Nothing was put under this path, so the server answers 404 and the check has no list to go by.
  t.hosts["git.example.org"] = Host{{key("ssh-rsa", kZeros)}, {}, server.https_url("/missing")};
  std::optional<TrustQuestion> asked;
  auto r = hostkeys::check(t, "git.example.org", presented, [&](const TrustQuestion& q) {
    asked = q;
    return false;
  });
  ca.reset();
  ASSERT_FALSE(r.has_value());
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(
      asked->confirmation,
      (Confirmation{Confirmation::Unavailable{server.https_url("/missing"), "The requested URL returned error: 404"}}));
  // A refused key leaves nothing to record, not even that it was seen.
  EXPECT_TRUE(t.changes.empty());
}

// Compares the compact text itself, so the order of members is pinned along with their names and
// values.
TEST(TrustJson, ConfirmationAndKeyViewForms) {
  const std::vector<std::pair<Confirmation, std::string>> confirmations = {
      {{Confirmation::Confirmed{"https://k/x"}}, R"({"state":"confirmed","source":"https://k/x"})"},
      {{Confirmation::NotListed{"https://k/x"}}, R"({"state":"not_listed","source":"https://k/x"})"},
      {{Confirmation::Unavailable{"https://k/x", "timed out"}},
       R"({"state":"unavailable","source":"https://k/x","why":"timed out"})"},
      {{Confirmation::NoList{}}, R"({"state":"no_list"})"},
      {{Confirmation::Off{}}, R"({"state":"off"})"},
  };
  for (const auto& [c, text] : confirmations) EXPECT_EQ(json::compact(json::Json(c)), text);

  // Unset kind and last_seen both appear as null here, while the saved file leaves out an unset
  // last_seen. The view carries no key blob.
  EXPECT_EQ(json::compact(json::Json(
                KeyView::from(Key{std::nullopt, std::nullopt, "SHA256:old", 0, How::earlier(), std::nullopt}))),
            R"({"kind":null,"fingerprint":"SHA256:old","trusted_at":0,"how":{"by":"earlier"},"last_seen":null})");
  // A 64-digit digest is shown in the SHA256: form, whereas the old text above passes through
  // unchanged. The negative time is written as it is, not raised to zero.
  EXPECT_EQ(json::compact(json::Json(KeyView::from(Key{"ssh-rsa", "AAAA", kOnes, -5, How::https("https://k/x"), 7}))),
            R"({"kind":"ssh-rsa","fingerprint":")" + kOnesView +
                R"(","trusted_at":-5,"how":{"by":"https","source":"https://k/x"},"last_seen":7})");
}

}  // namespace
