// The practice history as the git CLI sees it, checked against ids that git
// computes on its own from the script's rows.
#include <gtest/gtest.h>

#include <memory>

#include "practice/practice.hpp"
#include "practice/script.hpp"

namespace fs = std::filesystem;
using script::git_out;

namespace {

// Builds the practice repositories once for the whole suite and compares them with ids that git
// computes independently from the same script. The suite setup fills the shared paths and the
// oracle, and the tests then question origin and clone through the git CLI. Steps 0 to 6 are in
// both repositories, 7 to 9 only in the clone, and 10 only in the origin; most expected numbers
// follow from that split. Because the state is shared, tests only read it, and the one that
// fetches works on a copy.
class History : public ::testing::Test {
 protected:
  // Runs once before the first test. The paths are copied into static members because the build
  // result ends with this function.
  static void SetUpTestSuite() {
    dir = std::make_unique<support::TempDir>();
    auto built = practice::build(dir->path() / "data");
    ASSERT_TRUE(built.has_value()) << built.error();
    origin = built->practice / "origin.git";
    work = built->work;
    oracle = script::rebuild_with_git(dir->path() / "oracle.git");
  }
  // Lets go of the temporary folder right after the last test instead of at program exit.
  static void TearDownTestSuite() { dir.reset(); }

  // The step doubles as the index and is not range-checked, so it has to be one of the script's
  // rows, 0 to 10.
  const std::string& id(int step) const { return oracle.commit[static_cast<size_t>(step)]; }

