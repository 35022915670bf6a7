#pragma once
// Command functions of the status, submodule and preview readers that other
// callers (the fleet's remote runner) share with the page.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "git/change/previews.hpp"
#include "git/views/submodules.hpp"

namespace commands {

// An absent limit is 200; any limit is then kept within 1..1000.
[[nodiscard]] std::expected<std::vector<git::CommitChoice>, std::string> submodule_commits(std::string path,
                                                                                           std::string sub_path,
                                                                                           std::optional<size_t> limit);

[[nodiscard]] std::expected<git::MergePreview, std::string> merge_preview(std::string path,
                                                                          std::optional<std::string> target,
                                                                          std::string source);

}  // namespace commands
