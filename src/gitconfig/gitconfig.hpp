#pragma once
// The isolated Git environment: private folders that libgit2's search paths,
// home and template folder point at, the configuration files generated from
// the library's Git settings (attached to every opened repository by
// git/attach.hpp) and the OpenSSH known-hosts file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/core/attach.hpp"
#include "gitsettings/resolve.hpp"

namespace library {
struct Library;
}

namespace gitconfig {

// The most read of a text file the user keeps (a pattern file, a view of the
// generated configuration); a FIFO or device in its place is refused, not read without end.
inline constexpr uint64_t kMaxTextFile = 16ull << 20;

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
[[nodiscard]] std::expected<Dirs, std::string> isolate(const std::filesystem::path& data_dir);

// ---- Generated configuration files ----

// The 68-byte first line of every generated configuration file.
inline constexpr std::string_view kConfigHeader =
    "# Written by Tavrin from its git settings; edits here are replaced.\n";

// Regenerates every file from the library and, only when all were written,
// swaps the process-wide table.
[[nodiscard]] std::expected<void, std::string> refresh(const std::filesystem::path& data_dir,
                                                       const library::Library& lib);

// Writes every file and sweeps stale ones; the table they make.
[[nodiscard]] std::expected<git::Attachments, std::string> write_all(const std::filesystem::path& data_dir,
                                                                     const library::Library& lib);

struct WrittenSet {
  git::Files files;
  std::vector<gitsettings::Entry> base_entries;
};

// The files of one set ("tavrin" or a repository id) in the `git-config` folder.
[[nodiscard]] std::expected<WrittenSet, std::string> write_set(const std::filesystem::path& folder,
                                                               const std::string& id,
                                                               const gitsettings::Resolved& resolved);

// One configuration file: the header line, then the entries as libgit2 writes them.
// The whole text write_config gives for entries of the plain shape (plain
// names, values the writer neither quotes nor escapes, no variable set twice);
// none otherwise.
std::optional<std::string> plain_config_text(const std::vector<gitsettings::Entry>& entries);

// Whether `path` is a regular file holding exactly `bytes`.
bool holds_exactly(const std::filesystem::path& path, std::string_view bytes);
// Writes atomically, unless the file holds these bytes already: an unchanged
// generated file keeps its time stamp and costs no flush.
[[nodiscard]] std::expected<void, std::string> write_if_changed(const std::filesystem::path& path, std::string_view bytes);

[[nodiscard]] std::expected<void, std::string> write_config(const std::filesystem::path& target,
                                              const std::vector<gitsettings::Entry>& entries);

// ---- The OpenSSH known-hosts file ----

inline constexpr std::string_view kKnownHostsHeader =
    "# Written by Tavrin from its own known_hosts.json, to order key types; never edited by hand.\n";

// One stored key of a host, as the host-key store holds it.
struct KnownHostKey {
  std::string host;
  std::optional<std::string> kind;
  std::optional<std::string> key;
};

// Hosts in the order given; a host name or key that OpenSSH could read as more
// than the one host or key is left out.
std::string openssh_known_hosts(const std::vector<KnownHostKey>& keys);

// Writes git/home/.ssh/known_hosts when that folder exists; otherwise nothing.
[[nodiscard]] std::expected<void, std::string> write_known_hosts(const std::filesystem::path& data_dir,
                                                                 const std::vector<KnownHostKey>& keys);

}  // namespace gitconfig
