// The reference walk, against repositories made with the git CLI.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "git/core/reference_list.hpp"
#include "git/core/repo.hpp"
#include "support/support.hpp"
#include "git/core/git_error.hpp"

using support::git_ok;
using support::TempDir;

namespace {

// What one step shows: the id it points at, or "-> target" when symbolic.
using Seen = std::vector<std::pair<std::string, std::string>>;

Seen walk(std::expected<git::ReferenceList, int> list) {
  Seen out;
  EXPECT_TRUE(list.has_value()) << git::git_error(list.error());
  if (!list) return out;
  for (auto& step : *list) {
    EXPECT_TRUE(step.has_value()) << git::git_error(step.error());
    if (!step) continue;
    git_reference* ref = step->get();
    std::string what;
    if (git_reference_type(ref) == GIT_REFERENCE_SYMBOLIC) {
      what = "-> " + std::string(git_reference_symbolic_target(ref));
    } else {
      char hex[GIT_OID_SHA1_HEXSIZE + 1] = {};
      git_oid_tostr(hex, sizeof hex, git_reference_target(ref));
      what = hex;
    }
    out.emplace_back(git_reference_name(ref), what);
  }
  return out;
}

std::map<std::string, std::string> as_map(const Seen& seen) {
  std::map<std::string, std::string> m(seen.begin(), seen.end());
  EXPECT_EQ(m.size(), seen.size()) << "a reference came twice";
  return m;
}

std::set<std::string> names(const Seen& seen) {
  std::set<std::string> s;
  for (const auto& [name, what] : seen) s.insert(name);
  return s;
}

}  // namespace

// Packed and loose references are one list: a loose reference that shadows a
// packed one comes once, with the loose id; symbolic references are steps too;
// HEAD and a loose file that holds no id are not references of the walk.
TEST(ReferenceList, EveryReferenceOnceAsGitSeesIt) {
  TempDir t;
  support::init_repo(t / "w");
  const auto w = t / "w";
  const std::string first = git_ok(w, {"rev-parse", "HEAD"});
  git_ok(w, {"branch", "feature"});
  git_ok(w, {"tag", "v1"});
  git_ok(w, {"tag", "-a", "-m", "annotated", "a1"});
  git_ok(w, {"update-ref", "refs/remotes/origin/main", "HEAD"});
  git_ok(w, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
  git_ok(w, {"pack-refs", "--all"});
  git_ok(w, {"commit", "-q", "--allow-empty", "-m", "second"});
  const std::string second = git_ok(w, {"rev-parse", "HEAD"});
  git_ok(w, {"update-ref", "refs/heads/feature", second});  // loose now, packed still holds `first`
  git_ok(w, {"branch", "loose"});
  support::write_file(w / ".git" / "refs" / "heads" / "garbage", "not an id\n");

  auto repo = git::open_repo(w.string());
  ASSERT_TRUE(repo.has_value()) << repo.error();
  const Seen steps = walk(git::list_references(repo->get()));

  std::set<std::string> listed;
  std::istringstream lines(git_ok(w, {"for-each-ref", "--format=%(refname)"}));
  for (std::string line; std::getline(lines, line);) listed.insert(line);
  EXPECT_EQ(names(steps), listed);

  const std::map<std::string, std::string> want = {
      {"refs/heads/main", second},
      {"refs/heads/feature", second},
      {"refs/heads/loose", second},
      {"refs/tags/v1", first},
      {"refs/tags/a1", git_ok(w, {"rev-parse", "refs/tags/a1"})},
      {"refs/remotes/origin/main", first},
      {"refs/remotes/origin/HEAD", "-> refs/remotes/origin/main"},
  };
  EXPECT_EQ(as_map(steps), want);
}

// A glob matches the whole name, `*` across slashes too: the push relies on
// "refs/remotes/origin/*" taking branches such as "origin/team/topic".
TEST(ReferenceList, GlobTakesOnlyWhatMatches) {
  TempDir t;
  support::init_repo(t / "w");
  const auto w = t / "w";
  git_ok(w, {"branch", "feature"});
  git_ok(w, {"tag", "v1"});
  git_ok(w, {"update-ref", "refs/remotes/origin/main", "HEAD"});
  git_ok(w, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
  git_ok(w, {"update-ref", "refs/remotes/origin/team/topic", "HEAD"});
  git_ok(w, {"update-ref", "refs/remotes/originals/main", "HEAD"});
  git_ok(w, {"pack-refs", "--all"});
  git_ok(w, {"update-ref", "refs/remotes/origin/later", "HEAD"});  // loose beside the packed ones

  auto repo = git::open_repo(w.string());
  ASSERT_TRUE(repo.has_value()) << repo.error();
  using Set = std::set<std::string>;
  const std::pair<const char*, Set> cases[] = {
      {"refs/remotes/origin/*",
       {"refs/remotes/origin/HEAD", "refs/remotes/origin/later", "refs/remotes/origin/main",
        "refs/remotes/origin/team/topic"}},
      {"refs/remotes/*",
       {"refs/remotes/origin/HEAD", "refs/remotes/origin/later", "refs/remotes/origin/main",
        "refs/remotes/origin/team/topic", "refs/remotes/originals/main"}},
      {"refs/heads/*", {"refs/heads/feature", "refs/heads/main"}},
      {"refs/tags/v1", {"refs/tags/v1"}},
      {"refs/nothing/*", {}},
  };
  for (const auto& [glob, want] : cases) EXPECT_EQ(names(walk(git::list_references(repo->get(), glob))), want) << glob;
}

TEST(ReferenceList, ListingFailureKeepsTheLibraryText) {
  TempDir t;
  support::init_repo(t / "w");
  git_ok(t / "w", {"pack-refs", "--all"});
  support::write_file(t / "w" / ".git" / "packed-refs", "nonsense\n");
  for (const char* glob : {static_cast<const char*>(nullptr), "refs/heads/*"}) {
    // A fresh opening each time: libgit2 reads the file once per repository.
    auto repo = git::open_repo((t / "w").string());
    ASSERT_TRUE(repo.has_value()) << repo.error();
    auto list = glob ? git::list_references(repo->get(), glob) : git::list_references(repo->get());
    ASSERT_FALSE(list.has_value()) << (glob ? glob : "all");
    const std::string text = git::git_error(list.error());
    EXPECT_TRUE(text.starts_with("corrupted packed references file")) << text;
  }
}
