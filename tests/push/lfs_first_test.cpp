// The LFS step of pushes against the test LFS server and a local-folder
// remote: nothing without LFS attributes, uploads once per object, and the
// refusals that stop the push before Git sends anything, other people's locks
// on changed files among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "git/remote/push.hpp"
#include "git/core/repo.hpp"
#include "lfs/locks/locks.hpp"
#include "lfs/store/store.hpp"
#include "support/lfs_server.hpp"
#include "support/sshd.hpp"
#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;
using support::git_ok;

// Gives each test a bare remote and a clone of it that can push. The helpers stage files in the
// clone; nothing reaches a commit before commit() and nothing reaches the remote before push().
struct LfsPush : ::testing::Test {
  void SetUp() override {
    support::make_bare_remote(bare, dir / "seed");
    git_ok(dir.path(), {"clone", "-q", "file://" + bare.string(), local.string()});
  }
  // The part after the base is what the server sees as the start of each LFS path, as in
  // /team/repo.git/info/lfs/locks/verify.
  std::string href() const { return server.http_base() + "/team/repo.git/info/lfs"; }
  void use_server() { git_ok(local, {"config", "remote.origin.lfsurl", href()}); }
  void attributes(const std::string& text) {
    support::write_file(local / ".gitattributes", text);
    git_ok(local, {"add", ".gitattributes"});
  }
  // A pointer file at `path`; its content in the local store when `stored`.
  std::string lfs_file(const std::string& path, const std::string& content, bool stored = true) {
    auto repo = git::open_repo(local.string());
    // EXPECT and not ASSERT, here and below, because ASSERT returns without a value and so needs a
    // void function.
    EXPECT_TRUE(repo);
    const std::string oid = support::sha256_hex(content);
    // Without this step the commit names an object whose content isn't in the local store, as in a
    // clone that never downloaded it.
    if (stored) {
      auto p = lfs::store::store(lfs::store::root(repo->get()), content);
      EXPECT_TRUE(p);
    }
    support::write_file(local / path, "version https://git-lfs.github.com/spec/v1\noid sha256:" + oid + "\nsize " +
                                          std::to_string(content.size()) + "\n");
    git_ok(local, {"add", path});
    return oid;
  }
  // Commits what is staged, so each change has to be staged by a helper or a git command first.
  void commit(const std::string& message) { git_ok(local, {"commit", "-q", "-m", message}); }
  std::expected<equiv::Done, std::string> push(const std::string& remote = "origin") {
    return git::push_branch(local.string(), "main", remote, "main", false, std::nullopt,
                            git::RemoteAccess{&hosts, {}, {}, std::nullopt, false});
  }
  // Counts since the last server.clear(), so a test can look at its second push alone.
  size_t batches() {
    size_t n = 0;
    for (const auto& r : server.requests())
      if (r.path.find("/objects/batch") != std::string::npos) ++n;
    return n;
  }
  // Taken before and after a refused push, it shows that the remote's branch didn't move.
  std::string remote_main() { return git_ok(bare, {"rev-parse", "main"}); }
  // An ordinary file, staged.
  void plain(const std::string& path, const std::string& content) {
    support::write_file(local / path, content);
    git_ok(local, {"add", path});
  }
  // Matches on the end of the path, so it counts lock checks and leaves the batch requests out.
  std::vector<support::LfsRequest> verifies() {
    std::vector<support::LfsRequest> out;
    for (auto& r : server.requests())
      if (r.path.ends_with("/info/lfs/locks/verify")) out.push_back(std::move(r));
    return out;
  }
  // Opens the repository anew, so the tests read what a push left stored in it.
  lfs::locks::Locks cache() {
    auto repo = git::open_repo(local.string());
    EXPECT_TRUE(repo);
    return lfs::locks::cached(repo->get());
  }
  // A lock as the server's default answer gives it back.
  static lfs::locks::Lock held(std::string id, std::string path, std::string owner, bool mine) {
    // The time is a constant equal to the server's default, so whole locks can be compared with
    // ==.
    return {std::move(id), std::move(path), std::move(owner), "2026-01-02T03:04:05Z", mine};
  }

  support::LfsServer server;
  support::TempDir dir;
  // This and the next path are built from dir, which has to stay declared before them.
  fs::path bare = dir / "remote.git";
  fs::path local = dir / "local";
  hostkeys::KnownHosts hosts;
};

