/*
 * Settles the default data folder and the socket's path in one place, so bridge and server meet
 * there.
 */
#include "mcp/endpoint.hpp"

#include "datadir/datadir.hpp"

namespace mcp::endpoint {

std::optional<std::filesystem::path> default_data_dir() {
  auto d = datadir::default_data_dir();
  if (!d) return std::nullopt;
  return *d;
}

std::filesystem::path endpoint(const std::filesystem::path& data_dir) { return data_dir / "mcp.sock"; }

}  // namespace mcp::endpoint
