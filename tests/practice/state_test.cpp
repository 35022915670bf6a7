// The practice commands against an application state held by the test: the
// job key of the practice repository and the poisoned locks.
#include <gtest/gtest.h>

#include "commands/table/table.hpp"
#include "lib/state/app_state.hpp"
#include "practice/practice.hpp"
#include "practice/script.hpp"

namespace fs = std::filesystem;

namespace {

// Holds one application state per test: gtest builds a new fixture for each test, so a taken job
// key or a poisoned lock can't reach the next one.
class PracticeState : public ::testing::Test {
 protected:
  // Puts the state's paths inside the temporary folder. work is the practice repository's path as
  // a string; the tests use it as the job key and compare it with error texts and with the path
  // stored in the library.
  void SetUp() override {
    state.data_dir = tmp.path();
    state.library_path = tmp / "library.json";
    state.agent_access_path = tmp / "agent-access.json";
    work = (tmp / "practice" / "recipe-book").string();
  }

  commands::Answer call(const std::string& name) {
    commands::Context ctx{&state, nullptr, nullptr};
    return commands::call(ctx, name, "{}");
  }

  // Poisons the lock through a guard that is let go on return, so later commands find the lock
  // free but poisoned. ASSERT_TRUE returns from this helper alone, not from the calling test.
  template <class T>
  static void poison(util::Guarded<T>& g) {
    auto held = g.lock();
    ASSERT_TRUE(held.has_value());
    held->poison();
  }

  // Declared before state and so destroyed after it: the folder outlasts the state that points
  // into it.
  support::TempDir tmp;
  lib::AppState state;
  std::string work;
};

TEST_F(PracticeState, ABusyPracticeRepositoryFailsAtOnceAndIsNotTouched) {
  ASSERT_TRUE(call("build_practice_repository").has_value());
  // The marker shows whether the folder was rebuilt: it must survive the refused call and vanish
  // with the successful one below.
  support::write_file(fs::path(work) / "mine.txt", "still here\n");
  ASSERT_TRUE(state.jobs.try_start(work).has_value());

  auto refused = call("build_practice_repository");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "a job is already running for " + work);
  EXPECT_EQ(support::read_file(fs::path(work) / "mine.txt"), "still here\n");
  for (const auto& e : fs::directory_iterator(tmp.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with("practice.old-")) << e.path();

  // The job's key stays the job's; once it ends, building works again and frees the key.
  state.jobs.finish(work);
  ASSERT_TRUE(call("build_practice_repository").has_value());
  EXPECT_FALSE(fs::exists(fs::path(work) / "mine.txt"));
  // try_start succeeds only if the finished build gave the key back. The test then holds the key
  // itself and has to release it.
  EXPECT_TRUE(state.jobs.try_start(work).has_value());
  state.jobs.finish(work);
}

TEST_F(PracticeState, AFailedBuildFreesTheKeyAndLeavesTheLibrary) {
  // The link's target is not created, so practice is a dangling link and the refusal has to come
  // from the link itself.
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "practice");
  auto refused = call("build_practice_repository");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().ends_with(" is a link, not Tavrin's own folder: it was left as it is"));
  EXPECT_TRUE(state.jobs.try_start(work).has_value());
  state.jobs.finish(work);
  EXPECT_TRUE((*state.library.lock())->repos.empty());
  EXPECT_FALSE(fs::exists(state.library_path));
}

TEST_F(PracticeState, ALibraryLockPoisonedRefusesBothCommands) {
  poison(state.library);
  auto status = call("practice_status");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), "library lock poisoned");
  // The folder is rebuilt first; only the library step refuses.
  auto built = call("build_practice_repository");
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), "library lock poisoned");
  EXPECT_TRUE(fs::is_directory(fs::path(work) / ".git"));
  EXPECT_FALSE(fs::exists(state.library_path));
}

TEST_F(PracticeState, AnAgentAccessLockPoisonedLeavesTheLibraryInMemoryAsItWas) {
  poison(state.agent_access);
  auto built = call("build_practice_repository");
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), "agent access lock poisoned");
  // library.json was already written; the state's library was not replaced.
  auto stored = library::Library::load(state.library_path);
  ASSERT_TRUE(stored.has_value()) << stored.error();
  ASSERT_EQ(stored->repos.size(), 1u);
  EXPECT_EQ(stored->repos[0].path, work);
  EXPECT_TRUE((*state.library.lock())->repos.empty());
  auto status = call("practice_status");
  ASSERT_TRUE(status.has_value()) << status.error();
  // Status answers from memory: the folder exists, yet repo_id is null although library.json
  // already holds the entry.
  EXPECT_EQ(status->dump(), json::Json({{"path", work}, {"exists", true}, {"repo_id", nullptr}}).dump());
}

TEST_F(PracticeState, AnEntryAlreadyThereIsKeptWhereverItIs) {
  // The practice repository filed by hand under another profile, path written with a trailing slash.
  ASSERT_TRUE(call("build_practice_repository").has_value());
  {
    // The block around this guard must end before the next command, which needs the same lock.
    auto held = state.library.lock();
    ASSERT_TRUE(held.has_value());
    library::Library& lib = **held;
    ASSERT_TRUE(lib.create_profile("Mine", "#000000").has_value());
    // back() is the new profile, and the entry moves to it before the first profile is erased, so
    // the entry keeps an existing owner. Two profiles become one.
    lib.repos[0].profile_id = lib.profiles.back().id;
    lib.repos[0].path = work + "/";
    lib.profiles.erase(lib.profiles.begin());
  }
  auto again = call("build_practice_repository");
  ASSERT_TRUE(again.has_value()) << again.error();
  const auto& lib = (*again)["library"];
  ASSERT_EQ(lib["profiles"].size(), 1u);
  EXPECT_EQ(lib["profiles"][0]["name"], "Mine");
  // Still one entry: the path with a trailing slash counts as the same repository, so the rebuild
  // adds none and answers the existing id.
  ASSERT_EQ(lib["repos"].size(), 1u);
  EXPECT_EQ(lib["repos"][0]["path"], work + "/");
  EXPECT_EQ((*again)["repo_id"], lib["repos"][0]["id"]);
}

}  // namespace
