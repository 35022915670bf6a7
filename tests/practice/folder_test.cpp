// Preparing the practice folder: what goes aside, what is swept, what is never touched.
#include <git2.h>
#include <gtest/gtest.h>

#include <chrono>

#include "git/core/handle.hpp"
#include "practice/practice.hpp"
#include "practice/script.hpp"
#include "git/core/git_error.hpp"

namespace fs = std::filesystem;
using script::git_out;

namespace {

// Builds practice folders inside temporary directories and checks the outcome from outside: sorted
// directory listings, what git reports, and the error text that comes back. The folder tests
// prepare whatever stands in the data folder, run practice::build, and compare whole listings, so
// an extra entry fails as surely as a missing one. Later tests take smaller steps on their own:
// seeding, a single commit in a bare repository, and the signature of one step. Tests that touch
// the disk make their own temporary directory, so they share no files and can run in any order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Picks the set-aside names by their prefix alone, without asking whether the entry is a folder,
// so a plain file that was moved aside is found too.
std::vector<std::string> old_folders_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& n : names_in(dir))
    if (n.starts_with("practice.old-")) names.push_back(n);
  return names;
}

TEST(PracticeFolder, FirstBuildCreatesAMissingDataFolder) {
  support::TempDir tmp;
  // Three levels are missing here, so the build has to create the parents as well as the practice
  // folder itself.
  const fs::path data = tmp / "not" / "yet" / "there";
  auto built = practice::build(data);
  ASSERT_TRUE(built.has_value()) << built.error();
  EXPECT_EQ(built->practice, data / "practice");
  EXPECT_EQ(built->work, data / "practice" / "recipe-book");
  EXPECT_EQ(names_in(data), std::vector<std::string>{"practice"});
  // The inner parentheses keep the macro from splitting the braced list at its comma; the
  // one-element list above needs none.
  EXPECT_EQ(names_in(data / "practice"), (std::vector<std::string>{"origin.git", "recipe-book"}));
}

TEST(PracticeFolder, RebuildReplacesTheFolderWholeAndLeavesNoOldCopy) {
  support::TempDir tmp;
  const fs::path data = tmp / "data";
  ASSERT_TRUE(practice::build(data).has_value());
  const fs::path work = data / "practice" / "recipe-book";
  // Taken before the user's commit moves main, so it is the id the rebuilt main has to return to.
  const std::string first_main = git_out(work, {"rev-parse", "main"});
  // The user practised: a commit, a stray file, a deleted branch.
  support::write_file(work / "notes.txt", "mine\n");
  support::git_ok(work, {"add", "notes.txt"});
  support::git_ok(work, {"commit", "-q", "-m", "practice"});
  // Git deletes a branch only while it is not checked out; the clone is on main, so this works.
  support::git_ok(work, {"branch", "-D", "fix/typos"});
  support::write_file(data / "practice" / "stray", "x");

  auto again = practice::build(data);
  ASSERT_TRUE(again.has_value()) << again.error();
  // Neither the replaced folder nor a copy under a practice.old- name may remain beside the new
  // one.
  EXPECT_EQ(names_in(data), std::vector<std::string>{"practice"});
  EXPECT_EQ(names_in(data / "practice"), (std::vector<std::string>{"origin.git", "recipe-book"}));
  EXPECT_FALSE(fs::exists(work / "notes.txt"));
  // The same fixed script gives the same commits again.
  EXPECT_EQ(git_out(work, {"rev-parse", "main"}), first_main);
  // Git knows the name again, so the deleted branch is back: six commits of main plus its own.
  EXPECT_EQ(git_out(work, {"rev-list", "--count", "fix/typos"}), "7");
  // The leading space belongs to git's format: the first column is the index, the second the
  // working tree. README.md is therefore changed but not staged.
  EXPECT_EQ(git_out(work, {"status", "--porcelain=v1"}), " M README.md\n?? shopping-list.txt");
}

