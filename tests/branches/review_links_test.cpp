// Switching to a branch that has files below a folder which, here, is an
// untracked link to a folder outside the repository: refused, nothing written.
#include <gtest/gtest.h>

#include "git/change/checkout.hpp"
#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;
using support::git_ok;
using support::read_file;
using support::write_file;

TEST(CheckoutLinks, AnUntrackedLinkWhereTheBranchHasAFolderIsNeverWrittenThrough) {
  support::TempDir t;
  auto dir = t.path() / "repo";
  auto outside = t.path() / "outside";
  write_file(outside / "f", "not yours\n");
  support::init_repo(dir, {{"a.txt", "a\n"}});
  git_ok(dir, {"switch", "-q", "-c", "other"});
  write_file(dir / "d/f", "branch\n");
  git_ok(dir, {"add", "d/f"});
  git_ok(dir, {"commit", "-q", "-m", "d"});
  git_ok(dir, {"switch", "-q", "main"});
  fs::create_directory_symlink(outside, dir / "d");
  auto out = git::checkout(dir.string(), git::CheckoutTarget{git::CheckoutTarget::Kind::branch, "other"});
  EXPECT_EQ(read_file(outside / "f"), "not yours\n");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "your local changes would be overwritten by the checkout: d/f \u2014 commit them first");
  EXPECT_EQ(git_ok(dir, {"symbolic-ref", "HEAD"}), "refs/heads/main");
}

}  // namespace
