// LFS files of the checked-out commit: the state the window reads, the local
// checkout of stubs, the shared tree lists.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <functional>

#include "commands/table/table.hpp"
#include "lfs_work/fixture.hpp"
#include "git/core/repo.hpp"
#include "lfs/actions/work_tree.hpp"

namespace {

namespace fs = std::filesystem;
using lw::LfsPair;
using support::git_ok;

std::string lfs_status(const fs::path& path) {
  auto r = commands::call(commands::Context{}, "lfs_status", json::compact(json::Json{{"path", path.string()}}));
  return r ? json::compact(*r) : "error: " + r.error();
}

std::string files(uint64_t stubs, uint64_t total) {
  return R"({"state":"files","stubs":)" + std::to_string(stubs) + R"(,"total":)" + std::to_string(total) + "}";
}
const std::string kNotUsed = R"({"state":"not_used"})";

TEST(LfsStatus, CountsStubsOfTheCheckedOutCommit) {
  LfsPair p;
  EXPECT_EQ(lfs_status(p.upstream), files(0, 3));
  EXPECT_EQ(lfs_status(p.clone), files(3, 3));
  EXPECT_EQ(lfs_status(p.tmp / "nowhere"), kNotUsed);
  p.copy_objects();
  ASSERT_EQ(lfs::checkout_local(p.clone.string()), "git lfs checkout");
  EXPECT_EQ(lfs_status(p.clone), files(0, 3));
}

// Pointer files committed by hand, under attributes that may or may not mark them.
TEST(LfsStatus, OnlyAttributesThatSetTheLfsFilterCount) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> attributes;
    std::string expected;
  };
  const Case cases[] = {
      {"no attributes at all", [](const fs::path&) {}, kNotUsed},
      {"commented out",
       [](const fs::path& r) { support::write_file(r / ".gitattributes", "  # *.bin filter=lfs diff=lfs\n"); },
       kNotUsed},
      {"unset or another filter",
       [](const fs::path& r) { support::write_file(r / ".gitattributes", "*.bin -filter\n*.dat filter=lfsx\n"); },
       kNotUsed},
      {"in a sub-folder",
       [](const fs::path& r) { support::write_file(r / "d" / ".gitattributes", "x\t filter=lfs\n"); }, files(1, 1)},
      {"only in info/attributes",
       [](const fs::path& r) { support::write_file(r / ".git" / "info" / "attributes", "*.bin filter=lfs\n"); },
       files(1, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir t;
    support::init_repo(t.path(), {{"big.bin", lw::pointer_text("big\n")}});
    c.attributes(t.path());
    git_ok(t.path(), {"add", "-A"});
    git_ok(t.path(), {"commit", "-q", "--allow-empty", "-m", "attributes"});
    EXPECT_EQ(lfs_status(t.path()), c.expected);
  }
  {
    SCOPED_TRACE("LFS attributes without LFS files");
    support::TempDir t;
    support::init_repo(t.path(), {{".gitattributes", "*.bin filter=lfs\n"}, {"a.txt", "a\n"}});
    EXPECT_EQ(lfs_status(t.path()), files(0, 0));
  }
  {
    SCOPED_TRACE("no commit, and bare");
    support::TempDir t;
    git_ok(t.path(), {"init", "-q", "unborn"});
    support::write_file(t / "unborn" / ".gitattributes", "*.bin filter=lfs\n");
    EXPECT_EQ(lfs_status(t / "unborn"), kNotUsed);
    LfsPair p;
    git_ok(p.tmp.path(), {"clone", "-q", "--bare", p.upstream.string(), (p.tmp / "bare.git").string()});
    EXPECT_EQ(lfs_status(p.tmp / "bare.git"), kNotUsed);
  }
}

TEST(CheckoutLocal, FillsStubsFromTheStoreWithoutThemShowingAsChanged) {
  LfsPair p;
  p.copy_objects();
  // a.bin: a staged change (another pointer in the index) over the stub in the
  // work tree; c.bin: text of the user's; dir/b.bin: an ordinary stub.
  support::RunOptions in;
  in.input = lw::pointer_text("staged\n");
  auto blob = support::run({"git", "-C", p.clone.string(), "hash-object", "-w", "--stdin"}, in);
  ASSERT_EQ(blob.status, 0);
  const std::string staged_id = blob.out.substr(0, 40);
  git_ok(p.clone, {"update-index", "--cacheinfo", "100644," + staged_id + ",a.bin"});
  support::write_file(p.clone / "c.bin", "my own text\n");

  EXPECT_EQ(lfs::checkout_local(p.clone.string()), "git lfs checkout");
  EXPECT_EQ(support::read_file(p.clone / "a.bin"), p.a);
  EXPECT_EQ(support::read_file(p.clone / "dir" / "b.bin"), p.b);
  EXPECT_EQ(support::read_file(p.clone / "c.bin"), "my own text\n");
  EXPECT_EQ(git_ok(p.clone, {"ls-files", "-s", "a.bin"}), "100644 " + staged_id + " 0\ta.bin");
  // Only what the user did shows: the staged a.bin and the changed c.bin.
  EXPECT_EQ(git_ok(p.clone, {"status", "--porcelain"}), "MM a.bin\n M c.bin");
  // Nothing left to do.
  EXPECT_EQ(lfs::checkout_local(p.clone.string()), std::nullopt);
}

TEST(CheckoutLocal, CleanAfterwardsAndSkipsStubsWithoutObjects) {
  LfsPair p;
  p.copy_objects();
  fs::remove_all(p.store_of(p.clone) / support::sha256_hex(p.c).substr(0, 2));
  EXPECT_EQ(lfs::checkout_local(p.clone.string()), "git lfs checkout");
  EXPECT_EQ(support::read_file(p.clone / "c.bin"), lw::pointer_text(p.c));
  EXPECT_EQ(lfs_status(p.clone), files(1, 3));
  EXPECT_EQ(git_ok(p.clone, {"status", "--porcelain"}), "");
  EXPECT_EQ(git_ok(p.clone, {"diff", "--stat"}), "");
}

TEST(CheckoutLocal, NeverWritesThroughALink) {
  LfsPair p;
  p.copy_objects();
  const fs::path outside = p.tmp / "outside";
  support::write_file(outside / "b.bin", lw::pointer_text(p.b));
  support::write_file(outside / "a-pointer", lw::pointer_text(p.a));
  // a.bin: a link to pointer text; dir: a link to a folder holding b.bin's pointer.
  fs::remove(p.clone / "a.bin");
  fs::create_symlink(outside / "a-pointer", p.clone / "a.bin");
  fs::remove_all(p.clone / "dir");
  fs::create_directory_symlink(outside, p.clone / "dir");
  // The link itself is no stub; b.bin behind the folder link reads as one.
  EXPECT_EQ(lfs_status(p.clone), files(2, 3));

  EXPECT_EQ(lfs::checkout_local(p.clone.string()), "git lfs checkout");
  EXPECT_EQ(support::read_file(outside / "a-pointer"), lw::pointer_text(p.a));
  EXPECT_EQ(support::read_file(outside / "b.bin"), lw::pointer_text(p.b));
  EXPECT_TRUE(fs::is_symlink(p.clone / "a.bin"));
  EXPECT_EQ(support::read_file(p.clone / "c.bin"), p.c);
  EXPECT_EQ(lfs_status(p.clone), files(1, 3));
}

// RLIMIT_FSIZE makes every write past the limit fail (EFBIG) in this process.
struct FileSizeLimit {
  rlimit old{};
  explicit FileSizeLimit(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit now = old;
    now.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &now);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old); }
};

