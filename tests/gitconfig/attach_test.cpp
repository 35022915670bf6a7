/*
 * These tests check which git configuration a repository sees once gitconfig::refresh has
 * generated the files and put an attachment table in force. A typical test fills a library value,
 * refreshes, opens the repository through git::open_exact or git::open_repo, then reads a key, a
 * status or a stored blob back through libgit2. The attached files are taken up at opening, so a
 * test that changes settings refreshes again and opens a new handle. libgit2's search paths are
 * process-wide state, which is why the fixture isolates them before each test body runs.
 */
#include <git2.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "gitconfig/fixture.hpp"
#include "git/core/repo.hpp"
#include "util/json/text.hpp"

using fixture::config_of;
using fixture::open_ok;
using fixture::repo_entry;

namespace {

// Besides identifying the entry, this id is the stem of the generated files: the base file is the
// id plus ".gitconfig", the override file the id plus ".over.gitconfig".
constexpr const char* kId = "5c0ffee0-0000-4000-8000-000000000001";

class Attach : public fixture::Isolated {};

// Stages `name` through libgit2 and returns the blob's bytes as stored.
std::string stage_and_read_blob(git_repository* repo, const char* name) {
  // Staging runs the check-in filters, so the blob shows whether core.autocrlf really took effect.
  // With "input", the 10 bytes "one\r\ntwo\r\n" are stored as the 8 bytes "one\ntwo\n"; with no
  // setting all 10 are kept.
  git_index* raw = nullptr;
  EXPECT_EQ(git_repository_index(&raw, repo), 0);
  git::Index index(raw);
  EXPECT_EQ(git_index_add_bypath(index.get(), name), 0) << git_error_last()->message;
  // Stage 0 is the ordinary, unconflicted entry. The entry belongs to the index, so the index has
  // to outlive the read of e->id below.
  const git_index_entry* e = git_index_get_bypath(index.get(), name, 0);
  EXPECT_NE(e, nullptr);
  git_blob* b = nullptr;
  EXPECT_EQ(git_blob_lookup(&b, repo, &e->id), 0);
  git::Blob blob(b);
  // The content pointer belongs to the blob, so the bytes are copied out before the wrapper goes.
  // The explicit size keeps NUL bytes that a plain C string would stop at.
  return std::string(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                     static_cast<size_t>(git_blob_rawsize(blob.get())));
}

// Asks the repository's merged configuration, so the answer comes from the highest-priority level
// that holds the key. A missing key fails the test.
bool config_bool(git_repository* repo, const char* key) {
  git_config* raw = nullptr;
  EXPECT_EQ(git_repository_config(&raw, repo), 0);
  git::Config cfg(raw);
  int v = -1;
  EXPECT_EQ(git_config_get_bool(&v, cfg.get(), key), 0);
  return v != 0;
}

// A plain TEST, so neither isolation nor a refresh has happened. With no table in force, attaching
// must still succeed and leave current_attachments() empty.
TEST(AttachBeforeRefresh, LeavesRepositoriesAlone) {
  git::NoAttachments no_attachments;
  support::TempDir work;
  support::init_repo(work / "repo");
  git_repository* raw = nullptr;
  // The fixture's set-up does not run here, and libgit2 has to be initialised before its first
  // call. Initialisation is counted, so repeating it elsewhere in the process does no harm.
  git_libgit2_init();
  ASSERT_EQ(git_repository_open(&raw, (work / "repo").c_str()), 0);
  git::Repo repo(raw);
  EXPECT_TRUE(git::attached(repo.get()).has_value());
  EXPECT_FALSE(git::current_attachments().has_value());
}

// Works in three stages: show that the planted files are visible without isolation, isolate again
// and show that they are not, then show that the program's own setting does reach the repository.
TEST_F(Attach, HostileUserConfigurationHasNoEffect) {
  // The user's own files, which the isolated environment must never read.
  support::TempDir home;
  // Both planted files also turn on autocrlf, which would strip the carriage returns on staging.
  // An unchanged blob further down is therefore a second sign that they were not read, beside the
  // missing user.name.
  support::write_file(home / ".gitconfig", "[core]\n\tautocrlf = true\n[user]\n\tname = Hostile Home\n");
  support::write_file(home / "xdg/git/config", "[core]\n\tautocrlf = true\n[user]\n\tname = Hostile XDG\n");
  // Set before the search paths are reset below, because that reset is when libgit2 derives its
  // guesses from the environment.
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "xdg").c_str(), 1);
  support::init_repo(work / "repo");

  // Back to libgit2's own guesses, which follow HOME and XDG_CONFIG_HOME:
  // without isolation the hostile name is what a repository sees.
  for (auto level :
       {GIT_CONFIG_LEVEL_PROGRAMDATA, GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL})
    ASSERT_EQ(git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, nullptr), 0);
  {
    // The control case: without it, the later nullopt results could merely mean that the files
    // were misplaced. The name from HOME wins over the XDG one because the global level ranks
    // above the XDG level.
    auto plain = open_ok(work / "repo");
    ASSERT_EQ(config_of(plain.get(), "user.name"), "Hostile Home");
  }
  // The loop above undid what SetUp had arranged, so isolation has to be put back before the real
  // checks.
  ASSERT_TRUE(gitconfig::isolate(data.path()));

  library::Library lib;
  lib.repos = {repo_entry(kId, work / "repo")};
  refresh(lib);

  support::write_file(work / "repo/crlf.txt", "one\r\ntwo\r\n");
  // This repository is absent from lib.repos, so the checks cover both a listed and an unlisted
  // repository.
  support::init_repo(work / "outside");
  support::write_file(work / "outside/crlf.txt", "one\r\ntwo\r\n");
  {
    auto outside = open_ok(work / "outside");
    EXPECT_EQ(config_of(outside.get(), "user.name"), std::nullopt);
    EXPECT_EQ(stage_and_read_blob(outside.get(), "crlf.txt"), "one\r\ntwo\r\n");
    auto repo = open_ok(work / "repo");
    EXPECT_EQ(config_of(repo.get(), "user.name"), std::nullopt);
    EXPECT_EQ(config_of(repo.get(), "core.autocrlf"), std::nullopt);
    EXPECT_EQ(stage_and_read_blob(repo.get(), "crlf.txt"), "one\r\ntwo\r\n");
  }

  // The same file staged again under an application-level setting.
  lib.git = fixture::values({{"autocrlf", "input"}});
  refresh(lib);
  // Opened after the second refresh so that it takes up the new files. The earlier staging lived
  // only in memory, since no index was written to disk, so crlf.txt is filtered afresh here.
  auto repo = git::open_repo((work / "repo").string());
  ASSERT_TRUE(repo.has_value()) << repo.error();
  EXPECT_EQ(stage_and_read_blob(repo->get(), "crlf.txt"), "one\ntwo\n");
  EXPECT_EQ(config_of(repo->get(), "user.name"), std::nullopt);
}

