/*
 * Checks the OpenSSH known_hosts file that is derived from the KnownHosts store. Some tests
 * compare the text made from key_lines directly; others save a store and read the file below
 * git/home/.ssh in a data folder that gitconfig::isolate has prepared. Saving writes
 * known_hosts.json first and the OpenSSH file after it, so the second can fail, or be skipped,
 * with the first already on disk. Real keys from ssh-keygen show that OpenSSH itself can read the
 * result.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "gitconfig/gitconfig.hpp"
#include "hostkeys/known_hosts.hpp"
#include "support/support.hpp"

using hostkeys::Host;
using hostkeys::How;
using hostkeys::Key;
using hostkeys::KnownHosts;

namespace {

// A separate copy of the header the code writes, so that a change of wording has to be made in
// both places.
const std::string kHeader =
    "# Written by Tavrin from its own known_hosts.json, to order key types; never edited by hand.\n";

// The fingerprint is made up from the blob; it never shows in the output, whose lines carry host,
// kind and blob alone.
Key typed(std::string kind, std::string blob) { return Key{kind, blob, "fp-" + blob, 1, How::you(), std::nullopt}; }

// A real public key made by ssh-keygen: its type and Base64 blob.
std::pair<std::string, std::string> make_key(const support::TempDir& d, const std::string& type) {
  auto path = d / ("key-" + type);
  // Every choice is given on the command line, so ssh-keygen has nothing to ask for and the test
  // cannot wait on a prompt.
  auto r = support::run({"ssh-keygen", "-q", "-t", type, "-N", "", "-C", "test", "-f", path.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream pub(support::read_file(path.string() + ".pub"));
  std::string kind, blob;
  // A .pub file holds type, blob and comment separated by spaces; reading two words leaves the
  // comment "test" behind.
  pub >> kind >> blob;
  return {kind, blob};
}

TEST(OpenSshKnownHosts, HeaderAloneForAnEmptyStore) {
  EXPECT_EQ(kHeader.size(), 93u);
  EXPECT_EQ(gitconfig::kKnownHostsHeader, kHeader);
  EXPECT_EQ(gitconfig::openssh_known_hosts(KnownHosts{}.key_lines()), kHeader);

  // A fresh data folder gets the header line alone.
  support::TempDir data;
  ASSERT_TRUE(gitconfig::isolate(data.path()));
  auto s = KnownHosts::load(data / "known_hosts.json");
  ASSERT_TRUE(s);
  ASSERT_TRUE(gitconfig::write_known_hosts(data.path(), s->key_lines()));
  EXPECT_EQ(support::read_file(data / "git/home/.ssh/known_hosts"), kHeader);
}

TEST(OpenSshKnownHosts, HostOrderKeyOrderAndUnusableRecords) {
  KnownHosts s;
  // zeta is added before alpha to show that hosts come out sorted by bytes, not in order of
  // arrival: '[' sorts before the letters, so the host with a port is first. Within zeta the keys
  // keep their stored order, ssh-rsa before ssh-ed25519.
  s.change(hostkeys::Change{hostkeys::Change::Trust{1, How::you(), "zeta.example", "ssh-rsa", "ZZZ1", "f1"}});
  s.change(hostkeys::Change{hostkeys::Change::Trust{2, How::you(), "alpha.example", "ssh-ed25519", "AAA1", "f2"}});
  s.hosts["zeta.example"].keys.push_back(typed("ssh-ed25519", "ZZZ2"));
  // A line needs both a kind and a blob. This record lacks the kind, the next one the blob and
  // old.example both, so none of them gives a line, and old.example is missing altogether.
  s.hosts["zeta.example"].keys.push_back(Key{std::nullopt, "NOKIND", "f3", 0, How::earlier(), std::nullopt});
  s.hosts["zeta.example"].keys.push_back(Key{"ssh-rsa", std::nullopt, "f4", 0, How::you(), std::nullopt});
  s.hosts["old.example"] = Host{{Key{std::nullopt, std::nullopt, "SHA256:x", 0, How::earlier(), std::nullopt}}, {}, {}};
  s.hosts["[git.example]:2222"] = Host{{typed("ssh-ed25519", "PORT")}, {}, {}};
  EXPECT_EQ(gitconfig::openssh_known_hosts(s.key_lines()), kHeader +
                                                               "[git.example]:2222 ssh-ed25519 PORT\n"
                                                               "alpha.example ssh-ed25519 AAA1\n"
                                                               "zeta.example ssh-rsa ZZZ1\n"
                                                               "zeta.example ssh-ed25519 ZZZ2\n");
}

// Host names come from remote URLs; one that would add a line, a pattern or a
// marker of its own is left out of the file rather than written.
TEST(OpenSshKnownHosts, NamesThatWouldChangeTheFileAreLeftOut) {
  KnownHosts s;
  s.hosts["good.example"] = Host{{typed("ssh-ed25519", "GOOD")}, {}, {}};
  // Each name would be read as something other than one plain host: a second line, a wildcard, a
  // list, a marker, a negation, a comment, a hashed name, or fields shifted by a space or tab.
  for (std::string bad : {"evil\nvictim.example ssh-ed25519 INJECTED", "*", "a.example,b.example", "@cert-authority",
                          "!neg.example", "#comment", "|1|hashed", "sp ace", "tab\there", ""})
    s.hosts[bad] = Host{{typed("ssh-ed25519", "BAD")}, {}, {}};
  // The same rule holds for the other two fields: a space in the kind or in the blob would shift
  // the words after it.
  s.hosts["kind.example"] = Host{{typed("ssh-ed25519 extra", "K"), typed("ssh-rsa", "with space")}, {}, {}};
  EXPECT_EQ(gitconfig::openssh_known_hosts(s.key_lines()), kHeader + "good.example ssh-ed25519 GOOD\n");
}

TEST(OpenSshKnownHosts, SshKeygenReadsEveryLine) {
  support::TempDir data;
  ASSERT_TRUE(gitconfig::isolate(data.path()));
  KnownHosts s;
  std::vector<std::string> types = {"ed25519", "ecdsa", "rsa"};
  for (size_t i = 0; i < types.size(); ++i) {
    auto [kind, blob] = make_key(data, types[i]);
    // The third host has the bracketed form with a port, which OpenSSH uses for ports other than
    // 22.
    std::string host = i == 2 ? "[git.example]:2222" : "host" + std::to_string(i) + ".example";
    s.change(hostkeys::Change{hostkeys::Change::Trust{1, How::you(), host, kind, blob, "fp" + std::to_string(i)}});
  }
  ASSERT_TRUE(s.save(data / "known_hosts.json"));
  auto file = data / "git/home/.ssh/known_hosts";
  EXPECT_EQ(support::read_file(file), gitconfig::openssh_known_hosts(s.key_lines()));

  auto r = support::run({"ssh-keygen", "-l", "-f", file.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  std::vector<std::string> hosts;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string bits, fp, host;
    // ssh-keygen -l prints size, fingerprint and then the host name for a known_hosts line.
    f >> bits >> fp >> host;
    EXPECT_TRUE(fp.starts_with("SHA256:")) << line;
    hosts.push_back(host);
  }
  // Three names back from three keys mean that no line was skipped as unreadable, in the sorted
  // order of the file.
  EXPECT_EQ(hosts, (std::vector<std::string>{"[git.example]:2222", "host0.example", "host1.example"}));
  // -F looks a host up as ssh would and exits with 0 when it is found, which proves the bracketed
  // name matches.
  auto found = support::run({"ssh-keygen", "-F", "[git.example]:2222", "-f", file.string()});
  EXPECT_EQ(found.status, 0) << found.err;
}

TEST(OpenSshKnownHosts, SaveFollowsTheStoreAndToleratesAMissingSshFolder) {
  support::TempDir data;
  ASSERT_TRUE(gitconfig::isolate(data.path()));
  KnownHosts s;
  s.hosts["a.example"] = Host{{typed("ssh-ed25519", "A1")}, {}, {}};
  ASSERT_TRUE(s.save(data / "known_hosts.json"));
  auto file = data / "git/home/.ssh/known_hosts";
  EXPECT_EQ(support::read_file(file), kHeader + "a.example ssh-ed25519 A1\n");

  // The file is rewritten from the whole store on each save, so a forgotten host leaves no line
  // behind.
  s.change(hostkeys::Change{hostkeys::Change::ForgetHost{"a.example"}});
  ASSERT_TRUE(s.save(data / "known_hosts.json"));
  EXPECT_EQ(support::read_file(file), kHeader);

  // Without the .ssh folder a save still succeeds and does not create it again; known_hosts.json
  // alone carries the new host.
  std::filesystem::remove_all(data / "git/home/.ssh");
  s.change(hostkeys::Change{hostkeys::Change::Trust{5, How::you(), "b.example", "ssh-ed25519", "B1", "fb"}});
  auto saved = s.save(data / "known_hosts.json");
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_FALSE(std::filesystem::exists(data / "git/home/.ssh"));
  auto back = KnownHosts::load(data / "known_hosts.json");
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->hosts.contains("b.example"));
}

TEST(OpenSshKnownHosts, WriteFailureIsPassedOn) {
  support::TempDir data;
  ASSERT_TRUE(gitconfig::isolate(data.path()));
  // A folder with content stands where the file belongs, so the final rename over it has to fail.
  std::filesystem::create_directories(data / "git/home/.ssh/known_hosts/inside");
  auto r = gitconfig::write_known_hosts(data.path(), KnownHosts{}.key_lines());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("could not rename ")) << r.error();
  // A save then fails with the same words, after known_hosts.json was written.
  auto saved = KnownHosts{}.save(data / "known_hosts.json");
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().starts_with("could not rename ")) << saved.error();
  // The error does not undo the first step: the store is on disk although the save reports a
  // failure.
  EXPECT_TRUE(std::filesystem::exists(data / "known_hosts.json"));
}

}  // namespace
