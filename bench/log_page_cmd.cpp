// A stand-in for the headless driver while it is not part of the build: the
// same command line (--data-dir DIR NAME JSON), the same Git library limits,
// and one command through the real command table. Prints the answer as compact
// JSON and exits 0, or prints the error text and exits 1.
//
// With --library-walk, "commit_log" takes the Git library's own walk (the log
// as it was before it walked the history itself), for the benchmark to compare.
#include <malloc.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "commands/table/table.hpp"
#include "footprint/footprint.hpp"
#include "git/history/commit_graph.hpp"
#include "git/history/commit_log.hpp"
#include "util/json/json.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  bool library_walk = false;
  std::string data_dir;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--library-walk") {
      library_walk = true;
      continue;
    }
    if (a == "--data-dir") {
      // No data folder is needed to read a repository; the library's walk keeps its graph copies there.
      if (i + 1 < argc) data_dir = argv[i + 1];
      ++i;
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
  if (library_walk && args[0] == "commit_log" && args.size() == 2) {
    if (!data_dir.empty()) git::set_commit_graph_cache(std::filesystem::path(data_dir) / "git" / "commit-graphs");
    auto parsed = json::Json::parse(args[1], nullptr, false);
    if (parsed.is_discarded() || !parsed.contains("path")) {
      std::fprintf(stderr, "commit_log needs a path\n");
      return 2;
    }
    auto log = git::commit_log_with(parsed["path"].get<std::string>(), parsed.value("skip", size_t{0}),
                                    parsed.value("limit", size_t{0}), git::LogFilter{}, git::LogWalk::library);
    malloc_trim(0);  // as the command does after every request
    if (!log) {
      std::printf("%s\n", log.error().c_str());
      return 1;
    }
    std::printf("%s\n", json::compact(to_json(*log)).c_str());
    return 0;
  }
  commands::Context ctx;
  auto answer = commands::call(ctx, args[0], args.size() > 1 ? args[1] : "{}");
  if (!answer) {
    std::printf("%s\n", answer.error().c_str());
    return 1;
  }
  std::printf("%s\n", json::compact(*answer).c_str());
  return 0;
}
