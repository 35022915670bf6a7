#pragma once
// Cloning a remote into a new or empty folder, with its submodules on request,
// and proposing the folder to clone into.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "equiv/equiv.hpp"
#include "git/remote/auth.hpp"
#include "git/core/handle.hpp"
#include "hostkeys/known_hosts.hpp"

namespace git {

using Progress = std::function<void(const std::string&)>;

// Everything that did come stays after a partial failure; the message's notes
// say what is missing. A failed clone leaves the destination as it found it.
[[nodiscard]] std::expected<equiv::Done, std::string> clone_repository(std::string_view url, const std::filesystem::path& dest,
                                                         bool submodules, const RemoteAccess& access,
                                                         const Progress& progress);

// Initialises and clones every submodule of `repo`, depth first, counting the
// ones that came and noting the ones that did not.
void clone_submodules(git_repository* repo, const std::string& prefix, const RemoteAccess& access,
                      const Progress& progress, uint64_t& count, std::vector<std::string>& notes);

// The folder proposed for a clone of `url`: beside the profile's repositories,
// else HOME/Repos/PROFILE. Touches no file.
std::string clone_destination(std::string_view url, const std::vector<std::string>& repo_paths,
                              const std::optional<std::filesystem::path>& home, std::string_view profile_name);

}  // namespace git
