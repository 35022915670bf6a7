/*
 * Turns one JSON-RPC request into its reply and keeps no state between calls. handle reads the id
 * and method, builds the result itself or through the agent tools, and wraps it with the same id.
 * Protocol mistakes become error objects, while a tool's failure is a normal result marked
 * isError.
 */
#include "mcp/rpc.hpp"

#include <array>
#include <string>

#include "agent_tools/tools.hpp"
#include "util/version.hpp"

namespace mcp::rpc {

using json::Json;

const std::string_view kInstructions =
    "Tavrin is the git client the user runs on this machine. Through it you reach the repositories the user "
    "allowed you to, organised as they are in their library (profile \u203a project \u203a repository), and you "
    "get, in one call, what would otherwise mean visiting every folder: which repositories are behind, have "
    "unpushed branches or uncommitted work. Git itself is still there for anything else. Each repository carries "
    "its own agent instructions (AGENTS.md, CLAUDE.md): read them as you would. Credential prompts are the "
    "user's to answer in Tavrin, never yours.";

namespace {

// Newest first, since negotiated falls back to the first entry.
constexpr std::array<std::string_view, 3> kVersions = {"2025-06-18", "2025-03-26", "2024-11-05"};

// A client asking for "2025-03-26" gets it back; an unknown version, a number or no version at all
// gets "2025-06-18".
std::string negotiated(const Json& request) {
  const Json* asked = at(request, "/params/protocolVersion");
  if (asked && asked->is_string())
    for (auto v : kVersions)
      if (asked->get_ref<const std::string&>() == v) return std::string(v);
  return std::string(kVersions[0]);
}

Json text_content(std::string text) {
  return Json::array({json::sorted({{"type", "text"}, {"text", std::move(text)}})});
}

}  // namespace

// The pointer must be well formed, as json_pointer throws otherwise. The result points into value
// and lives no longer than it does.
const Json* at(const Json& value, const char* pointer) {
  const Json::json_pointer p(pointer);
  if (!value.contains(p)) return nullptr;
  return &value.at(p);
}

Json error(const Json& id, int64_t code, std::string_view message) {
  return json::sorted(
      {{"jsonrpc", "2.0"}, {"id", id}, {"error", json::sorted({{"code", code}, {"message", std::string(message)}})}});
}

Json tool_result(const agent_tools::Outcome& outcome) {
  if (!outcome) return json::sorted({{"content", text_content(outcome.error())}, {"isError", true}});
  // The value is sent twice, as printed text and as structured data, so a client that reads only
  // text misses nothing.
  return json::sorted({{"content", text_content(json::pretty(*outcome))}, {"structuredContent", *outcome}});
}

std::optional<Json> handle(const std::shared_ptr<agent_tools::Backend>& backend, const Json& request) {
  // Returning here also means that a tools/call without an id never runs its tool. An id that is
  // present but null does get a reply.
  if (!request.is_object() || !request.contains("id")) return std::nullopt;
  const Json id = request.at("id");
  const auto m = request.find("method");
  if (m == request.end() || !m->is_string()) return error(id, -32601, "method not found: ");
  const std::string& method = m->get_ref<const std::string&>();
  Json result;
  if (method == "ping") {
    result = Json::object();
  } else if (method == "initialize") {
    result = json::sorted({{"protocolVersion", negotiated(request)},
                           {"capabilities", json::sorted({{"tools", Json::object()}})},
                           {"serverInfo", json::sorted({{"name", kServerName}, {"version", util::kVersion}})},
                           {"instructions", std::string(kInstructions)}});
  } else if (method == "tools/list") {
    result = json::sorted({{"tools", agent_tools::list()}});
  } else if (method == "tools/call") {
    const Json* name = at(request, "/params/name");
    if (!name || !name->is_string()) return error(id, -32602, "params.name is required");
    const Json* given = at(request, "/params/arguments");
    // Only missing arguments become an empty object; an explicit null is passed on as it is.
    const Json args = given ? *given : Json::object();
    result = tool_result(agent_tools::call(*backend, name->get_ref<const std::string&>(), args));
  } else {
    return error(id, -32601, "method not found: " + method);
  }
  return json::sorted({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

}  // namespace mcp::rpc
