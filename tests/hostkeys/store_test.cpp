/*
 * Checks how a KnownHosts store is read from and written to a JSON file. The load tests put a
 * literal text into a temporary folder, load it and compare the resulting hosts and settings, or
 * the error text. The save tests fill a store in memory, save it and compare the exact bytes on
 * disk. Several older or looser shapes are accepted on the way in, while a save writes the version
 * 2 form, so a loaded file may look different once it is saved again.
 */
#include <gtest/gtest.h>

#include "hostkeys/known_hosts.hpp"
#include "support/support.hpp"
#include "util/json/text.hpp"

using hostkeys::Change;
using hostkeys::Host;
using hostkeys::How;
using hostkeys::Key;
using hostkeys::KnownHosts;
using hostkeys::Replaced;

namespace {

// Uses one file name throughout, so cases that share a TempDir replace each other's text and the
// path quoted in error messages stays the same.
std::expected<KnownHosts, std::string> load_text(const support::TempDir& d, const std::string& text) {
  support::write_file(d / "known_hosts.json", text);
  return KnownHosts::load(d / "known_hosts.json");
}

// A file that does not exist counts as an empty store, not as an error. The last check shows that
// confirmation over https is already on in a default-built KnownHosts, not just in one that came
// from load.
TEST(KnownHostsLoad, MissingFileIsAnEmptyStore) {
  support::TempDir d;
  auto s = KnownHosts::load(d / "known_hosts.json");
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_TRUE(s->hosts.empty());
  EXPECT_TRUE(s->confirm_over_https);
  EXPECT_TRUE(s->changes.empty());
  EXPECT_TRUE(KnownHosts{}.confirm_over_https);
}

TEST(KnownHostsLoad, UnreadableFileGivesTheSystemTextAlone) {
  support::TempDir d;
  // A directory under the file's name makes the read fail for root too, which removing permission
  // bits would not do.
  std::filesystem::create_directory(d / "known_hosts.json");
  auto s = KnownHosts::load(d / "known_hosts.json");
  ASSERT_FALSE(s.has_value());
  // Errno 21 is EISDIR on Linux. The text comes without the quoted path and "is corrupt" that
  // parse errors carry in CorruptShapes.
  EXPECT_EQ(s.error(), "Is a directory (os error 21)");
}

TEST(KnownHostsLoad, OldestShapeAndItsSavedForm) {
  support::TempDir d;
  auto s = load_text(d, R"({"hosts": {"example.com": "SHA256:abc"}})");
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_TRUE(s->confirm_over_https);
  ASSERT_EQ(s->hosts.size(), 1u);
  const Host& h = s->hosts.at("example.com");
  ASSERT_EQ(h.keys.size(), 1u);
  // A bare string gives only the fingerprint, so the rest is filled in: no kind, no key,
  // trusted_at 0, how set to earlier and no last_seen.
  EXPECT_EQ(h.keys[0], (Key{std::nullopt, std::nullopt, "SHA256:abc", 0, How::earlier(), std::nullopt}));
  EXPECT_TRUE(h.replaced.empty());
  EXPECT_FALSE(h.published.has_value());

  // Saving turns the bare string into a host record with a keys array. An unset kind is written as
  // null, but an unset key, last_seen or published and an empty replaced list are left out.
  ASSERT_TRUE(s->save(d / "known_hosts.json"));
  EXPECT_EQ(support::read_file(d / "known_hosts.json"), R"({
  "version": 2,
  "confirm_over_https": true,
  "hosts": {
    "example.com": {
      "keys": [
        {
          "kind": null,
          "fingerprint": "SHA256:abc",
          "trusted_at": 0,
          "how": {
            "by": "earlier"
          }
        }
      ]
    }
  }
})");
}

