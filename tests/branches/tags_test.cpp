// Creating lightweight and annotated tags and deleting tags.
#include <gtest/gtest.h>

#include "branches/fixture.hpp"
#include "git/change/tags.hpp"

namespace {

using bx::Cloned;
using support::git_ok;

// Flattens the result so that one string comparison covers both outcomes: the name create_tag
// returns, or its error behind "error: ".
std::string made(const std::string& path, const std::string& name, const std::string& at, const std::string& message,
                 const std::string& who = "", const std::string& email = "") {
  auto r = git::create_tag(path, name, at, message, who, email);
  return r ? *r : "error: " + r.error();
}

// Turns the whole Done into JSON text, so one comparison checks the message and the list of
// commands together.
std::string text(const std::expected<equiv::Done, std::string>& d) {
  if (!d) return "error: " + d.error();
  return json::compact(json::Json(*d));
}

std::string tags(const Cloned& c) { return git_ok(c.work, {"tag", "--list"}); }

TEST(CreateTag, LightweightAndAnnotated) {
  Cloned c;
  const std::string p = c.path();
  EXPECT_EQ(made(p, " release-1.0 ", "main", ""), "release-1.0");
  // cat-file -t gives the type of the object the ref itself holds: "commit" when it leads straight
  // to the commit, "tag" when a tag object stands between.
  EXPECT_EQ(git_ok(c.work, {"cat-file", "-t", "refs/tags/release-1.0"}), "commit");
  EXPECT_EQ(bx::rev(c.work, "refs/tags/release-1.0"), c.main_id);
  EXPECT_EQ(git::tag_command(" release-1.0 ", "main", "", "", ""), "git tag release-1.0 main");

  // Only spaces is no message: lightweight, no identity needed.
  EXPECT_EQ(made(p, "spaces", "origin/feature", "   "), "spaces");
  EXPECT_EQ(git_ok(c.work, {"cat-file", "-t", "refs/tags/spaces"}), "commit");
  EXPECT_EQ(bx::rev(c.work, "refs/tags/spaces"), c.feature_id);

  // The revision, the message and the tagger's name are padded here, and none of that padding may
  // reach the tag object.
  EXPECT_EQ(made(p, "release-1.2", " HEAD ", "  Release  ", " Ann ", "ann@example.com"), "release-1.2");
  EXPECT_EQ(git_ok(c.work, {"cat-file", "-t", "refs/tags/release-1.2"}), "tag");
  // The ref holds the tag object's id, so ^{commit} is needed to reach the commit behind it.
  EXPECT_EQ(bx::rev(c.work, "release-1.2^{commit}"), c.main_id);
  // The stored message is the trimmed text and one line feed; the tagger is the profile's.
  const std::string object = git_ok(c.work, {"cat-file", "tag", "release-1.2"});
  EXPECT_TRUE(object.ends_with("\n\nRelease")) << object;
  EXPECT_EQ(git_ok(c.work, {"for-each-ref", "--format=%(contents)", "refs/tags/release-1.2"}), "Release\n");
  EXPECT_EQ(git_ok(c.work, {"for-each-ref", "--format=%(taggername) %(taggeremail)", "refs/tags/release-1.2"}),
            "Ann <ann@example.com>");
  EXPECT_EQ(git::tag_command("release-1.2", " HEAD ", "  Release  ", " Ann ", "ann@example.com"),
            "git -c user.name=Ann -c user.email=ann@example.com tag -a release-1.2 -m Release HEAD");
  // Quotes go round a whole argument, and only where it needs them: user.name=Ann stays bare
  // above, while 'user.name=Ann Lee' has a space.
  EXPECT_EQ(git::tag_command("v2", "main", "Second release", "Ann Lee", "ann@example.com"),
            "git -c 'user.name=Ann Lee' -c user.email=ann@example.com tag -a v2 -m 'Second release' main");
}

TEST(CreateTag, RefusalsWriteNothing) {
  Cloned c;
  const std::string p = c.path();
  // This tag serves the duplicate case below and is the only name the final listing may show.
  ASSERT_EQ(made(p, "taken", "main", ""), "taken");
  struct Case {
    std::string name, at, message, who, email, want;
  };
  // A message asks for an annotated tag, which needs both a name and an email; an email of one
  // space counts as missing.
  const std::vector<Case> cases = {
      {" ", "main", "", "", "", "a tag name must not be empty"},
      {"-v1", "main", "", "", "", "not a valid tag name: -v1"},
      {"@", "main", "", "", "", "not a valid tag name: @"},
      {"v1..2", "main", "", "", "", "not a valid tag name: v1..2"},
      {"v1.lock", "main", "", "", "", "not a valid tag name: v1.lock"},
      // Refused as taken before the bad revision is looked at.
      {" taken ", "nope", "", "", "", "a tag named taken already exists"},
      {"v1", "nope", "", "", "", "no such commit"},
      {"v1", "", "", "", "", "no such commit"},
      {"v1", "main", "Release", "Ann", " ",
       "no identity for an annotated tag: set a name and email on the profile, or leave the message empty"},
      {"v1", "main", "Release", "", "ann@example.com",
       "no identity for an annotated tag: set a name and email on the profile, or leave the message empty"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name + " at " + k.at);
    EXPECT_EQ(made(p, k.name, k.at, k.message, k.who, k.email), "error: " + k.want);
  }
  // libgit2's own message, without class or code.
  const std::string refused = made(p, "v1", "main", "Release", "Ann <x>", "ann@example.com");
  EXPECT_TRUE(refused.starts_with("error: invalid identity: failed to parse signature")) << refused;
  EXPECT_EQ(refused.find("class="), std::string::npos) << refused;
  EXPECT_EQ(tags(c), "taken");
}

TEST(DeleteTag, ReportsTheTaggedCommit) {
  Cloned c;
  const std::string p = c.path();
  git_ok(c.work, {"tag", "-a", "-m", "annotated", "v-ann", "origin/feature"});
  git_ok(c.work, {"tag", "light", "main"});
  // HEAD:README names the file's blob, so the tag made from it leads to no commit.
  const std::string blob = git_ok(c.work, {"rev-parse", "HEAD:README"});
  git_ok(c.work, {"tag", "a-blob", blob});

  // The id in the message is the first seven characters of the tagged commit's id, not of the
  // annotated tag object's own.
  EXPECT_EQ(text(git::delete_tag(p, "v-ann")),
            json::compact(json::Json(equiv::Done{"Deleted tag v-ann (it was at " + c.feature_id.substr(0, 7) + ").",
                                                 {"git tag -d v-ann"}})));
  EXPECT_EQ(text(git::delete_tag(p, "light")),
            json::compact(json::Json(
                equiv::Done{"Deleted tag light (it was at " + c.main_id.substr(0, 7) + ").", {"git tag -d light"}})));
  EXPECT_EQ(text(git::delete_tag(p, "nope")), "error: no such tag: nope");
  // Unlike create_tag, delete_tag takes the name as it stands: the leading space is kept, hence
  // the two spaces after the colon.
  EXPECT_EQ(text(git::delete_tag(p, " a-blob")), "error: no such tag:  a-blob");
  // The tag exists, but as it leads to no commit it gets the answer for a missing one and stays in
  // the listing below.
  EXPECT_EQ(text(git::delete_tag(p, "a-blob")), "error: no such tag: a-blob");
  EXPECT_EQ(tags(c), "a-blob");
}

}  // namespace
