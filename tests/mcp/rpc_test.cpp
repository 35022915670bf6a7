// JSON-RPC handling of the Model Context Protocol: every method, every error,
// replies compared as text so that the order of their keys counts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent_tools/rig.hpp"
#include "mcp/rpc.hpp"
#include "mcp/server.hpp"

namespace {

using json::Json;

// Written out in full and not taken from the server, so a change to the server's text fails here
// until both copies agree. The initialize cases embed it too, through initialized(), and fail
// along with InstructionsAreExact.
const std::string kInstructionsText =
    "Tavrin is the git client the user runs on this machine. Through it you reach the repositories the user "
    "allowed you to, organised as they are in their library (profile \u203a project \u203a repository), and you "
    "get, in one call, what would otherwise mean visiting every folder: which repositories are behind, have "
    "unpushed branches or uncommitted work. Git itself is still there for anything else. Each repository carries "
    "its own agent instructions (AGENTS.md, CLAUDE.md): read them as you would. Credential prompts are the "
    "user's to answer in Tavrin, never yours.";

// With no repositories the tool's value still appears twice: as text, which is indented JSON
// escaped into a string, and as structuredContent, which is the value itself. The id is fixed at
// 6, so the cases using this must send id 6.
const std::string kListed =
    R"({"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"repositories\": []\n}","type":"text"}],)"
    R"("structuredContent":{"repositories":[]}}})";

// `version` is the one expected in the reply, which differs from the requested one when that is
// not accepted. `id` is pasted in as JSON text, so a string id would have to bring its own quotes.
std::string initialized(const std::string& version, const std::string& id = "1") {
  // Keys stand in alphabetical order at each level, since the comparison is on text. The
  // instructions go through json::compact so that they get their quotes and escapes from the same
  // writer as the reply.
  return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"instructions":)" +
         json::compact(Json(kInstructionsText)) + R"(,"protocolVersion":")" + version +
         R"(","serverInfo":{"name":"tavrin","version":"0.2.0"}}})";
}

// The request as the endpoint hands it on, and the reply's text ("" for none).
std::string answer(const std::shared_ptr<agent_tools::Backend>& backend, const std::string& request) {
  // Goes through sorted_value before handle, which is why an id that is an object comes back with
  // its keys sorted: {"z":1,"a":[2,{"y":0,"b":1}]} returns as {"a":[2,{"b":1,"y":0}],"z":1}.
  auto node = json::parse(request);
  EXPECT_TRUE(node) << request;
  // EXPECT_TRUE records the failure but does not leave the function, so this return is what keeps
  // a failed parse from being dereferenced below.
  if (!node) return "(not json)";
  auto reply = mcp::rpc::handle(backend, mcp::server::sorted_value(*node));
  return reply ? json::compact(*reply) : "";
}

TEST(Rpc, InstructionsAreExact) {
  EXPECT_EQ(mcp::rpc::kInstructions, kInstructionsText);
  EXPECT_EQ(mcp::rpc::kInstructions.size(), 557u);
}