// Unknown members are skipped at the top level and inside a host, a key and a how. For optional
// fields null means the same as absent, and a host without keys loads with an empty list.
TEST(KnownHostsLoad, AcceptedShapes) {
  support::TempDir d;
  struct Case {
    const char* what;
    const char* text;
    bool confirm;
    std::map<std::string, Host> hosts;
  };
  // The values stand for kind, key, fingerprint, trusted_at, how and last_seen, in that order.
  const Key seen{"ssh-ed25519", "AAAA", "ff", 5, How::https("https://h/keys"), 9};
  const Case cases[] = {
      {"empty object", "{}", true, {}},
      {"version 1 and unknown members", R"({"version": 1, "colour": [1], "confirm_over_https": false})", false, {}},
      {"host record with nulls",
       R"({"hosts": {"h": {"keys": [{"kind": null, "key": null, "fingerprint": "f", "trusted_at": 3,
           "how": {"by": "you", "extra": 1}, "last_seen": null, "note": "x"}], "published": null, "other": 2}}})",
       true,
       {{"h", Host{{Key{std::nullopt, std::nullopt, "f", 3, How::you(), std::nullopt}}, {}, std::nullopt}}}},
      {"key without kind, host without keys",
       R"({"hosts": {"a": {"keys": [{"fingerprint": "f", "trusted_at": 1, "how": {"by": "earlier"}}]},
           "b": {"published": "https://b/keys"}}})",
       true,
       {{"a", Host{{Key{std::nullopt, std::nullopt, "f", 1, How::earlier(), std::nullopt}}, {}, std::nullopt}},
        {"b", Host{{}, {}, "https://b/keys"}}}},
      {"full record",
       R"({"hosts": {"h": {"keys": [{"kind": "ssh-ed25519", "key": "AAAA", "fingerprint": "ff", "trusted_at": 5,
           "how": {"by": "https", "source": "https://h/keys"}, "last_seen": 9}],
           "replaced": [{"kind": null, "fingerprint": "ee", "replaced_at": 4, "by": "ff"},
                        {"fingerprint": "dd", "replaced_at": 2, "by": "ee", "kind": "ssh-rsa"}]}}})",
       true,
       {{"h",
         Host{{seen}, {Replaced{std::nullopt, "ee", 4, "ff"}, Replaced{"ssh-rsa", "dd", 2, "ee"}}, std::nullopt}}}},
      {"host named twice keeps the later value",
       R"({"hosts": {"h": "first", "h": "second"}})",
       true,
       {{"h", Host{{Key{std::nullopt, std::nullopt, "second", 0, How::earlier(), std::nullopt}}, {}, std::nullopt}}}},
  };
  for (const auto& c : cases) {
    auto s = load_text(d, c.text);
    ASSERT_TRUE(s.has_value()) << c.what << ": " << s.error();
    EXPECT_EQ(s->confirm_over_https, c.confirm) << c.what;
    // Comparing the whole map also catches a host or field that should not be there.
    EXPECT_EQ(s->hosts, c.hosts) << c.what;
  }
}

