#pragma once
// A preview of importing the user's own Git configuration: read once, on
// request, sorted into what the settings can hold. The only place where the
// user's own configuration files are read; nothing is changed.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/json/json.hpp"

namespace gitconfig {

struct ImportPreview {
  std::vector<std::string> read;  // display paths, in reading order
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<std::pair<std::string, std::vector<std::string>>> lists;
  std::vector<std::pair<std::string, std::string>> raw;
  std::vector<std::pair<std::string, std::string>> refused;  // key → why
  bool operator==(const ImportPreview&) const = default;
};

void to_json(json::Json& j, const ImportPreview& p);

// Reads $XDG_CONFIG_HOME/git/config (else ~/.config/git/config), then ~/.gitconfig.
ImportPreview import_preview();
// The same with the two variables given.
ImportPreview import_preview(const std::optional<std::string>& home, const std::optional<std::string>& xdg_config_home);

// Sorts (name, value) pairs in reading order and adds the pattern lists, read
// from the files the pairs name (or the Git folder's defaults). `read` comes
// in holding the configuration files read and gains the pattern files.
ImportPreview import_from(std::vector<std::string> read, const std::vector<std::pair<std::string, std::string>>& pairs,
                          const std::optional<std::filesystem::path>& home,
                          const std::optional<std::filesystem::path>& git_dir);

}  // namespace gitconfig
