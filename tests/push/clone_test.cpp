// Cloning from bare repositories reached as file:// and over the loopback
// sshd, and the folder proposed for a clone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "git/remote/clone.hpp"
#include "support/lfs_server.hpp"
#include "support/sshd.hpp"
#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;
using support::git_ok;

// Holds what one test's clones need and what they report back. clone() hands out pointers and
// callbacks into this object, so it has to outlive the call. One fixture can run several clones in
// a row.
struct Cloning {
  support::TempDir dir;
  hostkeys::KnownHosts hosts;
  std::vector<std::string> progress;
  // Runs on over all clones of a test, unlike progress, which clone() empties at each start.
  int passphrase_asks = 0;
  // While this is unset, the passphrase callback answers nullopt, which stands for a user who
  // declines.
  std::optional<std::string> passphrase;

  std::expected<equiv::Done, std::string> clone(const std::string& url, const fs::path& dest, bool submodules = false,
                                                std::optional<fs::path> key = std::nullopt) {
    // Emptied first, so that starting() and the tests see the messages of the latest clone and
    // none from an earlier one.
    progress.clear();
    return git::clone_repository(
        url, dest, submodules,
        git::RemoteAccess{&hosts,
                          [this](const fs::path&) -> std::optional<secret::Secret> {
                            // Counted before the check below, so a declined question counts as
                            // asked too.
                            ++passphrase_asks;
                            if (!passphrase) return std::nullopt;
                            return secret::Secret(*passphrase);
                          },
                          [](const hostkeys::TrustQuestion&) { return true; }, std::move(key), false},
        [this](const std::string& t) { progress.push_back(t); });
  }
  // Picks the messages with this prefix and keeps them in the order they were reported, repeats
  // included. The tests on order and on duplicates rely on that.
  std::vector<std::string> starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& p : progress)
      if (p.starts_with(prefix)) out.push_back(p);
    return out;
  }
};

// Gives the permission bits alone: 07777 cuts the file type off, so a regular file's 0100444
// becomes 0444. lstat doesn't follow a symbolic link. If it fails, the test is marked failed and
// the zeroed struct yields 0, which matches none of the modes expected here.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Adds a submodule and commits it. Git refuses the file transport for submodules by default, hence
// the setting, which holds for this one command. "submodule add" stages both .gitmodules and the
// submodule's entry, so the commit needs no add of its own.
void sub_add(const fs::path& repo, const std::string& url, const std::string& path) {
  git_ok(repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", url, path});
  git_ok(repo, {"commit", "-q", "-m", "add " + path});
}

// The remote is real and could be cloned, so in the cases that use its URL the destination alone
// can be the reason for the refusal.
TEST(Clone, RefusesBeforeTouchingAnything) {
  Cloning c;
  support::make_bare_remote(c.dir / "r.git", c.dir / "seed");
  const std::string url = "file://" + (c.dir / "r.git").string();
  // Both destinations hold known content, which is read again at the end to show that the refusals
  // left it alone.
  support::write_file(c.dir / "a-file", "keep\n");
  support::write_file(c.dir / "full" / "x", "keep\n");
  struct Case {
    const char* name;
    std::string url;
    fs::path dest;
    std::string error;
  };
  // The first case is wrong twice, with a URL of blanks and no destination. Its expected error
  // names the URL, which fixes the order of the checks and shows that " \t " counts as empty.
  const Case cases[] = {
      {"blank URL, empty destination", " \t ", "", "the URL must not be empty"},
      {"no destination", url, "", "choose a folder to clone into"},
      {"a file", url, c.dir / "a-file",
       (c.dir / "a-file").string() + " already exists and isn't empty: choose another folder. Nothing was cloned."},
      {"a folder with an entry", url, c.dir / "full",
       (c.dir / "full").string() + " already exists and isn't empty: choose another folder. Nothing was cloned."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto done = c.clone(k.url, k.dest);
    // Has to stop the test here: error() may not be called on a result that holds a value.
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), k.error);
  }
  EXPECT_EQ(support::read_file(c.dir / "a-file"), "keep\n");
  EXPECT_EQ(support::read_file(c.dir / "full" / "x"), "keep\n");
}

