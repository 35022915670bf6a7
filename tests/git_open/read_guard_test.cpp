// The reader of loose objects that replaces libgit2's own: every object git
// writes reads back byte for byte, short ids still resolve, and damaged files
// are corrupt objects. (Cut-short objects, which hang libgit2's own reader,
// are run through tavrin-cmd with a time-out in tests/hostile.)
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include "git/core/repo.hpp"
#include "support/support.hpp"

using support::git_ok;
using support::TempDir;
namespace fs = std::filesystem;

namespace {

git::Repo open_ok(const fs::path& p) {
  auto r = git::open_repo(p.string());
  EXPECT_TRUE(r.has_value()) << r.error();
  return r ? std::move(*r) : git::Repo();
}

struct Read {
  int rc;
  std::string type;
  std::string data;
  std::string error;
};

Read odb_read(git_repository* repo, const std::string& hex) {
  git_odb* raw = nullptr;
  EXPECT_EQ(git_repository_odb(&raw, repo), 0);
  git_oid id;
  EXPECT_EQ(git_oid_fromstrn(&id, hex.c_str(), hex.size()), 0);
  git_odb_object* obj = nullptr;
  int rc = hex.size() == 40 ? git_odb_read(&obj, raw, &id) : git_odb_read_prefix(&obj, raw, &id, hex.size());
  Read r{rc, "", "", ""};
  if (rc == 0) {
    r.type = git_object_type2string(git_odb_object_type(obj));
    r.data.assign(static_cast<const char*>(git_odb_object_data(obj)), git_odb_object_size(obj));
    git_odb_object_free(obj);
  } else if (const git_error* e = git_error_last()) {
    r.error = e->message;
  }
  git_odb_free(raw);
  return r;
}

std::string cat(const fs::path& repo, const std::string& type, const std::string& id) {
  auto r = support::git(repo, {"cat-file", type, id});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

std::string deflate(const std::string& raw) {
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  std::string out(n, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
                     static_cast<uLong>(raw.size())),
            Z_OK);
  out.resize(n);
  return out;
}

void put_loose(const fs::path& repo, const std::string& hex, const std::string& bytes) {
  support::write_file(repo / ".git" / "objects" / hex.substr(0, 2) / hex.substr(2), bytes);
}

}  // namespace

TEST(ReadGuard, LooseObjectsOfEveryKindReadAsGitWroteThem) {
  TempDir t;
  auto repo = t / "r";
  // A large blob that needs many inflate steps, an empty one, and ordinary text.
  std::string big;
  for (int i = 0; i < 200000; ++i) big += std::to_string(i * 7919 % 10007) + (i % 13 ? " " : "\n");
  support::init_repo(repo, {{"big.txt", big}, {"empty", ""}, {"small", "hi\n"}});
  git_ok(repo, {"tag", "-a", "-m", "release", "v1"});
  auto repo_handle = open_ok(repo);
  struct Case {
    std::string rev, type;
  };
  for (const Case& c : std::vector<Case>{{"HEAD", "commit"},
                                         {"HEAD^{tree}", "tree"},
                                         {"HEAD:big.txt", "blob"},
                                         {"HEAD:empty", "blob"},
                                         {"HEAD:small", "blob"},
                                         {"v1", "tag"}}) {
    auto id = git_ok(repo, {"rev-parse", c.rev});
    ASSERT_TRUE(fs::exists(repo / ".git" / "objects" / id.substr(0, 2) / id.substr(2))) << c.rev << " is loose";
    auto r = odb_read(repo_handle.get(), id);
    ASSERT_EQ(r.rc, 0) << c.rev << ": " << r.error;
    EXPECT_EQ(r.type, c.type) << c.rev;
    EXPECT_EQ(r.data, cat(repo, c.type, id)) << c.rev;
    // A short id finds the same object.
    auto by_prefix = odb_read(repo_handle.get(), id.substr(0, 7));
    ASSERT_EQ(by_prefix.rc, 0) << c.rev << ": " << by_prefix.error;
    EXPECT_EQ(by_prefix.data, r.data) << c.rev;
  }
  // Headers alone (sizes for diffs) come from the same reader.
  auto id = git_ok(repo, {"rev-parse", "HEAD:big.txt"});
  git_odb* odb = nullptr;
  ASSERT_EQ(git_repository_odb(&odb, repo_handle.get()), 0);
  git_oid oid;
  git_oid_fromstrn(&oid, id.c_str(), 40);
  size_t len = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  EXPECT_EQ(git_odb_read_header(&len, &type, odb, &oid), 0);
  EXPECT_EQ(len, big.size());
  EXPECT_EQ(type, GIT_OBJECT_BLOB);
  git_odb_free(odb);
}

