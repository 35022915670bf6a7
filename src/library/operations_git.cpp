// Library changes that reach Git: settings, trusted folders and adding repositories.
#include <fmt/format.h>

#include "library/library.hpp"
#include "util/text.hpp"

namespace library {

std::expected<void, std::string> Library::set_git_settings(std::string_view, const std::optional<std::string>&,
                                                           const gitsettings::GitSettings&) {
  return std::unexpected(std::string("not available yet"));
}

std::expected<void, std::string> Library::trust_folder(std::string_view) {
  return std::unexpected(std::string("not available yet"));
}

std::expected<void, std::string> Library::add_repository(std::string_view, const std::optional<std::string>&,
                                                         std::string_view) {
  return std::unexpected(std::string("not available yet"));
}

}  // namespace library
