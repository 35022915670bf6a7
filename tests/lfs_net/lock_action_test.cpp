// Lock actions on a repository made with git whose origin's LFS server is the
// test server, and the read-only state of lockable working files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "git/core/handle.hpp"
#include "lfs/actions/lock_action.hpp"
#include "lfs/locks/locks.hpp"
#include "support/lfs_server.hpp"
#include "support/support.hpp"
#include "git/core/git_error.hpp"

namespace {

namespace fs = std::filesystem;
using lfs::LockAction;
using support::git_ok;
using ::testing::HasSubstr;
using ::testing::StartsWith;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class LockActions : public ::testing::Test {
 protected:
  void SetUp() override {
    git::git_init();
    support::init_repo(repo, {{"README", "hi\n"},
                              {".gitattributes", "*.psd lockable\n"},
                              {"a.psd", "A"},
                              {"b.psd", "B"},
                              {"notes.txt", "n"}});
    git_ok(repo, {"remote", "add", "origin", "https://example.invalid/team/repo.git"});
    git_ok(repo, {"config", "remote.origin.lfsurl", server.http_base() + "/team/repo.git/info/lfs"});
  }
  std::expected<equiv::Done, std::string> act(const LockAction& a) {
    return lfs::lock_action(repo.string(), "origin", a, settings);
  }
  static LockAction lock(std::string p) { return {LockAction::Lock{std::move(p)}}; }
  static LockAction unlock(std::string p, bool force) { return {LockAction::Unlock{std::move(p), force}}; }
  static LockAction list() { return {LockAction::List{}}; }
  std::vector<support::LfsRequest> requests_to(std::string_view part) {
    std::vector<support::LfsRequest> out;
    for (auto& r : server.requests())
      if (r.path.find(part) != std::string::npos) out.push_back(r);
    return out;
  }
  lfs::locks::Locks cache() { return lfs::locks::cached(repo); }

  support::LfsServer server;
  support::TempDir dir;
  fs::path repo = dir / "repo";
  hostkeys::KnownHosts hosts;
  lfs::SignInSettings settings{&hosts, {}, {}, std::nullopt, false};
};

TEST_F(LockActions, ListsLocksAndSumsThemUp) {
  EXPECT_EQ(act(list()), (equiv::Done{"No files are locked.", {"git lfs locks"}}));
  server.add_lock("b.psd", "Somebody");
  EXPECT_EQ(act(list()), (equiv::Done{"1 file is locked, 0 by you.", {"git lfs locks"}}));
  ASSERT_TRUE(act(lock("a.psd")));
  EXPECT_EQ(act(list()), (equiv::Done{"2 files are locked, 1 by you.", {"git lfs locks"}}));
  EXPECT_EQ(cache().locks.size(), 2u);
}

TEST_F(LockActions, LockingSucceedsOrIsWordedForEachAnswer) {
  auto done = act(lock("a.psd"));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, (equiv::Done{"Locked a.psd.", {"git lfs lock a.psd"}}));
  auto posts = requests_to("/info/lfs/locks");
  ASSERT_FALSE(posts.empty());
  EXPECT_EQ(posts[0].method, "POST");
  EXPECT_EQ(posts[0].body, "{\n  \"path\": \"a.psd\",\n  \"ref\": {\n    \"name\": \"refs/heads/main\"\n  }\n}");
  EXPECT_EQ(posts[0].header("Content-Type"), "application/vnd.git-lfs+json");
  ASSERT_EQ(cache().locks.size(), 1u);
  EXPECT_TRUE(cache().locks[0].mine);