// A repository's own file normally outranks global settings. The generated override file has to
// rank higher still, and the status check shows that libgit2 acts on the value and does not just
// report it.
TEST_F(Attach, OverrideBeatsTheRepositorysOwnFilemode) {
  support::init_repo(work / "repo", {{"run.sh", "echo\n"}});
  // Reading with --file consults that one file alone. It confirms that the repository really holds
  // the opposite value, without which there would be nothing to override.
  ASSERT_EQ(support::git_ok(work / "repo", {"config", "--file", ".git/config", "core.filemode"}), "true");
  // Only the mode changes, not the content. run.sh therefore counts as modified while
  // core.filemode is true and as current once it is false.
  ASSERT_EQ(chmod((work / "repo/run.sh").c_str(), 0755), 0);
  library::Library lib;
  lib.repos = {repo_entry(kId, work / "repo")};
  refresh(lib);
  {
    auto repo = open_ok(work / "repo");
    EXPECT_TRUE(config_bool(repo.get(), "core.filemode"));
    unsigned flags = 0;
    ASSERT_EQ(git_status_file(&flags, repo.get(), "run.sh"), 0);
    EXPECT_EQ(flags, GIT_STATUS_WT_MODIFIED);
  }

  lib.git = fixture::values({{"filemode", "false"}});
  refresh(lib);
  // A new handle, because the one above was opened before the override file existed.
  auto repo = open_ok(work / "repo");
  EXPECT_FALSE(config_bool(repo.get(), "core.filemode"));
  unsigned flags = 0;
  ASSERT_EQ(git_status_file(&flags, repo.get(), "run.sh"), 0);
  EXPECT_EQ(flags, GIT_STATUS_CURRENT);

  // Outside the library the program level's override applies as well.
  support::init_repo(work / "outside");
  auto outside = open_ok(work / "outside");
  EXPECT_FALSE(config_bool(outside.get(), "core.filemode"));
}

