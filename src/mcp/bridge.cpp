#include "mcp/bridge.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "fsutil/fsutil.hpp"
#include "mcp/endpoint.hpp"

namespace mcp::bridge {

int32_t run(const std::optional<std::filesystem::path>& data_dir) {
  auto dir = data_dir ? data_dir : endpoint::default_data_dir();
  if (!dir) {
    std::fputs("tavrin --mcp-bridge: no data folder on this machine\n", stderr);
    return 2;
  }
  auto sock = endpoint::endpoint(*dir);
  // Only the connection is tried here: the application side of the agent
  // socket does not exist yet, so the bridge never reports a welcome.
  fsutil::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (sock.native().size() < sizeof addr.sun_path) {
      std::memcpy(addr.sun_path, sock.c_str(), sock.native().size());
      (void)::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
  }
  std::fprintf(stderr, "%s\n", kNotRunning);
  return 1;
}

}  // namespace mcp::bridge
