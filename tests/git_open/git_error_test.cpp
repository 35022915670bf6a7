/*
 * Checks the text that git::git_error builds from the library's last error and a return code. The
 * tests first leave an error behind, through a failed open or git_error_set_str, and then compare
 * the text. The message comes first, then the class, then the code, the last two with a name and a
 * number.
 */
#include <git2.h>
#include <git2/sys/errors.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "git/core/git_error.hpp"

TEST(GitError, ClassAndCodeShownOnlyWhenTheySayMore) {
  git::git_init();
  git_repository* repo = nullptr;
  int rc = git_repository_open_ext(&repo, "/nonexistent/tavrin-repo", GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  ASSERT_NE(rc, 0);
  auto text = git::git_error(rc);
  EXPECT_NE(text.find("; class="), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("; code=NotFound (-3)")) << text;

  git_error_set_str(GIT_ERROR_NONE, "plain failure");
  // Class NONE and the general code GIT_ERROR tell the reader nothing, so both suffixes are
  // dropped here. With GIT_ERROR_CONFIG below, only the class comes back.
  EXPECT_EQ(git::git_error(GIT_ERROR), "plain failure");
  git_error_set_str(GIT_ERROR_CONFIG, "bad config");
  EXPECT_EQ(git::git_error(GIT_ERROR), "bad config; class=Config (7)");
}

TEST(GitError, ClassNamesFollowTheLibrarysConstants) {
  git::git_init();
  const std::pair<int, const char*> cases[] = {
      {GIT_ERROR_NOMEMORY, "NoMemory"},   {GIT_ERROR_OS, "Os"},
      {GIT_ERROR_REFERENCE, "Reference"}, {GIT_ERROR_SSH, "Ssh"},
      {GIT_ERROR_WORKTREE, "Worktree"},   {GIT_ERROR_SHA, "Sha1"},
      {GIT_ERROR_HTTP, "Http"},           {GIT_ERROR_INTERNAL, "Internal"},
      {GIT_ERROR_GRAFTS, "Grafts"},
  };
  for (const auto& [klass, name] : cases) {
    git_error_set_str(klass, "x");
    EXPECT_EQ(git::git_error(GIT_ERROR), fmt::format("x; class={} ({})", name, klass)) << klass;
  }
  // A class this build does not know is named as such, not as a neighbour.
  git_error_set_str(GIT_ERROR_GRAFTS + 1, "x");
  EXPECT_EQ(git::git_error(GIT_ERROR), fmt::format("x; class=Unknown ({})", GIT_ERROR_GRAFTS + 1));
  git_error_set_str(GIT_ERROR_NONE, "x");
  EXPECT_EQ(git::git_error(GIT_TIMEOUT), "x; code=Timeout (-37)");
}