  server.add_lock("b.psd", "Somebody");
  EXPECT_EQ(act(lock("b.psd")), std::unexpected(std::string("b.psd is locked already, by Somebody")));
  struct Case {
    support::LfsRule rule;
    std::string want;
  };
  const Case cases[] = {
      {{"POST", "/locks$", 409, R"({"message":"taken"})"}, "c.psd is locked already"},
      {{"POST", "/locks$", 409, "garbage"}, "c.psd is locked already"},
      {{"POST", "/locks$", 201, R"({"message":"not today"})"}, "not today"},
      {{"POST", "/locks$", 200, "{}"}, "the LFS server didn't lock c.psd"},
      {{"POST", "/locks$", 500, R"({"message":"down"})"}, "locking c.psd answered 500 Internal Server Error: down"},
      {{"POST", "/locks$", 403, ""},
       "locking c.psd answered 403 Forbidden (Tavrin signs in to an LFS server over SSH only)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    server.clear();
    server.rule(c.rule);
    EXPECT_EQ(act(lock("c.psd")), std::unexpected(c.want));
  }
  server.clear();
  server.rule({"POST", "/locks$", 201, R"({"lock":{"path":"c.psd"}})"});
  auto r = act(lock("c.psd"));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), StartsWith("the LFS server answered something unreadable (missing field `id`"));
}

TEST_F(LockActions, UnlocksOwnLocksWithoutForceAndOthersOnlyWithIt) {
  ASSERT_TRUE(act(lock("a.psd")));
  server.clear();
  EXPECT_EQ(act(unlock("a.psd", true)), (equiv::Done{"Unlocked a.psd.", {"git lfs unlock a.psd"}}));
  auto unlocks = requests_to("/unlock");
  ASSERT_EQ(unlocks.size(), 1u);
  EXPECT_EQ(unlocks[0].body, "{\n  \"force\": false,\n  \"ref\": {\n    \"name\": \"refs/heads/main\"\n  }\n}");

  server.add_lock("b.psd", "Somebody");
  EXPECT_EQ(act(unlock("b.psd", false)),
            std::unexpected(std::string("b.psd is locked by Somebody: unlocking it means forcing it")));
  EXPECT_EQ(server.locks().size(), 1u);
  server.clear();
  EXPECT_EQ(act(unlock("b.psd", true)),
            (equiv::Done{"Unlocked b.psd, which Somebody held.", {"git lfs unlock b.psd --force"}}));
  EXPECT_THAT(requests_to("/unlock").at(0).body, HasSubstr("\"force\": true"));
  EXPECT_TRUE(server.locks().empty());
  EXPECT_EQ(act(unlock("b.psd", true)), std::unexpected(std::string("b.psd isn't locked")));
}

TEST_F(LockActions, ARemoteFolderADetachedHeadAndAFailingListAfterTheLock) {
  git_ok(repo, {"config", "--unset", "remote.origin.lfsurl"});
  git_ok(repo, {"remote", "set-url", "origin", (dir / "elsewhere").string()});
  for (const auto& a : {list(), lock("a.psd"), unlock("a.psd", true)})
    EXPECT_EQ(act(a), std::unexpected(std::string(
                          "origin is a folder on this machine: there's no Git LFS server there to keep locks")));
  git_ok(repo, {"config", "remote.origin.lfsurl", server.http_base() + "/team/repo.git/info/lfs"});

  git_ok(repo, {"checkout", "-q", "--detach"});
  ASSERT_TRUE(act(lock("a.psd")));
  ASSERT_TRUE(act(list()));
  for (const auto& r : server.requests()) {
    if (r.method == "POST") {
      EXPECT_EQ(r.body.find("\"ref\""), std::string::npos) << r.path << r.body;
    }
  }
  git_ok(repo, {"checkout", "-q", "main"});

  server.set({{"verify_status", 404}});
  server.rule({"GET", "/locks\\?", 500, ""});
  EXPECT_EQ(act(lock("b.psd")),
            std::unexpected(std::string("the LFS server's locks answered 500 Internal Server Error")));
  EXPECT_EQ(server.locks().size(), 2u);  // taken all the same
}