TEST(PracticeFolder, OnlyRealOldPracticeFoldersAreSwept) {
  support::TempDir tmp;
  const fs::path data = tmp / "data";
  const fs::path elsewhere = tmp / "elsewhere";
  // Lies outside the data folder and is reached through the link made below. If the sweep followed
  // that link, this file would be lost.
  support::write_file(elsewhere / "keep.txt", "keep\n");
  // Swept: folders named with the old-folder prefix, whatever follows it and whatever they hold.
  support::write_file(data / "practice.old-1767603600000000000" / "recipe-book" / "README.md", "old\n");
  fs::create_directories(data / "practice.old-");
  fs::create_directories(data / "practice.old-by-hand");
  // Kept: a link with the prefix (even to a folder), a plain file with it, and near names.
  fs::create_directory_symlink(elsewhere, data / "practice.old-42");
  support::write_file(data / "practice.old-7", "a file\n");
  fs::create_directories(data / "practice.old");
  fs::create_directories(data / "practice.older");
  fs::create_directories(data / "Practice.old-1");
  fs::create_directories(data / "my-practice.old-1");

  ASSERT_TRUE(practice::build(data).has_value());
  // The order is by byte value: capital P comes before m and p, and '-' before 'e', which puts
  // practice.old-42 and practice.old-7 ahead of practice.older.
  EXPECT_EQ(names_in(data), (std::vector<std::string>{"Practice.old-1", "my-practice.old-1", "practice", "practice.old",
                                                      "practice.old-42", "practice.old-7", "practice.older"}));
  EXPECT_TRUE(fs::is_symlink(data / "practice.old-42"));
  EXPECT_EQ(support::read_file(elsewhere / "keep.txt"), "keep\n");
  EXPECT_EQ(support::read_file(data / "practice.old-7"), "a file\n");
}

TEST(PracticeFolder, ALinkInItsPlaceIsLeftAsItIs) {
  // A dangling link needs its own round, because an existence check that follows links reports
  // nothing there, and a build relying on it would take the place for free.
  for (bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "dangling link" : "link to a folder");
    support::TempDir tmp;
    const fs::path data = tmp / "data";
    const fs::path target = tmp / "my-work";
    if (!dangling) support::init_repo(target, {{"precious.txt", "precious\n"}});
    fs::create_directories(data);
    fs::create_directory_symlink(target, data / "practice");
    // A folder the sweep would normally remove. It must survive, which shows that the build gives
    // up before sweeping.
    support::write_file(data / "practice.old-1" / "x", "x");

    auto built = practice::build(data);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error(),
              (data / "practice").string() + " is a link, not Tavrin's own folder: it was left as it is");
    // Reads the link itself rather than what it points to, so the check also works when the target
    // does not exist.
    EXPECT_EQ(fs::read_symlink(data / "practice"), target);
    // Nothing moved, nothing swept, nothing created.
    EXPECT_EQ(names_in(data), (std::vector<std::string>{"practice", "practice.old-1"}));
    if (!dangling) {
      EXPECT_EQ(names_in(target), (std::vector<std::string>{".git", "precious.txt"}));
      EXPECT_EQ(git_out(target, {"log", "--format=%s"}), "initial");
    } else {
      // Creating folders through the dangling link would have made the target appear.
      EXPECT_FALSE(fs::exists(target));
    }
  }
}

TEST(PracticeFolder, APlainFileInItsPlaceIsMovedAsideAndKept) {
  support::TempDir tmp;
  const fs::path data = tmp / "data";
  support::write_file(data / "practice", "my notes about practising\n");
  // The two clock readings enclose the build, so the time in the new name must lie between them,
  // both ends included.
  const auto before = std::chrono::system_clock::now();
  auto built = practice::build(data);
  const auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(built.has_value()) << built.error();
  EXPECT_TRUE(fs::is_directory(data / "practice" / "recipe-book" / ".git"));
  auto old = old_folders_in(data);
  ASSERT_EQ(old.size(), 1u);
  // The move keeps the entry's kind: the file is renamed as it is, not wrapped in a folder. Unlike
  // a replaced practice folder, it is still there after the build.
  EXPECT_TRUE(fs::is_regular_file(data / old[0]));
  EXPECT_EQ(support::read_file(data / old[0]), "my notes about practising\n");
  // Named after the moment of the move, in nanoseconds.
  const std::string digits = old[0].substr(std::string("practice.old-").size());
  ASSERT_FALSE(digits.empty());
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
  // Rules out the name practice.old-0, which stands for the epoch or an earlier time, and any
  // padding with zeros.
  EXPECT_NE(digits[0], '0');
  // Converts to nanoseconds before comparing, because the system clock's own tick may be coarser
  // or finer on another platform.
  const auto ns = [](auto t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  };
  EXPECT_GE(std::stoll(digits), ns(before));
  EXPECT_LE(std::stoll(digits), ns(after));
}

