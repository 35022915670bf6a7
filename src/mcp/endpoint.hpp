#pragma once
#include <filesystem>
#include <optional>

namespace mcp::endpoint {

// The default data folder as the bridge sees it; none when the platform has none.
std::optional<std::filesystem::path> default_data_dir();
// The agent socket inside a data folder.
std::filesystem::path endpoint(const std::filesystem::path& data_dir);

}  // namespace mcp::endpoint
