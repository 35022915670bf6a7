/*
 * Reads the command line into options and hands over to the mode they select, returning its exit
 * code. Builds without TAVRIN_WINDOW pass lib::run a null shell factory.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "lib/startup/app.hpp"
#include "util/version.hpp"
#ifdef TAVRIN_WINDOW
#include "shell_gtk/gtk_shell.hpp"
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const lib::Options options = lib::read_options(args);
  switch (options.mode) {
    case lib::Mode::version: std::printf("tavrin %s\n", util::kVersion); return 0;
    case lib::Mode::bridge: return lib::mcp_bridge(options);
    case lib::Mode::window:
#ifdef TAVRIN_WINDOW
      return lib::run(options, shell_gtk::make_shell);
#else
      return lib::run(options, nullptr);
#endif
  }
  return 0;
}
