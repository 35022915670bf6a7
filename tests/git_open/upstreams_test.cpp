// The upstreams read from one configuration snapshot, against the Git
// library's own lookup for every branch of a repository made with the git CLI.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "git/core/branch_list.hpp"
#include "git/core/repo.hpp"
#include "git/core/upstream.hpp"
#include "support/support.hpp"

namespace fs = std::filesystem;
using support::git_ok;

namespace {

// Takes ownership of up, so it is freed on return, after its name has been copied. Any failure
// becomes "none": the test compares which reference is found, not the error code.
std::string upstream_text(int rc, git_reference* up) {
  git::Reference owned(up);
  return rc == 0 ? std::string(git_reference_name(up)) : "none";
}

TEST(Upstreams, EveryBranchHasTheUpstreamTheLibraryFinds) {
  support::TempDir t;
  const fs::path repo = t / "repo";
  support::init_repo(repo);
  git_ok(t.path(), {"init", "-q", "--bare", "-b", "main", (t / "origin.git").string()});
  git_ok(repo, {"remote", "add", "origin", (t / "origin.git").string()});
  // One commit goes to the remote under two names, so a wrong upstream shows only in the reference
  // name, which is what the test compares.
  git_ok(repo, {"push", "-q", "origin", "main", "main:side"});
  git_ok(repo, {"fetch", "-q", "origin"});
  // A remote whose first refspec does not match branches; one that only
  // pushes; one with a destination outside refs/ (left to the library).
  git_ok(repo, {"config", "remote.mirror.url", (t / "origin.git").string()});
  git_ok(repo, {"config", "--add", "remote.mirror.fetch", "+refs/tags/*:refs/tags/*"});
  git_ok(repo, {"config", "--add", "remote.mirror.fetch", "+refs/heads/*:refs/remotes/mirror/*"});
  // mirror is never fetched, so its tracking reference is written by hand; without it the lookup
  // would find no reference and the second refspec would go untested.
  git_ok(repo, {"update-ref", "refs/remotes/mirror/main", "HEAD"});
  git_ok(repo, {"config", "remote.tagsonly.url", (t / "origin.git").string()});
  git_ok(repo, {"config", "remote.tagsonly.fetch", "+refs/tags/*:refs/tags/*"});
  git_ok(repo, {"config", "remote.pushonly.url", (t / "origin.git").string()});
  git_ok(repo, {"config", "remote.pushonly.push", "refs/heads/*:refs/heads/*"});
  git_ok(repo, {"config", "remote.odd.url", (t / "origin.git").string()});
  git_ok(repo, {"config", "remote.odd.fetch", "+refs/heads/main:odd/main"});
  // This also makes a local branch odd/main, which the count at the end includes.
  git_ok(repo, {"update-ref", "refs/heads/odd/main", "HEAD"});

  // branch → {remote, merge}; an empty text leaves that key out.
  const std::map<std::string, std::pair<std::string, std::string>> branches = {
      {"tracks", {"origin", "refs/heads/main"}},
      {"tracks-side", {"origin", "refs/heads/side"}},
      {"nothing", {"", ""}},
      {"remote-only", {"origin", ""}},
      {"merge-only", {"", "refs/heads/main"}},
      {"local", {".", "refs/heads/main"}},
      {"local-gone", {".", "refs/heads/nowhere"}},
      {"mirrored", {"mirror", "refs/heads/main"}},
      {"pruned", {"origin", "refs/heads/gone"}},
      {"tags-only", {"tagsonly", "refs/heads/main"}},
      {"push-only", {"pushonly", "refs/heads/main"}},
      {"no-such-remote", {"nosuch", "refs/heads/main"}},
      {"short-merge", {"origin", "main"}},
      {"odd-remote", {"odd", "refs/heads/main"}},
      {"feat/x.y", {"origin", "refs/heads/main"}},
      {"Upper", {"origin", "refs/heads/side"}},
  };
  for (const auto& [name, cfg] : branches) {
    git_ok(repo, {"branch", name, "main"});
    if (!cfg.first.empty()) git_ok(repo, {"config", "branch." + name + ".remote", cfg.first});
    if (!cfg.second.empty()) git_ok(repo, {"config", "branch." + name + ".merge", cfg.second});
  }
  // An empty remote value is not the same as a missing key, and the table uses an empty text for
  // "leave out", so this branch is set up apart.
  git_ok(repo, {"config", "branch.empty-values.remote", ""});
  git_ok(repo, {"config", "branch.empty-values.merge", "refs/heads/main"});
  git_ok(repo, {"branch", "empty-values", "main"});
  // Subsection names in git configuration keep their case, so these keys must not reach Upper: it
  // wants origin/side, and a lookup that ignored case could answer origin/main.
  git_ok(repo, {"config", "branch.upper.remote", "origin"});  // another branch's key, by case only
  git_ok(repo, {"config", "branch.upper.merge", "refs/heads/main"});

  auto opened = git::open_repo(repo.string());
  ASSERT_TRUE(opened) << opened.error();
  // Built after the last configuration change, since it reads from a snapshot.
  git::Upstreams upstreams(opened->get());
  auto list = git::list_branches(opened->get(), GIT_BRANCH_LOCAL);
  ASSERT_TRUE(list);
  // What git itself names as the upstream, where it has one (the library agrees).
  const std::map<std::string, std::string> golden = {
      {"refs/heads/tracks", "refs/remotes/origin/main"},
      {"refs/heads/tracks-side", "refs/remotes/origin/side"},
      {"refs/heads/local", "refs/heads/main"},
      {"refs/heads/mirrored", "refs/remotes/mirror/main"},
      {"refs/heads/feat/x.y", "refs/remotes/origin/main"},
      {"refs/heads/Upper", "refs/remotes/origin/side"},
      {"refs/heads/pruned", "none"},
      {"refs/heads/nothing", "none"},
  };
  size_t seen = 0;
  for (auto& step : *list) {
    ASSERT_TRUE(step);
    const git_reference* b = step->ref.get();
    git_reference* theirs = nullptr;
    const int their_rc = git_branch_upstream(&theirs, b);
    const std::string want = upstream_text(their_rc, theirs);
    git_reference* ours = nullptr;
    const int our_rc = upstreams.find(&ours, b);
    EXPECT_EQ(upstream_text(our_rc, ours), want) << git_reference_name(b);
    // Agreement with the library alone would pass if both were wrong in the same way, so some
    // branches are also held against fixed names.
    if (auto g = golden.find(git_reference_name(b)); g != golden.end()) {
      EXPECT_EQ(want, g->second);
    }
    ++seen;
  }
  // 16 branches from the table plus 3 make 19. The count also keeps an empty or shortened list
  // from passing with few or no comparisons.
  EXPECT_EQ(seen, branches.size() + 3) << "and main, odd/main, empty-values";
}

}  // namespace
