// LFS pointer text and the local object store.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include "git/core/repo.hpp"
#include "lfs/pointer.hpp"
#include "lfs/store/store.hpp"
#include "support/support.hpp"

namespace {

using lfs::pointer::Pointer;
using support::read_file;
using support::write_file;
namespace fs = std::filesystem;

const std::string kOid = "4d7a214614ab2935c943f9e0ff69d22eadbb8f32b1258daaa5e2ca24d17e2393";
const std::string kVersion = "version https://git-lfs.github.com/spec/v1\n";

TEST(Pointer, Parsing) {
  const std::string oid_line = "oid sha256:" + kOid + "\n";
  struct Case {
    std::string name, text;
    std::optional<uint64_t> size;  // absent: not a pointer
  };
  const std::vector<Case> cases = {
      {"version, oid, size", kVersion + oid_line + "size 12345\n", 12345},
      {"version, size, oid", kVersion + "size 12345\n" + oid_line, 12345},
      {"earlier version identifier", "version https://hawser.github.com/spec/v1\n" + oid_line + "size 1\n", 1},
      {"leading zeros", kVersion + oid_line + "size 007\n", 7},
      {"largest size", kVersion + oid_line + "size 18446744073709551615\n", UINT64_MAX},
      {"size above the largest", kVersion + oid_line + "size 18446744073709551616\n", std::nullopt},
      {"plus sign", kVersion + oid_line + "size +7\n", std::nullopt},
      {"minus sign", kVersion + oid_line + "size -7\n", std::nullopt},
      {"empty size", kVersion + oid_line + "size \n", std::nullopt},
      {"no final line feed", kVersion + oid_line + "size 7", std::nullopt},
      {"CR LF", "version https://git-lfs.github.com/spec/v1\r\noid sha256:" + kOid + "\r\nsize 7\r\n", std::nullopt},
      {"blank line", kVersion + "\n" + oid_line + "size 7\n", std::nullopt},
      {"uppercase hex",
       kVersion + "oid sha256:4D7A214614ab2935c943f9e0ff69d22eadbb8f32b1258daaa5e2ca24d17e2393\nsize 7\n",
       std::nullopt},
      {"63 digits", kVersion + "oid sha256:" + kOid.substr(1) + "\nsize 7\n", std::nullopt},
      {"65 digits", kVersion + "oid sha256:" + kOid + "0\nsize 7\n", std::nullopt},
      {"extension key", kVersion + "ext-0-foo sha256:" + kOid + "\n" + oid_line + "size 7\n", std::nullopt},
      {"repeated oid", kVersion + oid_line + oid_line + "size 7\n", std::nullopt},
      {"repeated size", kVersion + oid_line + "size 7\nsize 7\n", std::nullopt},
      {"no size", kVersion + oid_line, std::nullopt},
      {"version alone", kVersion, std::nullopt},
      {"other version", "version https://git-lfs.github.com/spec/v2\n" + oid_line + "size 7\n", std::nullopt},
      {"line without a space", kVersion + oid_line + "size\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"too long", kVersion + oid_line + "size 7\n" + std::string(1100, 'x'), std::nullopt},
      {"not UTF-8", kVersion + oid_line + "size 7\n\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = Pointer::parse(c.text);
    ASSERT_EQ(p.has_value(), c.size.has_value());
    if (p) {
      EXPECT_EQ(p->oid, kOid);
      EXPECT_EQ(p->size, *c.size);
    }
  }
}

TEST(Pointer, Encoding) {
  EXPECT_EQ((Pointer{kOid, 7}).encode(), kVersion + "oid sha256:" + kOid + "\nsize 7\n");
  EXPECT_EQ((Pointer{kOid, 0}).encode(), "");
  auto old = Pointer::parse("version https://hawser.github.com/spec/v1\noid sha256:" + kOid + "\nsize 007\n");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->encode(), kVersion + "oid sha256:" + kOid + "\nsize 7\n");
  EXPECT_EQ(kVersion.size(), 43u);  // a 42-byte line and its line feed
}

class Store : public ::testing::Test {
 protected:
  support::TempDir t;
  fs::path dir = t.path() / "repo";
  void SetUp() override { support::init_repo(dir); }
  git::Repo open(const fs::path& p) {
    auto r = git::open_repo(p.string());
    EXPECT_TRUE(r.has_value()) << r.error();
    return std::move(*r);
  }
  std::string lfs_pointer(const fs::path& file) {
    auto r = support::run({"git", "lfs", "pointer", "--file", file.string()}, {.cwd = dir});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  size_t files_under(const fs::path& p) {
    size_t n = 0;
    if (fs::exists(p))
      for (auto& e : fs::recursive_directory_iterator(p)) n += e.is_regular_file();
    return n;
  }
};

TEST_F(Store, Cleaning) {
  auto repo = open(dir);
  auto root = dir / ".git" / "lfs";
  EXPECT_EQ(lfs::store::root(repo.get()), root);
  auto pointer_text = kVersion + "oid sha256:" + kOid + "\nsize 99999\n";
  struct Case {
    std::string name, content;
    bool stored;
  };
  const std::vector<Case> cases = {
      {"empty file", "", false},
      {"already a pointer", pointer_text, false},
      {"1024 ordinary bytes", std::string(1024, 'a'), true},
      {"1025 bytes", std::string(1025, 'b'), true},
      {"a large file", std::string(200000, 'c') + "end", true},
      {"small text", "hello\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "f.dat", c.content);
    size_t before = files_under(root / "objects");
    auto out = lfs::store::clean(repo.get(), dir, "f.dat");
    ASSERT_TRUE(out) << out.error();
    if (!c.stored) {
      EXPECT_EQ(*out, c.content);
      EXPECT_EQ(files_under(root / "objects"), before);
      continue;
    }
    EXPECT_EQ(*out, lfs_pointer(dir / "f.dat"));
    auto p = Pointer::parse(*out);
    ASSERT_TRUE(p);
    EXPECT_TRUE(lfs::store::has(root, *p));
    EXPECT_EQ(read_file(lfs::store::object_path(root, p->oid)), c.content);
    EXPECT_EQ(files_under(root / "objects"), before + 1);
    EXPECT_EQ(files_under(root / "tmp"), 0u);
  }
  auto missing = lfs::store::clean(repo.get(), dir, "nope.dat");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "could not read nope.dat: No such file or directory (os error 2)");
}

TEST_F(Store, PlacingKeepsAPresentObjectAndReplacesAWrongSize) {
  auto root = t.path() / "store";
  auto p = lfs::store::store(root, "content");
  ASSERT_TRUE(p);
  auto obj = lfs::store::object_path(root, p->oid);
  EXPECT_EQ(obj, root / "objects" / p->oid.substr(0, 2) / p->oid.substr(2, 2) / p->oid);
  struct stat before {};
  ::stat(obj.c_str(), &before);

  // Present with the right size: the temporary file goes, the object stays.
  write_file(root / "tmp" / "t1", "CONTENT");
  ASSERT_TRUE(lfs::store::place(root, root / "tmp" / "t1", *p));
  EXPECT_FALSE(fs::exists(root / "tmp" / "t1"));
  EXPECT_EQ(read_file(obj), "content");
  struct stat after {};
  ::stat(obj.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);

  // A file of the wrong size is replaced.
  write_file(obj, "short");
  EXPECT_FALSE(lfs::store::has(root, *p));
  write_file(root / "tmp" / "t2", "content");
  ASSERT_TRUE(lfs::store::place(root, root / "tmp" / "t2", *p));
  EXPECT_EQ(read_file(obj), "content");
  EXPECT_TRUE(lfs::store::has(root, *p));

  // A folder at the object's path is not present.
  const std::string other(64, 'a');
  fs::create_directories(lfs::store::object_path(root, other));
  EXPECT_FALSE(lfs::store::has(root, Pointer{other, 4096}));
}

TEST_F(Store, TemporaryNamesAndStreaming) {
  auto root = t.path() / "store";
  write_file(t.path() / "src", std::string(65536 * 3 + 5, 'z'));
  int fd = ::open((t.path() / "src").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  uint64_t next = lfs::store::write_tmp_next.load();
  auto tmp = lfs::store::write_tmp(root, fd);
  ::close(fd);
  ASSERT_TRUE(tmp);
  EXPECT_EQ(tmp->size, 65536u * 3 + 5);
  EXPECT_EQ(tmp->oid, Pointer::parse(lfs_pointer(t.path() / "src"))->oid);
  auto name = tmp->path.filename().string();
  EXPECT_EQ(tmp->path.parent_path(), root / "tmp");
  auto prefix = "tavrin-" + std::to_string(::getpid()) + "-";
  EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
  EXPECT_EQ(name.substr(name.rfind('-') + 1), std::to_string(next));
  EXPECT_EQ(lfs::store::write_tmp_next.load(), next + 1);

  // An unreadable source removes the temporary file.
  int wfd = ::open((t.path() / "src").c_str(), O_WRONLY);
  auto bad = lfs::store::write_tmp(root, wfd);
  ::close(wfd);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), std::errc::bad_file_descriptor);
  size_t left = 0;
  for (auto& e : fs::directory_iterator(root / "tmp")) left += e.path() != tmp->path;
  EXPECT_EQ(left, 0u);
}

TEST_F(Store, ConfiguredStorageAndLinkedWorktreesShareOneStore) {
  auto wt = t.path() / "wt";
  support::git_ok(dir, {"worktree", "add", "-q", "-b", "side", wt.string()});
  auto main_repo = open(dir);
  auto linked = open(wt);
  EXPECT_EQ(lfs::store::root(linked.get()), dir / ".git" / "lfs");

  support::git_ok(dir, {"config", "lfs.storage", "big-objects"});
  auto reopened = open(wt);
  EXPECT_EQ(lfs::store::root(reopened.get()), dir / ".git" / "big-objects");
  write_file(wt / "f.bin", std::string(3000, 'q'));
  auto out = lfs::store::clean(reopened.get(), wt, "f.bin");
  ASSERT_TRUE(out) << out.error();
  auto p = Pointer::parse(*out);
  ASSERT_TRUE(p);
  EXPECT_TRUE(fs::exists(dir / ".git/big-objects/objects" / p->oid.substr(0, 2) / p->oid.substr(2, 2) / p->oid));

  auto abs = t.path() / "elsewhere";
  support::git_ok(dir, {"config", "lfs.storage", abs.string()});
  EXPECT_EQ(lfs::store::root(open(dir).get()), abs);
}

TEST_F(Store, SmudgeWritesTheObjectOverTheFile) {
  auto root = t.path() / "store";
  std::string content(70000, 'm');
  content += "tail";
  auto p = lfs::store::store(root, content);
  ASSERT_TRUE(p);
  write_file(dir / "out.bin", "old pointer text that is longer than nothing");
  ASSERT_TRUE(lfs::store::smudge(root, *p, dir / "out.bin"));
  EXPECT_EQ(read_file(dir / "out.bin"), content);
  auto missing = lfs::store::smudge(root, Pointer{std::string(64, 'b'), 3}, dir / "out2.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(dir / "out2.bin"));
}

TEST_F(Store, SmudgeNeverWritesThroughALinkAtItsFile) {
  auto root = t.path() / "store";
  const std::string content(5000, 's');
  auto p = lfs::store::store(root, content);
  ASSERT_TRUE(p);
  auto victim = t.path() / "victim";
  struct Planted {
    const char* what;
    void (*plant)(const fs::path& victim, const fs::path& at);
  };
  for (const Planted& planted :
       {Planted{"a link", [](const fs::path&v, const fs::path&at) { fs::create_symlink(v, at); }},
        Planted{"a hard link", [](const fs::path&v, const fs::path&at) { fs::create_hard_link(v, at); }}}) {
    SCOPED_TRACE(planted.what);
    write_file(victim, "precious");
    auto dest = dir / ".beside.tmp";
    planted.plant(victim, dest);
    ASSERT_TRUE(lfs::store::smudge(root, *p, dest));
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(dest));
    EXPECT_EQ(read_file(dest), content);
    fs::remove(dest);
  }
}

}  // namespace
