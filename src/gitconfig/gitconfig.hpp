#pragma once
// The isolated Git environment: private folders that libgit2's search paths,
// home and template folder point at, the configuration files generated from
// the library's Git settings, and their attachment to every opened repository.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "git/handle.hpp"
#include "gitsettings/resolve.hpp"

namespace library {
struct Library;
}
namespace hostkeys {
struct KnownHosts;
}

namespace gitconfig {

// ---- Isolation ----

// The folders under `git` in the data folder.
struct Dirs {
  std::filesystem::path home;
  std::filesystem::path system;
  std::filesystem::path global;
  std::filesystem::path xdg;
  std::filesystem::path programdata;
  std::filesystem::path templates;
};

// Paths only; touches nothing.
Dirs dirs(const std::filesystem::path& data_dir);

// Creates the folders and points libgit2 at them, process-wide. Run once at
// start-up before any repository is opened.
std::expected<Dirs, std::string> isolate(const std::filesystem::path& data_dir);

// ---- Generated configuration files ----

// The 68-byte first line of every generated configuration file.
inline constexpr std::string_view kConfigHeader = "# Written by Tavrin from its git settings; edits here are replaced.\n";

struct Files {
  std::optional<std::filesystem::path> base;  // attached at the global level
  std::optional<std::filesystem::path> over;  // attached at the application level
  bool operator==(const Files&) const = default;
};

struct PathHash {
  size_t operator()(const std::filesystem::path& p) const noexcept { return std::filesystem::hash_value(p); }
};

// The table built by one regeneration.
struct Attachments {
  Files defaults;  // repositories outside the library
  std::unordered_map<std::filesystem::path, Files, PathHash> repos;

  // Keyed by the repository's common folder, canonical, without a final ".git".
  const Files& files_for(git_repository* repo) const;
  static std::filesystem::path key_of(git_repository* repo);
};

// Regenerates every file from the library and, only when all were written,
// swaps the process-wide table.
std::expected<void, std::string> refresh(const std::filesystem::path& data_dir, const library::Library& lib);

// Writes every file and sweeps stale ones; the table they make.
std::expected<Attachments, std::string> write_all(const std::filesystem::path& data_dir, const library::Library& lib);

struct WrittenSet {
  Files files;
  std::vector<gitsettings::Entry> base_entries;
};

// The files of one set ("tavrin" or a repository id) in the `git-config` folder.
std::expected<WrittenSet, std::string> write_set(const std::filesystem::path& folder, const std::string& id,
                                                 const gitsettings::Resolved& resolved);

// One configuration file: the header line, then the entries as libgit2 writes them.
std::expected<void, std::string> write_config(const std::filesystem::path& target,
                                              const std::vector<gitsettings::Entry>& entries);

// ---- Attachment ----

// Adds this repository's generated files (before the first regeneration:
// nothing) and keeps configuration writes in its own file. The caller keeps
// ownership and closes the repository when this fails.
std::expected<void, std::string> attached(git_repository* repo);

std::expected<void, std::string> attach_files(git_repository* repo, const Files& files);

// Opens exactly that folder (no search upwards), attached.
std::expected<git::Repo, std::string> open(const std::filesystem::path& path);
std::expected<git::Repo, std::string> open_from_worktree(git_worktree* wt);

// The table in force, if any (a copy).
std::optional<Attachments> current_attachments();
// Back to "no table yet", as at process start.
void clear_attachments_for_tests();

// ---- The OpenSSH known-hosts file ----

inline constexpr std::string_view kKnownHostsHeader =
    "# Written by Tavrin from its own known_hosts.json, to order key types; never edited by hand.\n";

std::string openssh_known_hosts(const hostkeys::KnownHosts& store);

// Writes git/home/.ssh/known_hosts when that folder exists; otherwise nothing.
std::expected<void, std::string> write_known_hosts(const std::filesystem::path& data_dir,
                                                   const hostkeys::KnownHosts& store);

}  // namespace gitconfig
