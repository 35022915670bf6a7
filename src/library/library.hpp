#pragma once
// The user's library: profiles, projects inside them and repository entries,
// each level carrying settings that the levels below inherit.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gitsettings/settings.hpp"
#include "util/json.hpp"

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

struct Library {
  std::vector<Profile> profiles;
  std::vector<Project> projects;
  std::vector<RepoEntry> repos;
  gitsettings::GitSettings git;
  bool operator==(const Library&) const = default;

  // Missing file: the empty library. Unreadable: the system's text alone.
  // Unparsable: "{path} is corrupt: {reader's message}".
  static std::expected<Library, std::string> load(const std::filesystem::path& path);
  std::expected<void, std::string> save(const std::filesystem::path& path) const;
  Library clone() const { return *this; }
};

json::Json to_json(const Profile& p);
json::Json to_json(const Project& p);
json::Json to_json(const RepoEntry& r);
json::Json to_json(const Library& l);

json::Result<Library> library_from(const json::Node& n);
// Parses library.json's text (the reader's message with line and column on failure).
std::expected<Library, std::string> parse(std::string_view text);

}  // namespace library