// Nothing exists at the URL, so the failure comes from the clone itself and not from the checks on
// its arguments. It is tried with a destination that doesn't exist and with one that does.
TEST(Clone, AFailedCloneLeavesTheDestinationAsItWas) {
  Cloning c;
  const std::string url = "file://" + (c.dir / "nowhere.git").string();
  auto fresh = c.clone(url, c.dir / "new" / "deeper");
  ASSERT_FALSE(fresh);
  EXPECT_TRUE(fresh.error().starts_with("clone failed: ")) << fresh.error();
  // The reason in the middle may bring its own full stop. These two checks together want exactly
  // one before the closing sentence: "x. Nothing was cloned." passes, "x.. Nothing was cloned."
  // doesn't.
  EXPECT_TRUE(fresh.error().ends_with(". Nothing was cloned.")) << fresh.error();
  EXPECT_FALSE(fresh.error().ends_with(".. Nothing was cloned.")) << fresh.error();
  EXPECT_EQ(fresh.error().find("class="), std::string::npos);
  EXPECT_FALSE(fs::exists(c.dir / "new" / "deeper"));

  // An empty folder is a valid destination, so the clone gets as far as trying. After the failure
  // the folder must still be there, since the user made it, and hold no half-made repository.
  fs::create_directories(c.dir / "empty");
  auto existing = c.clone(url, c.dir / "empty");
  ASSERT_FALSE(existing);
  EXPECT_TRUE(fs::is_directory(c.dir / "empty"));
  EXPECT_TRUE(fs::is_empty(c.dir / "empty"));
}

TEST(Clone, AnEmptyRemoteChecksOutNothing) {
  Cloning c;
  // A bare repository without a commit has no branch that could be checked out, yet the clone
  // counts as a success.
  git_ok(c.dir.path(), {"init", "-q", "--bare", "empty.git"});
  fs::create_directories(c.dir / "into");
  // The blanks before the URL and the newline after it must be trimmed: the command expected below
  // shows the URL without them.
  auto done = c.clone("  file://" + (c.dir / "empty.git").string() + "\n", c.dir / "into");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->message,
            "Cloned into " + (c.dir / "into").string() + ", nothing checked out (the server has no default branch).");
  EXPECT_EQ(done->commands, std::vector<std::string>{"git clone file://" + (c.dir / "empty.git").string() + " " +
                                                     (c.dir / "into").string()});
}

