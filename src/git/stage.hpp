#pragma once
// Staging and unstaging chosen paths; LFS-tracked files go into the index as
// pointers, their content into the LFS store.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "equiv/equiv.hpp"

namespace git {

std::expected<equiv::Done, std::string> stage_paths(std::string_view path, const std::vector<std::string>& paths);
std::expected<equiv::Done, std::string> unstage_paths(std::string_view path, const std::vector<std::string>& paths);

}  // namespace git
