/*
 * These tests compare generated configuration files byte for byte, first through write_config with
 * a bare list of entries, then through gitconfig::refresh with whole libraries. A refresh writes a
 * base file per stem, adds override, ignore and attributes files where there is content for them,
 * sweeps leftovers of ids that are gone, and puts a new table in force, which the tests read with
 * git::current_attachments(). Failures are provoked by placing folders, links or files where the
 * generator wants to write; the checks then cover the error text and what had to stay as it was.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <vector>

#include "gitconfig/fixture.hpp"
#include "util/json/text.hpp"

using fixture::kHeader;
using fixture::read;
using fixture::repo_entry;

namespace {

constexpr const char* kId = "2f1d4c1e-7a5b-4c3d-9e8f-0a1b2c3d4e5f";

// Lists one level, files and folders alike. A set is used because directory iteration has no
// defined order, and comparing whole sets also catches files that should not be there.
std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

class Generated : public fixture::Isolated {};

TEST(WriteConfig, HeaderIsTheWholeEmptyFile) {
  // The text is 67 characters plus the newline. kHeader is a separate copy of the generator's
  // constant, so a change of wording has to be made in both places and in this count.
  EXPECT_EQ(kHeader.size(), 68u);
  EXPECT_EQ(gitconfig::kConfigHeader, kHeader);
  support::TempDir d;
  auto w = gitconfig::write_config(d / "x.gitconfig", {});
  ASSERT_TRUE(w.has_value()) << w.error();
  EXPECT_EQ(read(d / "x.gitconfig"), kHeader);
  // Also shows that the temporary file is gone after a successful write.
  EXPECT_EQ(names_in(d.path()), (std::set<std::string>{"x.gitconfig"}));
}

TEST(WriteConfig, ValuesAreQuotedByTheWriter) {
  support::TempDir d;
  // The last field tells whether a key may hold several values. Both insteadOf entries have it set
  // and are kept in order; a.b does not, so its second value replaces the first and only
  // "replaced" is written. A key splits at its first and last dot, giving section url, subsection
  // git@h:x and name insteadOf.
  auto w = gitconfig::write_config(d / "x.gitconfig", {{"a.b", " lead # hash ; \"q\" \\", false},
                                                       {"url.git@h:x.insteadOf", "one", true},
                                                       {"url.git@h:x.insteadOf", "two", true},
                                                       {"a.b", "replaced", false}});
  ASSERT_TRUE(w.has_value()) << w.error();
  EXPECT_EQ(read(d / "x.gitconfig"), kHeader +
                                         "[a]\n\tb = replaced\n"
                                         "[url \"git@h:x\"]\n\tinsteadOf = one\n\tinsteadOf = two\n");
  // A leading-space value survives a round trip through libgit2.
  w = gitconfig::write_config(d / "y.gitconfig", {{"a.b", " lead # hash ; \"q\" \\", false}});
  ASSERT_TRUE(w);
  git_config* raw = nullptr;
  ASSERT_EQ(git_config_open_ondisk(&raw, (d / "y.gitconfig").c_str()), 0);
  git::Config cfg(raw);
  git::Buf b;
  ASSERT_EQ(git_config_get_string_buf(&b, cfg.get(), "a.b"), 0);
  EXPECT_EQ(std::string(b.buf.ptr), " lead # hash ; \"q\" \\");
}

TEST(WriteConfig, TemporaryNames) {
  support::TempDir d;
  // A directory in the temporary file's place makes the write fail and names it.
  std::filesystem::create_directory(d / "x.gitconfig.tmp");
  // The temporary file sits beside its target. A folder there cannot be cleared away like a stale
  // file, so the write stops with EEXIST, number 17 on Linux.
  auto w = gitconfig::write_config(d / "x.gitconfig", {});
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error(), "could not write " + util::quoted(d / "x.gitconfig.tmp") + ": File exists (os error 17)");
  // A name without an extension gets ".gitconfig.tmp" appended.
  std::filesystem::create_directory(d / ".gitconfig.gitconfig.tmp");
  w = gitconfig::write_config(d / ".gitconfig", {});
  ASSERT_FALSE(w.has_value());
  EXPECT_NE(w.error().find(".gitconfig.gitconfig.tmp"), std::string::npos) << w.error();
  // A stale temporary file is replaced.
  support::write_file(d / "y.over.gitconfig.tmp", "junk");
  // In contrast to the folders above, a leftover plain file must not block the write, or one
  // interrupted run would stop all later ones.
  ASSERT_TRUE(gitconfig::write_config(d / "y.over.gitconfig", {}));
  EXPECT_FALSE(std::filesystem::exists(d / "y.over.gitconfig.tmp"));
  EXPECT_EQ(read(d / "y.over.gitconfig"), kHeader);
}

TEST(WriteConfig, NothingAtTheTemporaryNameIsWrittenThroughAndAFailureKeepsTheOldFile) {
  support::TempDir d;
  const auto target = d / "x.gitconfig";
  ASSERT_TRUE(gitconfig::write_config(target, {{"a.b", "old", false}}));
  const std::string old = read(target);
  support::write_file(d / "victim", "precious");
  // Writing straight into the temporary name would reach the victim either way: a symbolic link is
  // followed, and a hard link shares the file's content. The second pass also needs the first to
  // have left no temporary file, since creating a link over an existing name throws.
  for (bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "a hard link" : "a link");
    if (hard)
      std::filesystem::create_hard_link(d / "victim", d / "x.gitconfig.tmp");
    else
      std::filesystem::create_symlink(d / "victim", d / "x.gitconfig.tmp");
    ASSERT_TRUE(gitconfig::write_config(target, {{"a.b", "new", false}}));
    EXPECT_EQ(read(d / "victim"), "precious");
    EXPECT_EQ(read(target), kHeader + "[a]\n\tb = new\n");
  }
  // A value the writer refuses: the file in force stays as it was.
  ASSERT_TRUE(gitconfig::write_config(target, {{"a.b", "old", false}}));
  // The explicit length of 4 keeps the NUL in the value; built from the literal alone, the string
  // would end after three letters and be accepted.
  EXPECT_FALSE(gitconfig::write_config(target, {{"a.b", std::string("nul\0", 4), false}}));
  EXPECT_EQ(read(target), old);
}

TEST_F(Generated, FreshLibraryHoldsHeadersOnly) {
  library::Library lib;
  lib.repos.push_back(repo_entry(kId, work / "repo"));
  refresh(lib);
  // Just the two base files: with no overrides, ignore patterns or attributes set, none of the
  // optional files is created.
  EXPECT_EQ(names_in(config_dir()), (std::set<std::string>{"tavrin.gitconfig", std::string(kId) + ".gitconfig"}));
  EXPECT_EQ(read(config_dir() / "tavrin.gitconfig"), kHeader);
  EXPECT_EQ(read(config_dir() / (std::string(kId) + ".gitconfig")), kHeader);
  EXPECT_EQ(read(data / "git/global/.gitconfig"), kHeader);
  auto t = git::current_attachments();
  ASSERT_TRUE(t.has_value());
  // The program level's base file is not listed among the defaults; they would name an override
  // file if there were one.
  EXPECT_EQ(t->defaults, git::Files{});
  // The folder does not exist, so it is keyed by its stored path.
  ASSERT_EQ(t->repos.size(), 1u);
  EXPECT_EQ(t->repos.begin()->first, work / "repo");
  EXPECT_EQ(t->repos.begin()->second.base, config_dir() / (std::string(kId) + ".gitconfig"));
}

// Traces each kind of setting to its file. filemode goes to the override file, autocrlf and the
// raw keys to the base file, and the ignore list to a file of its own that the base file points to
// through excludesFile.
TEST_F(Generated, ExactTextsFromProgramAndRepositoryLevels) {
  library::Library lib;
  lib.git.values = {{"autocrlf", "input"}, {"filemode", "false"}};
  lib.git.lists = {{"ignore", {gitsettings::ListMode::add, {"*.o", "build/"}}},
                   {"trusted_folders", {gitsettings::ListMode::add, {"/srv/a", "/srv/b"}}},
                   {"url_rewrites", {gitsettings::ListMode::add, {"https://example.com/ -> git@example.com:"}}}};
  lib.git.raw = {{"diff.renames", "copies"}};
  lib.repos.push_back(repo_entry(kId, work / "repo", fixture::raw({{"merge.conflictStyle", "diff3"}})));
  refresh(lib);

  std::string dir = config_dir().string();
  std::string id = kId;
  // A repository inherits the whole program level, so the two base files differ only in the stem
  // inside excludesFile and in the repository's own keys, which come last.
  auto base_text = [&](const std::string& stem, const std::string& extra) {
    return kHeader +
           "[core]\n"
           "\tautocrlf = input\n"
           "\texcludesFile = " +
           dir + "/" + stem +
           ".ignore\n"
           "[url \"git@example.com:\"]\n"
           "\tinsteadOf = https://example.com/\n"
           "[safe]\n"
           "\tdirectory = /srv/a\n"
           "\tdirectory = /srv/b\n"
           "[diff]\n"
           "\trenames = copies\n" +
           extra;
  };
  const std::string over = kHeader + "[core]\n\tfilemode = false\n";
  EXPECT_EQ(read(config_dir() / "tavrin.gitconfig"), base_text("tavrin", ""));
  EXPECT_EQ(read(config_dir() / "tavrin.over.gitconfig"), over);
  EXPECT_EQ(read(config_dir() / "tavrin.ignore"), "*.o\nbuild/\n");
  EXPECT_EQ(read(config_dir() / (id + ".gitconfig")), base_text(id, "[merge]\n\tconflictStyle = diff3\n"));
  EXPECT_EQ(read(config_dir() / (id + ".over.gitconfig")), over);
  EXPECT_EQ(read(config_dir() / (id + ".ignore")), "*.o\nbuild/\n");
  // The global copy equals the program level's base file, down to pointing at the same ignore
  // file. Repositories outside the library get their settings from it.
  EXPECT_EQ(read(data / "git/global/.gitconfig"), base_text("tavrin", ""));
  EXPECT_FALSE(std::filesystem::exists(config_dir() / "tavrin.attributes"));

  auto t = git::current_attachments();
  ASSERT_TRUE(t);
  // Files holds the base first and the override second. The defaults carry no base, only the
  // override.
  EXPECT_EQ(t->defaults, (git::Files{std::nullopt, config_dir() / "tavrin.over.gitconfig"}));

  // Clearing the override and the list removes their files at the next regeneration.
  lib.git.values.erase("filemode");
  lib.git.lists.erase("ignore");
  refresh(lib);
  EXPECT_EQ(names_in(config_dir()), (std::set<std::string>{"tavrin.gitconfig", id + ".gitconfig"}));
  EXPECT_EQ(git::current_attachments()->defaults, git::Files{});
}

// Settings fold from program through profile and project to repository, with the later level
// winning. Here each of the four levels contributes something that can be told apart in the
// result.
TEST_F(Generated, ProfileAndProjectLevelsFoldIn) {
  library::Library lib;
  library::Profile prof;
  prof.id = "p1";
  prof.git = fixture::raw({{"pull.rebase", "true"}});
  library::Project proj;
  proj.id = "j1";
  proj.profile_id = "p1";
  // The list is set on the project, yet its file is named after the repository id, because the
  // folded result is written out per repository.
  proj.git.lists = {{"attributes", {gitsettings::ListMode::add, {"*.png binary"}}}};
  lib.profiles = {prof};
  lib.projects = {proj};
  // Differs from the profile's pull.rebase in case only. The keys count as the same, so a single
  // line remains, with the repository's value and its spelling.
  auto e = repo_entry(kId, work / "repo", fixture::raw({{"Pull.Rebase", "false"}}));
  e.project_id = "j1";
  lib.repos = {e};
  // An entry whose profile and project are missing still gets the program level.
  auto orphan = repo_entry("orphan", work / "orphan");
  orphan.profile_id = "gone";
  orphan.project_id = "gone";
  lib.repos.push_back(orphan);
  lib.git = fixture::values({{"longpaths", "true"}});
  refresh(lib);

  std::string id = kId;
  EXPECT_EQ(read(config_dir() / (id + ".gitconfig")),
            kHeader + "[core]\n\tlongpaths = true\n\tattributesFile = " + config_dir().string() + "/" + id +
                ".attributes\n[Pull]\n\tRebase = false\n");
  EXPECT_EQ(read(config_dir() / (id + ".attributes")), "*.png binary\n");
  EXPECT_EQ(read(config_dir() / "orphan.gitconfig"), kHeader + "[core]\n\tlongpaths = true\n");
}

TEST_F(Generated, SweepsStaleFilesAndKeepsFirstOfTwoEntriesForOneFolder) {
  support::init_repo(work / "repo");
  // The link resolves to the same folder, so both entries get the same key although their stored
  // paths differ.
  std::filesystem::create_directory_symlink(work / "repo", work / "link");
  std::filesystem::create_directories(config_dir());
  std::string first = "11111111-1111-4111-8111-111111111111";
  std::string second = "22222222-2222-4222-8222-222222222222";
  // Four of these must go: both gone-id files, the base file of the second entry, which loses to
  // the first, and the one whose stem merely begins like the program level's. The temporary file
  // of the first id stays because that id is still in use.
  for (const std::string& name :
       std::vector<std::string>{"junk.txt", "gone-id.gitconfig", "gone-id.over.gitconfig", second + ".gitconfig",
                                first + ".over.gitconfig.tmp", "tavrin.mine", "tavrinx.gitconfig", "noext"})
    support::write_file(config_dir() / name, "x");
  std::filesystem::create_directory(config_dir() / "a-folder");

  library::Library lib;
  lib.repos = {repo_entry(first, work / "repo", fixture::raw({{"x.y", "first"}})),
               repo_entry(second, work / "link", fixture::raw({{"x.y", "second"}}))};
  refresh(lib);
  // Names of the forms the generator writes go when their id left; others stay.
  EXPECT_EQ(names_in(config_dir()),
            (std::set<std::string>{"tavrin.gitconfig", "tavrin.mine", first + ".gitconfig",
                                   first + ".over.gitconfig.tmp", "a-folder", "junk.txt", "noext"}));
  auto t = git::current_attachments();
  ASSERT_EQ(t->repos.size(), 1u);
  EXPECT_EQ(t->repos.begin()->first, work / "repo");
  // Opened by the second entry's path, yet it gets the first entry's settings, since the lookup
  // uses the resolved folder.
  auto repo = fixture::open_ok(work / "link");
  EXPECT_EQ(fixture::config_of(repo.get(), "x.y"), "first");
}

// The sweep deletes only what the generator writes, and never through a link:
// a user's files in or behind the folder survive every regeneration.
TEST_F(Generated, SweepLeavesForeignFilesAlone) {
  // The folder has to exist before the first refresh so that the files can be planted in it.
  std::filesystem::create_directories(config_dir());
  // Several are near misses. A temporary name counts as generated with a leading dot for ignore
  // and attributes files and without one for gitconfig files, so ".gone.gitconfig.tmp" and
  // "gone.ignore.tmp" both stay.
  const std::vector<std::string> foreign = {"notes.txt",           "gone.gitconfig.bak", "gone.over", "README",
                                            ".gone.gitconfig.tmp", "gone.ignore.tmp",    ".hidden"};
  for (const auto& name : foreign) support::write_file(config_dir() / name, "mine");
  // A link of a generated name is not followed, nor removed with what it names.
  support::write_file(work / "precious.txt", "keep");
  std::filesystem::create_symlink(work / "precious.txt", config_dir() / "gone.gitconfig");
  const std::vector<std::string> stale = {"gone.gitconfig.tmp",     "gone.over.gitconfig", "gone.ignore",
                                          "gone.attributes",        ".gone.ignore.tmp",    ".gone.attributes.tmp",
                                          "gone.over.gitconfig.tmp"};
  for (const auto& name : stale) support::write_file(config_dir() / name, "old");
  // An empty library means that no repository id is in use, so every name of a generated form with
  // the stem "gone" is stale.
  refresh(library::Library{});
  for (const auto& name : foreign) EXPECT_EQ(read(config_dir() / name), "mine") << name;
  for (const auto& name : stale) EXPECT_FALSE(std::filesystem::exists(config_dir() / name)) << name;
  // The name alone would make it stale; being a link is what spares it.
  EXPECT_TRUE(std::filesystem::is_symlink(config_dir() / "gone.gitconfig"));
  EXPECT_EQ(read(work / "precious.txt"), "keep");
}

TEST_F(Generated, ALinkOrAFileAtTheFolderIsAnErrorAndNothingIsRemoved) {
  std::filesystem::create_directories(work / "users");
  // The first name is one a refresh would overwrite, the second one the sweep would delete, and
  // the third belongs to neither. If the link were followed, at least one of the first two would
  // change.
  for (const std::string name : {"tavrin.gitconfig", "gone.gitconfig", "photo.jpg"})
    support::write_file(work / "users" / name, "mine");
  std::filesystem::create_directory_symlink(work / "users", config_dir());
  // Called directly because the fixture's helper treats an error as a test failure.
  auto r = gitconfig::refresh(data.path(), library::Library{});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), util::quoted(config_dir()) + " is not a folder of Tavrin's own: it is a link or a file");
  for (const std::string name : {"tavrin.gitconfig", "gone.gitconfig", "photo.jpg"})
    EXPECT_EQ(read(work / "users" / name), "mine") << name;
  EXPECT_EQ(names_in(work / "users").size(), 3u) << "nothing was written there";
  // No refresh has succeeded in this test, so no table may be in force.
  EXPECT_FALSE(git::current_attachments().has_value());

  // Removes the link itself and leaves the folder behind it alone, making room for the plain-file
  // case.
  std::filesystem::remove(config_dir());
  support::write_file(config_dir(), "a file");
  r = gitconfig::refresh(data.path(), library::Library{});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(read(config_dir()), "a file");
}

TEST_F(Generated, FailedRegenerationKeepsTheTableInForce) {
  library::Library lib;
  lib.repos = {repo_entry(kId, work / "repo")};
  refresh(lib);
  auto before = git::current_attachments();

  // Blocks the temporary name of the repository's base file, so the refresh fails at that write.
  std::filesystem::create_directory(config_dir() / (std::string(kId) + ".gitconfig.tmp"));
  library::Library changed = lib;
  // Had the new table been put in force, its defaults would name an override file for filemode,
  // and the comparison below would catch it.
  changed.git = fixture::values({{"filemode", "false"}});
  auto r = gitconfig::refresh(data.path(), changed);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "could not write " + util::quoted(config_dir() / (std::string(kId) + ".gitconfig.tmp")) +
                           ": File exists (os error 17)");
  auto after = git::current_attachments();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->defaults, before->defaults);
  EXPECT_EQ(after->repos, before->repos);
}

TEST_F(Generated, GlobalFileSkippedWithoutItsFolder) {
  // Isolation created this folder. Without it a refresh still succeeds, writes the other files,
  // and does not bring the folder back.
  std::filesystem::remove_all(data / "git/global");
  refresh(library::Library{});
  EXPECT_FALSE(std::filesystem::exists(data / "git/global"));
  EXPECT_EQ(read(config_dir() / "tavrin.gitconfig"), kHeader);
}

// Ids name files: one that would leave the folder, hide behind another stem or
// overwrite the program level's files is refused instead of written.
TEST_F(Generated, RefusesIdsThatCannotNameFiles) {
  for (std::string id : {"../escape", "a.b", "tavrin", ""}) {
    // A new library for each id, so each refusal stands alone. None of the four may put a table in
    // force, which the check after the loop confirms for all of them.
    library::Library lib;
    lib.repos = {repo_entry(id, work / "repo")};
    auto r = gitconfig::refresh(data.path(), lib);
    ASSERT_FALSE(r.has_value()) << id;
    EXPECT_EQ(r.error(), "repository id " + util::quoted(id) + " can't name configuration files");
  }
  // Where "../escape" would have ended up: one level above the configuration folder, directly in
  // the data folder.
  EXPECT_FALSE(std::filesystem::exists(data / "escape.gitconfig"));
  EXPECT_FALSE(git::current_attachments().has_value());
}

// A regeneration that changes nothing rewrites nothing: every generated file
// (and the SSH known-hosts file) keeps its inode and time stamp; a changed
// setting rewrites exactly the files whose text changes.
TEST_F(Generated, UnchangedFilesAreNotRewritten) {
  namespace fs = std::filesystem;
  library::Library lib;
  lib.git.values = {{"filemode", "false"}};
  lib.git.lists = {{"ignore", {gitsettings::ListMode::add, {"*.o"}}}};
  lib.repos.push_back(repo_entry(kId, work / "repo", fixture::raw({{"merge.conflictStyle", "diff3"}})));
  refresh(lib);
  const std::vector<gitconfig::KnownHostKey> keys = {{"example.com", "ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIA"}};
  ASSERT_TRUE(gitconfig::write_known_hosts(data.path(), keys));

  const std::string id = kId;
  // Six files in the configuration folder, the number checked again below, and two outside it. The
  // repository has its own override and ignore files because it inherits filemode and the ignore
  // list from the program level.
  const std::vector<fs::path> files = {config_dir() / "tavrin.gitconfig",       config_dir() / "tavrin.over.gitconfig",
                                       config_dir() / "tavrin.ignore",          config_dir() / (id + ".gitconfig"),
                                       config_dir() / (id + ".over.gitconfig"), config_dir() / (id + ".ignore"),
                                       data / "git/global/.gitconfig",          data / "git/home/.ssh/known_hosts"};
  // Back to a time no write could give them.
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  std::map<fs::path, std::pair<ino_t, std::string>> before;
  for (const auto& f : files) {
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), old, 0), 0) << f;
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
    before[f] = {st.st_ino, read(f)};
  }
  // Each check covers a different kind of rewrite: replacing a file by renaming changes the inode,
  // writing in place changes the time stamp, and the text shows whether the content is still the
  // same.
  auto untouched = [&](const fs::path& f) {
    struct stat st {};
    return ::stat(f.c_str(), &st) == 0 && st.st_ino == before[f].first && st.st_mtim.tv_sec == 1000000000 &&
           read(f) == before[f].second;
  };

  refresh(lib);
  ASSERT_TRUE(gitconfig::write_known_hosts(data.path(), keys));
  for (const auto& f : files) EXPECT_TRUE(untouched(f)) << f;
  EXPECT_EQ(names_in(config_dir()).size(), 6u);

  // Only the repository's own base file says something new.
  lib.repos[0].git = fixture::raw({{"merge.conflictStyle", "zdiff3"}});
  refresh(lib);
  for (const auto& f : files) EXPECT_EQ(untouched(f), f != config_dir() / (id + ".gitconfig")) << f;
  EXPECT_NE(read(config_dir() / (id + ".gitconfig")).find("conflictStyle = zdiff3"), std::string::npos);
}

// Whether a file is unchanged is judged without the Git library by the text it
// would write: for every plain list of entries that text is exactly what the
// library writes, and the shapes it cannot vouch for are left to the library.
TEST(WriteConfig, PlainTextIsWhatTheLibraryWrites) {
  using E = gitsettings::Entry;
  struct Case {
    const char* what;
    std::vector<E> entries;
    bool plain;
  };
  // The plain flag says whether plain_config_text should produce a text at all. Where it is false,
  // the entries can still be written, but only by way of the library.
  const std::vector<Case> cases = {
      {"nothing", {}, true},
      {"one section", {{"core.autocrlf", "input", false}, {"core.excludesFile", "/d/x.ignore", false}}, true},
      {"subsection with dots and colons", {{"url.git@example.com:a.b.insteadOf", "https://example.com/", true}}, true},
      {"multi-valued", {{"safe.directory", "/srv/a", true}, {"safe.directory", "/srv/b", true}}, true},
      {"a section met again later",
       {{"core.a", "1", false}, {"diff.renames", "copies", false}, {"core.b", "2", false}},
       true},
      {"same section, other case", {{"Core.a", "1", false}, {"core.b", "2", false}}, false},
      {"subsections differ in case", {{"remote.Up.url", "x", false}, {"remote.up.url", "y", false}}, true},
      {"replaced value", {{"a.b", "one", false}, {"a.b", "two", false}}, false},
      {"value with a hash", {{"a.b", "x # y", false}}, false},
      {"value with spaces inside", {{"user.name", "A B C", false}}, true},
      {"leading space", {{"a.b", " x", false}}, false},
      {"empty value", {{"a.b", "", false}}, false},
      {"mixed-case names", {{"merge.conflictStyle", "diff3", false}, {"CORE.fileMode", "false", false}}, true},
  };
  support::TempDir d;
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own file, so no text from an earlier case can be mistaken for this one's
    // result.
    const auto target = d / ("c" + std::to_string(n++) + ".gitconfig");
    ASSERT_TRUE(gitconfig::write_config(target, c.entries)) << c.what;
    auto plain = gitconfig::plain_config_text(c.entries);
    // Both directions matter: a text given for a shape marked false could disagree with the
    // library, and a missing one for a shape marked true would lose the shortcut.
    ASSERT_EQ(plain.has_value(), c.plain) << c.what;
    if (plain) {
      EXPECT_EQ(*plain, read(target)) << c.what;
    }
  }
}

}  // namespace
