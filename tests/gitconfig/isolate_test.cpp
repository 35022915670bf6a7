#include <git2.h>
#include <gtest/gtest.h>

#include "gitconfig/fixture.hpp"
#include "util/json/text.hpp"

namespace {

std::string libgit2_search_path(git_config_level_t level) {
  git::Buf b;
  EXPECT_EQ(git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &b), 0);
  return std::string(b.buf.ptr, b.buf.size);
}

TEST(Isolate, FreshDataFolder) {
  support::TempDir data;
  auto d = gitconfig::isolate(data.path());
  ASSERT_TRUE(d.has_value()) << d.error();
  auto git = data.path() / "git";
  EXPECT_EQ(d->home, git / "home");
  EXPECT_EQ(d->templates, git / "templates");
  for (const char* f : {"home/.ssh", "system", "global", "xdg", "programdata", "templates"})
    EXPECT_TRUE(std::filesystem::is_directory(git / f)) << f;

  EXPECT_EQ(libgit2_search_path(GIT_CONFIG_LEVEL_PROGRAMDATA), (git / "programdata").string());
  EXPECT_EQ(libgit2_search_path(GIT_CONFIG_LEVEL_SYSTEM), (git / "system").string());
  EXPECT_EQ(libgit2_search_path(GIT_CONFIG_LEVEL_XDG), (git / "xdg").string());
  EXPECT_EQ(libgit2_search_path(GIT_CONFIG_LEVEL_GLOBAL), (git / "global").string());
  git::Buf home, templates;
  ASSERT_EQ(git_libgit2_opts(GIT_OPT_GET_HOMEDIR, &home), 0);
  EXPECT_EQ(std::string(home.buf.ptr), (git / "home").string());
  ASSERT_EQ(git_libgit2_opts(GIT_OPT_GET_TEMPLATE_PATH, &templates), 0);
  EXPECT_EQ(std::string(templates.buf.ptr), (git / "templates").string());
}

TEST(Isolate, TwiceKeepsWhatIsThere) {
  support::TempDir data;
  ASSERT_TRUE(gitconfig::isolate(data.path()));
  support::write_file(data.path() / "git/global/.gitconfig", "[x]\n\ty = 1\n");
  support::write_file(data.path() / "git/home/.ssh/known_hosts", "kept\n");
  auto again = gitconfig::isolate(data.path());
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(support::read_file(data.path() / "git/global/.gitconfig"), "[x]\n\ty = 1\n");
  EXPECT_EQ(support::read_file(data.path() / "git/home/.ssh/known_hosts"), "kept\n");
}

TEST(Isolate, Failures) {
  support::TempDir base;
  // Not valid UTF-8: the first folder libgit2 would be given is named.
  auto bad = base.path() / std::string("d\xff");
  auto r = gitconfig::isolate(bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), util::quoted(bad / "git/programdata") + " is not valid UTF-8, which libgit2 needs");

  // A file where a folder must go.
  support::write_file(base.path() / "file/git", "not a folder");
  r = gitconfig::isolate(base.path() / "file");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("could not create " + util::quoted(base.path() / "file/git/home/.ssh") + ": "))
      << r.error();
  EXPECT_TRUE(r.error().ends_with("(os error 20)")) << r.error();
}

// libgit2 splits search paths at ":" and expands "$PATH", which would let the
// user's own configuration back in; such a data folder is refused.
TEST(Isolate, RefusesFoldersLibgit2WouldSplit) {
  support::TempDir base;
  for (std::string name : {"a:b", "x$PATH"}) {
    auto dir = base.path() / name;
    auto r = gitconfig::isolate(dir);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error(), util::quoted(dir / "git/programdata") +
                             " contains \":\" or \"$PATH\", which libgit2 would read as a list of folders");
  }
}

}  // namespace
