/*
 * Checks that the origin lookup gives back the URL of the remote called origin exactly as git has
 * it configured, and nullopt for a repository without one, a plain folder or a missing path.
 */
#include <gtest/gtest.h>

#include "fleet/remote/origin.hpp"
#include "support/support.hpp"

namespace {

TEST(OriginUrl, TheOriginAsConfiguredOrNone) {
  support::TempDir t;
  auto with_origin = t.path() / "app";
  support::init_repo(with_origin);
  support::git_ok(with_origin, {"remote", "add", "origin", "git@Server1:team/app.git"});
  // A second remote shows that the lookup goes by name.
  support::git_ok(with_origin, {"remote", "add", "upstream", "https://host/up.git"});
  EXPECT_EQ(fleet::remote::origin_url(with_origin), "git@Server1:team/app.git");

  auto without = t.path() / "solo";
  support::init_repo(without);
  support::git_ok(without, {"remote", "add", "upstream", "https://host/up.git"});
  EXPECT_EQ(fleet::remote::origin_url(without), std::nullopt);

  std::filesystem::create_directories(t.path() / "plain");
  EXPECT_EQ(fleet::remote::origin_url(t.path() / "plain"), std::nullopt);
  EXPECT_EQ(fleet::remote::origin_url(t.path() / "missing"), std::nullopt);
}

}  // namespace
