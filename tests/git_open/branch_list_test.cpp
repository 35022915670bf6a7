// The branch walk, against repositories made with the git CLI.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "git/core/branch_list.hpp"
#include "git/core/repo.hpp"
#include "support/support.hpp"
#include "git/core/git_error.hpp"

using support::git_ok;
using support::TempDir;

namespace {

// Short name → kind, every step of one walk; a failed step fails the test.
std::set<std::pair<std::string, git_branch_t>> walk(git_repository* repo, git_branch_t kind) {
  std::set<std::pair<std::string, git_branch_t>> out;
  auto list = git::list_branches(repo, kind);
  EXPECT_TRUE(list.has_value()) << git::git_error(list.error());
  if (!list) return out;
  for (auto& step : *list) {
    EXPECT_TRUE(step.has_value()) << git::git_error(step.error());
    if (!step) continue;
    const char* name = step->name();
    EXPECT_NE(name, nullptr);
    // The reference is the branch's own while it is visited.
    EXPECT_EQ(std::string(git_reference_name(step->ref.get())),
              (step->type == GIT_BRANCH_LOCAL ? "refs/heads/" : "refs/remotes/") + std::string(name ? name : ""));
    out.insert({name ? name : "", step->type});
  }
  return out;
}

}  // namespace

// Symbolic branches are steps like any other; a loose reference file that
// holds no id is passed over by libgit2, so no caller fails on it.
TEST(BranchList, EachKindWithItsBranches) {
  TempDir t;
  support::init_repo(t / "up");
  git_ok(t.path(), {"clone", "-q", (t / "up").string(), (t / "w").string()});
  const auto w = t / "w";
  git_ok(w, {"branch", "feature"});
  git_ok(w, {"symbolic-ref", "refs/heads/alias", "refs/heads/main"});
  git_ok(w, {"update-ref", "refs/remotes/origin/gone", "HEAD"});
  git_ok(w, {"pack-refs", "--all"});
  git_ok(w, {"branch", "loose"});
  support::write_file(w / ".git" / "refs" / "heads" / "garbage", "not an id\n");
  auto repo = git::open_repo(w.string());
  ASSERT_TRUE(repo.has_value()) << repo.error();

  using Set = std::set<std::pair<std::string, git_branch_t>>;
  const Set local = {{"alias", GIT_BRANCH_LOCAL},
                     {"feature", GIT_BRANCH_LOCAL},
                     {"loose", GIT_BRANCH_LOCAL},
                     {"main", GIT_BRANCH_LOCAL}};
  const Set remote = {
      {"origin/HEAD", GIT_BRANCH_REMOTE}, {"origin/gone", GIT_BRANCH_REMOTE}, {"origin/main", GIT_BRANCH_REMOTE}};
  Set all = local;
  all.insert(remote.begin(), remote.end());
  const std::pair<git_branch_t, Set> cases[] = {
      {GIT_BRANCH_LOCAL, local}, {GIT_BRANCH_REMOTE, remote}, {GIT_BRANCH_ALL, all}};
  for (const auto& [kind, want] : cases) EXPECT_EQ(walk(repo->get(), kind), want) << kind;
}

TEST(BranchList, ListingFailureKeepsTheLibraryText) {
  TempDir t;
  support::init_repo(t / "w");
  git_ok(t / "w", {"pack-refs", "--all"});
  support::write_file(t / "w" / ".git" / "packed-refs", "nonsense\n");
  for (git_branch_t kind : {GIT_BRANCH_LOCAL, GIT_BRANCH_REMOTE, GIT_BRANCH_ALL}) {
    // A fresh opening each time: libgit2 reads the file once per repository.
    auto repo = git::open_repo((t / "w").string());
    ASSERT_TRUE(repo.has_value()) << repo.error();
    auto list = git::list_branches(repo->get(), kind);
    ASSERT_FALSE(list.has_value()) << kind;
    const std::string text = git::git_error(list.error());
    EXPECT_TRUE(text.starts_with("corrupted packed references file")) << text;
  }
}