TEST_F(LfsPush, WithoutLfsAttributesNoServerIsAsked) {
  use_server();
  // Both patterns come close to LFS without being it, since neither sets filter=lfs. a.bin is even
  // lockable and changed, yet no lock check is made: without an LFS pattern in the attributes the
  // whole step is skipped.
  attributes("*.bin lockable\n*.dat diff=lfs\n");
  lfs_file("a.bin", "not an LFS file here");
  commit("pointer-like");
  auto done = push();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->commands, std::vector<std::string>{"git push origin main"});
  EXPECT_TRUE(server.requests().empty());
}

// Three files over two commits have the same content and so the same object id. One batch request
// must cover them all.
TEST_F(LfsPush, UploadsEachObjectOnceBeforeThePushAndSaysSo) {
  use_server();
  attributes("*.bin filter=lfs diff=lfs merge=lfs -text\n");
  const std::string oid = lfs_file("a.bin", "shared content");
  lfs_file("copy.bin", "shared content");
  commit("one");
  // The same content again in a later commit, so the object has to be recognised across commits
  // and not just within one.
  lfs_file("b.bin", "shared content");
  commit("two");
  auto done = push();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->commands, (std::vector<std::string>{"git lfs push origin main", "git push origin main"}));
  EXPECT_EQ(server.object(oid), "shared content");
  EXPECT_EQ(batches(), 1u);
  // The loop keeps the result of the last batch request it finds. That is enough, because the
  // check above allows exactly one.
  bool uploads_named_main = false;
  for (const auto& r : server.requests())
    if (r.path.find("/objects/batch") != std::string::npos)
      uploads_named_main =
          r.body.find("\"refs/heads/main\"") != std::string::npos && r.body.find("\"upload\"") != std::string::npos;
  EXPECT_TRUE(uploads_named_main);
  EXPECT_EQ(remote_main(), git_ok(local, {"rev-parse", "main"}));

  // Nothing new: no object, no server, no LFS line.
  server.clear();
  auto again = push();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(batches(), 0u);
}

TEST_F(LfsPush, ObjectsFoundNowhereStopThePush) {
  use_server();
  attributes("*.bin filter=lfs -text\n");
  // Each file's content is its own name, so an object id can be worked out from the name. The last
  // argument keeps the content out of the local store.
  for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"}) lfs_file(name, name, false);
  commit("never downloaded");
  const std::string before = remote_main();
  auto done = push();
  ASSERT_FALSE(done);
  // Named in the order the transfer met them: by object id.
  std::vector<std::string> names{"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"};
  // Hashing the names gives the ids, since name and content are equal here.
  std::sort(names.begin(), names.end(),
            [](const std::string& x, const std::string& y) { return support::sha256_hex(x) < support::sha256_hex(y); });
  // Three names are written out and the rest counted: 5 files give 3 names "and 2 more".
  EXPECT_EQ(done.error(), "LFS objects not uploaded: " + names[0] + ", " + names[1] + ", " + names[2] +
                              " and 2 more aren't in this repository's LFS store, nor on the server (their content "
                              "was never downloaded here). Nothing was pushed.");
  EXPECT_EQ(remote_main(), before);
}

TEST_F(LfsPush, AServerOrEndpointFailureStopsThePushInOneSentence) {
  attributes("*.bin filter=lfs -text\n");
  lfs_file("a.bin", "content");
  commit("one");
  const std::string before = remote_main();

  use_server();
  // The server's message ends in three dots on purpose. The sentence built from it must still end
  // in a single full stop before "Nothing was pushed."
  server.rule({"POST", "/objects/batch$", 500, R"({"message":"down for maintenance..."})"});
  auto refused = push();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("LFS objects not uploaded: ")) << refused.error();
  EXPECT_TRUE(refused.error().ends_with(". Nothing was pushed.")) << refused.error();
  EXPECT_EQ(refused.error().find(".. Nothing"), std::string::npos) << refused.error();

  // Committed settings may not send objects to a folder on this machine.
  git_ok(local, {"config", "--unset", "remote.origin.lfsurl"});
  // With the configuration entry removed, the address comes from .lfsconfig, which names a folder.
  // The failing server plays no part in this push.
  support::write_file(local / ".lfsconfig", "[lfs]\n\turl = " + (dir / "elsewhere").string() + "\n");
  auto unresolved = push();
  ASSERT_FALSE(unresolved);
  EXPECT_TRUE(unresolved.error().starts_with("LFS objects not uploaded: ")) << unresolved.error();
  EXPECT_EQ(remote_main(), before);

  // A tag push meets the LFS step before it looks for the remote.
  git_ok(local, {"tag", "v1"});
  // There is no remote called "nope". That the error is about LFS and not about the remote shows
  // which check runs first.
  auto tag = git::push_tag(local.string(), "v1", "nope", git::RemoteAccess{&hosts, {}, {}, std::nullopt, false});
  ASSERT_FALSE(tag);
  EXPECT_TRUE(tag.error().starts_with("LFS objects not uploaded: ")) << tag.error();
}

