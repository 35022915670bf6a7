// A stand-in for the headless driver while it is not part of the build: the
// same command line (--data-dir DIR NAME JSON), the same Git library limits,
// and one command through the real command table. Prints the answer as compact
// JSON and exits 0, or prints the error text and exits 1.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "commands/table/table.hpp"
#include "footprint/footprint.hpp"
#include "util/json.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--data-dir") {
      ++i;  // no data folder is needed to read a repository
      continue;
    }
    if (a.starts_with("--data-dir=")) continue;
    args.emplace_back(a);
  }
  if (args.empty() || args.size() > 2) {
    std::fprintf(stderr, "usage: %s [--data-dir DIR] NAME [JSON]\n", argv[0]);
    return 2;
  }
  footprint::limit();
  commands::Context ctx;
  auto answer = commands::call(ctx, args[0], args.size() > 1 ? args[1] : "{}");
  if (!answer) {
    std::printf("%s\n", answer.error().c_str());
    return 1;
  }
  std::printf("%s\n", json::compact(*answer).c_str());
  return 0;
}
