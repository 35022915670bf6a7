#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>

#include <filesystem>

#include "commands/table/table.hpp"
#include "diagnostics/diagnostics.hpp"
#include "fleet/client.hpp"
#include "fleet/identity.hpp"
#include "support/support.hpp"

using fleet::identity::Identity;
using fleet_proto::crypto::BoxKeys;
using support::read_file;
using support::TempDir;
using support::write_file;

namespace {

using support::LogCapture;

const std::string kSecret = "BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=";

Identity sample() {
  return Identity{"kestrow:wss://relay.example:8443#sha256:ab12",
                  "wss://relay.example:8443",
                  "sha256:" + std::string(64, 'a'),
                  "c2VydmVyLWJveC1rZXktMzItYnl0ZXMtbG9uZy4uLi4=",
                  "c2VydmVyLXNpZ24ta2V5LTMyLWJ5dGVzLWxvbmcuLi4=",
                  "büro-laptop",
                  kSecret};
}

const char* kSampleFile = R"({
  "join_string": "kestrow:wss://relay.example:8443#sha256:ab12",
  "url": "wss://relay.example:8443",
  "fingerprint": "sha256:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
  "server_box": "c2VydmVyLWJveC1rZXktMzItYnl0ZXMtbG9uZy4uLi4=",
  "server_sign": "c2VydmVyLXNpZ24ta2V5LTMyLWJ5dGVzLWxvbmcuLi4=",
  "machine": "büro-laptop",
  "box_secret": "BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc="
})";

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::string warning(const std::filesystem::path& p, const std::string& message) {
  return "[WARN][tavrin_lib::fleet::identity] \"" + p.string() + "\" is unreadable (" + message +
         "): this machine is in no fleet\n";
}

}  // namespace

TEST(IdentityFile, LoadTable) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // nullopt: no file
    std::optional<Identity> identity;
    std::string warning;  // the reader's message; empty: nothing logged
  };
  std::string eighth = kSampleFile;
  eighth.insert(eighth.rfind('\n'), ",\n  \"nickname\": \"old\"");
  std::string twice = kSampleFile;
  twice.insert(twice.rfind('\n'), ",\n  \"machine\": \"other\"");
  std::string not_string = kSampleFile;
  not_string.replace(not_string.find("\"büro-laptop\""), std::string("\"büro-laptop\"").size(), "7");
  std::string no_secret = kSampleFile;
  no_secret.erase(no_secret.find(",\n  \"box_secret\""), no_secret.rfind('\n') - no_secret.find(",\n  \"box_secret\""));

  const std::vector<Case> cases = {
      {"missing file", std::nullopt, std::nullopt, ""},
      {"the written form", kSampleFile, sample(), ""},
      {"white space around", std::string(" \t\r\n") + kSampleFile + "\n\n", sample(), ""},
      {"an eighth key", eighth, sample(), ""},
      {"empty file", "", std::nullopt, "EOF while parsing a value at line 1 column 0"},
      {"empty object", "{}", std::nullopt, "missing field `join_string` at line 1 column 2"},
      {"not JSON", "fleet", std::nullopt, "expected ident at line 1 column 2"},
      {"trailing characters", std::string(kSampleFile) + "x", std::nullopt, "trailing characters at line 9 column 2"},
      {"machine twice", twice, std::nullopt, "duplicate field `machine` at line 9 column 11"},
      {"a value that is not a string", not_string, std::nullopt,
       "invalid type: integer `7`, expected a string at line 7 column 14"},
      {"a key missing", no_secret, std::nullopt, "missing field `box_secret` at line 8 column 1"},
      {"not an object", "[]", std::nullopt, "invalid type: sequence, expected struct Identity at line 1 column 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    auto p = t.path() / "fleet.json";
    if (c.text) write_file(p, *c.text);
    LogCapture log;
    auto got = Identity::load(p);
    EXPECT_EQ(got, c.identity);
    EXPECT_EQ(log.lines(), c.warning.empty() ? "" : warning(p, c.warning));
    // Loading never touches the file.
    if (c.text) {
      EXPECT_EQ(read_file(p), *c.text);
    }
  }
}

TEST(IdentityFile, FolderInPlaceIsNoFleetWithoutAMessage) {
  TempDir t;
  auto p = t.path() / "fleet.json";
  std::filesystem::create_directory(p);
  LogCapture log;
  EXPECT_EQ(Identity::load(p), std::nullopt);
  EXPECT_EQ(log.text(), "");
}

TEST(IdentityFile, SaveWritesTheGoldenFormOwnerOnly) {
  TempDir t;
  auto p = t.path() / "fleet.json";
  ASSERT_TRUE(sample().save(p).has_value());
  EXPECT_EQ(read_file(p), kSampleFile);
  EXPECT_EQ(mode_of(p), 0600u);
  EXPECT_FALSE(std::filesystem::exists(t.path() / "fleet.json.tmp"));
  EXPECT_EQ(Identity::load(p), sample());
}

// The temporary file is made fresh, so a stale one of a wider mode never
// lends its mode to the key file.
TEST(IdentityFile, SaveOverAStaleTemporaryOfMode0644) {
  TempDir t;
  auto p = t.path() / "fleet.json";
  auto tmp = t.path() / "fleet.json.tmp";
  write_file(tmp, std::string(4096, 'x'));
  ASSERT_EQ(::chmod(tmp.c_str(), 0644), 0);
  ASSERT_TRUE(sample().save(p).has_value());
  EXPECT_EQ(read_file(p), kSampleFile);
  EXPECT_EQ(mode_of(p), 0600u);
  EXPECT_FALSE(std::filesystem::exists(tmp));
}