// use_server() isn't called, so there is no LFS address besides the remote itself. Once origin is
// a plain path, the objects are copied into the store of the bare repository.
TEST_F(LfsPush, ALocalFolderRemoteGetsTheObjectsStoreToStore) {
  attributes("*.bin filter=lfs -text\n");
  const std::string oid = lfs_file("a.bin", "copied over");
  commit("one");
  git_ok(local, {"remote", "set-url", "origin", bare.string()});
  auto done = push();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->commands, (std::vector<std::string>{"git lfs push origin main", "git push origin main"}));
  auto remote_repo = git::open_repo(bare.string());
  ASSERT_TRUE(remote_repo);
  // Looks the object up by its id in the remote's own store, the place a later download from that
  // folder would read.
  EXPECT_EQ(support::read_file(lfs::store::object_path(lfs::store::root(remote_repo->get()), oid)), "copied over");
  EXPECT_TRUE(server.requests().empty());
}

// LFS and lockable files, as the lock tests commit them.
constexpr const char* kLockAttributes = "*.bin filter=lfs diff=lfs merge=lfs -text\n*.psd lockable\n";

// One refusal: the locks to set, the change to commit and the exact error wanted. The change gets
// the fixture as an argument because the cases are built before any fixture exists.
struct LockRefusal {
  std::string name;
  std::vector<std::pair<std::string, std::string>> locks;  // path, owner, in the server's order
  std::function<void(LfsPush&)> change;                    // what the pushed commit does
  std::string want;
};

// googletest finds this by argument-dependent lookup. Without it a failing case would be printed
// as raw bytes, as the struct has no stream operator.
void PrintTo(const LockRefusal& c, std::ostream* os) { *os << c.name; }

// LfsPush already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface.
struct OthersLocks : LfsPush, ::testing::WithParamInterface<LockRefusal> {};

// Pushes a first version while nothing is locked, then locks, changes and pushes again. The second
// push must be refused before any upload, and the locks the server reported must be cached all the
// same.
TEST_P(OthersLocks, RefuseThePushAndAreCached) {
  const auto& c = GetParam();
  use_server();
  attributes(kLockAttributes);
  // All five files reach the remote first, so that a later edit, rename or deletion is a change to
  // something it already has.
  for (const char* name : {"a.psd", "b.psd", "c.psd", "d.psd", "e.psd"}) plain(name, "v1");
  commit("files");
  auto first = push();
  ASSERT_TRUE(first) << first.error();

  std::vector<lfs::locks::Lock> want_cached;
  // add_lock returns the id the server chose, which the expected cache entry needs. The one owner
  // compared by name here is the user the server treats as the caller, so that lock counts as
  // ours.
  for (const auto& [path, owner] : c.locks)
    want_cached.push_back(held(server.add_lock(path, owner), path, owner, owner == "Tavrin Tester"));
  // Cached sorted by path; the server gives its own first.
  std::stable_sort(want_cached.begin(), want_cached.end(),
                   [](const auto& x, const auto& y) { return x.path < y.path; });
  c.change(*this);
  commit("change");
  const std::string before = remote_main();
  // Forgets the requests of the first push, so that the counts below belong to the second. The
  // locks stay set.
  server.clear();

  auto done = push();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), c.want);
  EXPECT_EQ(remote_main(), before);
  // FourLocks also commits a new LFS object, so zero here shows that the lock check comes before
  // the upload.
  EXPECT_EQ(batches(), 0u);
  auto asked = verifies();
  ASSERT_EQ(asked.size(), 1u);
  // One question for the whole push, with the full name of the branch as its ref.
  EXPECT_EQ(asked[0].body, "{\n  \"limit\": 100,\n  \"ref\": {\n    \"name\": \"refs/heads/main\"\n  }\n}");
  const auto stored = cache();
  EXPECT_TRUE(stored.checked_at);
  // The cache takes every lock reported, including the user's own and those on unchanged files,
  // which the error leaves out.
  EXPECT_EQ(stored.locks, want_cached);
}

