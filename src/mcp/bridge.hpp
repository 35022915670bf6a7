#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

namespace mcp::bridge {

inline constexpr const char* kNotRunning =
    "Tavrin is not running, or agent access is off. Start Tavrin and turn agent access on in its Settings.";

// The whole bridge mode; returns the process exit status.
int32_t run(const std::optional<std::filesystem::path>& data_dir);

}  // namespace mcp::bridge
