/*
 * Applies changes to an in-memory KnownHosts store and compares the hosts that result. The tests
 * build hosts directly or through changes, call change, and check which keys stay, move to the
 * replaced records or disappear. Applying a change this way leaves the store's own list of changes
 * empty, whereas record both applies and lists them. That list is what lets a working copy be
 * replayed on another store.
 */
#include <gtest/gtest.h>

#include "hostkeys/known_hosts.hpp"

using hostkeys::Change;
using hostkeys::Host;
using hostkeys::How;
using hostkeys::Key;
using hostkeys::KnownHosts;
using hostkeys::Replaced;

namespace {

// The blob exists only together with a kind: key("A", "a1") gets "blob-a1", while an untyped key
// gets neither. Braced initialisers are evaluated left to right, so fp is read for the blob before
// it is moved into its own field.
Key key(std::optional<std::string> kind, std::string fp, int64_t at = 1) {
  return Key{kind,        kind ? std::optional<std::string>("blob-" + fp) : std::nullopt, std::move(fp), at, How::you(),
             std::nullopt};
}

// Spells the blob as key() does, so keys made by a change can be compared with keys built by hand.
Change trust(std::string host, std::string kind, std::string fp, int64_t at, How how = How::you()) {
  return Change{Change::Trust{at, std::move(how), std::move(host), kind, "blob-" + fp, fp}};
}
Change replace(std::string host, std::string kind, std::string fp, int64_t at) {
  return Change{Change::Replace{at, How::you(), std::move(host), kind, "blob-" + fp, fp}};
}

TEST(KnownHostsChange, TrustAppendsAndDropsTheSameFingerprint) {
  KnownHosts s;
  s.change(trust("h", "ssh-ed25519", "aa", 10, How::https("https://h/keys")));
  ASSERT_EQ(s.hosts.at("h").keys.size(), 1u);
  // The last field is the time the key was last seen; trusting a key sets it to the time of trust,
  // here 10.
  EXPECT_EQ(s.hosts.at("h").keys[0], (Key{"ssh-ed25519", "blob-aa", "aa", 10, How::https("https://h/keys"), 10}));
  s.change(trust("h", "ssh-rsa", "bb", 11));
  s.change(trust("h", "ssh-ed25519", "aa", 12));
  // Trusting aa again drops its first record and appends a new one, so bb moves to the front and
  // aa carries time 12 and the new origin.
  const auto& keys = s.hosts.at("h").keys;
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].fingerprint, "bb");
  EXPECT_EQ(keys[1], (Key{"ssh-ed25519", "blob-aa", "aa", 12, How::you(), 12}));
  EXPECT_TRUE(s.changes.empty());
}

TEST(KnownHostsChange, ReplaceMovesKeysOfThatKindAndUntypedKeys) {
  KnownHosts s;
  // Kind A is replaced: a1 leaves because its kind matches, the untyped key because its kind is
  // unknown, and b1 stays.
  s.hosts["h"] = Host{{key("A", "a1"), key("B", "b1"), key(std::nullopt, "old")}, {Replaced{"A", "new", 1, "x"}}, {}};
  s.change(replace("h", "A", "new", 50));
  const Host& h = s.hosts.at("h");
  ASSERT_EQ(h.keys.size(), 2u);
  EXPECT_EQ(h.keys[0], key("B", "b1"));
  EXPECT_EQ(h.keys[1], (Key{"A", "blob-new", "new", 50, How::you(), 50}));
  // The record of the fingerprint now trusted again is gone.
  EXPECT_EQ(h.replaced, (std::vector<Replaced>{{"A", "a1", 50, "new"}, {std::nullopt, "old", 50, "new"}}));

  KnownHosts fresh;
  // An unknown host is created with the one key, and nothing is recorded as replaced.
  fresh.change(replace("new-host", "A", "n", 3));
  EXPECT_EQ(fresh.hosts.at("new-host").keys.size(), 1u);
  EXPECT_TRUE(fresh.hosts.at("new-host").replaced.empty());
}