TEST(CheckoutLocal, AWriteThatFailsHalfwayLeavesTheStub) {
  support::TempDir t;
  const std::string big(64 * 1024, 'x');
  support::init_repo(t.path(), {{"plain.txt", "plain\n"}});
  git_ok(t.path(), {"lfs", "install", "--local"});
  git_ok(t.path(), {"lfs", "track", "*.bin"});
  support::write_file(t / "big.bin", big);
  git_ok(t.path(), {"add", "-A"});
  git_ok(t.path(), {"commit", "-q", "-m", "big"});
  const fs::path clone = t / "clone";
  git_ok(t.path(), {"clone", "-q", t.path().string(), clone.string()});
  fs::create_directories(clone / ".git" / "lfs");
  fs::copy(t / ".git" / "lfs" / "objects", clone / ".git" / "lfs" / "objects", fs::copy_options::recursive);
  const std::string stub = support::read_file(clone / "big.bin");
  ASSERT_EQ(stub, lw::pointer_text(big));

  std::optional<std::string> got;
  {
    FileSizeLimit limit(4096);
    got = lfs::checkout_local(clone.string());
  }
  EXPECT_EQ(got, std::nullopt);
  EXPECT_EQ(support::read_file(clone / "big.bin"), stub);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(clone)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".git", ".gitattributes", "big.bin", "plain.txt"}));
  // Still a stub, so it is filled once writing works again.
  EXPECT_EQ(lfs::checkout_local(clone.string()), "git lfs checkout");
  EXPECT_EQ(support::read_file(clone / "big.bin"), big);
}

TEST(LfsFiles, ATreeIsListedOnceAndTheCacheEmptiesAtThe65thTree) {
  support::TempDir t;
  support::init_repo(t.path());
  auto repo = git::open_repo(t.path().string());
  ASSERT_TRUE(repo);
  // Tree i holds one pointer file named f{i}.bin, in folder d.
  auto tree = [&](int i) {
    const std::string text = lw::pointer_text("content " + std::to_string(i));
    git_oid blob, inner, outer;
    EXPECT_EQ(git_blob_create_from_buffer(&blob, repo->get(), text.data(), text.size()), 0);
    git_treebuilder* b = nullptr;
    git_treebuilder_new(&b, repo->get(), nullptr);
    git_treebuilder_insert(nullptr, b, ("f" + std::to_string(i) + ".bin").c_str(), &blob, GIT_FILEMODE_BLOB);
    git_treebuilder_write(&inner, b);
    git_treebuilder_free(b);
    git_treebuilder_new(&b, repo->get(), nullptr);
    git_treebuilder_insert(nullptr, b, "d", &inner, GIT_FILEMODE_TREE);
    git_treebuilder_write(&outer, b);
    git_treebuilder_free(b);
    git_tree* raw = nullptr;
    git_tree_lookup(&raw, repo->get(), &outer);
    return git::Tree(raw);
  };
  lfs::ListedTrees trees;
  auto first = tree(0);
  lfs::LfsFiles listed = trees.files(repo->get(), first.get());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].path, "d/f0.bin");
  EXPECT_EQ((*listed)[0].pointer.size, std::string("content 0").size());
  EXPECT_EQ(trees.files(repo->get(), first.get()), listed) << "one list, shared";
  for (int i = 1; i < 64; ++i) trees.files(repo->get(), tree(i).get());
  EXPECT_EQ(trees.files(repo->get(), first.get()), listed) << "64 trees fit";
  trees.files(repo->get(), tree(64).get());
  auto again = trees.files(repo->get(), first.get());
  EXPECT_NE(again, listed) << "the 65th tree emptied the cache";
  EXPECT_EQ(again->size(), 1u);
}

}  // namespace
