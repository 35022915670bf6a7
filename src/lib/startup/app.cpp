/*
 * Turns the argument list into a mode and options by scanning it once per question, and hands the
 * bridge the data folder those options carry.
 */
#include "lib/startup/app.hpp"

#include <csignal>

#include "datadir/datadir.hpp"
#include "mcp/bridge.hpp"

namespace lib {

Mode select_mode(std::span<const std::string> args) {
  // The whole list is searched for the version flag first, so "--mcp-bridge --version" selects
  // version.
  for (const auto& a : args)
    if (a == "-V" || a == "--version") return Mode::version;
  for (const auto& a : args)
    if (a == "--mcp-bridge") return Mode::bridge;
  return Mode::window;
}

Options read_options(std::span<const std::string> args) {
  Options o;
  o.mode = select_mode(args);
  const auto given = datadir::from_args(args);
  o.data_dir = datadir::data_dir(given);
  if (given) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(*given, ec);
    o.data_dir_arg = ec ? *given : absolute;
  }
  for (const auto& a : args)
    if (a == "--automation") o.automation = true;
  return o;
}

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

int mcp_bridge(const Options& options) {
  ignore_broken_pipe();
  std::optional<std::filesystem::path> dir;
  // A data_dir holding an error reaches the bridge as an empty optional.
  if (options.data_dir) dir = *options.data_dir;
  return mcp::bridge::run(dir);
}

}  // namespace lib