TEST(PracticeFolder, OldFolderNames) {
  using std::chrono::system_clock;
  // Times before the epoch are held at zero, so five seconds earlier gives the same name and no
  // minus sign follows the prefix. In the last case 1500001 microseconds times 1000 gives
  // 1500001000 nanoseconds.
  EXPECT_EQ(practice::old_folder_name(system_clock::time_point{}), "practice.old-0");
  EXPECT_EQ(practice::old_folder_name(system_clock::time_point{} - std::chrono::seconds(5)), "practice.old-0");
  EXPECT_EQ(practice::old_folder_name(system_clock::time_point{} + std::chrono::microseconds(1500001)),
            "practice.old-1500001000");
}

TEST(PracticeFolder, AFolderThatCannotBeCreatedIsReported) {
  support::TempDir tmp;
  const fs::path data = tmp / "data";
  // With a file as the parent, creating the practice folder fails with error 20, "Not a directory"
  // on Linux. The message names the folder that was wanted, not the file in the way.
  support::write_file(data, "a file where the data folder should be\n");
  auto built = practice::build(data);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), "could not create " + (data / "practice").string() + ": Not a directory (os error 20)");
}

TEST(PracticeFolder, DataFolderOfTheLibraryFile) {
  EXPECT_EQ(practice::data_dir_of("/home/u/.local/share/app/library.json"), fs::path("/home/u/.local/share/app"));
  // A bare file name has an empty parent path; it becomes ".", so that paths joined to it still
  // name the current folder.
  EXPECT_EQ(practice::data_dir_of("library.json"), fs::path("."));
  EXPECT_EQ(practice::work_path_text("."), "./practice/recipe-book");
}

TEST(PracticeSeed, AFailedStepIsReportedAndWhatWasWrittenStays) {
  // A clone cannot go where a folder with files already is.
  support::TempDir tmp;
  const fs::path p = tmp / "practice";
  // Blocks only the clone's place. The origin is written first, so seeding gets that far before it
  // fails.
  support::write_file(p / "recipe-book" / "in-the-way.txt", "x");
  auto seeded = practice::seed(p);
  ASSERT_FALSE(seeded.has_value());
  EXPECT_NE(seeded.error().find("exists and is not an empty directory"), std::string::npos) << seeded.error();
  // Steps 0 to 6 come before the clone, which makes seven commits. Step 10 follows it and is not
  // reached; a finished origin has eight.
  EXPECT_EQ(git_out(p / "origin.git", {"rev-list", "--count", "--all"}), "7");
  EXPECT_EQ(git_out(p / "origin.git", {"symbolic-ref", "HEAD"}), "refs/heads/main");
}

class ScriptedCommit : public ::testing::Test {
 protected:
  // Makes an empty bare repository with the git CLI and opens it through libgit2, so commits are
  // written by one and read back by the other. A failed assertion here keeps the test body from
  // running.
  void SetUp() override {
    git::git_init();
    support::git_ok(tmp.path(), {"init", "-q", "--bare", "r.git"});
    git_repository* raw = nullptr;
    ASSERT_EQ(git_repository_open(&raw, (tmp / "r.git").c_str()), 0);
    repo.reset(raw);
  }
  // Declared before the repository handle on purpose: members are destroyed in reverse order, so
  // the handle goes before the directory it points into.
  support::TempDir tmp;
  git::Repo repo;
};

TEST_F(ScriptedCommit, WritesOneFileOverTheFirstParentsTree) {
  // An empty parent list makes a root commit, and the branch topic comes into being with it.
  auto root = practice::commit(repo.get(), "topic", practice::second_author, 4, "root", "a/b/c.txt", "c\n", {});
  ASSERT_TRUE(root.has_value()) << root.error();
  // The span passed below only points at this id and holds no copy, so the id has to outlive the
  // call.
  const git_oid root_id = *root;
  auto next = practice::commit(repo.get(), "topic", practice::second_author, 5, "next\n\nbody", "a/d.txt", "d\n",
                               std::span(&root_id, 1));
  ASSERT_TRUE(next.has_value()) << next.error();
  const git_oid next_id = *next;
  auto replace = practice::commit(repo.get(), "topic", practice::first_author, 6, "replace", "a/b/c.txt", "C\n",
                                  std::span(&next_id, 1));
  ASSERT_TRUE(replace.has_value()) << replace.error();
  const fs::path r = tmp / "r.git";
  EXPECT_EQ(git_out(r, {"rev-list", "--count", "topic"}), "3");
  // The first commit's file is still there although the second named only a/d.txt, and replacing
  // a/b/c.txt left a/d.txt alone. Each commit starts from its parent's tree and changes one path.
  EXPECT_EQ(git_out(r, {"ls-tree", "-r", "--format=%(objectmode) %(path)", "topic"}),
            "100644 a/b/c.txt\n100644 a/d.txt");
  EXPECT_EQ(git_out(r, {"show", "topic:a/b/c.txt"}), "C");
  EXPECT_EQ(git_out(r, {"show", "topic~1:a/b/c.txt"}), "c");
  // Step 5 gives 1767603600 + 5 * 10800 = 1767657600, used for author and committer alike. The
  // blank line inside the message is kept.
  EXPECT_EQ(git_out(r, {"show", "-s", "--date=raw", "--format=%ad|%cd|%B", "topic~1"}),
            "1767657600 +0000|1767657600 +0000|next\n\nbody");
}

