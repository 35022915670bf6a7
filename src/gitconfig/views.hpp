#pragma once
// Read-only views of what Git receives: the generated files of a repository
// (or of the program level) as text, and a repository's own configuration.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/json/json.hpp"

namespace gitconfig {

struct OwnEntry {
  std::string key;
  std::string value;
  bool included = false;  // from a file the repository's config includes
  bool operator==(const OwnEntry&) const = default;
};

void to_json(json::Json& j, const OwnEntry& e);

// The files under this id ("tavrin" when none) as they are on disk, each
// headed by "# {path}", separated by empty lines; empty when none can be read.
std::string generated(const std::filesystem::path& data_dir, const std::optional<std::string>& repo_id);

// The entries of the repository's local configuration, includes expanded.
[[nodiscard]] std::expected<std::vector<OwnEntry>, std::string> own_config(const std::filesystem::path& folder);

}  // namespace gitconfig
