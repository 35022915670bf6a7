// The repository status and the merge and reset previews on the practice
// repository, against what git reports for the same repository.
#include "practice/reading.hpp"

namespace {

using namespace reading;

// Asks for status and previews by command name with JSON arguments, then works out the same
// answers with git commands on the same repository. Most tests check twice: against git's live
// answer, and against a fixed number that shows the practice history is the expected one. The
// clone and origin are shared, so a case that has to fetch or switch branches first takes a copy.
class Previews : public Reading {
 protected:
  // A copy of the clone to change (check out, fetch) without disturbing the other cases.
  static fs::path copy_of_work(const std::string& name) {
    const fs::path copy = dir->path() / name;
    fs::copy(work, copy, fs::copy_options::recursive);
    return copy;
  }

  // The target is JSON rather than a string so that null can be passed, which stands for the
  // current HEAD.
  static json::Json merge_preview(const fs::path& repo, const json::Json& target, const std::string& source) {
    return call("merge_preview", {{"path", repo.string()}, {"target", target}, {"source", source}});
  }
};

TEST_F(Previews, RepoStatusMatchesGit) {
  const json::Json status = call("repo_status", {{"path", work.string()}});
  const auto porcelain = lines_of(git_out(work, {"status", "--porcelain=v1", "--untracked-files=all"}));
  // Newest committer time at the tip of any branch, remote-tracking branch or tag.
  long long newest = 0;
  // With --no-walk git prints the tips only and does not go through their history, one time per
  // line.
  for (const auto& t :
       lines_of(git_out(work, {"log", "--no-walk", "--branches", "--remotes", "--tags", "--format=%ct"})))
    newest = std::max(newest, std::stoll(t));
  // Step 9, the typo fix, is the newest the clone knows; step 10 exists only in the origin until a
  // fetch.
  EXPECT_EQ(newest, script::step_time(9));
  // Unpushed: ahead of its upstream, or without one and on no remote-tracking branch.
  size_t unpushed = 0;
  for (const auto& line :
       lines_of(git_out(work, {"for-each-ref", "--format=%(refname:short)|%(upstream:short)", "refs/heads"}))) {
    // The second field is empty for a branch without upstream, and that decides which of the two
    // rules applies. Desserts counts for being two ahead, the typo fix for being on no
    // remote-tracking branch, and main not at all, so the sum is 2.
    const auto f = split(line, '|');
    if (!f[1].empty())
      unpushed += count(work, {f[1] + ".." + f[0]}) > 0;
    else
      unpushed += git_out(work, {"branch", "-r", "--contains", f[0]}).empty();
  }
  const json::Json expected{
      {"current_branch", git_out(work, {"branch", "--show-current"})},
      {"upstream", git_out(work, {"rev-parse", "--abbrev-ref", "@{upstream}"})},
      {"changed_files", porcelain.size()},
      {"ahead", count(work, {"@{upstream}..HEAD"})},
      {"behind", count(work, {"HEAD..@{upstream}"})},
      {"unpushed_branches", unpushed},
      {"submodules_out", 0},
      {"last_activity", newest},
  };
  // Goes through the expected keys only; the worktree list in the answer is checked separately
  // below.
  for (const auto& [key, value] : expected.items()) EXPECT_EQ(status[key], value) << key;
  EXPECT_EQ(status["changed_files"], 2);
  EXPECT_EQ(status["unpushed_branches"], 2);
  // The main working tree is listed as a worktree too, so a repository without linked ones still
  // has one entry.
  ASSERT_EQ(status["worktrees"].size(), 1u);
  EXPECT_EQ(status["worktrees"][0]["path"], work.string());
  EXPECT_EQ(status["worktrees"][0]["changed_files"], porcelain.size());
  EXPECT_EQ(status["worktrees"][0]["branch"], "main");

  const json::Json bare = call("repo_status", {{"path", origin.string()}});
  // A bare repository has no working tree, so nothing in it can count as changed.
  EXPECT_EQ(bare["changed_files"], 0);
  EXPECT_EQ(bare["current_branch"], "main");
  EXPECT_EQ(bare["upstream"], nullptr);
  // Without remotes every branch with a tip holds work no remote has.
  EXPECT_EQ(bare["unpushed_branches"], 3);
  EXPECT_EQ(bare["last_activity"], script::step_time(10));
}

TEST_F(Previews, MergePreviewsMatchGit) {
  struct Case {
    json::Json target;
    std::string source;
    std::string kind;
  };
  // Desserts and the typo fix both start at the merge and then part, so joining them needs a real
  // merge in either direction. The tag and the soup branch already lie in main's history.
  const std::vector<Case> cases{
      {nullptr, "feature/desserts", "fast_forward"},        {"main", "fix/typos", "fast_forward"},
      {nullptr, "origin/feature/soup", "up_to_date"},       {"main", "v1.0", "up_to_date"},
      {"fix/typos", "feature/desserts", "merge"},           {"feature/desserts", "fix/typos", "merge"},
      {"feature/desserts", oracle.commit[2], "up_to_date"},
  };
  for (const auto& c : cases) {
    const std::string target = c.target.is_null() ? "HEAD" : c.target.get<std::string>();
    SCOPED_TRACE(c.source + " into " + target);
    const json::Json preview = merge_preview(work, c.target, c.source);
    EXPECT_EQ(preview["kind"], c.kind) << preview.dump();
    // git: what the merge would bring in, whether it is already in, a fast-forward,
    // or a merge whose tree git writes without conflicts.
    const bool in = script::git_in(work, {"merge-base", "--is-ancestor", c.source, target}).status == 0;
    const bool ff = script::git_in(work, {"merge-base", "--is-ancestor", target, c.source}).status == 0;
    // Tries the merge without touching branches, index or working tree; status 0 means it had no
    // conflicts.
    const bool clean = script::git_in(work, {"merge-tree", "--write-tree", target, c.source}).status == 0;
    // "Already in" has to be asked first, because for two equal commits the fast-forward test is
    // true as well. The table's own kind is what gets compared, so a wrong table entry fails too.
    EXPECT_EQ(c.kind, in ? "up_to_date" : ff ? "fast_forward" : clean ? "merge" : "conflicts");
    if (c.kind == "up_to_date")
      EXPECT_FALSE(preview.contains("commits"));
    else
      EXPECT_EQ(preview["commits"], count(work, {target + ".." + c.source}));
  }
  // Steps 6, 7 and 8: main lacks all three, although step 6 is already on the remote.
  EXPECT_EQ(merge_preview(work, nullptr, "feature/desserts")["commits"], 3);
}

TEST_F(Previews, AfterAFetchMainCanFastForwardToTheSalad) {
  const fs::path copy = copy_of_work("fetched");
  ASSERT_EQ(script::git_in(copy, {"fetch", "-q"}).status, 0);
  const json::Json preview = merge_preview(copy, nullptr, "origin/main");
  // Comparing the exact text also fixes the order of the keys and rules out further ones.
  EXPECT_EQ(preview.dump(), R"({"kind":"fast_forward","commits":1})");
  EXPECT_EQ(count(copy, {"main..origin/main"}), 1u);
  // The fetch moves origin/main to step 10, which puts main one behind and makes that commit the
  // latest activity, with no local branch moved.
  const json::Json status = call("repo_status", {{"path", copy.string()}});
  EXPECT_EQ(status["behind"], 1);
  EXPECT_EQ(status["last_activity"], script::step_time(10));
}

TEST_F(Previews, ResetPreviewsMatchGit) {
  // On main: the commits after the tag leave the branch but all stay on other references.
  const json::Json to_tag = call("reset_preview", {{"path", work.string()}, {"id", oracle.commit[1]}});
  const size_t changed = lines_of(git_out(work, {"status", "--porcelain=v1", "--untracked-files=all"})).size();
  // The exclusion applies to the --branches that follows it. Without it main would count as
  // holding its own commits, and the unique number would be zero whatever the history.
  EXPECT_EQ(to_tag, (json::Json{{"branch", "main"},
                                {"leaving", count(work, {oracle.commit[1] + "..HEAD"})},
                                {"unique", count(work, {"HEAD", "--not", oracle.commit[1], "--exclude=main",
                                                        "--branches", "--remotes", "--tags"})},
                                {"changed_files", changed}}));
  // Steps 2 to 5 lie after the tagged commit. None is unique, because origin/main also stands at
  // step 5.
  EXPECT_EQ(to_tag["leaving"], 4);
  EXPECT_EQ(to_tag["unique"], 0);

  // On the typo fix, whose one commit no other reference holds.
  const fs::path copy = copy_of_work("on-typos");
  // The uncommitted README.md change comes along; git would refuse the switch if it had to
  // overwrite that file.
  support::git_ok(copy, {"checkout", "-q", "fix/typos"});
  const json::Json to_main = call("reset_preview", {{"path", copy.string()}, {"id", oracle.commit[5]}});
  EXPECT_EQ(to_main["branch"], "fix/typos");
  EXPECT_EQ(to_main["leaving"], count(copy, {oracle.commit[5] + "..HEAD"}));
  EXPECT_EQ(to_main["unique"], count(copy, {"HEAD", "--not", oracle.commit[5], "--exclude=fix/typos", "--branches",
                                            "--remotes", "--tags"}));
  EXPECT_EQ(to_main["unique"], 1);

  // Main is already at step 5, so this resets to the current tip and no commit leaves the branch.
  const json::Json same = call("reset_preview", {{"path", work.string()}, {"id", oracle.commit[5]}});
  EXPECT_EQ(same["leaving"], 0);
  EXPECT_EQ(same["unique"], 0);
}

TEST_F(Previews, UniqueCommitsOfEachBranchMatchGit) {
  for (const auto& branch : lines_of(git_out(work, {"for-each-ref", "--format=%(refname:short)", "refs/heads"}))) {
    SCOPED_TRACE(branch);
    const json::Json n = call("branch_unique_commits", {{"path", work.string()}, {"branch", branch}});
    // The answer is a bare number, not an object. Each branch is excluded by its own name, so only
    // other references can hold its commits.
    EXPECT_EQ(n, count(work, {branch, "--not", "--exclude=" + branch, "--branches", "--remotes", "--tags"}));
  }
  // Desserts has steps 7 and 8 to itself, since its remote branch holds step 6. The typo fix has
  // only step 9, and main shares everything.
  EXPECT_EQ(call("branch_unique_commits", {{"path", work.string()}, {"branch", "feature/desserts"}}), 2);
  EXPECT_EQ(call("branch_unique_commits", {{"path", work.string()}, {"branch", "fix/typos"}}), 1);
  EXPECT_EQ(call("branch_unique_commits", {{"path", work.string()}, {"branch", "main"}}), 0);
}

}  // namespace