// The generator at the end turns each case's name into part of a test name. googletest wants these
// unique and made of letters, digits and underscores, so a name may hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, OthersLocks,
    ::testing::Values(
        LockRefusal{"OneLock",
                    {{"a.psd", "Ann"}},
                    [](LfsPush& f) { f.plain("a.psd", "v2"); },
                    "A file it changes is locked by someone else: a.psd (by Ann). Ask them to unlock it, or force the "
                    "unlock from Locks. Nothing was pushed."},
        // Listed in the server's order; a lock on an unchanged path and one's
        // own lock on a changed path are left out; an LFS object waits.
        LockRefusal{"FourLocks",
                    {{"d.psd", "Dan"},
                     {"x.psd", "Xena"},
                     {"b.psd", "Bea"},
                     {"e.psd", "Tavrin Tester"},
                     {"a.psd", "Ann"},
                     {"c.psd", "Cy"}},
                    [](LfsPush& f) {
                      // Of the six locks, x.psd's is on a file not changed and e.psd's is the
                      // user's own. Four remain: d, b and a are named, and c is the "1 more".
                      for (const char* name : {"a.psd", "b.psd", "c.psd", "d.psd", "e.psd"}) f.plain(name, "v2");
                      f.lfs_file("big.bin", "not sent while locks refuse");
                    },
                    "Files it changes are locked by others: d.psd (by Dan), b.psd (by Bea), a.psd (by Ann) and 1 "
                    "more. Ask them to unlock it, or force the unlock from Locks. Nothing was pushed."},
        // The new name is free; the old one is locked.
        LockRefusal{"RenamedFilesOldPath",
                    {{"a.psd", "Ann"}},
                    [](LfsPush& f) {
                      // "git mv" stages the removal of the old path along with the new one, so
                      // commit() picks up both.
                      git_ok(f.local, {"mv", "a.psd", "renamed.psd"});
                    },
                    "A file it changes is locked by someone else: a.psd (by Ann). Ask them to unlock it, or force the "
                    "unlock from Locks. Nothing was pushed."},
        // A deletion changes the path too.
        LockRefusal{"DeletedFile",
                    {{"b.psd", "Bea"}},
                    [](LfsPush& f) {
                      // Stages the deletion, so the commit holds a path that is locked but no
                      // longer exists.
                      git_ok(f.local, {"rm", "-q", "b.psd"});
                    },
                    "A file it changes is locked by someone else: b.psd (by Bea). Ask them to unlock it, or force the "
                    "unlock from Locks. Nothing was pushed."}),
    [](const auto& p) { return p.param.name; });

// The same check as above with nothing to refuse: one lock is the user's own, the other is on a
// path the commit doesn't touch. The push then goes on to upload the object and send the branch.
TEST_F(LfsPush, OwnLocksAndLocksOnOtherPathsLetThePushGoOn) {
  use_server();
  attributes(kLockAttributes);
  plain("a.psd", "mine");
  const std::string oid = lfs_file("a.bin", "uploaded after the lock check");
  commit("one");
  const std::string own = server.add_lock("a.psd", "Tavrin Tester");
  const std::string other = server.add_lock("elsewhere.psd", "Ann");

  auto done = push();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->commands, (std::vector<std::string>{"git lfs push origin main", "git push origin main"}));
  EXPECT_EQ(server.object(oid), "uploaded after the lock check");
  EXPECT_EQ(remote_main(), git_ok(local, {"rev-parse", "main"}));
  EXPECT_EQ(verifies().size(), 1u);
  const auto stored = cache();
  EXPECT_TRUE(stored.checked_at);
  // Sorted by path, and filled after a push that succeeded just as after a refused one.
  EXPECT_EQ(stored.locks, (std::vector<lfs::locks::Lock>{held(own, "a.psd", "Tavrin Tester", true),
                                                         held(other, "elsewhere.psd", "Ann", false)}));
}