// Builds top.git with the submodules outer and lib, where outer has a submodule inner of its own.
// lib's repository is then deleted, so one of three submodules can't be fetched while the nested
// one still can.
TEST(Clone, BringsNestedSubmodulesAndNotesTheOnesThatFail) {
  Cloning c;
  support::make_bare_remote(c.dir / "inner.git", c.dir / "inner-seed");
  support::init_repo(c.dir / "outer-seed");
  sub_add(c.dir / "outer-seed", "file://" + (c.dir / "inner.git").string(), "inner");
  // The seeds are ordinary repositories with a working tree. The bare copies made of them are what
  // the submodule entries and the final clone point to.
  git_ok(c.dir.path(), {"clone", "-q", "--bare", (c.dir / "outer-seed").string(), (c.dir / "outer.git").string()});
  support::make_bare_remote(c.dir / "gone.git", c.dir / "gone-seed");
  support::init_repo(c.dir / "top-seed");
  sub_add(c.dir / "top-seed", "file://" + (c.dir / "outer.git").string(), "outer");
  sub_add(c.dir / "top-seed", "file://" + (c.dir / "gone.git").string(), "lib");
  git_ok(c.dir.path(), {"clone", "-q", "--bare", (c.dir / "top-seed").string(), (c.dir / "top.git").string()});
  // Deleted this late because "submodule add" had to fetch from it. top.git keeps naming the URL,
  // which now leads nowhere.
  fs::remove_all(c.dir / "gone.git");

  const std::string url = "file://" + (c.dir / "top.git").string();
  const fs::path dest = c.dir / "work";
  auto done = c.clone(url, dest, true);
  ASSERT_TRUE(done) << done.error();
  // Three submodules are tried: lib, outer and outer/inner. One of them fails, and the message
  // gives the number as 2. The reason after the last colon is left open, and the next check asks
  // for a single full stop at the end.
  const std::string prefix = "Cloned into " + dest.string() +
                             ", main checked out, 2 submodules. Not everything "
                             "came: submodule lib wasn't fetched: ";
  EXPECT_TRUE(done->message.starts_with(prefix)) << done->message;
  EXPECT_TRUE(done->message.ends_with(".") && !done->message.ends_with("..")) << done->message;
  EXPECT_EQ(done->commands, std::vector<std::string>{"git clone --recurse-submodules " + url + " " + dest.string()});
  // lib comes before outer although outer was added first, and its failure doesn't keep outer from
  // being fetched. A nested submodule follows its parent and is named by its path from the top
  // repository.
  EXPECT_EQ(c.starting("Cloning submodule"),
            (std::vector<std::string>{"Cloning submodule lib…", "Cloning submodule outer…",
                                      "Cloning submodule outer/inner…"}));
  // A file two levels down shows that inner was checked out and not just announced.
  EXPECT_TRUE(fs::exists(dest / "outer" / "inner" / "README"));

  // One text per percentage: never the same one twice.
  auto receiving = c.starting("Receiving objects: ");
  ASSERT_FALSE(receiving.empty());
  // adjacent_find compares neighbours, so equal texts have to be brought together by sorting. The
  // sort works on a copy because the last check needs the order of reporting.
  auto sorted = receiving;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  EXPECT_TRUE(receiving.back().starts_with("Receiving objects: 100% (")) << receiving.back();
}

