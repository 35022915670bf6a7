// The host-key commands through the command table, on a real data folder.
#include <gtest/gtest.h>

#include <cstdlib>

#include "commands/table/table.hpp"
#include "commands/host_key_commands.hpp"
#include "gitconfig/gitconfig.hpp"
#include "hostkeys/published.hpp"
#include "hostkeys/trust.hpp"
#include "lib/state/app_state.hpp"
#include "support/https_server.hpp"
#include "support/support.hpp"

using hostkeys::Host;
using hostkeys::How;
using hostkeys::Key;
using hostkeys::KnownHosts;
using hostkeys::Replaced;
using hostkeys::SeenKey;

namespace {

Key trusted(const SeenKey& k, int64_t at) { return Key{k.kind, k.key, k.fingerprint, at, How::you(), std::nullopt}; }

class HostKeyCommands : public ::testing::Test {
 protected:
  support::TempDir data;
  lib::AppState state;
  commands::Context ctx{&state, nullptr, nullptr};
  const SeenKey ed = SeenKey::from_raw("ssh-ed25519", "ed blob");
  const SeenKey rsa = SeenKey::from_raw("ssh-rsa", "rsa blob");

  void SetUp() override {
    ASSERT_TRUE(gitconfig::isolate(data.path()).has_value());
    state.data_dir = data.path();
    state.library_path = data.path() / "library.json";
    state.agent_access_path = data.path() / "agent-access.json";
    state.known_hosts_path = data.path() / "known_hosts.json";
  }

  void store(KnownHosts s) {
    auto g = state.known_hosts.lock();
    **g = std::move(s);
  }
  json::Json ok(const std::string& name, const json::Json& args = json::Json::object()) {
    auto r = commands::call(ctx, name, json::compact(args));
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
    return r ? *r : json::Json();
  }
  std::string err(const std::string& name, const json::Json& args = json::Json::object()) {
    auto r = commands::call(ctx, name, json::compact(args));
    EXPECT_FALSE(r.has_value()) << name << " answered " << (r ? json::compact(*r) : "");
    return r ? "" : r.error();
  }
  std::string saved() {
    return std::filesystem::exists(state.known_hosts_path) ? support::read_file(state.known_hosts_path) : "";
  }
  std::vector<std::string> hosts(const json::Json& view) {
    std::vector<std::string> out;
    for (const auto& h : view["hosts"]) out.push_back(h["host"]);
    return out;
  }
};

TEST_F(HostKeyCommands, TheViewWrittenInFull) {
  KnownHosts s;
  s.hosts["git.example.org"] = Host{{Key{std::nullopt, std::nullopt, "legacy", 0, How::earlier(), std::nullopt},
                                     Key{ed.kind, ed.key, ed.fingerprint, 10, How::https("https://k/list"), 20}},
                                    {Replaced{"ssh-ed25519", rsa.fingerprint, 15, ed.fingerprint}},
                                    "https://k/list"};
  s.hosts["a.example"] = Host{{}, {}, std::nullopt};
  store(s);
  const std::string edv = hostkeys::openssh_fingerprint(ed.fingerprint);
  const std::string rsav = hostkeys::openssh_fingerprint(rsa.fingerprint);
  EXPECT_EQ(json::compact(ok("known_hosts")),
            R"({"confirm_over_https":true,"hosts":[)"
            R"({"host":"a.example","keys":[],"replaced":[],"published":null,"used_by":[]},)"
            R"({"host":"git.example.org","keys":[)"
            R"({"kind":null,"fingerprint":"legacy","trusted_at":0,"how":{"by":"earlier"},"last_seen":null},)"
            R"({"kind":"ssh-ed25519","fingerprint":")" +
                edv +
                R"(","trusted_at":10,"how":{"by":"https","source":"https://k/list"},"last_seen":20}],)"
                R"("replaced":[{"kind":"ssh-ed25519","fingerprint":")" +
                rsav + R"(","replaced_at":15,"by":")" + edv + R"("}],"published":"https://k/list","used_by":[]}]})");
}