TEST(KnownHostsChange, SeenFillsAnUntypedKeyOnly) {
  KnownHosts s;
  s.hosts["h"] = Host{{key(std::nullopt, "f1"), key("ssh-rsa", "f2")}, {}, {}};
  s.change(Change{Change::Seen{70, "h", "ssh-ed25519", "blob", "f1"}});
  s.change(Change{Change::Seen{71, "h", "ssh-ed25519", "other-blob", "f2"}});
  s.change(Change{Change::Seen{72, "nobody", "k", "b", "f1"}});
  const auto& keys = s.hosts.at("h").keys;
  // The missing kind and blob are filled in and the seen time becomes 70, while the time of trust
  // stays 1.
  EXPECT_EQ(keys[0], (Key{"ssh-ed25519", "blob", "f1", 1, How::you(), 70}));
  // A key that already has a kind keeps its kind and blob; just the seen time moves, to 71.
  EXPECT_EQ(keys[1], (Key{"ssh-rsa", "blob-f2", "f2", 1, How::you(), 71}));
  EXPECT_FALSE(s.hosts.contains("nobody"));
}

TEST(KnownHostsChange, RemoveForgetAndPublished) {
  KnownHosts s;
  s.hosts["plain"] = Host{{key("A", "p")}, {Replaced{"A", "q", 1, "p"}}, {}};
  s.hosts["listed"] = Host{{key("A", "l")}, {}, "https://l/keys"};
  s.hosts["two"] = Host{{key("A", "t1"), key("B", "t2")}, {}, {}};

  // Losing its last key drops the whole host, replaced records included, unless it has a published
  // address, as "listed" does below.
  s.change(Change{Change::RemoveKey{"plain", "p"}});
  EXPECT_FALSE(s.hosts.contains("plain"));
  s.change(Change{Change::RemoveKey{"listed", "l"}});
  EXPECT_EQ(s.hosts.at("listed"), (Host{{}, {}, "https://l/keys"}));
  s.change(Change{Change::RemoveKey{"two", "t1"}});
  EXPECT_EQ(s.hosts.at("two").keys, (std::vector<Key>{key("B", "t2")}));
  s.change(Change{Change::RemoveKey{"nobody", "x"}});

  s.change(Change{Change::ForgetHost{"two"}});
  s.change(Change{Change::ForgetHost{"nobody"}});
  EXPECT_FALSE(s.hosts.contains("two"));

  // Setting no address for an unknown host still creates an empty entry for it.
  s.change(Change{Change::SetPublished{std::nullopt, "empty"}});
  EXPECT_EQ(s.hosts.at("empty"), Host{});
  s.change(Change{Change::SetPublished{"https://x/keys", "listed"}});
  EXPECT_EQ(s.hosts.at("listed").published, "https://x/keys");
  s.change(Change{Change::SetPublished{std::nullopt, "listed"}});
  EXPECT_FALSE(s.hosts.at("listed").published.has_value());

  s.change(Change{Change::SetConfirmOverHttps{false}});
  EXPECT_FALSE(s.confirm_over_https);
  EXPECT_TRUE(s.changes.empty());
}

TEST(KnownHostsChange, RecordListsAndCloneForgets) {
  KnownHosts s;
  std::vector<Change> list = {trust("h", "A", "f", 1), Change{Change::SetConfirmOverHttps{false}}};
  s.record(list);
  EXPECT_EQ(s.changes, list);
  EXPECT_EQ(s.hosts.at("h").keys.size(), 1u);
  EXPECT_FALSE(s.confirm_over_https);

  KnownHosts copy = s.clone();
  EXPECT_TRUE(copy.changes.empty());
  EXPECT_EQ(copy.hosts, s.hosts);
  EXPECT_FALSE(copy.confirm_over_https);
  // The clone holds its own hosts, so forgetting one there leaves the original as it was.
  copy.change(Change{Change::ForgetHost{"h"}});
  EXPECT_TRUE(s.hosts.contains("h"));

  // Replaying a working copy's changes on another store gives the same hosts.
  KnownHosts app;
  for (const auto& c : s.changes) app.change(c);
  EXPECT_EQ(app.hosts, s.hosts);
  EXPECT_TRUE(app.changes.empty());
}

}  // namespace