// The override file ranks above the repository's own, so a write through the merged configuration
// could end up in a generated file. The test sets one new key and one that the generated base file
// already holds as "copies", then checks where both went.
TEST_F(Attach, ConfigurationWritesLandInTheRepositorysOwnFile) {
  support::init_repo(work / "repo");
  library::Library lib;
  lib.git = fixture::values({{"filemode", "false"}});
  lib.repos = {repo_entry(kId, work / "repo", fixture::raw({{"diff.renames", "copies"}}))};
  refresh(lib);
  // Whole texts are kept, so that any edit to a generated file shows up, not just one to the two
  // keys written.
  auto before_base = fixture::read(config_dir() / (std::string(kId) + ".gitconfig"));
  auto before_over = fixture::read(config_dir() / (std::string(kId) + ".over.gitconfig"));
  auto before_global = fixture::read(data / "git/global/.gitconfig");
  {
    auto repo = open_ok(work / "repo");
    git_config* raw = nullptr;
    ASSERT_EQ(git_repository_config(&raw, repo.get()), 0);
    git::Config cfg(raw);
    ASSERT_EQ(git_config_set_string(cfg.get(), "branch.main.remote", "origin"), 0);
    ASSERT_EQ(git_config_set_string(cfg.get(), "diff.renames", "false"), 0);
  }
  // The --file option rules out that the value is being read from some other level.
  EXPECT_EQ(support::git_ok(work / "repo", {"config", "--file", ".git/config", "branch.main.remote"}), "origin");
  EXPECT_EQ(support::git_ok(work / "repo", {"config", "--file", ".git/config", "diff.renames"}), "false");
  EXPECT_EQ(fixture::read(config_dir() / (std::string(kId) + ".gitconfig")), before_base);
  EXPECT_EQ(fixture::read(config_dir() / (std::string(kId) + ".over.gitconfig")), before_over);
  EXPECT_EQ(fixture::read(data / "git/global/.gitconfig"), before_global);
}

// Only the main repository is listed. Program and repository levels give diff.renames different
// values, so reading "repository" proves that the worktree was matched to the main repository's
// entry.
TEST_F(Attach, LinkedWorktreeGetsItsMainRepositorysFiles) {
  support::init_repo(work / "repo");
  support::git_ok(work / "repo", {"worktree", "add", "-q", "-b", "side", (work / "wt").string()});
  library::Library lib;
  lib.git = fixture::raw({{"diff.renames", "program"}});
  lib.repos = {repo_entry(kId, work / "repo", fixture::raw({{"diff.renames", "repository"}}))};
  refresh(lib);

  auto main = open_ok(work / "repo");
  EXPECT_EQ(config_of(main.get(), "diff.renames"), "repository");
  auto wt = open_ok(work / "wt");
  EXPECT_EQ(config_of(wt.get(), "diff.renames"), "repository");

  git_worktree* raw = nullptr;
  ASSERT_EQ(git_worktree_lookup(&raw, main.get(), "wt"), 0);
  git::Worktree handle(raw);
  // Opening from a worktree handle is a separate route from opening by path, and must attach the
  // same files.
  auto from = git::open_from_worktree(handle.get());
  ASSERT_TRUE(from.has_value()) << from.error();
  EXPECT_EQ(config_of(from->get(), "diff.renames"), "repository");
  EXPECT_EQ(git::current_attachments()->files_for(from->get()).base, config_dir() / (std::string(kId) + ".gitconfig"));
}

