#pragma once
// The callbacks every network operation hands libgit2: an SSH credential (the
// agent, or a key file first without and then with the passphrase the job
// asks for) and the host-key check against the application's own store.
// Host-key decisions gather in a cell the operation takes over when libgit2's
// network step returns.
// What an operation needs to reach a remote travels as one record, the same
// the LFS sign-in takes, so that every step hands it on unchanged.
#include <git2.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "hostkeys/known_hosts.hpp"
#include "hostkeys/trust.hpp"
#include "secret/secret.hpp"
#include "lfs/ssh/sign_in.hpp"

namespace git {

// Given the key file's path: the passphrase, or nothing when none was given.
using AskPassphrase = lfs::AskPassphrase;
// Given a host key the store does not trust: true when the user trusts it.
using AskTrust = hostkeys::AskTrust;

// The job's known-hosts working copy (never null where an operation runs; the
// host-key decisions land in it), its passphrase and trust questions, the SSH
// key path and the agent flag.
using RemoteAccess = lfs::SignInSettings;

// Every decision the certificate callback took so far; nothing before the first.
using ChangeCell = std::shared_ptr<std::optional<std::vector<hostkeys::Change>>>;

// How often one operation offers a credential that the server keeps refusing
// before it gives up: the agent again and again, or the key file once without
// and three times with a passphrase (wrong ones included).
inline constexpr int kAgentOffers = 3;
inline constexpr int kKeyFileOffers = 4;

struct AuthState;

// The credential and certificate callbacks with their state. Callers may add
// callbacks of their own to `raw()` (progress, push status); their payload is
// the set's, so they reach their own data through `extra`.
class RemoteCallbacks {
 public:
  explicit RemoteCallbacks(std::unique_ptr<AuthState> state);
  RemoteCallbacks(RemoteCallbacks&&) noexcept;
  RemoteCallbacks& operator=(RemoteCallbacks&&) noexcept;
  ~RemoteCallbacks();

  git_remote_callbacks& raw() { return callbacks_; }
  // What a caller's own callback reads from the shared payload.
  void set_extra(void* extra);
  static void* extra(void* payload);

  // The error of a failed network step in the library's form. libgit2 puts
  // its own words ("invalid or unknown remote ssh hostkey") over a refusal of
  // ours; the refusal is what the user has to read, so it is put back.
  std::string error_text(int rc) const;
  // The same failure's message alone, without the error class.
  std::string message_text(int rc) const;

 private:
  std::unique_ptr<AuthState> state_;
  git_remote_callbacks callbacks_;
};

// Builds the set for one operation on one remote; no network work, no failure.
// The certificate callback checks against a private copy of the access's store.
std::pair<RemoteCallbacks, ChangeCell> auth_callbacks(const RemoteAccess& access);

// Holds at most one passphrase for as long as its owner lives; one thread only.
using PassphraseMemory = std::optional<secret::Secret>;
// A question that answers from the memory once it holds a passphrase.
AskPassphrase remembering(std::shared_ptr<PassphraseMemory> memory, AskPassphrase question);
// The same access asking through a fresh memory: one question for every step of an operation.
RemoteAccess remembering(RemoteAccess access);

// The host key of a certificate: nothing when it is not an SSH host key (the
// library checks those itself), an error when it comes without its raw bytes.
[[nodiscard]] std::expected<std::optional<hostkeys::SeenKey>, std::string> seen_key(const git_cert* cert);

// Operation's duty after its network step: move the cell's decisions into the
// caller's working copy of the store.
void take_decisions(const ChangeCell& cell, hostkeys::KnownHosts& known_hosts);

// The end of a libgit2 call made with `callbacks`: the decisions taken as
// above, and the failure's bare message (without the error class and without
// final periods, to go inside a sentence), empty when `rc` is 0.
std::string finish_call(int rc, const RemoteCallbacks& callbacks, const ChangeCell& cell,
                        hostkeys::KnownHosts& known_hosts);

// The public half of an OpenSSH private key file ("ssh-ed25519 AAAA…"), read
// from its unencrypted header; nothing for other formats or unreadable files.
std::optional<std::string> public_key_of(const std::filesystem::path& private_key);

}  // namespace git
