// One "file_diff" through the command table, as a whole process, so that its
// cost can be set beside `git diff` of the same file.
//   diff_bench [--no-hash-check] REPO COMMIT FILE
// --no-hash-check turns off libgit2's hashing of every object it reads (git
// does not hash on read), to show what that check costs.
#include <git2.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "commands/table/table.hpp"
#include "footprint/footprint.hpp"
#include "util/json/json.hpp"

int main(int argc, char** argv) {
  bool no_hash_check = argc > 1 && std::string_view(argv[1]) == "--no-hash-check";
  if (no_hash_check) {
    --argc;
    ++argv;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: diff_bench [--no-hash-check] REPO COMMIT FILE\n");
    return 2;
  }
  footprint::limit();  // the start-up's own libgit2 settings
  if (no_hash_check) git_libgit2_opts(GIT_OPT_ENABLE_STRICT_HASH_VERIFICATION, 0);
  commands::Context ctx;
  json::Json args{{"path", argv[1]}, {"id", argv[2]}, {"filePath", argv[3]}};
  auto answer = commands::call(ctx, "file_diff", json::compact(args));
  if (!answer) {
    std::fprintf(stderr, "%s\n", answer.error().c_str());
    return 1;
  }
  std::string out = json::compact(*answer);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
