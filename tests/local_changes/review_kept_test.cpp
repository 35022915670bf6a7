// Putting a kept branch tip back from a bare repository whose linked worktree
// holds the branch.
#include "local_changes/fixture.hpp"

namespace {

using local::Local;
namespace fs = std::filesystem;

TEST_F(Local, RestoreIntoABareRepositoryRefusesABranchItsWorktreeHolds) {
  support::init_repo(dir, {{"a.txt", "1\n"}});
  auto first = git({"rev-parse", "HEAD"});
  support::write_file(dir / "a.txt", "2\n");
  git({"commit", "-q", "-am", "second"});
  auto second = git({"rev-parse", "HEAD"});
  auto bare = t.path() / "bare.git";
  support::git_ok(t.path(), {"clone", "-q", "--bare", dir.string(), bare.string()});
  auto wt = t.path() / "wt";
  support::git_ok(bare, {"worktree", "add", "-q", "-b", "held", wt.string(), first});
  support::git_ok(bare, {"update-ref", "refs/tavrin/backup/held/1000", second});

  auto path = bare.string();
  EXPECT_EQ(err("restore_kept", {{"path", path}, {"refname", "refs/tavrin/backup/held/1000"}}),
            "held is checked out in another worktree, " + wt.string() + ": put it back there. Nothing was changed.");
  EXPECT_EQ(support::git_ok(bare, {"rev-parse", "held"}), first);
  EXPECT_EQ(support::git_ok(bare, {"for-each-ref", "--format=%(refname)", "refs/tavrin/"}),
            "refs/tavrin/backup/held/1000");
}

}  // namespace
