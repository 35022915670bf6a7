#pragma once
// The registry of connected agents; agents connect once the agent endpoint exists.
namespace mcp::agents {
class Agents {};
}  // namespace mcp::agents
