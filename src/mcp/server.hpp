#pragma once
// The agent endpoint: a Unix socket in the data folder, served while agent
// access is on. Only this user's own processes are served; every connection
// is admitted through the registry, then speaks JSON-RPC one line at a time,
// each request run on the blocking pool with the agent's identity set.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "agent_tools/backend.hpp"
#include "mcp/agents.hpp"
#include "util/json/json.hpp"

namespace mcp::server {

// What one read of a connection takes.
inline constexpr size_t kReadBuffer = 8192;
// A longer line is answered with a parse error and the connection closes.
inline constexpr size_t kMaxLine = size_t{16} << 20;

// Called with true after an admission, an initialize or an introduce, with
// false after a connection ended; on an async thread.
using OnChange = std::function<void(bool)>;

struct Hub;

// The running endpoint. It owns every connection it accepted; stopping it
// (or dropping it) ends them all without waiting for any.
class Listener {
 public:
  Listener(std::filesystem::path socket, std::shared_ptr<Hub> hub, std::shared_ptr<agents::Agents> agents);
  Listener(Listener&& other) noexcept = default;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  const std::string& path() const { return path_; }
  const std::shared_ptr<agents::Agents>& agents() const { return agents_; }

  // Stops accepting, closes every connection, cuts every agent of the
  // registry and removes the socket file. Returns at once.
  void stop() &&;

 private:
  std::string path_;
  std::filesystem::path socket_;
  std::shared_ptr<Hub> hub_;
  std::shared_ptr<agents::Agents> agents_;
};

// Listens on "mcp.sock" in `data_dir`, which must be this user's and
// writable by nobody else; the socket itself is made 0600.
std::expected<Listener, std::string> start(const std::filesystem::path& data_dir,
                                           std::shared_ptr<agent_tools::Backend> backend,
                                           std::shared_ptr<agents::Agents> agents, OnChange on_change);

// The compact text of `value` and a line feed: every line the endpoint writes.
std::string line(const json::Json& value);

// A parsed request as the endpoint hands it on: objects with their members
// in ascending byte order of key (the last of a repeated key kept).
json::Json sorted_value(const json::Node& node);

}  // namespace mcp::server