TEST_F(HostKeyCommands, RemovingKeysAndHosts) {
  KnownHosts s;
  s.hosts["h"] =
      Host{{trusted(ed, 1), trusted(rsa, 2)}, {Replaced{"ssh-rsa", "00", 3, rsa.fingerprint}}, "https://k/h"};
  s.hosts["plain"] = Host{{trusted(ed, 1)}, {}, std::nullopt};
  s.hosts["old"] = Host{{Key{std::nullopt, std::nullopt, "aa:bb", 0, How::earlier(), std::nullopt}}, {}, std::nullopt};
  s.hosts["gone"] = Host{{trusted(ed, 1)}, {Replaced{"ssh-rsa", "00", 3, "x"}}, "https://k/gone"};
  store(s);
  const std::string edv = hostkeys::openssh_fingerprint(ed.fingerprint);

  // The stored hexadecimal form is not what the page shows, so it matches nothing.
  EXPECT_EQ(err("remove_known_host", {{"host", "h"}, {"fingerprint", ed.fingerprint}}),
            "h has no key " + ed.fingerprint);
  EXPECT_EQ(err("remove_known_host", {{"host", "nowhere"}, {"fingerprint", edv}}), "nowhere has no key " + edv);
  EXPECT_EQ(saved(), "");

  auto v = ok("remove_known_host", {{"host", "h"}, {"fingerprint", edv}});
  ASSERT_EQ(v["hosts"][1]["host"], "h");
  ASSERT_EQ(v["hosts"][1]["keys"].size(), 1u);
  EXPECT_EQ(v["hosts"][1]["keys"][0]["kind"], "ssh-rsa");
  // Saved, and the OpenSSH file follows.
  EXPECT_NE(saved().find(rsa.fingerprint), std::string::npos);
  EXPECT_EQ(support::read_file(data / "git/home/.ssh/known_hosts"),
            std::string(gitconfig::kKnownHostsHeader) + "gone ssh-ed25519 " + ed.key + "\nh ssh-rsa " + rsa.key +
                "\nplain ssh-ed25519 " + ed.key + "\n");

  // The last key: a host with a published address stays without keys, another goes.
  v = ok("remove_known_host", {{"host", "h"}, {"fingerprint", hostkeys::openssh_fingerprint(rsa.fingerprint)}});
  EXPECT_EQ(json::compact(v["hosts"][1]),
            R"({"host":"h","keys":[],"replaced":[{"kind":"ssh-rsa","fingerprint":"00","replaced_at":3,"by":")" +
                hostkeys::openssh_fingerprint(rsa.fingerprint) + R"("}],"published":"https://k/h","used_by":[]})");
  v = ok("remove_known_host", {{"host", "plain"}, {"fingerprint", edv}});
  EXPECT_EQ(hosts(v), (std::vector<std::string>{"gone", "h", "old"}));

  // A key from the oldest shape is shown and matched by its stored text.
  v = ok("remove_known_host", {{"host", "old"}, {"fingerprint", "aa:bb"}});
  EXPECT_EQ(hosts(v), (std::vector<std::string>{"gone", "h"}));

  // Without a fingerprint the whole host goes: keys, replaced records and address.
  v = ok("remove_known_host", {{"host", "gone"}, {"fingerprint", nullptr}});
  EXPECT_EQ(hosts(v), (std::vector<std::string>{"h"}));
  v = ok("remove_known_host", {{"host", "h"}});
  EXPECT_EQ(json::compact(v), R"({"confirm_over_https":true,"hosts":[]})");
  EXPECT_EQ(saved(), "{\n  \"version\": 2,\n  \"confirm_over_https\": true,\n  \"hosts\": {}\n}");
}