TEST_F(Attach, OutsideTheLibraryOnlyTheProgramLevel) {
  support::init_repo(work / "repo");
  support::init_repo(work / "outside");
  library::Library lib;
  lib.git = fixture::raw({{"diff.renames", "program"}, {"x.only", "program"}});
  lib.repos = {repo_entry(kId, work / "repo", fixture::raw({{"diff.renames", "repository"}}))};
  refresh(lib);
  auto outside = open_ok(work / "outside");
  EXPECT_EQ(config_of(outside.get(), "diff.renames"), "program");
  EXPECT_EQ(config_of(outside.get(), "x.only"), "program");
  // No files are attached to this repository and there is no default override, so the values above
  // come from the isolated global file, which carries the program level's text.
  EXPECT_EQ(git::current_attachments()->files_for(outside.get()), git::Files{});
}

// A bare repository has no .git folder inside a working folder, so the listed path and the lookup
// key are the same folder.
TEST_F(Attach, BareRepositoryIsKeyedByItsOwnFolder) {
  support::init_repo(work / "src");
  support::git_ok(work.path(), {"clone", "-q", "--bare", (work / "src").string(), (work / "bare.git").string()});
  library::Library lib;
  lib.repos = {repo_entry(kId, work / "bare.git", fixture::raw({{"x.y", "bare"}}))};
  refresh(lib);
  auto bare = open_ok(work / "bare.git");
  EXPECT_EQ(config_of(bare.get(), "x.y"), "bare");
}

TEST_F(Attach, SubmoduleWithAbsorbedGitFolderGetsTheDefaults) {
  support::init_repo(work / "lib");
  support::init_repo(work / "super");
  // Git refuses the file protocol for submodule clones by default, so adding one from a local path
  // needs this setting.
  support::git_ok(work / "super",
                  {"-c", "protocol.file.allow=always", "submodule", "add", "-q", (work / "lib").string(), "sub"});
  library::Library lib;
  lib.repos = {repo_entry(kId, work / "super/sub", fixture::raw({{"x.y", "sub"}}))};
  refresh(lib);
  auto sub = open_ok(work / "super/sub");
  // The key follows the git folder, which lies under the parent's .git/modules, while the entry is
  // listed under super/sub. The two do not match, so the entry's x.y is not attached.
  EXPECT_EQ(git::Attachments::key_of(sub.get()), work / "super/.git/modules/sub");
  EXPECT_EQ(config_of(sub.get(), "x.y"), std::nullopt);
}

TEST_F(Attach, ForeignOwnedRepositoryOpensOnlyOnceTrusted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
  support::init_repo(work / "foreign");
  auto r = support::run({"chown", "-R", "nobody", (work / "foreign").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Puts a table without any trusted folder in force, so the first refusal rests on ownership
  // alone.
  refresh(library::Library{});
  auto denied = git::open_repo((work / "foreign").string());
  ASSERT_FALSE(denied.has_value());
  EXPECT_NE(denied.error().find("is not owned by current user"), std::string::npos) << denied.error();

  library::Library lib;
  // Changes only the value in memory. The folder is accepted once refresh has written it out as a
  // safe.directory line.
  lib.git.lists = {{"trusted_folders", {gitsettings::ListMode::add, {(work / "foreign").string()}}}};
  // Trusted in the settings but not yet regenerated: still refused.
  EXPECT_FALSE(git::open_repo((work / "foreign").string()).has_value());
  refresh(lib);
  auto opened = git::open_repo((work / "foreign").string());
  EXPECT_TRUE(opened.has_value()) << opened.error();
}

}  // namespace

namespace {

TEST_F(Attach, AFailedAttachmentFailsTheOpening) {
  support::init_repo(work / "repo");
  library::Library lib;
  lib.repos = {repo_entry(kId, work / "repo")};
  refresh(lib);
  // Broken after the refresh, so the table still names this path. A folder with something in it
  // then stands where libgit2 expects to read a file.
  auto base = config_dir() / (std::string(kId) + ".gitconfig");
  std::filesystem::remove(base);
  std::filesystem::create_directories(base / "in-the-way");
  auto r = git::open_repo((work / "repo").string());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("could not open " + util::quoted((work / "repo").string()) + ": ")) << r.error();
  // Both openers must report the failure instead of handing out a repository that lacks its
  // settings.
  EXPECT_FALSE(git::open_exact(work / "repo").has_value());
}

}  // namespace
