#pragma once
// The running agent endpoint; empty until agent access is turned on.
namespace mcp::server {
class Listener {};
}  // namespace mcp::server