TEST(LockActionArgument, NamesWhatIsMissingOrUnknown) {
  auto read = [](const char* text) { return lfs::read_lock_action(*json::parse(text)); };
  EXPECT_EQ(read(R"({"kind":"unlock","path":"a","force":true,"x":1})"), (LockAction{LockAction::Unlock{"a", true}}));
  EXPECT_EQ(read(R"({"kind":"list"})"), (LockAction{LockAction::List{}}));
  EXPECT_THAT(read(R"({"kind":"unlock","path":"a"})").error().text(), HasSubstr("missing field `force`"));
  EXPECT_THAT(read(R"({"kind":"lock"})").error().text(), HasSubstr("missing field `path`"));
  EXPECT_THAT(read(R"({"kind":"steal"})").error().text(), HasSubstr("unknown variant `steal`"));
}

TEST(SetReadOnly, ClearsEveryWriteBitOrSetsTheOwnersAgain) {
  support::TempDir dir;
  const fs::path f = dir / "f";
  support::write_file(f, "x");
  struct Case {
    unsigned before;
    bool read_only;
    unsigned after;
  };
  const Case cases[] = {{0644, true, 0444}, {0444, false, 0644}, {0664, false, 0664}, {0666, true, 0444},
                        {0755, true, 0555}, {0444, true, 0444},  {0400, false, 0600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    fs::permissions(f, fs::perms(c.before));
    lfs::locks::set_read_only(f, c.read_only);
    EXPECT_EQ(mode_of(f), c.after);
  }
  // Through a link nothing changes.
  fs::permissions(f, fs::perms(0644));
  fs::create_symlink(f, dir / "link");
  lfs::locks::set_read_only(dir / "link", true);
  EXPECT_EQ(mode_of(f), 0644u);
  lfs::locks::set_read_only(dir / "missing", true);
}

TEST(MarksLockable, AcceptsTheBareWordAfterAPatternOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"*.psd lockable", true},       {"*.psd binary lockable\r\n", true},
      {"*.psd\tlockable", true},      {"x\n  docs/*.ai   lockable  ", true},
      {"# *.psd lockable", false},    {"   #*.psd lockable", false},
      {"*.psd lockable=true", false}, {"*.psd -lockable", false},
      {"*.psd !lockable", false},     {"lockable", false},
      {"*.psd unlockable", false},    {"", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(lfs::locks::marks_lockable(text), want) << text;
}

class Lockable : public ::testing::Test {
 protected:
  void SetUp() override { git::git_init(); }
  void make(const std::map<std::string, std::string>& files) { support::init_repo(repo, files); }
  bool says() {
    git_repository* raw = nullptr;
    EXPECT_EQ(git_repository_open(&raw, repo.c_str()), 0);
    git::Repo r(raw);
    git_oid head;
    EXPECT_EQ(git_reference_name_to_id(&head, r.get(), "HEAD"), 0);
    return lfs::attributes_say(r.get(), head, lfs::locks::marks_lockable);
  }
  support::TempDir dir;
  fs::path repo = dir / "repo";
};

TEST_F(Lockable, AttributeFilesAnywhereInTheTreeOrInInfoCount) {
  make({{"README", "x"}, {"art/deep/.gitattributes", "*.psd lockable\n"}});
  EXPECT_TRUE(says());
  git_ok(repo, {"rm", "-q", "art/deep/.gitattributes"});
  support::write_file(repo / "art" / ".gitattributes", "# *.psd lockable\n*.ai lockable=true\n");
  git_ok(repo, {"add", "art/.gitattributes"});
  git_ok(repo, {"commit", "-q", "-m", "no"});
  EXPECT_FALSE(says());
  support::write_file(repo / ".git" / "info" / "attributes", "*.ai lockable\n");
  EXPECT_TRUE(says());
}

TEST_F(Lockable, LockableFilesAreReadOnlyUnlessTheUserHoldsTheLock) {
  make({{".gitattributes", "*.psd lockable\n"}, {"a.psd", "A"}, {"sub/b.psd", "B"}, {"notes.txt", "n"}});
  lfs::apply_lockable(repo.string());
  EXPECT_EQ(mode_of(repo / "a.psd"), 0444u);
  EXPECT_EQ(mode_of(repo / "sub" / "b.psd"), 0444u);
  EXPECT_EQ(mode_of(repo / "notes.txt"), 0644u);

  git_repository* raw = nullptr;
  ASSERT_EQ(git_repository_open(&raw, repo.c_str()), 0);
  git::Repo r(raw);
  lfs::locks::remember(r.get(), {{"1", "sub/b.psd", "Me", "", true}, {"2", "a.psd", "Other", "", false}});
  lfs::apply_lockable(repo.string());
  EXPECT_EQ(mode_of(repo / "a.psd"), 0444u);
  EXPECT_EQ(mode_of(repo / "sub" / "b.psd"), 0644u);
  lfs::locks::remember(r.get(), {});
  lfs::apply_lockable(repo.string());
  EXPECT_EQ(mode_of(repo / "sub" / "b.psd"), 0444u);
}

TEST_F(Lockable, WithoutALockableMentionNoModeIsTouched) {
  make({{".gitattributes", "*.psd binary\n"}, {"a.psd", "A"}, {"b.psd", "B"}});
  fs::permissions(repo / "b.psd", fs::perms(0444));
  lfs::apply_lockable(repo.string());
  EXPECT_EQ(mode_of(repo / "a.psd"), 0644u);
  EXPECT_EQ(mode_of(repo / "b.psd"), 0444u);
}

TEST_F(Lockable, NoFileIsChangedThroughALinkOrADotDotPath) {
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  support::write_file(outside / "x.psd", "mine");
  support::write_file(outside / "victim.psd", "mine");
  make({{".gitattributes", "*.psd lockable\n"}, {"sub/x.psd", "X"}});
  // The entry itself a link to a file outside.
  fs::create_symlink(outside / "x.psd", repo / "link.psd");
  git_ok(repo, {"add", "link.psd"});
  git_ok(repo, {"commit", "-q", "-m", "link"});
  // A folder on the way replaced by a link to a folder outside.
  fs::remove_all(repo / "sub");
  fs::create_symlink(outside, repo / "sub");
  lfs::apply_lockable(repo.string());
  EXPECT_EQ(mode_of(outside / "x.psd"), 0644u);

  // A tree entry named ".." (made with git mktree) would lead out of the work tree.
  support::RunOptions o;
  o.cwd = repo;
  o.input = "v\n";
  const std::string b = support::run({"git", "hash-object", "-w", "--stdin"}, o).out.substr(0, 40);
  o.input = "100644 blob " + b + "\tvictim.psd\n";
  const std::string inner = support::run({"git", "mktree"}, o).out.substr(0, 40);
  o.input = "040000 tree " + inner + "\t..\n100644 blob " + b + "\t.gitattributes\n";
  const std::string outer = support::run({"git", "mktree"}, o).out.substr(0, 40);
  ASSERT_EQ(outer.size(), 40u);
  const std::string commit = git_ok(repo, {"commit-tree", outer, "-m", "dots"});
  git_ok(repo, {"update-ref", "refs/heads/main", commit});
  support::write_file(repo / ".git" / "info" / "attributes", "*.psd lockable\n");
  // The ".." entry resolves to dir/, where victim.psd sits one level up from the repository.
  support::write_file(dir / "victim.psd", "mine");
  lfs::apply_lockable(repo.string());
  EXPECT_EQ(mode_of(dir / "victim.psd"), 0644u);
}

TEST_F(LockActions, AnOwnLockKeepsItsFileWritableUntilReleased) {
  lfs::apply_lockable(repo.string());
  EXPECT_EQ(mode_of(repo / "a.psd"), 0444u);
  ASSERT_TRUE(act(lock("a.psd")));
  EXPECT_EQ(mode_of(repo / "a.psd"), 0644u);
  EXPECT_EQ(mode_of(repo / "b.psd"), 0444u);
  ASSERT_TRUE(act(unlock("a.psd", false)));
  EXPECT_EQ(mode_of(repo / "a.psd"), 0444u);
}

}  // namespace
