#pragma once
// The user's library: profiles, projects inside them and repository entries,
// each level carrying settings that the levels below inherit.
#include <expected>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gitsettings/settings.hpp"
#include "util/json/json.hpp"

namespace library {

struct Profile {
  std::string id;
  std::string name;
  std::string color;
  std::optional<std::string> ssh_key_path;
  bool use_agent = false;
  std::optional<std::string> author_name;
  std::optional<std::string> author_email;
  bool always_merge_commit = false;
  gitsettings::GitSettings git;
  bool operator==(const Profile&) const = default;
};

struct Project {
  std::string id;
  std::string profile_id;
  std::string name;
  std::optional<std::string> ssh_key_path;
  std::optional<bool> use_agent;
  std::optional<bool> always_merge_commit;
  gitsettings::GitSettings git;
  bool operator==(const Project&) const = default;
};

struct RepoEntry {
  std::string id;
  std::string profile_id;
  std::optional<std::string> project_id;
  std::string name;
  std::string path;
  std::optional<std::string> ssh_key_path;
  std::optional<bool> use_agent;
  std::optional<bool> always_merge_commit;
  gitsettings::GitSettings git;
  bool operator==(const RepoEntry&) const = default;
};

// The SSH key and agent choice a repository inherits.
struct Auth {
  std::optional<std::string> ssh_key_path;
  bool use_agent = false;
  bool operator==(const Auth&) const = default;
};

// The trimmed name, or "name must not be empty".
[[nodiscard]] std::expected<std::string, std::string> clean_name(std::string_view name);

struct Library {
  std::vector<Profile> profiles;
  std::vector<Project> projects;
  std::vector<RepoEntry> repos;
  gitsettings::GitSettings git;
  bool operator==(const Library&) const = default;

  // Missing file: the empty library. Unreadable: the system's text alone.
  // Unparsable: "{path} is corrupt: {reader's message}".
  [[nodiscard]] static std::expected<Library, std::string> load(const std::filesystem::path& path);
  [[nodiscard]] std::expected<void, std::string> save(const std::filesystem::path& path) const;
  Library clone() const { return *this; }

  // Lookups by id: the first record in list order whose id matches exactly.
  Profile* profile(std::string_view id);
  Project* project(std::string_view id);
  RepoEntry* repo(std::string_view id);
  const Profile* profile(std::string_view id) const;
  const Project* project(std::string_view id) const;
  const RepoEntry* repo(std::string_view id) const;

  // What a repository inherits; absent for an unknown repository.
  std::optional<Auth> auth_for(std::string_view repo_id) const;
  bool always_merge_commit(std::string_view repo_id) const;
  // Every SSH key path that is set: profiles', then projects', then
  // repositories', each in library order (texts to hide from logs).
  std::vector<std::string> key_paths() const;
  // base, application, profile, project, repository — as far as they exist.
  std::vector<const gitsettings::GitSettings*> git_levels(std::string_view repo_id,
                                                          const gitsettings::GitSettings& base) const;

  // Changes: each succeeds whole or refuses with its text and changes nothing.
  [[nodiscard]] std::expected<void, std::string> create_profile(std::string_view name, std::string_view color);
  [[nodiscard]] std::expected<void, std::string> update_profile(std::string_view id, std::string_view name,
                                                                std::string_view color,
                                                                const std::optional<std::string>& ssh_key_path,
                                                                bool use_agent);
  [[nodiscard]] std::expected<void, std::string> set_profile_identity(std::string_view id,
                                                                      const std::optional<std::string>& author_name,
                                                                      const std::optional<std::string>& author_email);
  [[nodiscard]] std::expected<void, std::string> delete_profile(std::string_view id);
  [[nodiscard]] std::expected<void, std::string> create_project(std::string_view profile_id, std::string_view name);
  [[nodiscard]] std::expected<void, std::string> rename_project(std::string_view id, std::string_view name);
  [[nodiscard]] std::expected<void, std::string> delete_project(std::string_view id);
  [[nodiscard]] std::expected<void, std::string> move_project(std::string_view id, std::string_view target_profile);
  [[nodiscard]] std::expected<void, std::string> set_project_auth(std::string_view id,
                                                                  const std::optional<std::string>& ssh_key_path,
                                                                  std::optional<bool> use_agent);
  // What adding a folder learns from Git: an error when it opens as no
  // repository, else the working folder of the repository owning it when it
  // is a linked worktree (the library lists that one).
  using FolderCheck = std::function<std::expected<std::optional<std::string>, std::string>(const std::string& path)>;
  [[nodiscard]] std::expected<void, std::string> add_repository(std::string_view profile_id,
                                                                const std::optional<std::string>& project_id,
                                                                std::string_view path, const FolderCheck& check);
  [[nodiscard]] std::expected<void, std::string> move_repository(std::string_view id, std::string_view target_profile,
                                                                 const std::optional<std::string>& target_project);
  [[nodiscard]] std::expected<void, std::string> set_repository_auth(std::string_view id,
                                                                     const std::optional<std::string>& ssh_key_path,
                                                                     std::optional<bool> use_agent);
  [[nodiscard]] std::expected<void, std::string> remove_repository(std::string_view id);
  [[nodiscard]] std::expected<void, std::string> set_merge_commit(std::string_view level, std::string_view id,
                                                                  std::optional<bool> value);
  [[nodiscard]] std::expected<void, std::string> set_git_settings(std::string_view level,
                                                                  const std::optional<std::string>& id,
                                                                  const gitsettings::GitSettings& settings);
  [[nodiscard]] std::expected<void, std::string> trust_folder(std::string_view folder);
};

json::Json to_json(const Profile& p);
json::Json to_json(const Project& p);
json::Json to_json(const RepoEntry& r);
json::Json to_json(const Library& l);

[[nodiscard]] json::Result<Library> library_from(const json::Node& n);
// Parses library.json's text (the reader's message with line and column on failure).
[[nodiscard]] std::expected<Library, std::string> parse(std::string_view text);

}  // namespace library