TEST_F(HostKeyCommands, PublishedAddressesAndConfirmation) {
  for (const char* bad :
       {"https://", "  https://  ", "HTTPS://keys.example/h", "http://keys.example/h", "keys.example"}) {
    EXPECT_EQ(err("set_host_published_keys", {{"host", "h"}, {"url", bad}}), "The address must start with https://")
        << bad;
  }
  EXPECT_EQ(saved(), "");

  auto v = ok("set_host_published_keys", {{"host", "h"}, {"url", "  https://keys.example/h \t"}});
  EXPECT_EQ(
      json::compact(v),
      R"({"confirm_over_https":true,"hosts":[{"host":"h","keys":[],"replaced":[],"published":"https://keys.example/h","used_by":[]}]})");
  EXPECT_NE(saved().find("\"published\": \"https://keys.example/h\""), std::string::npos);

  for (const json::Json& clear : {json::Json("   "), json::Json(nullptr)}) {
    ok("set_host_published_keys", {{"host", "h"}, {"url", "https://keys.example/h"}});
    v = ok("set_host_published_keys", {{"host", "h"}, {"url", clear}});
    EXPECT_EQ(v["hosts"][0]["published"], nullptr);
  }
  // Clearing keeps the (now empty) entry.
  EXPECT_EQ(saved(),
            "{\n  \"version\": 2,\n  \"confirm_over_https\": true,\n  \"hosts\": {\n    \"h\": {\n      \"keys\": []\n "
            "   }\n  }\n}");

  v = ok("set_confirm_host_keys_over_https", {{"on", false}});
  EXPECT_EQ(v["confirm_over_https"], false);
  EXPECT_NE(saved().find("\"confirm_over_https\": false"), std::string::npos);
  auto loaded = KnownHosts::load(state.known_hosts_path);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->confirm_over_https);
}

TEST_F(HostKeyCommands, UsedByCountsSshRemotesOncePerRepository) {
  support::TempDir repos;
  const auto make = [&](const std::string& name, const std::vector<std::pair<std::string, std::string>>& remotes) {
    support::init_repo(repos / name);
    for (const auto& [remote, url] : remotes) support::git_ok(repos / name, {"remote", "add", remote, url});
  };
  make("app", {{"origin", "git@git.example.org:org/app.git"},
               {"mirror", "ssh://deploy@git.example.org:2222/org/app"},
               {"web", "https://web.example.org/org/app.git"},
               {"disk", "/srv/git/app.git"}});
  make("lib", {{"upstream", "ssh://git@[fe80::1]:22/lib"}, {"origin", "git@git.example.org:org/lib.git"}});
  make("none", {});

  ok("create_profile", {{"name", "Work"}, {"color", "c"}});
  const std::string pid = ok("get_library")["profiles"][0]["id"];
  for (const char* name : {"app", "none", "lib"})
    ok("add_repository", {{"profileId", pid}, {"path", (repos / name).string()}});
  // A library entry whose folder is gone drops out quietly.
  support::init_repo(repos / "vanishing");
  support::git_ok(repos / "vanishing", {"remote", "add", "origin", "git@git.example.org:x"});
  ok("add_repository", {{"profileId", pid}, {"path", (repos / "vanishing").string()}});
  std::filesystem::remove_all(repos / "vanishing");

  KnownHosts s;
  s.hosts["git.example.org"] = Host{{trusted(ed, 1)}, {}, std::nullopt};
  s.hosts["web.example.org"] = Host{{trusted(rsa, 1)}, {}, std::nullopt};
  s.hosts["fe80::1"] = Host{{trusted(rsa, 1)}, {}, std::nullopt};
  s.hosts["idle.example"] = Host{{trusted(rsa, 1)}, {}, std::nullopt};
  store(s);

  auto v = ok("known_hosts");
  std::map<std::string, std::string> used;
  for (const auto& h : v["hosts"]) used[h["host"]] = json::compact(h["used_by"]);
  EXPECT_EQ(used, (std::map<std::string, std::string>{{"fe80::1", R"(["lib"])"},
                                                      {"git.example.org", R"(["app","lib"])"},
                                                      {"idle.example", "[]"},
                                                      {"web.example.org", "[]"}}));

  // A poisoned library lock only empties used_by.
  {
    auto g = state.library.lock();
    g->poison();
  }
  v = ok("known_hosts");
  for (const auto& h : v["hosts"]) EXPECT_EQ(h["used_by"], json::Json::array()) << h["host"];
}

