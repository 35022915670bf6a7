#pragma once
// The registry of the agents connected to the agent endpoint right now: it
// admits them (four at a time), hands out their connection ids, keeps what
// they said about themselves and turns that into the labels the user sees.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/guarded.hpp"
#include "util/json/json.hpp"

namespace mcp::agents {

inline constexpr size_t kMaxAgents = 4;

// How an agent introduces itself in the first line of its connection.
struct Hello {
  std::optional<std::string> agent;
  std::optional<std::string> session;
  std::optional<std::string> folder;
  bool operator==(const Hello&) const = default;
};

// {"agent","folder","session"}, absent fields as null.
json::Json hello_json(const Hello& hello);
// An object whose "agent", "session" and "folder" are each a string, null or
// missing (other members ignored, a repeated one refused), or an array of
// exactly those three in that order.
std::expected<Hello, std::string> read_hello(const json::Node& node);

// The task serving one connection, as the registry may end it.
class Task {
 public:
  virtual ~Task() = default;
  virtual void cancel() = 0;
};
using TaskHandle = std::shared_ptr<Task>;

struct Agent {
  Hello hello;
  std::optional<std::string> client;
  std::optional<std::string> name;
  uint64_t id = 0;
  uint64_t since = 0;
  TaskHandle task;
  std::optional<bool> confirmed;
};

// An entry as the window lists it.
struct AgentView {
  uint64_t id = 0;
  std::string label;
  std::optional<std::string> folder;
  std::optional<std::string> session;
  std::optional<bool> confirmed;
  int64_t since = 0;
  bool operator==(const AgentView&) const = default;
};
// {"id","label","folder","session","confirmed","since"} in that order.
json::Json to_json(const AgentView& view);

// The label of one entry before duplicates are told apart. Agents choose
// every part of it and dialogs show it, so it is made safe to show.
std::string base_label(const Agent& agent);

// Whole seconds since the Unix epoch; 0 before it.
using Clock = std::function<uint64_t()>;
uint64_t system_seconds();

class Agents {
 public:
  explicit Agents(Clock clock = system_seconds);

  // The new connection id, or the refusal naming the connected agents.
  std::expected<uint64_t, std::string> admit(const Hello& hello);
  // Records the task serving `id`; a task whose entry is already gone (cut
  // before its task was known) is cancelled, so no connection outlives its entry.
  void serving(uint64_t id, TaskHandle task);
  void client(uint64_t id, std::string_view name);
  // The cleaned name, now the agent's label, or why it was refused.
  std::expected<std::string, std::string> introduce(uint64_t id, std::string_view name);
  std::optional<std::string> label(uint64_t id);
  std::optional<std::string> session(uint64_t id);
  std::optional<bool> confirmed(uint64_t id);
  void set_confirmed(uint64_t id, bool answer);
  std::vector<AgentView> list();
  size_t count();
  // The connection ended by itself: its entry goes, its task is not cancelled.
  void leave(uint64_t id);
  // True when an entry was removed; its connection, if served yet, is cut.
  bool disconnect(uint64_t id);
  void disconnect_all();

  // Leaves the lock as a holder that failed would (tests).
  void poison();

 private:
  Clock clock_;
  util::Guarded<std::vector<Agent>> entries_{"agents"};
  std::atomic<uint64_t> next_id_{0};
};

}  // namespace mcp::agents
