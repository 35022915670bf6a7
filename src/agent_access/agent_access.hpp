#pragma once
// Placeholder until the access policy lands.
namespace agent_access {
struct AgentAccess {};
}  // namespace agent_access
