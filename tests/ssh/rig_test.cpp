// The SSH rig itself, checked with the real ssh client and git as oracles.
#include <gtest/gtest.h>

#include "support/sshd.hpp"
#include "support/support.hpp"

namespace {

// Checks the SSH test server with the real git and ssh programs, so that a failure in other tests
// can be told from a fault in the fixture. The command built here goes to git through its
// environment. It offers just the given key, never prompts, and accepts only a host key listed in
// the given file, so that file must be written before git runs.
std::string ssh_command(const std::filesystem::path& key, const support::Sshd& server,
                        const std::filesystem::path& known) {
  return "ssh -i " + key.string() + " -o IdentitiesOnly=yes -o BatchMode=yes -o StrictHostKeyChecking=yes" +
         " -o UserKnownHostsFile=" + known.string() + " -p " + std::to_string(server.port());
}

TEST(SshRig, ServesRepositoriesToAuthorizedKeysOnlyAndItsAgentHoldsThePlainKey) {
  support::TempDir dir;
  auto keys = support::make_user_keys(dir / "keys");
  support::Sshd server(keys);
  support::make_bare_remote(dir / "remote.git", dir / "work");
  // The host key the fixture reports is the one the server presents.
  support::write_file(dir / "known_hosts", "[" + server.address() + "]:" + std::to_string(server.port()) + " " +
                                               server.host_key_type() + " " + server.host_key_base64() + "\n");
  EXPECT_EQ(server.host_key_fingerprint().size(), 64u);

  support::RunOptions o;
  o.extra_env = {{"GIT_SSH_COMMAND", ssh_command(keys.plain, server, dir / "known_hosts")}};
  auto listed = support::run({"git", "ls-remote", server.url(dir / "remote.git")}, o);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("refs/heads/main"), std::string::npos);

  // Only the key differs from the run above, so the refusal can be put down to it.
  o.extra_env = {{"GIT_SSH_COMMAND", ssh_command(keys.stranger, server, dir / "known_hosts")}};
  auto refused = support::run({"git", "ls-remote", server.url(dir / "remote.git")}, o);
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("Permission denied (publickey)"), std::string::npos) << refused.err;

  // Started before ssh-add runs, which finds the agent through the environment and fails when it
  // holds no key.
  support::SshAgent agent({keys.plain});
  auto held = support::run({"ssh-add", "-l"});
  EXPECT_EQ(held.status, 0) << held.err;
  EXPECT_NE(held.out.find("id_plain"), std::string::npos) << held.out;
}

TEST(SshRig, TwoServersOnTwoLoopbackAddressesHaveTheirOwnHostKeys) {
  support::TempDir dir;
  auto keys = support::make_user_keys(dir / "keys");
  support::Sshd one(keys);
  support::Sshd two(keys, {.address = "127.0.0.2"});
  // Without a login the URL has no user part before the address.
  EXPECT_EQ(two.url("/r.git", std::nullopt), "ssh://127.0.0.2:" + std::to_string(two.port()) + "/r.git");
  // Both servers were given the same user keys, yet each must have its own host key; tests of
  // changed or separate hosts rely on that.
  EXPECT_NE(one.host_key_base64(), two.host_key_base64());
}

}  // namespace