// The locked key is needed for the repository, for the submodule on the same server and for the
// LFS sign-in over ssh. The test passes if the passphrase is asked for once in all that, and if
// the password in the URL turns up nowhere in the output.
TEST(Clone, OverSshAsksOncePassphraseForRepositorySubmoduleAndLfsAndHidesTheURLsCredentials) {
  Cloning c;
  auto keys = support::make_user_keys(c.dir / "keys");
  // The server signs LFS requests in through a git-lfs-authenticate of the test's.
  support::LfsServer lfs_server;
  support::LfsAuthenticate authenticate;
  // Builds an answer such as {"href":"<base>/team/top.git/info/lfs"}, which sends the LFS requests
  // to the test's HTTP server although the repository came over ssh.
  authenticate.answer(R"({"href":")" + lfs_server.http_base() + R"(/team/top.git/info/lfs"})");
  support::SshdOptions options;
  // Set before the server is built, since the options are handed over in its constructor.
  options.path_first = authenticate.folder();
  support::Sshd server(keys, options);
  support::NoAgent no_agent;
  support::make_bare_remote(c.dir / "lib.git", c.dir / "lib-seed");
  support::init_repo(c.dir / "top-seed");
  support::write_file(c.dir / "top-seed" / ".gitattributes", "*.bin filter=lfs -text\n");
  // What gets committed is an LFS pointer, not the content: the id is the SHA-256 of "alpha" and
  // the size its 5 bytes. The content itself goes to the LFS server below.
  support::write_file(c.dir / "top-seed" / "a.bin", "version https://git-lfs.github.com/spec/v1\noid sha256:" +
                                                        support::sha256_hex("alpha") + "\nsize 5\n");
  lfs_server.put_object(support::sha256_hex("alpha"), "alpha");
  git_ok(c.dir / "top-seed", {"add", ".gitattributes", "a.bin"});
  // The submodule lives on the same server.
  const std::string lib_id = git_ok(c.dir / "lib.git", {"rev-parse", "main"});
  // Written by hand, because "git submodule add" would have to clone from the sshd with a key
  // while the seed is still being set up.
  support::write_file(c.dir / "top-seed" / ".gitmodules",
                      "[submodule \"lib\"]\n\tpath = lib\n\turl = " + server.url(c.dir / "lib.git") + "\n");
  // 160000 is the mode of an index entry that names a commit in another repository. Together with
  // .gitmodules it makes lib a submodule without fetching it.
  git_ok(c.dir / "top-seed", {"update-index", "--add", "--cacheinfo", "160000," + lib_id + ",lib"});
  git_ok(c.dir / "top-seed", {"add", ".gitmodules"});
  git_ok(c.dir / "top-seed", {"commit", "-q", "-m", "lib"});
  git_ok(c.dir.path(), {"clone", "-q", "--bare", (c.dir / "top-seed").string(), (c.dir / "top.git").string()});

  std::string url = server.url(c.dir / "top.git");
  const std::string user = support::Sshd::user();
  const std::string with_password = "ssh://" + user + ":s3cret@" + url.substr(url.find('@') + 1);
  c.passphrase = support::UserKeys::passphrase();
  auto done = c.clone(with_password, c.dir / "work", true, keys.locked);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(c.passphrase_asks, 1);
  EXPECT_EQ(done->message,
            "Cloned into " + (c.dir / "work").string() + ", main checked out, 1 submodule, Git LFS files fetched.");
  EXPECT_EQ(authenticate.calls().size(), 1u);
  // The content has taken the place of the pointer that was committed.
  EXPECT_EQ(support::read_file(c.dir / "work" / "a.bin"), "alpha");
  ASSERT_EQ(done->commands.size(), 2u);
  // The command shown to the user keeps the user name and the host, with [redacted] where the
  // password was.
  EXPECT_EQ(done->commands[0].find("s3cret"), std::string::npos) << done->commands[0];
  EXPECT_NE(done->commands[0].find("ssh://" + user + ":[redacted]@127.0.0.1:"), std::string::npos) << done->commands[0];

  c.passphrase_asks = 0;
  // The same URL with a key the server doesn't accept: the error text and the progress messages
  // mustn't show the password either.
  auto refused = c.clone(with_password, c.dir / "again", false, keys.stranger);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().find("s3cret"), std::string::npos) << refused.error();
  for (const auto& p : c.progress) EXPECT_EQ(p.find("s3cret"), std::string::npos) << p;
}

