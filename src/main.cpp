#include <cstdio>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/version.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  switch (lib::select_mode(args)) {
    case lib::Mode::version:
      std::printf("tavrin %s\n", lib::kVersion);
      return 0;
    case lib::Mode::bridge:
      return lib::mcp_bridge();
    case lib::Mode::window:
      return lib::run();
  }
  return 0;
}
