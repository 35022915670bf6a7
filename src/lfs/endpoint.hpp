#pragma once
// Where a remote's Git LFS objects and locks live, read from its URL: an
// HTTP(S) base address (reached through an SSH sign-in for SSH remotes) or a
// local Git folder. Nothing is asked of any server here.
#include <git2.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lfs::endpoint {

// An SSH remote in its parts.
struct SshRemote {
  std::string user;  // "git" when the address names none
  std::string host;  // as written, IPv6 brackets removed (ssh:// form)
  std::string path;  // leading and trailing "/" removed, no ".git" added
  uint16_t port = 22;
  bool operator==(const SshRemote&) const = default;
};

struct Endpoint {
  // Base address of the LFS API; `ssh` when the remote is reached over SSH.
  struct Server {
    std::string href;
    std::optional<SshRemote> ssh;
    bool operator==(const Server&) const = default;
  };
  // The Git folder of a repository on this machine.
  struct Local {
    std::filesystem::path path;
    bool operator==(const Local&) const = default;
  };

  std::variant<Server, Local> kind;
  bool operator==(const Endpoint&) const = default;
};

// The endpoint of a remote: "remote.{name}.lfsurl", then "lfs.url", each
// looked up in the repository's configuration and then in the work tree's
// .lfsconfig, else the remote's (push) URL. `repo` is opened with the
// generated configuration attached. .lfsconfig is committed content: an
// address there that leads to a folder on this machine is refused.
[[nodiscard]] std::expected<Endpoint, std::string> resolve(git_repository* repo, std::string_view remote);

// Nothing for a text that is not a recognised remote address. User names and
// passwords of https addresses are never kept.
std::optional<Endpoint> from_remote_url(std::string_view url);

// The server of an SSH remote; its href ("https://{host}/{path}.git/info/lfs")
// is a fallback until a sign-in announces the real one.
Endpoint ssh_endpoint(std::string user, std::string host, uint16_t port, std::string_view path);

// Trailing "/" removed and ".git" appended unless already there.
std::string with_dot_git(std::string_view path);

// The `.git` folder inside `path` when it exists, else `path`.
std::filesystem::path local_git_dir(const std::filesystem::path& path);

}  // namespace lfs::endpoint