// The last piece of the URL, after a slash, backslash or colon and without a trailing .git, names
// the folder. It goes into the deepest folder the profile's repositories share, or else into
// Repos/<profile> under the home folder.
TEST(CloneDestination, ProposesAFolderBesideTheProfilesRepositories) {
  struct Case {
    const char* name;
    std::string url;
    std::vector<std::string> repos;
    std::optional<fs::path> home;
    std::string profile;
    std::string expected;
  };
  // Some cases guard an edge. /a/x and /b/y share just the root, which isn't used. A last piece
  // that is empty, "." or ".." becomes "repository", so the proposal can't point at the parent
  // folder or above it. In " Work: Client/Two " the outer blanks go and the colon and slash turn
  // into "-", which keeps the profile to one folder level; a blank profile adds no level.
  const Case cases[] = {
      {"shared parent",
       "ssh://host/group/project.git/",
       {"/home/u/code/a", "/home/u/code/b"},
       "/home/u",
       "Work",
       "/home/u/code/project"},
      {"one repository", "host:project", {"/srv/x/app"}, "/home/u", "Work", "/srv/x/project"},
      {"only the root shared", "C:\\src\\app.git", {"/a/x", "/b/y"}, "/home/u", "Work", "/home/u/Repos/Work/app"},
      {"no repositories", "abc", {}, "/home/u", "Work", "/home/u/Repos/Work/abc"},
      {"a path without a parent is skipped", "abc", {"solo", "/home/u/code/a"}, "/home/u", "W", "/home/u/code/abc"},
      {"just .git", "https://h/.git", {}, "/h", "P", "/h/Repos/P/repository"},
      {"capital .GIT kept", "https://h/project.GIT", {}, "/h", "P", "/h/Repos/P/project.GIT"},
      {"a profile name made safe", "x", {}, "/h", " Work: Client/Two ", "/h/Repos/Work- Client-Two/x"},
      {"letters of any script stay", "x", {}, "/h", "Équipe été", "/h/Repos/Équipe été/x"},
      {"a name with nothing left", "x", {}, "/h", "  ", "/h/Repos/x"},
      {"no home", "x", {}, std::nullopt, "Work", "./Repos/Work/x"},
      {"a last piece of .", "https://h/a/.", {}, "/h", "P", "/h/Repos/P/repository"},
      {"a last piece of ..", "https://h/a/..", {}, "/h", "P", "/h/Repos/P/repository"},
      {"a last piece of .. after a colon", "host:..", {"/home/u/code/a"}, "/h", "P", "/home/u/code/repository"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(git::clone_destination(k.url, k.repos, k.home, k.profile), k.expected);
  }
}

namespace lfs_clone {

// The default makes *.bin files LFS files without making them lockable. The lockable tests pass
// their own text.
struct Attributes {
  std::string text = "*.bin filter=lfs diff=lfs merge=lfs -text\n";
};

// A remote whose .lfsconfig sends LFS requests to the test server.
struct LfsRemote {
  support::LfsServer server;
  Cloning c;
  // Initialised from c.dir, so c has to stay declared before it.
  fs::path bare = c.dir / "lfs.git";
  // files maps names to contents, but just the pointers are committed. No content is put on the
  // server here, so each test decides with put_object what a clone can find there.
  explicit LfsRemote(const std::map<std::string, std::string>& files, const Attributes& attributes = {}) {
    const fs::path seed = c.dir / "seed";
    support::init_repo(seed);
    support::write_file(seed / ".gitattributes", attributes.text);
    // The address travels inside the commit, because the clone makes a new repository and a test
    // has no moment to configure it before the download.
    support::write_file(seed / ".lfsconfig", "[lfs]\n\turl = " + server.http_base() + "/team/lfs.git/info/lfs\n");
    // The size is in bytes, so "beta" gives "size 4".
    for (const auto& [name, content] : files)
      support::write_file(seed / name,
                          "version https://git-lfs.github.com/spec/v1\noid sha256:" + support::sha256_hex(content) +
                              "\nsize " + std::to_string(content.size()) + "\n");
    git_ok(seed, {"add", "-A"});
    git_ok(seed, {"commit", "-q", "-m", "lfs files"});
    // Copies commits and with them the pointers. The contents are in neither repository.
    git_ok(c.dir.path(), {"clone", "-q", "--bare", seed.string(), bare.string()});
  }
  std::string url() const { return "file://" + bare.string(); }
};

// Three outcomes, each with a remote of its own: all objects present, some missing, and a server
// that fails. The clone itself succeeds in all three, and the message carries the difference.
TEST(CloneLfs, FetchesTheFilesOrSaysWhatDidNotCome) {
  {
    LfsRemote r({{"a.bin", "alpha"}, {"b.bin", "beta"}});
    r.server.put_object(support::sha256_hex("alpha"), "alpha");
    r.server.put_object(support::sha256_hex("beta"), "beta");
    const fs::path dest = r.c.dir / "all";
    auto done = r.c.clone(r.url(), dest);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->message, "Cloned into " + dest.string() + ", main checked out, Git LFS files fetched.");
    EXPECT_EQ(done->commands, (std::vector<std::string>{"git clone " + r.url() + " " + dest.string(),
                                                        "git -C " + dest.string() + " lfs pull"}));
    EXPECT_EQ(support::read_file(dest / "a.bin"), "alpha");
    EXPECT_NE(std::find(r.c.progress.begin(), r.c.progress.end(), "Fetching Git LFS files…"), r.c.progress.end());
  }
  {
    // Of the three objects only alpha is on the server, so beta and gamma make the 2 in the
    // message. The download still ran, which is why two commands are listed.
    LfsRemote r({{"a.bin", "alpha"}, {"b.bin", "beta"}, {"c.bin", "gamma"}});
    r.server.put_object(support::sha256_hex("alpha"), "alpha");
    const fs::path dest = r.c.dir / "some";
    auto done = r.c.clone(r.url(), dest);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->message,
              "Cloned into " + dest.string() +
                  ", main checked out. Not everything came: 2 of its Git LFS files aren't on the server.");
    EXPECT_EQ(done->commands.size(), 2u);
  }
  {
    LfsRemote r(std::map<std::string, std::string>{{"a.bin", "alpha"}});
    // The batch request is where a client learns how to get its objects. With a 500 there the
    // clone still succeeds, but "lfs pull" is missing from the commands, leaving one.
    r.server.rule({"POST", "/objects/batch$", 500, R"({"message":"down"})"});
    const fs::path dest = r.c.dir / "none";
    auto done = r.c.clone(r.url(), dest);
    ASSERT_TRUE(done) << done.error();
    const std::string start =
        "Cloned into " + dest.string() + ", main checked out. Not everything came: its Git LFS files weren't fetched: ";
    EXPECT_TRUE(done->message.starts_with(start)) << done->message;
    EXPECT_EQ(done->commands.size(), 1u);
  }
}