  // Held by pointer so that the folder is made in the suite setup and not during static
  // initialization.
  static inline std::unique_ptr<support::TempDir> dir;
  static inline fs::path origin, work;
  static inline script::Oracle oracle;
};

TEST_F(History, FoldersSitWhereTheDataFolderSays) {
  const fs::path data = dir->path() / "data";
  EXPECT_EQ(origin, data / "practice" / "origin.git");
  EXPECT_EQ(work, data / "practice" / "recipe-book");
  EXPECT_EQ(practice::work_path_text(data), (data / "practice" / "recipe-book").string());
  EXPECT_EQ(git_out(origin, {"rev-parse", "--is-bare-repository"}), "true");
  EXPECT_EQ(git_out(work, {"rev-parse", "--is-bare-repository"}), "false");
}

TEST_F(History, EveryCommitIsTheOneGitBuildsFromTheScript) {
  // The branch tips name the last commit of every line of the history; each id
  // is what git makes of the same files, parents, people and times.
  EXPECT_EQ(git_out(origin, {"rev-parse", "refs/heads/main"}), id(10));
  EXPECT_EQ(git_out(origin, {"rev-parse", "refs/heads/feature/soup"}), id(4));
  EXPECT_EQ(git_out(origin, {"rev-parse", "refs/heads/feature/desserts"}), id(6));
  // Still at the merge, while the origin's main is at step 10: that commit was added after
  // cloning.
  EXPECT_EQ(git_out(work, {"rev-parse", "refs/heads/main"}), id(5));
  EXPECT_EQ(git_out(work, {"rev-parse", "refs/heads/feature/desserts"}), id(8));
  EXPECT_EQ(git_out(work, {"rev-parse", "refs/heads/fix/typos"}), id(9));
  for (int step : {3, 4}) EXPECT_EQ(git_out(origin, {"rev-parse", id(step)}), id(step));
  EXPECT_EQ(git_out(origin, {"rev-parse", "refs/tags/v1.0"}), oracle.tag);
  // Unreachable objects are left out of the report, so empty output means git found nothing else
  // to mention, even under the strict rules.
  EXPECT_EQ(git_out(origin, {"fsck", "--strict", "--no-dangling"}), "");
  EXPECT_EQ(git_out(work, {"fsck", "--strict", "--no-dangling"}), "");
}

TEST_F(History, EachCommitIsSignedOnceAtItsStepTime) {
  for (size_t n = 0; n < script::rows.size(); ++n) {
    const int step = static_cast<int>(n);
    const auto& row = script::rows[n];
    const practice::Identity& who = row.first_author ? practice::first_author : practice::second_author;
    const std::string person = std::string(who.name) + "|" + std::string(who.email);
    const std::string when = std::to_string(script::step_time(step)) + " +0000";
    std::string parents;
    // A space goes only between ids, as in git's %P: the root gives an empty text, the merge two
    // ids in parent order.
    for (int p : row.parents) parents += (parents.empty() ? "" : " ") + id(p);
    // Steps made only in the clone are unknown to the origin and step 10 is unknown to the clone,
    // so each commit is looked up where it was made.
    const fs::path repo = row.in_origin ? origin : work;
    EXPECT_EQ(git_out(repo, {"show", "-s", "--date=raw", "--format=%an|%ae|%ad|%cn|%ce|%cd|%P|%s", id(step)}),
              person + "|" + when + "|" + person + "|" + when + "|" + parents + "|" + row.message)
        << "step " << step;
    // The message is stored as written, without a line feed after it.
    EXPECT_TRUE(git_out(repo, {"cat-file", "commit", id(step)}).ends_with("\n\n" + row.message)) << "step " << step;
  }
  // Step 0 at 2026-01-05 09:00 UTC, step 10 a day and six hours later.
  EXPECT_EQ(git_out(origin, {"show", "-s", "--format=%ai", id(0)}), "2026-01-05 09:00:00 +0000");
  EXPECT_EQ(git_out(origin, {"show", "-s", "--format=%ci", id(10)}), "2026-01-06 15:00:00 +0000");
}

TEST_F(History, OneMergeAndOneAnnotatedTag) {
  EXPECT_EQ(git_out(origin, {"rev-list", "--merges", "--all"}), id(5));
  EXPECT_EQ(git_out(work, {"rev-list", "--merges", "--all"}), id(5));
  // Prints the commit followed by its parents, so the order is tested as well: step 3 from main
  // first, then step 4 from the soup branch.
  EXPECT_EQ(git_out(origin, {"rev-list", "--parents", "-n", "1", id(5)}), id(5) + " " + id(3) + " " + id(4));
  EXPECT_EQ(git_out(origin, {"cat-file", "-t", "v1.0"}), "tag");
  // The tagger time is 21600 seconds after step 0, which is the time of step 2, although the tag
  // points at step 1.
  EXPECT_EQ(git_out(origin, {"cat-file", "tag", "v1.0"}),
            "object " + id(1) + "\ntype commit\ntag v1.0\ntagger " + std::string(practice::first_author.name) + " <" +
                std::string(practice::first_author.email) + "> 1767625200 +0000\n\nThe first recipes");
  // An annotated tag is an object with its own id; ^{commit} follows it to the commit it names.
  EXPECT_EQ(git_out(origin, {"rev-parse", "v1.0^{commit}"}), id(1));
  // The merge's tree: main's README with the seasoned soup.
  EXPECT_EQ(git_out(origin, {"ls-tree", "-r", "--name-only", id(5)}),
            "README.md\nrecipes/pancakes.md\nrecipes/soup.md");
  // The helper's output comes without the final line feed, so it is put back before comparing with
  // the full contents.
  EXPECT_EQ(git_out(origin, {"show", id(5) + ":README.md"}) + "\n", script::readme_3);
  EXPECT_EQ(git_out(origin, {"show", id(5) + ":recipes/soup.md"}) + "\n", script::soup_4);
}

// Main in the clone holds steps 0 to 5, which is 6 commits. The typo fix adds step 9 for 7, and
// desserts adds 6, 7 and 8 for 9. The origin's main has step 10 on top of the six, and counting
// all references there also brings in step 6, giving 8.
TEST_F(History, CommitCountsPerBranch) {
  EXPECT_EQ(git_out(work, {"rev-list", "--count", "main"}), "6");
  EXPECT_EQ(git_out(work, {"rev-list", "--count", "fix/typos"}), "7");
  EXPECT_EQ(git_out(work, {"rev-list", "--count", "feature/desserts"}), "9");
  EXPECT_EQ(git_out(origin, {"rev-list", "--count", "main"}), "7");
  EXPECT_EQ(git_out(origin, {"rev-list", "--count", "--all"}), "8");
  EXPECT_EQ(git_out(work, {"rev-list", "--count", "--all"}), "10");
}

TEST_F(History, BranchesUpstreamsAndHeads) {
  EXPECT_EQ(git_out(origin, {"symbolic-ref", "HEAD"}), "refs/heads/main");
  EXPECT_EQ(git_out(work, {"symbolic-ref", "HEAD"}), "refs/heads/main");
  EXPECT_EQ(git_out(origin, {"for-each-ref", "--format=%(refname)", "refs/heads"}),
            "refs/heads/feature/desserts\nrefs/heads/feature/soup\nrefs/heads/main");
  // The typo branch has no upstream, so its line ends in the space that the format puts before the
  // empty field.
  EXPECT_EQ(git_out(work, {"for-each-ref", "--format=%(refname) %(objectname) %(upstream)", "refs/heads"}),
            "refs/heads/feature/desserts " + id(8) + " refs/remotes/origin/feature/desserts\n" +
                "refs/heads/fix/typos " + id(9) + " \n" + "refs/heads/main " + id(5) + " refs/remotes/origin/main");
  // The patterns name just the branches wanted, so a symbolic origin/HEAD, if the clone has one,
  // stays out of the list.
  EXPECT_EQ(git_out(work, {"for-each-ref", "--format=%(refname) %(objectname)", "refs/remotes/origin/feature",
                           "refs/remotes/origin/main"}),
            "refs/remotes/origin/feature/desserts " + id(6) + "\nrefs/remotes/origin/feature/soup " + id(4) +
                "\nrefs/remotes/origin/main " + id(5));
  // The upstream stands at step 6 and the local branch at step 8; the two commits between are not
  // pushed.
  EXPECT_EQ(git_out(work, {"for-each-ref", "--format=%(upstream:track)", "refs/heads/feature/desserts"}), "[ahead 2]");
  EXPECT_EQ(git_out(work, {"rev-list", "--count", "main..fix/typos"}), "1");
  EXPECT_EQ(git_out(work, {"config", "remote.origin.url"}), "file://" + origin.string());
}

TEST_F(History, WorkingTreeHoldsAChangeAndAnUntrackedFile) {
  // No ahead or behind count follows the branch names, because the clone has not yet fetched step
  // 10 and sees both at the merge.
  EXPECT_EQ(git_out(work, {"status", "--porcelain=v1", "--branch", "--untracked-files=all"}),
            "## main...origin/main\n M README.md\n?? shopping-list.txt");
  const std::vector<std::pair<std::string, std::string>> files{{"README.md", script::readme_changed},
                                                               {"recipes/pancakes.md", script::pancakes_1},
                                                               {"recipes/soup.md", script::soup_4},
                                                               {"shopping-list.txt", script::shopping_list}};
  for (const auto& [name, contents] : files) EXPECT_EQ(support::read_file(work / name), contents) << name;
  // The contents above are compared with the script's own texts, so these fixed sizes are what
  // notices an accidental edit of the script itself.
  EXPECT_EQ(script::readme_changed.size(), 101u);
  EXPECT_EQ(script::shopping_list.size(), 16u);
  EXPECT_EQ(git_out(work, {"diff", "--stat", "HEAD", "--", "README.md"}),
            " README.md | 2 ++\n 1 file changed, 2 insertions(+)");
  EXPECT_FALSE(fs::exists(work / "recipes" / "cake.md"));
}

TEST_F(History, ContentsHaveTheirSizes) {
  // Written out as numbers rather than taken from the script: if a text changes length there,
  // builder and oracle could still agree, but this table would not.
  const std::vector<std::pair<int, size_t>> sizes{{0, 40}, {1, 84},  {2, 93},  {3, 65}, {4, 123}, {5, 123},
                                                  {6, 94}, {7, 117}, {8, 120}, {9, 85}, {10, 74}};
  for (const auto& [step, bytes] : sizes) {
    const auto& row = script::rows[static_cast<size_t>(step)];
    const fs::path repo = row.in_origin ? origin : work;
    // The form commit:path names the file's contents as of that commit, and -s prints their size
    // in bytes.
    EXPECT_EQ(git_out(repo, {"cat-file", "-s", id(step) + ":" + row.path}), std::to_string(bytes)) << "step " << step;
    // The first six characters of an ls-tree line are the mode; 100644 is a regular file that is
    // not executable.
    EXPECT_EQ(git_out(repo, {"ls-tree", id(step), "--", row.path}).substr(0, 6), "100644") << "step " << step;
  }
}

TEST_F(History, AFetchPutsTheCloneOneCommitBehind) {
  // Fetch into a copy, so the other cases see the clone as built.
  const fs::path copy = dir->path() / "fetched";
  // The remote is stored as an absolute URL, so the copy still reaches the same origin from its
  // new place.
  fs::copy(work, copy, fs::copy_options::recursive);
  ASSERT_EQ(script::git_in(copy, {"fetch", "-q", "origin"}).status, 0);
  EXPECT_EQ(git_out(copy, {"rev-parse", "origin/main"}), id(10));
  // The left number counts commits only on main, the right one those only on origin/main: nothing
  // local, and step 10 waiting.
  EXPECT_EQ(git_out(copy, {"rev-list", "--left-right", "--count", "main...origin/main"}), "0\t1");
  // Fetching brings nothing for desserts, whose remote branch is still at step 6, so the count
  // stays as it was.
  EXPECT_EQ(git_out(copy, {"for-each-ref", "--format=%(upstream:track)", "refs/heads/feature/desserts"}), "[ahead 2]");
}

}  // namespace