TEST(ReadGuard, DamagedLooseFilesAreCorruptObjects) {
  TempDir t;
  auto repo = t / "r";
  support::init_repo(repo);
  struct Case {
    std::string name;
    std::string bytes;
    std::string why;
  };
  std::string body = "blob 3";
  body.push_back('\0');
  const std::vector<Case> cases = {
      {"longer than its header", deflate(body + "abcd"), "longer than its header says"},
      {"shorter than its header", deflate(body + "ab"), "the data is cut short"},
      {"no header", deflate("blob3abc"), "unable to unpack its header"},
      {"unknown type", deflate(std::string("blub 3\0abc", 10)), "unable to unpack its header"},
      {"cut inside the header", deflate(body + "abc").substr(0, 4), "unable to unpack its header"},
      {"garbage after a zlib header", std::string("\x78\x01") + std::string(40, '\xff'), "unable to unpack its header"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Names of objects nobody has: the reader fails before any hash check.
    std::string hex = "ab" + std::string(37, '0') + std::to_string(n++);
    put_loose(repo, hex, c.bytes);
    auto handle = open_ok(repo);
    auto r = odb_read(handle.get(), hex);
    EXPECT_LT(r.rc, 0) << c.name;
    EXPECT_EQ(r.error, "loose object " + hex + " (stored in " + (repo / ".git/objects").string() + "/" +
                           hex.substr(0, 2) + "/" + hex.substr(2) + ") is corrupt: " + c.why)
        << c.name;
  }
  // Two loose objects sharing a prefix: the short id is ambiguous, not either one.
  auto handle = open_ok(repo);
  EXPECT_EQ(odb_read(handle.get(), "ab00000").rc, GIT_EAMBIGUOUS);
}

// libgit2 reads .gitmodules blocking whenever a status or diff meets a
// submodule: such a repository is refused when it is opened. (A FIFO
// commit-graph is run through tavrin-cmd with a time-out in tests/hostile.)
TEST(ReadGuard, AGitmodulesThatWouldBlockRefusesTheOpening) {
  TempDir t;
  auto repo = t / "r";
  support::init_repo(repo);
  ASSERT_EQ(::mkfifo((repo / ".gitmodules").c_str(), 0600), 0);
  auto r = git::open_repo(repo.string());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "could not open \"" + repo.string() + "\": .gitmodules is not a regular file");
  fs::remove(repo / ".gitmodules");
  support::write_file(repo / ".gitmodules", "");
  fs::resize_file(repo / ".gitmodules", (16u << 20) + 1);
  r = git::open_repo(repo.string());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "could not open \"" + repo.string() + "\": .gitmodules is larger than 16 MiB");
}

// libgit2 inflates a packed object that spans two windows of its mapped pack in
// pieces and answers "needs more input" with the next window: the process-wide
// inflate guard must keep such reads whole (a pack above the 32 MiB window of
// start-up failed with "the data is cut short" before).
TEST(ReadGuard, PackedObjectsAcrossMapWindowsReadWhole) {
  size_t old_window = 0;
  ASSERT_EQ(git_libgit2_opts(GIT_OPT_GET_MWINDOW_SIZE, &old_window), 0);
  ASSERT_EQ(git_libgit2_opts(GIT_OPT_SET_MWINDOW_SIZE, static_cast<size_t>(64 * 1024)), 0);
  TempDir t;
  auto repo = t / "r";
  // Barely compressible content, so the packed object spans many windows.
  std::string noisy;
  uint32_t x = 2463534242u;
  for (int i = 0; i < 600000; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    noisy += static_cast<char>('!' + x % 90);
  }
  support::init_repo(repo, {{"noisy.bin", noisy}, {"small", "hi\n"}});
  git_ok(repo, {"gc", "-q"});
  auto id = git_ok(repo, {"rev-parse", "HEAD:noisy.bin"});
  ASSERT_FALSE(fs::exists(repo / ".git" / "objects" / id.substr(0, 2) / id.substr(2))) << "packed";
  {
    auto repo_handle = open_ok(repo);
    auto r = odb_read(repo_handle.get(), id);
    EXPECT_EQ(r.rc, 0) << r.error;
    EXPECT_TRUE(r.data == noisy) << "read " << r.data.size() << " of " << noisy.size() << " bytes";
    auto head = odb_read(repo_handle.get(), git_ok(repo, {"rev-parse", "HEAD"}));
    EXPECT_EQ(head.rc, 0) << head.error;
  }
  git_libgit2_opts(GIT_OPT_SET_MWINDOW_SIZE, old_window);
}