// Lockable files come out read-only whether their LFS objects came or not.
TEST(CloneLfs, LockableFilesAreReadOnlyAfterTheDownloadOrItsFailure) {
  const Attributes attributes{"*.bin filter=lfs diff=lfs merge=lfs -text lockable\n"};
  {
    LfsRemote r({{"a.bin", "alpha"}}, attributes);
    r.server.put_object(support::sha256_hex("alpha"), "alpha");
    const fs::path dest = r.c.dir / "fetched";
    auto done = r.c.clone(r.url(), dest);
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(done->message.ends_with(", Git LFS files fetched.")) << done->message;
    EXPECT_EQ(support::read_file(dest / "a.bin"), "alpha");
    // 0444 leaves nobody write permission, even though the download had to put content into this
    // file. README doesn't match *.bin, so it must stay writable.
    EXPECT_EQ(mode_of(dest / "a.bin"), 0444u);
    EXPECT_EQ(mode_of(dest / "README"), 0644u);
  }
  {
    LfsRemote r({{"a.bin", "alpha"}}, attributes);
    r.server.rule({"POST", "/objects/batch$", 500, R"({"message":"down"})"});
    const fs::path dest = r.c.dir / "failed";
    auto done = r.c.clone(r.url(), dest);
    ASSERT_TRUE(done) << done.error();
    EXPECT_NE(done->message.find("its Git LFS files weren't fetched"), std::string::npos) << done->message;
    // No content came, yet the file is still lockable by its attributes and gets the same mode as
    // after a download.
    EXPECT_EQ(mode_of(dest / "a.bin"), 0444u);
    EXPECT_EQ(mode_of(dest / "README"), 0644u);
  }
}

}  // namespace lfs_clone

// Here lockable stands without filter=lfs, and the message has no LFS part, so the read-only mode
// can't be a side effect of a download.
TEST(Clone, LockableFilesWithoutLfsAreReadOnlyToo) {
  Cloning c;
  const fs::path seed = c.dir / "seed";
  // A pattern without a slash matches at any depth, so *.psd covers art/a.psd. notes.txt is the
  // file that must stay writable.
  support::init_repo(seed, {{".gitattributes", "*.psd lockable\n"}, {"art/a.psd", "A"}, {"notes.txt", "n"}});
  git_ok(c.dir.path(), {"clone", "-q", "--bare", seed.string(), (c.dir / "r.git").string()});
  const fs::path dest = c.dir / "copy";
  auto done = c.clone("file://" + (c.dir / "r.git").string(), dest);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->message, "Cloned into " + dest.string() + ", main checked out.");
  EXPECT_EQ(mode_of(dest / "art" / "a.psd"), 0444u);
  EXPECT_EQ(mode_of(dest / "notes.txt"), 0644u);
}

}  // namespace