TEST(IdentityFile, SaveOverAnOlderFileOfMode0644) {
  TempDir t;
  auto p = t.path() / "fleet.json";
  write_file(p, "{}");
  ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
  ASSERT_TRUE(sample().save(p).has_value());
  EXPECT_EQ(mode_of(p), 0600u);
  EXPECT_EQ(read_file(p), kSampleFile);
}

TEST(IdentityFile, SaveDoesNotFollowALinkAtTheTemporaryName) {
  TempDir t;
  auto p = t.path() / "fleet.json";
  auto victim = t.path() / "elsewhere";
  write_file(victim, "precious");
  ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
  std::filesystem::create_symlink(victim, t.path() / "fleet.json.tmp");
  ASSERT_TRUE(sample().save(p).has_value());
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(mode_of(victim), 0644u);
  EXPECT_FALSE(std::filesystem::is_symlink(p));
  EXPECT_EQ(mode_of(p), 0600u);
}

TEST(IdentityFile, SaveIgnoresAWideCreationMask) {
  TempDir t;
  auto p = t.path() / "fleet.json";
  mode_t old = ::umask(0);
  auto r = sample().save(p);
  ::umask(old);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(mode_of(p), 0600u);
}

TEST(IdentityFile, SaveFailuresNameTheFileAndKeepTheOldOne) {
  TempDir t;
  // No folder: the temporary path and the system's text.
  auto gone = t.path() / "gone" / "fleet.json";
  auto r = sample().save(gone);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), (t.path() / "gone" / "fleet.json.tmp").string() + ": No such file or directory (os error 2)");

  // Something that cannot be removed at the temporary name: the old file stays as it was.
  auto p = t.path() / "fleet.json";
  write_file(p, "old identity");
  std::filesystem::create_directories(t.path() / "fleet.json.tmp" / "inside");
  r = sample().save(p);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), (t.path() / "fleet.json.tmp").string() + ": File exists (os error 17)");
  EXPECT_EQ(read_file(p), "old identity");

  // A folder at the target: the rename fails with the target's path.
  TempDir u;
  auto dir = u.path() / "fleet.json";
  std::filesystem::create_directories(dir / "inside");
  r = sample().save(dir);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), dir.string() + ": Is a directory (os error 21)");
}

TEST(Identity, CreateKeepsTheTextsAndTheSecret) {
  auto keys = BoxKeys::generate();
  auto id = Identity::create("join", "ws://127.0.0.1:1", "sha256:00", "box", "sign", "m1", keys);
  EXPECT_EQ(id, (Identity{"join", "ws://127.0.0.1:1", "sha256:00", "box", "sign", "m1", keys.secret_b64()}));
  auto back = id.keys();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->public_b64(), keys.public_b64());

  id.box_secret = "short";
  ASSERT_FALSE(id.keys().has_value());
  EXPECT_EQ(id.keys().error(), "not base64");
}

TEST(FleetClient, CreateLoadsTheIdentityAndNothingRuns) {
  TempDir t;
  auto p = t.path() / "fleet.json";
  {
    LogCapture log;
    auto fleet = fleet::client::Fleet::create(p);
    EXPECT_EQ(fleet.path(), p);
    EXPECT_EQ(fleet.lock()->identity, std::nullopt);
    EXPECT_EQ(log.text(), "");
  }
  ASSERT_TRUE(sample().save(p).has_value());
  auto fleet = fleet::client::Fleet::create(p);
  EXPECT_EQ(fleet.lock()->identity, sample());
  commands::Context ctx;
  ctx.fleet = &fleet;
  fleet.start(ctx);
  EXPECT_EQ(fleet.remote_job_machine("job-1"), std::nullopt);
  // Copies share the one record.
  auto other = fleet;
  other.lock()->identity.reset();
  EXPECT_EQ(fleet.lock()->identity, std::nullopt);
  // The connection task `start` began ends before the process does.
  ++fleet.lock()->generation;
  (void)fleet.settle(std::chrono::seconds(40));
}

TEST(FleetClient, UnreadableOrKeylessIdentityLeavesTheMachineInNoFleet) {
  TempDir t;
  auto p = t.path() / "fleet.json";
  write_file(p, "{");
  {
    LogCapture log;
    EXPECT_EQ(fleet::client::Fleet::create(p).lock()->identity, std::nullopt);
    EXPECT_EQ(log.lines(), warning(p, "EOF while parsing an object at line 1 column 1"));
  }
  // A secret that decodes to no key (a hand-edited file) counts as no identity.
  auto bad = sample();
  bad.box_secret = "AAAA";
  ASSERT_TRUE(bad.save(p).has_value());
  LogCapture log;
  EXPECT_EQ(fleet::client::Fleet::create(p).lock()->identity, std::nullopt);
  EXPECT_EQ(log.lines(),
            "[WARN][tavrin_lib::fleet::client] \"" + p.string() +
                "\" is unreadable (box_secret: secret key is not 32 bytes): this machine is in no fleet\n");
  EXPECT_TRUE(std::filesystem::exists(p));
}
