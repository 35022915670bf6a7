#pragma once
// The isolated Git environment. (Filled in by the Git environment module.)
#include <expected>
#include <string>

struct git_repository;

namespace gitconfig {

// Adds the generated configuration files for this repository and keeps
// configuration writes in the repository's own file. Error: the Git library's text.
std::expected<void, std::string> attached(git_repository* repo);

}  // namespace gitconfig
