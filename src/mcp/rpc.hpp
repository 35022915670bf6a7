#pragma once
// The server side of the Model Context Protocol for one JSON-RPC message:
// ping, initialize, tools/list and tools/call; everything else is an error,
// and a message without an id is never answered.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "agent_tools/backend.hpp"
#include "util/json/json.hpp"

namespace mcp::rpc {

inline constexpr const char* kServerName = "tavrin";

// The reply to `request`, or none when nothing is written back.
std::optional<json::Json> handle(const std::shared_ptr<agent_tools::Backend>& backend, const json::Json& request);

// {"error":{"code","message"},"id","jsonrpc"}.
json::Json error(const json::Json& id, int64_t code, std::string_view message);

// A tool's outcome as an MCP tool result: its value, or its failure as a
// result marked "isError".
json::Json tool_result(const agent_tools::Outcome& outcome);

// The value at a JSON pointer such as "/params/name", or nullptr.
const json::Json* at(const json::Json& value, const char* pointer);

// What initialize tells the agent about this server.
extern const std::string_view kInstructions;

}  // namespace mcp::rpc
