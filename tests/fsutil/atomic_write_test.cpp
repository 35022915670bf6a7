/*
 * Runs fsutil::atomic_write_bytes in a fresh temporary folder per test, then checks what is left
 * on disk. The bytes go first to a sibling file, named with a dot, the target's name and .tmp,
 * which is then renamed over the target. The cases therefore cover what may already stand at
 * either name, failures before and at the rename, and the waits between rename attempts. Error
 * texts are compared as well, so rewording one fails here.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "fsutil/fsutil.hpp"
#include "support/support.hpp"

using support::read_file;
using support::TempDir;
using support::write_file;

namespace {

std::string q(const std::filesystem::path& p) { return "\"" + p.string() + "\""; }

}  // namespace

TEST(AtomicWrite, ReplacesContentAndLeavesNoTemporary) {
  TempDir t;
  auto target = t.path() / "library.json";
  write_file(target, "old");
  ASSERT_TRUE(fsutil::atomic_write_bytes(target, "new content").has_value());
  EXPECT_EQ(read_file(target), "new content");
  EXPECT_FALSE(std::filesystem::exists(t.path() / ".library.json.tmp"));
}

TEST(AtomicWrite, LinkAtTemporaryNameIsNotFollowed) {
  TempDir t;
  auto victim = t.path() / "victim";
  write_file(victim, "precious");
  std::filesystem::create_symlink(victim, t.path() / ".data.json.tmp");
  ASSERT_TRUE(fsutil::atomic_write_bytes(t.path() / "data.json", "payload").has_value());
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(read_file(t.path() / "data.json"), "payload");
  // Had the planted link been kept and renamed, the target itself would now be a link to the
  // victim.
  EXPECT_FALSE(std::filesystem::is_symlink(t.path() / "data.json"));
}

TEST(AtomicWrite, StaleTemporaryDoesNotBlock) {
  TempDir t;
  // The length matters: reopened without truncation, the old tail would still follow "ok".
  write_file(t.path() / ".data.json.tmp", "left by a crash, longer than the new content");
  ASSERT_TRUE(fsutil::atomic_write_bytes(t.path() / "data.json", "ok").has_value());
  EXPECT_EQ(read_file(t.path() / "data.json"), "ok");
}

TEST(AtomicWrite, Failures) {
  TempDir t;
  // No file name.
  auto dots = t.path() / "a" / "..";
  auto r = fsutil::atomic_write_bytes(dots, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), q(dots) + " has no file name");
  // Missing folder: the temporary file is named.
  auto missing = t.path() / "nope" / "f.json";
  r = fsutil::atomic_write_bytes(missing, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "could not create " + q(t.path() / "nope" / ".f.json.tmp") + ": No such file or directory (os error 2)");
}

TEST(AtomicWrite, DirectoryTargetFailsAfterFiveAttemptsAndRemovesTemporary) {
  TempDir t;
  auto target = t.path() / "dir";
  std::filesystem::create_directory(target);
  // A file can't be renamed over a directory, so each attempt fails the same way.
  write_file(target / "inside", "x");
  auto start = std::chrono::steady_clock::now();
  auto r = fsutil::atomic_write_bytes(target, "x");
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("could not rename " + q(t.path() / ".dir.tmp") + " to " + q(target) + ": ", 0), 0u)
      << r.error();
  EXPECT_FALSE(std::filesystem::exists(t.path() / ".dir.tmp"));
  // The first two waits, 20 and 40 ms, make only 60, so giving up after a third attempt would fall
  // short.
  EXPECT_GE(waited, std::chrono::milliseconds(300));
}

TEST(AtomicWrite, RenameRetriesWithGrowingWaits) {
  TempDir t;
  int calls = 0;
  std::vector<int> waits;
  std::expected<void, std::string> r;
  {
    util::Override hooks(fsutil::rename_hooks(), {[&](const char* a, const char* b) {
                                                    if (++calls <= 2) {
                                                      errno = EBUSY;
                                                      return -1;
                                                    }
                                                    return std::rename(a, b);
                                                  },
                                                  [&](int ms) { waits.push_back(ms); }});
    r = fsutil::atomic_write_bytes(t.path() / "f", "v");
  }
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(calls, 3);
  // Two failures give two waits; the third attempt succeeds and nothing is waited for after it.
  EXPECT_EQ(waits, (std::vector<int>{20, 40}));
  EXPECT_EQ(read_file(t.path() / "f"), "v");
}

TEST(AtomicWrite, RelativeTargetUsesCurrentFolder) {
  TempDir t;
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(t.path());
  auto r = fsutil::atomic_write_bytes("rel.json", "r");
  // The current folder belongs to the whole process, so it is put back before an assertion can
  // leave the test.
  std::filesystem::current_path(old);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(read_file(t.path() / "rel.json"), "r");
}
