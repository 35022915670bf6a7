// The practice commands through the headless driver on fresh data folders,
// with the git CLI looking at what they leave on disk.
#include <gtest/gtest.h>

#include "practice/practice.hpp"
#include "practice/script.hpp"
#include "util/json/json.hpp"

namespace fs = std::filesystem;
using script::git_out;

namespace {

// Runs one command in a process of its own, so commands share nothing but what is in the data
// folder. args is the JSON text of the arguments. cwd matters only when the data folder is given
// as a relative path. The caller checks the exit status.
support::RunResult cmd(const fs::path& data, const std::string& name, const std::string& args = "{}",
                       std::optional<fs::path> cwd = std::nullopt) {
  support::RunOptions o;
  o.cwd = cwd;
  return support::run({support::tavrin_cmd_bin(), "--data-dir", data.string(), name, args}, o);
}

// The answer of a command that must succeed: the last line of standard output.
json::Json ok(const fs::path& data, const std::string& name, const std::string& args = "{}") {
  auto r = cmd(data, name, args);
  EXPECT_EQ(r.status, 0) << name << ": " << r.err;
  std::string out = r.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // With trailing newlines gone, the text after the last newline is the answer: "note\n{…}\n"
  // yields "{…}". npos means there was just one line.
  auto nl = out.rfind('\n');
  // Answers that can't be parsed are recorded as a failure and become a null value, so the test
  // carries on. ASSERT macros can't be used here because they return without a value.
  try {
    return json::Json::parse(nl == std::string::npos ? out : out.substr(nl + 1));
  } catch (const std::exception& e) {
    ADD_FAILURE() << name << " answered no JSON: " << out;
    return json::Json();
  }
}

// The error text of a command that must fail.
std::string refused(const fs::path& data, const std::string& name, const std::string& args = "{}") {
  // The status must be exactly 1, so a crash or any other exit code is not taken for a refusal.
  // Only the last line of standard error is returned, and lines before it are ignored.
  auto r = cmd(data, name, args);
  EXPECT_EQ(r.status, 1) << name << " answered: " << r.out;
  std::string err = r.err;
  while (!err.empty() && err.back() == '\n') err.pop_back();
  auto nl = err.rfind('\n');
  return nl == std::string::npos ? err : err.substr(nl + 1);
}

// Filters by name alone, so plain files, links and a bare "practice.old" are listed too. The
// result is sorted because directory_iterator promises no order.
std::vector<std::string> old_folders_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("practice.old")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Builds the whole expected answer, so an extra or missing field also fails the comparison.
// repo_id is passed as JSON because it is null while the library has no entry for the practice
// repository.
json::Json status_of(const std::string& path, bool exists, const json::Json& repo_id) {
  json::Json j = json::Json::object();
  j["path"] = path;
  j["exists"] = exists;
  j["repo_id"] = repo_id;
  return j;
}

TEST(PracticeCommands, FirstBuildOnAFreshDataFolder) {
  support::TempDir tmp;
  const fs::path data = tmp / "data";
  const std::string work = (data / "practice" / "recipe-book").string();
  // Nothing has been created under the data folder yet. The status must still answer, and with the
  // path the repository will have.
  EXPECT_EQ(ok(data, "practice_status"), status_of(work, false, nullptr));

  const json::Json built = ok(data, "build_practice_repository");
  const auto& lib = built["library"];
  ASSERT_EQ(lib["profiles"].size(), 1u);
  const auto& profile = lib["profiles"][0];
  EXPECT_EQ(profile["name"], "Practice");
  EXPECT_EQ(profile["color"], "#a6e3a1");
  EXPECT_EQ(profile["author_name"], std::string(practice::first_author.name));
  EXPECT_EQ(profile["author_email"], std::string(practice::first_author.email));
  ASSERT_EQ(lib["repos"].size(), 1u);
  const auto& repo = lib["repos"][0];
  EXPECT_EQ(repo["path"], work);
  EXPECT_EQ(repo["name"], "recipe-book");
  EXPECT_EQ(repo["profile_id"], profile["id"]);
  EXPECT_EQ(repo["project_id"], nullptr);
  EXPECT_EQ(built["repo_id"], repo["id"]);
  // The page gets the library as it now stands, in memory and on disk.
  EXPECT_EQ(ok(data, "get_library"), lib);
  EXPECT_EQ(json::Json::parse(support::read_file(data / "library.json")), lib);
  EXPECT_EQ(ok(data, "practice_status"), status_of(work, true, built["repo_id"]));

  // What git sees: the script's history, every id as git itself builds it.
  const script::Oracle oracle = script::rebuild_with_git(tmp / "oracle.git");
  const fs::path origin = data / "practice" / "origin.git";
  // feature/desserts is two commits ahead of its upstream. fix/typos has no upstream, so both
  // fields are empty and the line ends in two spaces. main is level with origin/main as the clone
  // knows it, and the empty tracking field leaves one space at the end.
  EXPECT_EQ(
      git_out(work, {"for-each-ref", "--format=%(refname:short) %(objectname) %(upstream:short) %(upstream:track)",
                     "refs/heads"}),
      "feature/desserts " + oracle.commit[8] + " origin/feature/desserts [ahead 2]\n" + "fix/typos " +
          oracle.commit[9] + "  \n" + "main " + oracle.commit[5] + " origin/main ");
  // origin's main is at commit 10 while the clone's is at 5: a newer commit waits there to be
  // fetched. feature/soup exists as a local branch only on this side.
  EXPECT_EQ(
      git_out(origin, {"for-each-ref", "--format=%(refname:short) %(objectname)", "refs/heads"}),
      "feature/desserts " + oracle.commit[6] + "\nfeature/soup " + oracle.commit[4] + "\nmain " + oracle.commit[10]);
  // v1.0 is an annotated tag, so the name gives the tag object's own id, and ^{commit} is needed
  // to reach the commit it marks.
  EXPECT_EQ(git_out(origin, {"rev-parse", "v1.0", "v1.0^{commit}"}), oracle.tag + "\n" + oracle.commit[1]);
  EXPECT_EQ(git_out(work, {"rev-list", "--count", "main"}), "6");
  EXPECT_EQ(git_out(work, {"rev-list", "--count", "fix/typos"}), "7");
  EXPECT_EQ(git_out(work, {"rev-list", "--count", "feature/desserts"}), "9");
  EXPECT_EQ(git_out(origin, {"rev-list", "--count", "main"}), "7");
  // No "[behind 1]" appears although origin's main has one commit more, because the clone has not
  // fetched it. README.md is left modified and shopping-list.txt untracked on purpose, so this is
  // the expected state and not a leftover.
  EXPECT_EQ(git_out(work, {"status", "--porcelain=v1", "--branch"}),
            "## main...origin/main\n M README.md\n?? shopping-list.txt");
  // Ten commits, 10800 seconds (three hours) apart, with equal author and committer times. Times
  // are part of a commit's id, so they must be fixed for the ids to match the oracle's on every
  // run. The eleventh, found only in origin, follows at the same interval: 1767700800 + 10800 =
  // 1767711600.
  EXPECT_EQ(git_out(work, {"log", "--all", "--reverse", "--date-order", "--format=%at %ct"}),
            "1767603600 1767603600\n1767614400 1767614400\n1767625200 1767625200\n1767636000 1767636000\n"
            "1767646800 1767646800\n1767657600 1767657600\n1767668400 1767668400\n1767679200 1767679200\n"
            "1767690000 1767690000\n1767700800 1767700800");
  EXPECT_EQ(git_out(origin, {"log", "-1", "--format=%at %an", "main"}),
            "1767711600 " + std::string(practice::second_author.name));
  // Git's view of the practice repository goes through Tavrin's own isolated configuration.
  EXPECT_TRUE(fs::exists(data / "git-config"));
}

// A rebuild replaces the folder as a whole but keeps the library entry and its id, so whatever
// refers to that id still works.
TEST(PracticeCommands, ASecondBuildKeepsTheEntryAndLeavesNoOldCopy) {
  support::TempDir tmp;
  const fs::path data = tmp / "data";
  const fs::path work = data / "practice" / "recipe-book";
  const json::Json first = ok(data, "build_practice_repository");
  // An untracked file and a switched branch stand for a user's experiments. Both have to be gone
  // after the rebuild.
  support::write_file(work / "scratch.txt", "tried things\n");
  support::git_ok(work, {"checkout", "-q", "fix/typos"});

  const json::Json second = ok(data, "build_practice_repository");
  EXPECT_EQ(second["repo_id"], first["repo_id"]);
  EXPECT_EQ(second["library"], first["library"]);
  // An empty list shows that no copy of the previous folder is left behind under a practice.old
  // name.
  EXPECT_EQ(old_folders_in(data), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(work / "scratch.txt"));
  EXPECT_EQ(git_out(work, {"symbolic-ref", "--short", "HEAD"}), "main");
  EXPECT_EQ(ok(data, "practice_status"), status_of(work.string(), true, first["repo_id"]));
}

// Four candidates: two real folders with a numbered name, which are removed whatever they contain,
// then a numbered link and a folder without a number, which both stay.
TEST(PracticeCommands, OldPracticeFoldersGoAtTheFirstBuild) {
  support::TempDir tmp;
  const fs::path data = tmp / "data";
  const fs::path mine = tmp / "mine";
  support::write_file(mine / "keep.txt", "keep\n");
  support::init_repo(data / "practice.old-1767600000000000000" / "recipe-book");
  support::write_file(data / "practice.old-2" / "a" / "b", "b\n");
  // The link leads to a folder of the user's. Deleting through it would take keep.txt along, so
  // the link and what it points to are both checked afterwards.
  fs::create_directory_symlink(mine, data / "practice.old-3");
  support::write_file(data / "practice.old" / "notes", "not an old practice folder\n");

  ok(data, "build_practice_repository");
  EXPECT_EQ(old_folders_in(data), (std::vector<std::string>{"practice.old", "practice.old-3"}));
  EXPECT_TRUE(fs::is_symlink(data / "practice.old-3"));
  EXPECT_EQ(support::read_file(mine / "keep.txt"), "keep\n");
  EXPECT_EQ(support::read_file(data / "practice.old" / "notes"), "not an old practice folder\n");
}

// Building through the link would write into the user's own repository, so the command refuses.
// The checks then go over each place that could have changed: the link, the repository behind it,
// the old folders and the library.
TEST(PracticeCommands, ALinkAtThePracticeFolderIsLeftAsItIs) {
  support::TempDir tmp;
  const fs::path data = tmp / "data";
  const fs::path mine = tmp / "mine";
  support::init_repo(mine, {{"thesis.md", "years of work\n"}});
  ok(data, "get_library");  // the data folder as start-up leaves it
  fs::create_directory_symlink(mine, data / "practice");
  support::write_file(data / "practice.old-9" / "x", "x\n");

  EXPECT_EQ(refused(data, "build_practice_repository"),
            (data / "practice").string() + " is a link, not Tavrin's own folder: it was left as it is");
  EXPECT_EQ(fs::read_symlink(data / "practice"), mine);
  // The user's repository still has a clean status and its one commit, so nothing was written
  // through the link.
  EXPECT_EQ(git_out(mine, {"status", "--porcelain"}), "");
  EXPECT_EQ(git_out(mine, {"log", "--format=%s"}), "initial");
  // This name would be swept by a build that goes ahead. It is still here, so a refused build does
  // not sweep.
  EXPECT_EQ(old_folders_in(data), std::vector<std::string>{"practice.old-9"});
  // The refusal must leave no half-done registration: neither a repository nor a Practice profile.
  EXPECT_EQ(ok(data, "get_library")["repos"], json::Json::array());
  EXPECT_EQ(ok(data, "get_library")["profiles"], json::Json::array());
}

// A plain file in the way does not stop the build. It is moved to a practice.old name and, unlike
// an old folder, is not deleted.
TEST(PracticeCommands, APlainFileAtThePracticeFolderIsMovedAsideAndKept) {
  support::TempDir tmp;
  const fs::path data = tmp / "data";
  support::write_file(data / "practice", "a file the user put here\n");
  const json::Json built = ok(data, "build_practice_repository");
  EXPECT_EQ(built["library"]["repos"].size(), 1u);
  auto old = old_folders_in(data);
  ASSERT_EQ(old.size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(data / old[0]));
  EXPECT_EQ(support::read_file(data / old[0]), "a file the user put here\n");
  // Ten commits over all refs of the clone, so the build was complete in spite of the file.
  EXPECT_EQ(git_out(data / "practice" / "recipe-book", {"rev-list", "--count", "--all"}), "10");
  // A later build moves the new folder aside and sweeps it; the file stays.
  ok(data, "build_practice_repository");
  EXPECT_EQ(old_folders_in(data), old);
}

// The build joins the first profile named exactly "Practice", or else appends a new one with its
// own colour and author.
TEST(PracticeCommands, TheProfileItJoins) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> profiles;  // name, colour made by the user
    // An index equal to profiles.size() stands for a profile that does not exist yet and that the
    // build has to append.
    size_t joins;                                               // index of the receiving profile
  };
  // In the first case two profiles match and the earlier one, index 1, is taken. In the second
  // "practice" at index 0 does not match, so the new profile lands at index 1.
  const std::vector<Case> cases{
      {"the user's own Practice profile", {{"Work", "#111111"}, {"Practice", "#222222"}, {"Practice", "#333333"}}, 1},
      {"a lower-case practice does not count", {{"practice", "#444444"}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir tmp;
    const fs::path data = tmp / "data";
    json::Json lib;
    for (const auto& [name, color] : c.profiles) {
      json::Json args{{"name", name}, {"color", color}};
      // Each answer is the library after that step, so after the loop lib holds all the user's
      // profiles as they were before the build.
      lib = ok(data, "create_profile", args.dump());
    }
    const json::Json built = ok(data, "build_practice_repository");
    const auto& profiles = built["library"]["profiles"];
    // Fatal, because the lines below index the array at c.joins.
    ASSERT_GT(profiles.size(), c.joins);
    EXPECT_EQ(built["library"]["repos"][0]["profile_id"], profiles[c.joins]["id"]);
    if (c.joins < c.profiles.size()) {
      // Joined as it was: name, colour and (absent) identity unchanged.
      EXPECT_EQ(profiles, lib["profiles"]);
      // Still null: the practice author is written only into a profile the build creates, not into
      // one the user made.
      EXPECT_EQ(profiles[c.joins]["author_name"], nullptr);
    } else {
      EXPECT_EQ(profiles.size(), c.profiles.size() + 1);
      EXPECT_EQ(profiles[c.joins]["name"], "Practice");
      EXPECT_EQ(profiles[c.joins]["color"], "#a6e3a1");
      EXPECT_EQ(profiles[c.joins]["author_email"], std::string(practice::first_author.email));
    }
  }
}

// exists comes from the disk and repo_id from the library, so either can be missing without the
// other. Both mixed states are tried here.
TEST(PracticeCommands, StatusFollowsTheDiskAndTheLibrarySeparately) {
  support::TempDir tmp;
  const fs::path data = tmp / "data";
  const fs::path work = data / "practice" / "recipe-book";
  const json::Json built = ok(data, "build_practice_repository");
  const json::Json id = built["repo_id"];

  // Deleted by hand, still in the library.
  fs::rename(data / "practice", tmp / "moved");
  EXPECT_EQ(ok(data, "practice_status"), status_of(work.string(), false, id));
  fs::rename(tmp / "moved", data / "practice");

  // On disk, its entry removed.
  json::Json remove{{"repoId", id}};
  ok(data, "remove_repository", remove.dump());
  EXPECT_EQ(ok(data, "practice_status"), status_of(work.string(), true, nullptr));

  // The next build adds a new entry with a new id, into the Practice profile that is still there.
  const json::Json again = ok(data, "build_practice_repository");
  // The removed entry's id is not used again, and the counts that follow show neither a second
  // profile nor a second entry.
  EXPECT_NE(again["repo_id"], id);
  EXPECT_EQ(again["library"]["profiles"].size(), 1u);
  EXPECT_EQ(again["library"]["repos"].size(), 1u);
  EXPECT_EQ(ok(data, "practice_status"), status_of(work.string(), true, again["repo_id"]));
}

TEST(PracticeCommands, ADataFolderGivenRelativeOrThroughALink) {
  // The library stores the clone's folder as the Git library sees it; the
  // commands must look for that same text, or every build would fail after
  // adding an entry that the next build takes for a worktree of it.
  support::TempDir tmp;
  fs::create_directories(tmp / "real");
  // A second way into the same folder, so that the path given and the path it resolves to differ.
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  struct Case {
    std::string name;
    fs::path data;
    std::optional<fs::path> cwd;
  };
  // "data" has meaning only relative to its cwd, so that case sets one; the link case is absolute
  // and needs none.
  const std::vector<Case> cases{{"relative", "data", tmp / "real"}, {"through a link", tmp / "link" / "linked", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases must end up under the real folder: "data" at real/data and link/linked at
    // real/linked. The stored path is expected in this form, not as it was typed.
    const fs::path real = tmp / "real" / c.data.filename();
    const std::string work = (real / "practice" / "recipe-book").string();
    std::string first_id;
    // The first round adds the entry and the second has to find it again. A mismatch in the path
    // text would show as a failed command, a second entry or a new id.
    for (int round = 0; round < 2; ++round) {
      auto r = cmd(c.data, "build_practice_repository", "{}", c.cwd);
      ASSERT_EQ(r.status, 0) << "round " << round << ": " << r.err;
      const json::Json built = json::Json::parse(r.out);
      ASSERT_EQ(built["library"]["repos"].size(), 1u);
      EXPECT_EQ(built["library"]["repos"][0]["path"], work);
      if (round == 0) first_id = built["repo_id"].get<std::string>();
      EXPECT_EQ(built["repo_id"], first_id);
    }
    // The status is asked with the same spelling of the folder, since it has to match the stored
    // path in the same way as the build.
    auto st = cmd(c.data, "practice_status", "{}", c.cwd);
    ASSERT_EQ(st.status, 0) << st.err;
    EXPECT_EQ(json::Json::parse(st.out), status_of(work, true, first_id));
    EXPECT_EQ(git_out(real / "practice" / "recipe-book", {"rev-list", "--count", "feature/desserts"}), "9");
  }
}

TEST(PracticeCommands, TheUsersOwnGitConfigurationIsNotRead) {
  // A user configuration that would send the clone elsewhere and sign commits differently.
  support::TempDir tmp;
  const fs::path home = tmp / "home";
  const std::string hostile =
      "[url \"file:///nowhere/\"]\n\tinsteadOf = file://\n[user]\n\tname = Someone Else\n"
      "[init]\n\tdefaultBranch = trunk\n[core]\n\tautocrlf = true\n";
  // git looks in both places for user settings, so the same text goes into each.
  support::write_file(home / ".gitconfig", hostile);
  support::write_file(home / ".config" / "git" / "config", hostile);
  support::RunOptions o;
  // The variables are set for the child process only. cmd() has no way to pass them, so this test
  // calls support::run itself.
  o.extra_env = {{"HOME", home.string()}, {"XDG_CONFIG_HOME", (home / ".config").string()}};
  const fs::path data = tmp / "data";
  auto r = support::run({support::tavrin_cmd_bin(), "--data-dir", data.string(), "build_practice_repository", "{}"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path work = data / "practice" / "recipe-book";
  EXPECT_EQ(git_out(work, {"config", "remote.origin.url"}), "file://" + (data / "practice" / "origin.git").string());
  // The same two local changes as after a normal build, and no others.
  EXPECT_EQ(git_out(work, {"status", "--porcelain=v1"}), " M README.md\n?? shopping-list.txt");
  // Compares the bytes on disk: with autocrlf in force the checked-out file would have CRLF line
  // endings and differ from the script's text.
  EXPECT_EQ(support::read_file(work / "recipes" / "soup.md"), script::soup_4);
}

}  // namespace
