#pragma once
// Signing in to an LFS server through the Git host's SSH service: an SSH
// session (host key checked against the job's known-hosts copy, user key or
// agent) runs "git-lfs-authenticate {path} {operation}", whose JSON answer
// names the HTTPS address and the headers to use and how long they hold.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hostkeys/known_hosts.hpp"
#include "hostkeys/trust.hpp"
#include "secret/secret.hpp"
#include "lfs/endpoint.hpp"

namespace lfs {

// Given the key file's path: the passphrase, or nothing when the user declined.
using AskPassphrase = std::function<std::optional<secret::Secret>(const std::filesystem::path& key)>;

// What every LFS operation that may talk to a server hands down to the sign-in;
// the Git remote operations carry the same record, so they hand it on unchanged.
struct SignInSettings {
  hostkeys::KnownHosts* known_hosts = nullptr;  // the job's working copy; decisions land in it
  AskPassphrase ask_passphrase;
  hostkeys::AskTrust ask_trust;
  std::optional<std::filesystem::path> ssh_key_path;
  bool use_agent = false;
};

}  // namespace lfs

namespace lfs::ssh {

struct Auth {
  std::vector<std::pair<std::string, std::string>> header;  // sorted by name, then value
  std::optional<std::string> href;                          // absent or non-empty
  std::optional<std::chrono::steady_clock::time_point> expires;
};

// The standard output of git-lfs-authenticate.
[[nodiscard]] std::expected<Auth, std::string> parse(std::string_view output);

// One sign-in: connect, check the host key, authenticate, run the command.
// Nothing of the session outlives the call.
[[nodiscard]] std::expected<Auth, std::string> authenticate(const endpoint::SshRemote& remote,
                                                            std::string_view operation, SignInSettings& settings);

// The host-key methods offered, row by row, when the first key shown is not trusted.
inline constexpr std::string_view kHostKeyRows[] = {"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                                                    "ecdsa-sha2-nistp521", "rsa-sha2-512,rsa-sha2-256,ssh-rsa"};

}  // namespace lfs::ssh