// A changed lockable file is reason enough to ask about locks, even with no object to send. In
// that case "git lfs push" isn't listed among the commands.
TEST_F(LfsPush, OnlyLockableChangesRunTheLockCheckAndUploadNothing) {
  use_server();
  attributes(kLockAttributes);
  plain("a.psd", "no LFS object anywhere");
  commit("one");
  // Someone else's lock on a path this push doesn't change: it is cached but doesn't stop the
  // push.
  const std::string other = server.add_lock("b.psd", "Bea");

  auto done = push();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->commands, std::vector<std::string>{"git push origin main"});
  EXPECT_EQ(verifies().size(), 1u);
  EXPECT_EQ(batches(), 0u);
  EXPECT_EQ(cache().locks, std::vector<lfs::locks::Lock>{held(other, "b.psd", "Bea", false)});

  // Nothing lockable changed and no object: the server is not asked at all.
  server.clear();
  // notes.txt matches neither pattern, so this push has no cause to contact the server, although
  // the attributes still name LFS files.
  plain("notes.txt", "plain\n");
  commit("two");
  auto quiet = push();
  ASSERT_TRUE(quiet) << quiet.error();
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(LfsPush, AServerThatCannotVerifyLocksGetsNoLockCheck) {
  use_server();
  attributes(kLockAttributes);
  plain("a.psd", "v1");
  commit("one");
  // This lock would refuse each push below if it could be read. That they succeed shows that a
  // failed check doesn't block.
  server.add_lock("a.psd", "Ann");
  struct Case {
    int status;
    const char* why;
  };
  // 404 and 501 say that the server has no lock check; 500 is a failure of one. All three are
  // treated alike, and the push result is compared without any mention of them.
  for (const Case& c :
       {Case{404, "not offered"}, Case{501, "not offered"}, Case{500, "failing, its message dropped"}}) {
    SCOPED_TRACE(c.status);
    server.clear();
    server.rule({"POST", "/locks/verify$", c.status, std::string(R"({"message":")") + c.why + "\"}"});
    // The status serves as the content, so each round really changes a.psd: first to "404", then
    // "501", then "500".
    plain("a.psd", std::to_string(c.status));
    commit(std::to_string(c.status));
    auto done = push();
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->commands, std::vector<std::string>{"git push origin main"});
    // Exactly one question per push: a failed check isn't repeated within the push, and the next
    // push asks again.
    EXPECT_EQ(verifies().size(), 1u);
    EXPECT_EQ(remote_main(), git_ok(local, {"rev-parse", "main"}));
  }
  // Still equal to a default value, so no failed check was stored as if the server had reported no
  // locks.
  EXPECT_EQ(cache(), lfs::locks::Locks{});
}

// main hasn't been pushed, so the tag's commit, and with it the change to a.psd, is new to the
// remote. The locks are therefore checked just as for a branch.
TEST_F(LfsPush, ATagPushMeetsTheLockCheckForItsTagName) {
  use_server();
  attributes(kLockAttributes);
  plain("a.psd", "tagged");
  commit("one");
  git_ok(local, {"tag", "v1"});
  server.add_lock("a.psd", "Ann");

  auto tag = git::push_tag(local.string(), "v1", "origin", git::RemoteAccess{&hosts, {}, {}, std::nullopt, false});
  ASSERT_FALSE(tag);
  EXPECT_EQ(tag.error(),
            "A file it changes is locked by someone else: a.psd (by Ann). Ask them to unlock it, or force the unlock "
            "from Locks. Nothing was pushed.");
  auto asked = verifies();
  ASSERT_EQ(asked.size(), 1u);
  // The ref sent is the tag's full name, not that of the branch it was made on.
  EXPECT_NE(asked[0].body.find("\"name\": \"refs/tags/v1\""), std::string::npos) << asked[0].body;
  // An empty list shows that the tag didn't reach the remote.
  EXPECT_EQ(git_ok(bare, {"tag", "--list"}), "");
}

}  // namespace
