#pragma once
#include <span>
#include <string>

namespace lib {

// Mode selection on the arguments after the program name: "version", "bridge" or "window".
enum class Mode { version, bridge, window };
Mode select_mode(std::span<const std::string> args);

// The bridge mode: the --data-dir override handed to the bridge.
int mcp_bridge();

// The window mode; returns the process status when the event loop ends.
int run();

}  // namespace lib