TEST_F(ScriptedCommit, AMissingParentFailsWithTheGitLibrarysText) {
  git_oid missing;
  // A well-formed id that no object in the new repository has, so parsing succeeds and the parent
  // lookup is what fails.
  ASSERT_EQ(git_oid_fromstr(&missing, "1111111111111111111111111111111111111111"), 0);
  auto made = practice::commit(repo.get(), "topic", practice::first_author, 1, "m", "f", "x", std::span(&missing, 1));
  ASSERT_FALSE(made.has_value());
  EXPECT_NE(made.error().find("1111111111111111111111111111111111111111"), std::string::npos) << made.error();
  EXPECT_NE(made.error().find("class=Odb (9); code=NotFound (-3)"), std::string::npos) << made.error();
  // The branch must not exist after the failure; with -q, rev-parse reports that through exit
  // status 1 and no text.
  EXPECT_EQ(script::git_in(tmp / "r.git", {"rev-parse", "--verify", "-q", "refs/heads/topic"}).status, 1);
}

TEST(PracticeSignature, UtcAtTheStepsTime) {
  for (int step : {0, 1, 10}) {
    auto sig = practice::signature(practice::first_author, step);
    ASSERT_TRUE(sig.has_value());
    EXPECT_STREQ((*sig)->name, std::string(practice::first_author.name).c_str());
    EXPECT_STREQ((*sig)->email, std::string(practice::first_author.email).c_str());
    // Each step is three hours after the one before; step 10 lands at 1767603600 + 108000 =
    // 1767711600.
    EXPECT_EQ((*sig)->when.time, 1767603600 + 10800 * step);
    EXPECT_EQ((*sig)->when.offset, 0);
    EXPECT_EQ((*sig)->when.sign, '+');
  }
  // Angle brackets delimit the email in a commit header, so libgit2 refuses them in a name. The
  // refusal must arrive as an error value.
  auto refused = practice::signature(practice::Identity{"<nobody>", "a@b"}, 0);
  EXPECT_FALSE(refused.has_value());
}

}  // namespace

namespace {

// Runs in a working folder of its own and comes back, whatever happens.
struct InFolder {
  // The old folder is read in the initializer, before the body switches; the other way round there
  // would be nothing to return to. The working folder belongs to the whole process, so other tests
  // would feel a change left behind.
  explicit InFolder(const fs::path& p) : before(fs::current_path()) { fs::current_path(p); }
  ~InFolder() { fs::current_path(before); }
  fs::path before;
};

TEST(PracticeFolder, ARelativeDataFolderStillClonesTheOrigin) {
  support::TempDir tmp;
  {
    // The inner block ends this object early, so the git checks below run from the original folder
    // and cannot lean on the relative path.
    InFolder here(tmp.path());
    auto built = practice::build("data");
    ASSERT_TRUE(built.has_value()) << built.error();
    EXPECT_EQ(built->work, fs::path("data") / "practice" / "recipe-book");
  }
  const fs::path work = tmp / "data" / "practice" / "recipe-book";
  // The recorded URL is absolute although the build was given "data". A relative one would stop
  // working as soon as git ran from elsewhere, which the fetch below confirms.
  EXPECT_EQ(git_out(work, {"config", "remote.origin.url"}),
            "file://" + (tmp / "data" / "practice" / "origin.git").string());
  EXPECT_EQ(git_out(work, {"rev-list", "--count", "feature/desserts"}), "9");
  EXPECT_EQ(script::git_in(work, {"fetch", "-q"}).status, 0);
}

}  // namespace
