#pragma once
// Opening a repository exactly at a path with Tavrin's generated configuration
// attached. The table of which files go with which repository is made by
// gitconfig::refresh; every open goes through here.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "git/core/handle.hpp"

namespace git {

// The generated files of one repository.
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

// Puts a new table in force for every later open.
void set_attachments(Attachments table);
// The table in force, if any (a copy).
std::optional<Attachments> current_attachments();
// For a test: "no table yet", as at process start, while it lives; when it
// goes the table in force before it comes back, so what the test's own
// regenerations put in force ends with it.
class NoAttachments {
 public:
  NoAttachments();
  ~NoAttachments();
  NoAttachments(const NoAttachments&) = delete;
  NoAttachments& operator=(const NoAttachments&) = delete;

 private:
  std::optional<Attachments> before_;
};

// Adds this repository's generated files (before the first regeneration:
// nothing) and keeps configuration writes in its own file. The caller keeps
// ownership and closes the repository when this fails.
[[nodiscard]] std::expected<void, std::string> attached(git_repository* repo);

[[nodiscard]] std::expected<void, std::string> attach_files(git_repository* repo, const Files& files);

// Opens exactly that folder (no search upwards), attached. Errors are
// libgit2's text alone; git::open_repo words them for the page.
[[nodiscard]] std::expected<Repo, std::string> open_exact(const std::filesystem::path& path);
[[nodiscard]] std::expected<Repo, std::string> open_from_worktree(git_worktree* wt);

// Watches the two opens above while it lives: each open handle's Git folder,
// in order, from any thread. A read proves with it that it opens its
// repository once. One watch at a time.
class OpenWatch {
 public:
  OpenWatch();
  ~OpenWatch();
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  // The Git folders opened so far (canonical where they resolve).
  std::vector<std::filesystem::path> opened() const;
};

}  // namespace git
