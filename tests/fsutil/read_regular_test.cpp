// The one bounded reader of our own files: it never waits on a FIFO, never
// reads an endless device and refuses oversized files before reading them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "fsutil/fsutil.hpp"
#include "support/support.hpp"

using support::TempDir;

namespace {

// Runs the read on another thread; a read that blocks is released by opening
// the FIFO for writing, so a fault fails the test instead of hanging it.
std::expected<std::string, fsutil::ReadError> read_bounded(const std::filesystem::path& p, uint64_t limit,
                                                           const std::filesystem::path& fifo_to_release = {}) {
  // The future's destructor and get both wait for the thread, so a stuck read must be released,
  // not just reported. That wait also keeps the captured references valid.
  auto f = std::async(std::launch::async, [&] { return fsutil::read_regular(p, limit); });
  if (f.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << p << ": the read did not end";
    if (!fifo_to_release.empty()) {
      // Opening the write end lets a reader stuck in open go on, and closing it gives end of file.
      // O_NONBLOCK makes the open fail when nobody is reading, where it would otherwise block this
      // thread too.
      int fd = ::open(fifo_to_release.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  }
  return f.get();
}

}  // namespace

TEST(ReadRegular, AcceptsOnlyRegularFilesWithinTheLimit) {
  TempDir t;
  support::write_file(t / "file", "hello");
  support::write_file(t / "exact", std::string(100, 'x'));
  // One byte over the limit of 100 used below, while "exact" sits on it: the limit itself is still
  // accepted.
  support::write_file(t / "big", std::string(101, 'x'));
  std::filesystem::create_symlink(t / "file", t / "link-to-file");
  std::filesystem::create_directory(t / "folder");
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(t / "fifo", t / "link-to-fifo");
  // A device reports no useful size, so a size check alone would let this endless one through.
  std::filesystem::create_symlink("/dev/zero", t / "zero");

  struct Case {
    std::string name;
    std::optional<std::string> content;  // absent: refused or failed
    // Zero marks a refusal by the reader itself, with no system error behind it.
    int err;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"file", "hello", 0, ""},
      {"exact", std::string(100, 'x'), 0, ""},
      {"link-to-file", "hello", 0, ""},
      {"missing", std::nullopt, ENOENT, "No such file or directory (os error 2)"},
      {"file/below", std::nullopt, ENOTDIR, "Not a directory (os error 20)"},
      {"folder", std::nullopt, EISDIR, "Is a directory (os error 21)"},
      {"fifo", std::nullopt, 0, "not a regular file"},
      {"link-to-fifo", std::nullopt, 0, "not a regular file"},
      {"zero", std::nullopt, 0, "not a regular file"},
      {"big", std::nullopt, 0, "larger than 100 bytes, the most read from it"},
  };
  for (const auto& c : cases) {
    auto r = read_bounded(t / c.name, 100, t / "fifo");
    if (c.content) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text;
      EXPECT_EQ(*r, *c.content) << c.name;
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().err, c.err) << c.name;
    EXPECT_EQ(r.error().text, c.text) << c.name;
    // A path that runs through a file, as file/below does, counts as missing just like an absent
    // name.
    EXPECT_EQ(r.error().missing(), c.err == ENOENT || c.err == ENOTDIR) << c.name;
    EXPECT_EQ(r.error().refused(), c.err == 0) << c.name;
  }
  EXPECT_EQ(support::read_file(t / "big"), std::string(101, 'x')) << "a refused file is not touched";
}

TEST(ReadRegular, TheLimitIsStatedInReadableUnits) {
  TempDir t;
  support::write_file(t / "f", std::string(3000, 'x'));
  EXPECT_EQ(fsutil::read_regular(t / "f", 2048).error().text, "larger than 2 KiB, the most read from it");
  // Shifts go left to right: 1 << 10 is 1024, and >> 9 leaves 2, small enough to be stated in
  // bytes, where 2048 above became 2 KiB.
  EXPECT_EQ(fsutil::read_regular(t / "f", 1u << 10 >> 9).error().text, "larger than 2 bytes, the most read from it");
  // The same 3000 bytes are read whole here, so the record limit must stay at least that large.
  EXPECT_EQ(fsutil::read_regular(t / "f", fsutil::kRecordFileLimit).value().size(), 3000u);
}
