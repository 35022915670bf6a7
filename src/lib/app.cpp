/*
 * Picks the start-up mode from the arguments, --version winning over --mcp-bridge in any order,
 * and runs the bridge mode.
 */
#include "lib/app.hpp"

#include "datadir/datadir.hpp"
#include "mcp/bridge.hpp"

namespace lib {

Mode select_mode(std::span<const std::string> args) {
  for (const auto& a : args)
    if (a == "-V" || a == "--version") return Mode::version;
  for (const auto& a : args)
    if (a == "--mcp-bridge") return Mode::bridge;
  return Mode::window;
}

int mcp_bridge() { return mcp::bridge::run(datadir::from_args()); }

}  // namespace lib