// One bad record fails the whole load; it is not dropped to let the store open without it.
TEST(KnownHostsLoad, CorruptShapes) {
  support::TempDir d;
  // An error is put together from the quoted path, the reader's message and a position, as in:
  // "…/known_hosts.json" is corrupt: missing field `how` … at line …
  const std::string prefix = util::quoted(d / "known_hosts.json") + " is corrupt: ";
  struct Case {
    const char* text;
    const char* message;  // the reader's words inside the corrupt text
  };
  const Case cases[] = {
      {R"({"hosts": {"h": {"keys": [{"fingerprint": "f", "trusted_at": 1}]}}})", "missing field `how`"},
      {R"({"hosts": {"h": {"keys": [{"trusted_at": 1, "how": {"by": "you"}}]}}})", "missing field `fingerprint`"},
      {R"({"hosts": {"h": {"keys": [{"fingerprint": "f", "how": {"by": "you"}}]}}})", "missing field `trusted_at`"},
      {R"({"hosts": {"h": {"keys": [{"fingerprint": "f", "trusted_at": 1, "how": {}}]}}})", "missing field `by`"},
      {R"({"hosts": {"h": {"keys": [{"fingerprint": "f", "trusted_at": 1, "how": {"by": "https"}}]}}})",
       "missing field `source`"},
      {R"({"hosts": {"h": {"keys": [{"fingerprint": "f", "trusted_at": 1, "how": {"by": "them"}}]}}})",
       "unknown variant `them`, expected one of `you`, `https`, `earlier`"},
      {R"({"hosts": {"h": {"keys": [{"fingerprint": "f", "trusted_at": 1.5, "how": {"by": "you"}}]}}})",
       "invalid type"},
      {R"({"hosts": {"h": {"replaced": [{"fingerprint": "f", "replaced_at": 1}]}}})", "missing field `by`"},
      {R"({"hosts": {"h": 7}})", "invalid type: integer `7`"},
      {R"({"hosts": {}} trailing)", ""},
      {R"({"hosts": )", ""},
  };
  for (const auto& c : cases) {
    auto s = load_text(d, c.text);
    ASSERT_FALSE(s.has_value()) << c.text;
    // Only the start is compared, so the empty message of the last two cases, which are not valid
    // JSON, asks for no more than the prefix.
    EXPECT_TRUE(s.error().starts_with(prefix + c.message)) << c.text << " -> " << s.error();
    EXPECT_NE(s.error().find(" at line "), std::string::npos) << s.error();
  }
}

TEST(KnownHostsSave, WrittenFormRoundTrips) {
  support::TempDir d;
  KnownHosts s;
  // The opposite of the default, so a setting lost in saving or loading would show up after the
  // reload.
  s.confirm_over_https = false;
  // The first key has every optional field set, while the second lacks key and last_seen, so both
  // the written and the omitted form appear below.
  s.hosts["zeta.example"] = Host{{Key{"ssh-ed25519", "AAAAC3Nz", "ab12", 100, How::you(), 150},
                                  Key{"ssh-rsa", std::nullopt, "cd34", 90, How::https("https://z/keys"), std::nullopt}},
                                 {Replaced{std::nullopt, "old1", 80, "ab12"}},
                                 "https://z/keys"};
  // Added second but written first, because hosts are saved in name order. Its empty keys array is
  // still written, unlike an empty replaced list or an unset published.
  s.hosts["alpha.example"] = Host{};
  // Changes stay in memory: the expected text holds no trace of this one, and the reloaded store
  // starts with none.
  s.changes.push_back(Change{Change::ForgetHost{"x"}});
  ASSERT_TRUE(s.save(d / "known_hosts.json"));
  EXPECT_EQ(support::read_file(d / "known_hosts.json"), R"({
  "version": 2,
  "confirm_over_https": false,
  "hosts": {
    "alpha.example": {
      "keys": []
    },
    "zeta.example": {
      "keys": [
        {
          "kind": "ssh-ed25519",
          "key": "AAAAC3Nz",
          "fingerprint": "ab12",
          "trusted_at": 100,
          "how": {
            "by": "you"
          },
          "last_seen": 150
        },
        {
          "kind": "ssh-rsa",
          "fingerprint": "cd34",
          "trusted_at": 90,
          "how": {
            "by": "https",
            "source": "https://z/keys"
          }
        }
      ],
      "replaced": [
        {
          "kind": null,
          "fingerprint": "old1",
          "replaced_at": 80,
          "by": "ab12"
        }
      ],
      "published": "https://z/keys"
    }
  }
})");
  auto back = KnownHosts::load(d / "known_hosts.json");
  ASSERT_TRUE(back.has_value()) << back.error();
  // Holds only if each field left out of the file reads back as unset or empty.
  EXPECT_EQ(back->hosts, s.hosts);
  EXPECT_FALSE(back->confirm_over_https);
  EXPECT_TRUE(back->changes.empty());
}

TEST(KnownHostsSave, FailedWriteIsReported) {
  support::TempDir d;
  KnownHosts s;
  // The parent folder does not exist and save does not make it, so the failure has to come back as
  // an error value.
  auto r = s.save(d / "missing-folder/known_hosts.json");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("could not create ")) << r.error();
}

}  // namespace
