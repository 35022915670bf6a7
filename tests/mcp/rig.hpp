#pragma once
// The endpoint in this process on a short temporary folder, over the agent
// tools' substitute backend, with a recording on_change; and a raw client
// that reads and writes exact lines on the socket.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_tools/rig.hpp"
#include "mcp/agents.hpp"
#include "mcp/server.hpp"
#include "support/support.hpp"

namespace mcp_test {

namespace fs = std::filesystem;

class Client {
 public:
  explicit Client(const fs::path& socket) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket.c_str(), std::min(socket.native().size(), sizeof addr.sun_path - 1));
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  }
  // One end of a connection this side accepted.
  explicit Client(int fd) : fd_(fd), connected_(fd >= 0) {}
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // False once the endpoint no longer reads.
  bool send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // The next line without its line feed; none at the end of the stream or
  // when nothing came within the time.
  std::optional<std::string> line(int timeout_ms = 10000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (auto nl = got_.find('\n'); nl != std::string::npos) {
        std::string l = got_.substr(0, nl);
        got_.erase(0, nl + 1);
        return l;
      }
      if (!fill(until)) return std::nullopt;
    }
  }
  // True when the endpoint closed the connection (after whatever it sent).
  bool closed(int timeout_ms = 10000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (fill(until)) {
    }
    return eof_;
  }
  // What came and was not taken as a line yet.
  const std::string& rest() const { return got_; }

 private:
  bool fill(std::chrono::steady_clock::time_point until) {
    if (eof_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    got_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool eof_ = false;
  std::string got_;
};

// A bare listening socket: a stand-in for the application, seen by the bridge.
class RawListener {
 public:
  explicit RawListener(const fs::path& socket) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket.c_str(), std::min(socket.native().size(), sizeof addr.sun_path - 1));
    listening_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 8) == 0;
  }
  ~RawListener() { ::close(fd_); }
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;

  bool listening() const { return listening_; }
  // The next connection, or none within the time.
  std::unique_ptr<Client> accept(int timeout_ms = 10000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return nullptr;
    return std::make_unique<Client>(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  int fd_ = -1;
  bool listening_ = false;
};

// What on_change was called with, in order.
struct Changes {
  std::mutex m;
  std::condition_variable cv;
  std::vector<bool> seen;

  void add(bool v) {
    std::lock_guard l(m);
    seen.push_back(v);
    cv.notify_all();
  }
  std::vector<bool> now() {
    std::lock_guard l(m);
    return seen;
  }
  bool wait_for(size_t count, int timeout_ms = 10000) {
    std::unique_lock l(m);
    return cv.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return seen.size() >= count; });
  }
};

struct Endpoint {
  explicit Endpoint(std::shared_ptr<agent_tools::Backend> b = std::make_shared<agent_tools_test::FakeBackend>())
      : backend(std::move(b)) {}
  ~Endpoint() { stop(); }

  support::TempDir dir;
  std::shared_ptr<agent_tools::Backend> backend;
  std::shared_ptr<mcp::agents::Agents> agents = std::make_shared<mcp::agents::Agents>();
  std::shared_ptr<Changes> changes = std::make_shared<Changes>();
  std::optional<mcp::server::Listener> listener;
  // Runs first in every on_change call, on the endpoint's thread.
  std::function<void(bool)> before;

  fs::path socket() const { return dir.path() / "mcp.sock"; }
  std::expected<void, std::string> start() {
    auto c = changes;
    auto l = mcp::server::start(dir.path(), backend, agents, [c, hook = before](bool v) {
      if (hook) hook(v);
      c->add(v);
    });
    if (!l) return std::unexpected(l.error());
    listener.emplace(std::move(*l));
    return {};
  }
  void stop() {
    if (listener) std::move(*listener).stop();
    listener.reset();
  }
  // Polls until the registry holds `n` agents.
  bool agents_become(size_t n, int timeout_ms = 10000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (agents->count() != n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
};

// How many connections to `socket` have been accepted and are open: a pending
// one is listed as connecting, with no inode, until its listener accepts it.
inline size_t accepted(const fs::path& socket) {
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // the header
  size_t n = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, st, inode, path;
    fields >> num >> refs >> protocol >> flags >> type >> st >> inode >> path;
    if (st == "03" && path == socket.string()) ++n;
  }
  return n;
}

inline std::string hello(const std::string& agent) {
  return R"({"tavrin-hello":{"agent":")" + agent +
         R"(","session":null,"folder":null}})"
         "\n";
}

}  // namespace mcp_test
