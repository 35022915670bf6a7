#pragma once
// Folding the levels of Git settings (program, profile, project, repository)
// into one set, and turning that set into configuration entries.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gitsettings/settings.hpp"

namespace gitsettings {

struct Resolved {
  std::map<std::string, std::string> values;
  std::map<std::string, std::vector<std::string>> lists;
  std::map<std::string, std::string> raw;
  bool operator==(const Resolved&) const = default;
};

struct Entry {
  std::string key;
  std::string value;
  bool multi = false;  // adds one more value to a multi-valued key
  bool operator==(const Entry&) const = default;
};

struct Entries {
  std::vector<Entry> base;  // below the repository's own configuration
  std::vector<Entry> over;  // above it
};

// Levels from the top down; a lower level wins.
Resolved resolve(std::span<const GitSettings> levels);

// The entries of the generated files; the pattern-file paths, when given, are
// what core.excludesFile and core.attributesFile point at.
Entries entries(const Resolved& r, const std::optional<std::string>& ignore_file,
                const std::optional<std::string>& attributes_file);

}  // namespace gitsettings
