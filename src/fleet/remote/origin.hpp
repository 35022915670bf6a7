#pragma once
// Where a library repository comes from: the URL of its "origin" remote, the
// name by which the other machines of the fleet know it.
#include <filesystem>
#include <optional>
#include <string>

namespace fleet::remote {

// The URL of the remote "origin" of the repository in `folder`, opened with the
// application's Git configuration attached; none when the folder is no
// repository, there is no such remote, or its URL is missing or not UTF-8.
std::optional<std::string> origin_url(const std::filesystem::path& folder);

}  // namespace fleet::remote
