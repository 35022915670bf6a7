// What a push carries for Git LFS, read from commits made with the git CLI.
#include <gtest/gtest.h>

#include "git/core/repo.hpp"
#include "lfs/actions/before_push.hpp"
#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;
using support::git_ok;

std::string pointer_text(char digit, const std::string& size) {
  return "version https://git-lfs.github.com/spec/v1\noid sha256:" + std::string(64, digit) + "\nsize " + size + "\n";
}

TEST(LfsPushed, NewCommitsPointersOnceAndEveryChangedPath) {
  support::TempDir dir;
  const fs::path repo = dir / "r";
  support::init_repo(repo, {{"README", "r\n"}, {"old.txt", "o\n"}, {"gone.txt", "g\n"}});
  git_ok(repo, {"update-ref", "refs/remotes/origin/main", "HEAD"});
  git_ok(repo, {"mv", "old.txt", "new.txt"});
  git_ok(repo, {"rm", "-q", "gone.txt"});
  support::write_file(repo / "a.bin", pointer_text('a', "5"));
  git_ok(repo, {"add", "a.bin"});
  git_ok(repo, {"commit", "-q", "-m", "two"});
  // The same pointer again, one of exactly 1024 bytes, one too large, and a submodule entry.
  support::write_file(repo / "b.bin", pointer_text('a', "5"));
  const std::string base = pointer_text('b', "7");
  support::write_file(repo / "big.bin", pointer_text('b', std::string(1024 - base.size(), '0') + "7"));
  ASSERT_EQ(fs::file_size(repo / "big.bin"), 1024u);
  support::write_file(repo / "huge.bin", pointer_text('c', std::string(1025 - base.size(), '0') + "7"));
  git_ok(repo, {"add", "b.bin", "big.bin", "huge.bin"});
  git_ok(repo, {"update-index", "--add", "--cacheinfo", "160000," + git_ok(repo, {"rev-parse", "HEAD"}) + ",sub"});
  git_ok(repo, {"commit", "-q", "-m", "three"});

  auto opened = git::open_repo(repo.string());
  ASSERT_TRUE(opened) << opened.error();
  git_oid head;
  git_oid_fromstr(&head, git_ok(repo, {"rev-parse", "HEAD"}).c_str());

  auto got = lfs::pushed(opened->get(), "origin", head);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->changed, (std::vector<std::string>{"a.bin", "b.bin", "big.bin", "gone.txt", "huge.bin", "new.txt",
                                                    "old.txt", "sub"}));
  ASSERT_EQ(got->objects.size(), 2u);
  // Newest commit first: the pointer of a.bin is met under b.bin.
  EXPECT_EQ(got->objects[0].first, "b.bin");
  EXPECT_EQ(got->objects[0].second, (lfs::pointer::Pointer{std::string(64, 'a'), 5}));
  EXPECT_EQ(got->objects[1].first, "big.bin");
  EXPECT_EQ(got->objects[1].second.oid, std::string(64, 'b'));

  // A remote without tracking branches: the whole history, root files included.
  auto all = lfs::pushed(opened->get(), "elsewhere", head);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->changed.front(), "README");
  EXPECT_EQ(all->objects.size(), 2u);
}

}  // namespace
