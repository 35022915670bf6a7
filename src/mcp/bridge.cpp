/*
 * Relays one agent's standard input and output over the application's Unix socket. run connects,
 * checks which user owns the other end, sends one hello line and reads one answer line. Only a
 * welcome leads on to copy, which passes bytes both ways until a side ends. The exit status is 2
 * without a data folder, 1 when connecting or greeting fails, and 0 once copying has begun.
 */
#include "mcp/bridge.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fsutil/fsutil.hpp"
#include "mcp/agents.hpp"
#include "mcp/endpoint.hpp"
#include "util/json/json.hpp"
#include "util/json/text.hpp"

namespace mcp::bridge {

namespace {

constexpr size_t kChunk = 8192;

// Goes to standard error because standard output carries only what the application sends the
// agent.
int not_running() {
  std::fprintf(stderr, "%s\n", kNotRunning);
  return 1;
}

// Unset, empty and non-UTF-8 values all count as absent.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || !util::valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> working_folder() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  return util::lossy_utf8(cwd);
}

// Waits without a time limit. True can also mean a hang-up or an error, which the caller's next
// write then reports.
bool wait_for(int fd, short events) {
  pollfd p{fd, events, 0};
  while (::poll(&p, 1, -1) < 0)
    if (errno != EINTR) return false;
  return true;
}

// All of `data` to a descriptor, blocking or not.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed socket into an error instead of SIGPIPE, but it exists only for
    // sockets, so standard output needs write.
    const ssize_t n = fd == STDOUT_FILENO ? ::write(fd, data.data(), data.size())
                                          : ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN)) {
      if (!wait_for(fd, POLLOUT)) return false;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

// The socket to standard output and standard input to the socket until
// either ends. Neither direction blocks the other: a reply the agent is slow
// to read never stops its next request from reaching the application.
int copy(int sock, std::string_view behind_answer) {
  // These bytes arrived together with the answer line, so they must go out before anything read
  // later.
  if (!send_all(STDOUT_FILENO, behind_answer)) return 0;
  const int flags = ::fcntl(sock, F_GETFL);
  // A blocking send of a large request could hold up this loop while replies wait to be read.
  if (flags >= 0) ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);
  std::string to_socket;
  bool input_open = true;
  char buf[kChunk];
  for (;;) {
    // POLLOUT is asked for only while bytes wait; an idle socket is nearly always writable and the
    // loop would spin.
    pollfd p[2] = {{sock, static_cast<short>(POLLIN | (to_socket.empty() ? 0 : POLLOUT)), 0},
                   {STDIN_FILENO, POLLIN, 0}};
    // Input is read only when the last chunk is fully sent, so at most kChunk bytes are held here.
    const nfds_t count = input_open && to_socket.empty() ? 2 : 1;
    if (::poll(p, count, -1) < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::read(sock, buf, sizeof buf);
      if (n == 0) return 0;
      if (n > 0 && !send_all(STDOUT_FILENO, std::string_view(buf, static_cast<size_t>(n)))) return 0;
      if (n < 0 && errno != EAGAIN && errno != EINTR) return 0;
    }
    if (!to_socket.empty() && (p[0].revents & POLLOUT)) {
      const ssize_t n = ::send(sock, to_socket.data(), to_socket.size(), MSG_NOSIGNAL);
      // If 5000 of 8192 bytes are taken, 3192 stay for the next round.
      if (n > 0) to_socket.erase(0, static_cast<size_t>(n));
      if (n < 0 && errno != EAGAIN && errno != EINTR) return 0;
    }
    if (count == 2 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n > 0) to_socket.assign(buf, static_cast<size_t>(n));
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) input_open = false;
    }
    // Input that has ended does not return before its last bytes are sent.
    if (!input_open && to_socket.empty()) return 0;
  }
}

}  // namespace

int32_t run(const std::optional<std::filesystem::path>& data_dir) {
  auto dir = data_dir ? data_dir : endpoint::default_data_dir();
  if (!dir) {
    std::fputs("tavrin --mcp-bridge: no data folder on this machine\n", stderr);
    return 2;
  }
  const auto path = endpoint::endpoint(*dir);

  fsutil::Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return not_running();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating zero must fit too: with Linux's 108 bytes, the longest path is 107.
  if (path.native().size() >= sizeof addr.sun_path) return not_running();
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return not_running();

  // A socket another user listens on is not Tavrin's: it gets no hello,
  // which names the agent's session and folder.
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(sock.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) return not_running();

  const agents::Hello hello{env_text("AI_AGENT"), env_text("CLAUDE_CODE_SESSION_ID"), working_folder()};
  const std::string hello_line = json::compact(json::sorted({{"tavrin-hello", agents::hello_json(hello)}})) + "\n";
  if (!send_all(sock.get(), hello_line)) return not_running();

  // The answer line; whatever came behind it belongs to the agent.
  std::string got;
  size_t nl = std::string::npos;
  char buf[kChunk];
  while ((nl = got.find('\n')) == std::string::npos) {
    const ssize_t n = ::read(sock.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return not_running();
    if (n == 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  // With the line feed at index 20, end is 21 and the agent's bytes start there.
  const size_t end = nl == std::string::npos ? got.size() : nl + 1;
  const std::string_view answer(got.data(), end);
  if (!util::valid_utf8(answer)) return not_running();
  auto node = json::parse(answer);
  if (!node || !node->is_object()) return not_running();
  if (const json::Node* refused = node->find("tavrin-refused"); refused && refused->is_string()) {
    std::fprintf(stderr, "tavrin --mcp-bridge: %s\n", refused->s.c_str());
    return 1;
  }
  // The value, a connection id, is not needed here.
  if (!node->find("tavrin-welcome")) return not_running();
  return copy(sock.get(), std::string_view(got).substr(end));
}

}  // namespace mcp::bridge