TEST(Rpc, EveryMethodAndErrorWithItsKeyOrder) {
  auto backend = std::make_shared<agent_tools_test::FakeBackend>();
  struct Case {
    std::string request;
    std::string reply;
  };
  // A request without an id gets no reply, even for an unknown method, while "id":null counts as
  // an id and is answered. An array or a bare number gets none either. For initialize, a known
  // protocolVersion is echoed; an unknown one such as 1999-01-01, a number or a missing one gives
  // 2025-06-18. A missing tool name is an error object with code -32602, but an unknown tool is a
  // result with isError.
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","method":"ping"})", ""},
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":"x","method":"ping"})", R"({"id":"x","jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"({"method":"ping","id":{"z":1,"a":[2,{"y":0,"b":1}]}})",
       R"({"id":{"a":[2,{"b":1,"y":0}],"z":1},"jsonrpc":"2.0","result":{}})"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", ""},
      {R"(5)", ""},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})", initialized("2024-11-05")},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})", initialized("2025-03-26")},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})", initialized("2025-06-18")},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":20241105}})", initialized("2025-06-18")},
      {R"({"id":1,"method":"initialize"})", initialized("2025-06-18")},
      {R"({"jsonrpc":"2.0","method":"initialize"})", ""},
      {R"({"id":2,"method":"tools/call"})",
       R"({"error":{"code":-32602,"message":"params.name is required"},"id":2,"jsonrpc":"2.0"})"},
      {R"({"id":2,"method":"tools/call","params":{"name":5}})",
       R"({"error":{"code":-32602,"message":"params.name is required"},"id":2,"jsonrpc":"2.0"})"},
      {R"({"id":2,"method":"tools/call","params":[1]})",
       R"({"error":{"code":-32602,"message":"params.name is required"},"id":2,"jsonrpc":"2.0"})"},
      {R"({"id":3,"method":"tools/other"})",
       R"({"error":{"code":-32601,"message":"method not found: tools/other"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"id":3,"method":5})", R"({"error":{"code":-32601,"message":"method not found: "},"id":3,"jsonrpc":"2.0"})"},
      {R"({"id":3})", R"({"error":{"code":-32601,"message":"method not found: "},"id":3,"jsonrpc":"2.0"})"},
      {R"({"id":4,"method":"resources/list"})",
       R"({"error":{"code":-32601,"message":"method not found: resources/list"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"id":4,"method":"prompts/list"})",
       R"({"error":{"code":-32601,"message":"method not found: prompts/list"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"id":4,"method":"logging/setLevel","params":{"level":"debug"}})",
       R"({"error":{"code":-32601,"message":"method not found: logging/setLevel"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"method":"resources/list"})", ""},
      {R"({"id":5,"method":"tools/call","params":{"name":"nope","arguments":{}}})",
       R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"no tool named nope","type":"text"}],"isError":true}})"},
      {R"({"id":6,"method":"tools/call","params":{"name":"list_repositories"}})", kListed},
      {R"({"id":6,"method":"tools/call","params":{"name":"list_repositories","arguments":null}})", kListed},
  };
  // The request is printed on failure because many cases share this one line.
  for (const auto& c : cases) EXPECT_EQ(answer(backend, c.request), c.reply) << c.request;

  // Compared with agent_tools::list() itself, so adding or rewording a tool needs no change here;
  // only the wrapping in "tools" and the key order are checked.
  auto listed = mcp::rpc::handle(backend, json::parse(R"({"id":1,"method":"tools/list"})")->to_json());
  ASSERT_TRUE(listed);
  EXPECT_EQ(json::compact((*listed)["result"]), json::compact(json::sorted({{"tools", agent_tools::list()}})));
}

TEST(Rpc, AToolCallWithoutAnIdIsNotRun) {
  auto backend = std::make_shared<agent_tools_test::FakeBackend>();
  EXPECT_EQ(answer(backend, R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"list_repositories"}})"), "");
  // The empty reply alone would not show that the tool was left alone; the backend's call count
  // does.
  EXPECT_EQ(backend->allowed_calls, 0);
  EXPECT_NE(answer(backend, R"({"id":1,"method":"tools/call","params":{"name":"list_repositories"}})"), "");
  // The same call with an id raises the count to 1, which proves that the 0 above was not just a
  // counter that never moves.
  EXPECT_EQ(backend->allowed_calls, 1);
}

// Calls tool_result directly, so the expected texts have no id or jsonrpc around them.
TEST(Rpc, ToolValuesOfEveryTypeAreCarriedWhole) {
  struct Case {
    agent_tools::Outcome outcome;
    std::string result;
  };
  // A successful value is written as JSON in the text, so the string plain keeps its quotes there,
  // and null still yields a structuredContent key. A failure puts its message in unquoted, sets
  // isError and has no structuredContent.
  const std::vector<Case> cases = {
      {Json("plain"), R"({"content":[{"text":"\"plain\"","type":"text"}],"structuredContent":"plain"})"},
      {Json(42), R"({"content":[{"text":"42","type":"text"}],"structuredContent":42})"},
      {Json(nullptr), R"({"content":[{"text":"null","type":"text"}],"structuredContent":null})"},
      {json::sorted({{"b", 1}, {"a", Json::array({true})}}),
       R"({"content":[{"text":"{\n  \"a\": [\n    true\n  ],\n  \"b\": 1\n}","type":"text"}],)"
       R"("structuredContent":{"a":[true],"b":1}})"},
      {std::unexpected(std::string("it failed")), R"({"content":[{"text":"it failed","type":"text"}],"isError":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::compact(mcp::rpc::tool_result(c.outcome)), c.result);
}

}  // namespace
