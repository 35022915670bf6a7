/*
 * Puts small repositories into known states and checks that four separate readings of them give
 * the same number of uncommitted paths. Each case starts from the same three committed files, and
 * its `make` changes the folder or the index. The number written in the case is first compared
 * with git's own listing, so a mistaken fixture stops the test before the code under test is
 * asked.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "git/change/previews.hpp"
#include "git/core/repo.hpp"
#include "git/status/status.hpp"
#include "status/fixture.hpp"
#include "support/support.hpp"
#include "worktrees/worktrees.hpp"

namespace {

using support::git_ok;
namespace fs = std::filesystem;

// Lines of git's own listing with every untracked file named: the paths with
// uncommitted changes, ignored ones left out.
uint64_t git_count(const fs::path& d) {
  // Without --untracked-files=all git would show a new folder as one line, and the folder of three
  // files below would count as 1.
  std::istringstream lines(git_ok(d, {"status", "--porcelain", "--untracked-files=all"}));
  uint64_t n = 0;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) ++n;
  return n;
}

struct Case {
  // `what` names the case in a failure, `expected` is the number of paths, and `make` gets the
  // folder of a repository with a clean working tree.
  const char* what;
  uint64_t expected;
  std::function<void(const fs::path&)> make;
};

// The status, the worktree list, the worktree module's own count and the
// reset preview count uncommitted paths in one way.
TEST(OneCount, StatusWorktreesAndResetPreviewAgree) {
  const std::vector<Case> cases = {
      {"clean", 0, [](const fs::path&) {}},
      {"staged, changed again, removed, staged new", 3,
       [](const fs::path& d) {
         // a.txt differs both between HEAD and index and between index and folder, yet it is one
         // path. With the removed b.txt and the staged new.txt that makes 3.
         support::write_file(d / "a.txt", "a2\n");
         git_ok(d, {"add", "a.txt"});
         support::write_file(d / "a.txt", "a3\n");
         fs::remove(d / "b.txt");
         support::write_file(d / "new.txt", "n\n");
         git_ok(d, {"add", "new.txt"});
       }},
      {"untracked folder of three, ignored files", 3,
       [](const fs::path& d) {
         // The three files under u count one by one, at both depths. x.o and build/out match the
         // committed .gitignore and add nothing.
         for (const char* f : {"u/1", "u/2", "u/deeper/3"}) support::write_file(d / f, "u\n");
         support::write_file(d / "x.o", "o\n");
         support::write_file(d / "build/out", "o\n");
       }},
      {"a conflict and an untracked file", 2,
       [](const fs::path& d) {
         // A path in conflict can have several entries in the index, one for each side, but counts
         // once. loose.txt is the second path.
         status_fx::conflict_on(d, "a.txt");
         support::write_file(d / "loose.txt", "l\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    support::TempDir tmp;
    auto d = tmp / "r";
    support::init_repo(d, {{"a.txt", "a\n"}, {"b.txt", "b\n"}, {".gitignore", "*.o\nbuild/\n"}});
    c.make(d);
    ASSERT_EQ(git_count(d), c.expected) << "the fixture itself";

    auto status = git::repo_status(d.string());
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->changed_files, c.expected);

    auto listed = worktrees::list(d.string(), true);
    ASSERT_TRUE(listed) << listed.error();
    // front() needs an entry. The repository has a single worktree, so the first one is the folder
    // the case changed.
    ASSERT_FALSE(listed->empty());
    EXPECT_EQ(listed->front().changed_files, c.expected);

    auto repo = git::open_repo(d.string());
    ASSERT_TRUE(repo) << repo.error();
    auto own = worktrees::changed_count(repo->get());
    ASSERT_TRUE(own) << own.error();
    EXPECT_EQ(*own, c.expected);

    // substr keeps the 40 hex digits of the commit id. The target is HEAD itself, so no difference
    // between commits can enter the count.
    auto preview = git::reset_preview(d.string(), git_ok(d, {"rev-parse", "HEAD"}).substr(0, 40));
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_EQ(preview->changed_files, c.expected);
  }
}

}  // namespace