TEST_F(HostKeyCommands, APoisonedStoreLock) {
  {
    auto g = state.known_hosts.lock();
    g->poison();
  }
  EXPECT_EQ(err("known_hosts"), "known hosts lock poisoned");
  EXPECT_EQ(err("remove_known_host", {{"host", "h"}}), "known hosts lock poisoned");
  EXPECT_EQ(err("remove_known_host", {{"host", "h"}, {"fingerprint", "x"}}), "known hosts lock poisoned");
  EXPECT_EQ(err("set_host_published_keys", {{"host", "h"}, {"url", nullptr}}), "known hosts lock poisoned");
  EXPECT_EQ(err("set_confirm_host_keys_over_https", {{"on", true}}), "known hosts lock poisoned");
  EXPECT_EQ(err("check_host_published_keys", {{"host", "h"}}), "known hosts lock poisoned");
}

TEST_F(HostKeyCommands, CheckingAPublishedList) {
  setenv("NO_PROXY", "*", 1);
  support::HttpsServer server;
  util::Override ca(util::test_ca_file(), server.certificate());

  // No address: answered at once, nothing asked of any server.
  EXPECT_EQ(json::compact(ok("check_host_published_keys", {{"host", "git.example.org"}})),
            R"({"source":null,"listed":[],"error":null})");

  // An http address is never fetched.
  KnownHosts s;
  s.hosts["plain.example"] = Host{{}, {}, server.http_url("/keys")};
  s.hosts["git.example.org"] = Host{{trusted(ed, 1)}, {}, server.https_url("/keys")};
  store(s);
  EXPECT_EQ(
      json::compact(ok("check_host_published_keys", {{"host", "plain.example"}})),
      R"({"source":")" + server.http_url("/keys") + R"(","listed":[],"error":"only an https:// address is used"})");
  EXPECT_EQ(server.requests(), "");

  // A damaged key is left out; trusted only where the store holds that fingerprint.
  server.put("keys", "git.example.org ssh-rsa " + rsa.key + "\n" + "git.example.org ssh-ed25519 not*base64\n" +
                         "git.example.org ssh-ed25519 " + ed.key.substr(0, ed.key.size() - 1) + "\n" +
                         "git.example.org ssh-ed25519 " + ed.key + "\n");
  EXPECT_EQ(json::compact(ok("check_host_published_keys", {{"host", "git.example.org"}})),
            R"({"source":")" + server.https_url("/keys") + R"(","listed":[)" + R"({"kind":"ssh-rsa","fingerprint":")" +
                hostkeys::openssh_fingerprint(rsa.fingerprint) + R"(","trusted":false},)" +
                R"({"kind":"ssh-ed25519","fingerprint":")" + hostkeys::openssh_fingerprint(ed.fingerprint) +
                R"(","trusted":true}],"error":null})");

  // A host not in the store: the code host's list, nothing trusted.
  server.put("meta", R"({"ssh_keys": ["ssh-ed25519 )" + ed.key + R"("]})");
  util::Override meta_url(hostkeys::test_seam::github_meta_url(), server.https_url("/meta"));
  EXPECT_EQ(json::compact(ok("check_host_published_keys", {{"host", "github.com"}})),
            R"({"source":")" + server.https_url("/meta") + R"(","listed":[{"kind":"ssh-ed25519","fingerprint":")" +
                hostkeys::openssh_fingerprint(ed.fingerprint) + R"(","trusted":false}],"error":null})");

  // A failed fetch is the answer's error, not the command's.
  s.hosts["git.example.org"].published = server.https_url("/missing");
  store(s);
  EXPECT_EQ(json::compact(ok("check_host_published_keys", {{"host", "git.example.org"}})),
            R"({"source":")" + server.https_url("/missing") +
                R"(","listed":[],"error":"The requested URL returned error: 404"})");
}

}  // namespace
