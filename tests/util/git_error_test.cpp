/*
 * Makes libgit2 fail, or sets its last error by hand, and checks which class and code suffixes the
 * message carries.
 */
#include <git2.h>
#include <git2/sys/errors.h>
#include <gtest/gtest.h>

#include "util/git_error.hpp"

TEST(GitError, ClassAndCodeShownOnlyWhenTheySayMore) {
  util::git_init();
  git_repository* repo = nullptr;
  int rc = git_repository_open_ext(&repo, "/nonexistent/tavrin-repo", GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  ASSERT_NE(rc, 0);
  auto text = util::git_error(rc);
  EXPECT_NE(text.find("; class="), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("; code=NotFound (-3)")) << text;

  // With class NONE and the generic code -1 the message stands alone; a specific class is added,
  // but the generic code still is not.
  git_error_set_str(GIT_ERROR_NONE, "plain failure");
  EXPECT_EQ(util::git_error(GIT_ERROR), "plain failure");
  git_error_set_str(GIT_ERROR_CONFIG, "bad config");
  EXPECT_EQ(util::git_error(GIT_ERROR), "bad config; class=Config (7)");
}
