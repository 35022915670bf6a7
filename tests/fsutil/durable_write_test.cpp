/*
 * Checks that file replacement survives hostile or broken conditions, and that the owning types
 * beneath it give back exactly what they hold. Writes are tried with links planted at the
 * temporary name, and in a forked child whose file size limit stops them part way; the parent then
 * inspects the files. Fd, FreshFile and MappedFile are tested alone, with inner blocks ending
 * their lifetimes so that closing or removal can be seen.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "fsutil/fsutil.hpp"
#include "support/support.hpp"

using support::read_file;
using support::TempDir;
using support::write_file;

namespace {

namespace fs = std::filesystem;

// F_GETFD only asks about the descriptor and fails once it is closed. Numbers are reused, so the
// answer holds only until something else is opened.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// What can stand at a temporary file's name before a write begins, planted by
// someone who wants the write to land elsewhere.
struct Planted {
  const char* what;
  // Puts the entry at `at`. The last case needs victim only for its folder: its link points to a
  // name that does not exist, where a followed, creating open would make a file.
  std::function<void(const fs::path& victim, const fs::path& at)> plant;
};
const Planted kPlanted[] = {
    {"a link to a file", [](const fs::path& v, const fs::path& at) { fs::create_symlink(v, at); }},
    {"a hard link to a file", [](const fs::path& v, const fs::path& at) { fs::create_hard_link(v, at); }},
    {"a link to a missing file",
     [](const fs::path& v, const fs::path& at) { fs::create_symlink(v.parent_path() / "created-elsewhere", at); }},
};

// Runs `write` in a child whose files may not grow past 4 KiB, with SIGXFSZ
// at its default (the child dies mid-write, as in a crash) or ignored (the
// write fails with EFBIG); the child's exit code, or 128 + the signal.
int in_small_child(bool crash, const std::function<int()>& write) {
  // The limits are set in a child because they bind the whole process, and a lowered hard limit
  // can't normally be raised again.
  pid_t pid = ::fork();
  if (pid == 0) {
    // The crash case dies by a signal that would otherwise dump core.
    struct rlimit none {
      0, 0
    };
    ::setrlimit(RLIMIT_CORE, &none);
    struct rlimit small {
      4096, 4096
    };
    ::setrlimit(RLIMIT_FSIZE, &small);
    ::signal(SIGXFSZ, crash ? SIG_DFL : SIG_IGN);
    ::_exit(write());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A signal death is kept apart from ordinary exits, as a shell does: signal 9 would give 137.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

}  // namespace

TEST(Fd, OwnsOneDescriptorAcrossMovesAndResets) {
  fsutil::Fd a(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int first = a.get();
  ASSERT_TRUE(a);
  fsutil::Fd b(std::move(a));
  EXPECT_FALSE(a);
  EXPECT_EQ(b.get(), first);
  EXPECT_TRUE(is_open(first)) << "a move closes nothing";
  fsutil::Fd c;
  c = std::move(b);
  EXPECT_TRUE(is_open(first));
  const int second = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // By now c holds first, so this one call must both close that and take over second.
  EXPECT_TRUE(c.reset(second));
  EXPECT_FALSE(is_open(first)) << "reset closes what it held";
  EXPECT_EQ(c.release(), second);
  EXPECT_FALSE(c);
  EXPECT_TRUE(is_open(second)) << "release gives the descriptor up open";
  { fsutil::Fd d(second); }
  EXPECT_FALSE(is_open(second)) << "the owner closes it when it goes";
}

TEST(DurableWrite, NothingPlantedAtTheTemporaryNameIsWrittenThrough) {
  for (const auto& p : kPlanted) {
    for (bool own_tmp : {false, true}) {
      SCOPED_TRACE(std::string(p.what) + (own_tmp ? ", named temporary" : ", default temporary"));
      TempDir t;
      auto victim = t.path() / "victim";
      write_file(victim, "precious");
      auto target = t.path() / "data.json";
      write_file(target, "old");
      fsutil::WriteOptions options;
      // A named temporary comes with a mode of its own, checked at the end; without one, the write
      // uses the default dotted name.
      if (own_tmp) options = {t.path() / "data.json.tmp", 0600, true};
      p.plant(victim, own_tmp ? options.tmp : t.path() / ".data.json.tmp");

      auto w = fsutil::replace_file(target, "payload", options);
      ASSERT_TRUE(w.has_value()) << w.error().err;
      EXPECT_EQ(read_file(victim), "precious");
      EXPECT_FALSE(fs::exists(t.path() / "created-elsewhere"));
      EXPECT_EQ(read_file(target), "payload");
      EXPECT_FALSE(fs::is_symlink(target));
      struct stat st {};
      ASSERT_EQ(::stat(target.c_str(), &st), 0);
      // This catches the hard link case: the victim's file has two names, so if it had been
      // renamed onto the target the count would be 2.
      EXPECT_EQ(st.st_nlink, 1u) << "the target is a file of its own, not the victim";
      if (own_tmp) {
        EXPECT_EQ(st.st_mode & 07777, 0600u);
      }
    }
  }
}

TEST(DurableWrite, AFailureMidWriteLeavesTheOldFileWhole) {
  // Sixteen times the child's 4096-byte limit, so the write starts and can't finish.
  const std::string big(64 * 1024, 'n');
  for (bool crash : {true, false}) {
    SCOPED_TRACE(crash ? "killed mid-write" : "write refused mid-way");
    TempDir t;
    auto target = t.path() / "library.json";
    write_file(target, "old content");
    // A failed expectation in the child would not reach the parent, so the outcome travels as the
    // exit code: 0 for an unexpected success, 3 for the expected error, 4 for another error.
    int code = in_small_child(crash, [&] {
      auto w = fsutil::atomic_write_bytes(target, big);
      if (w) return 0;
      return w.error() == "could not write \"" + (t.path() / ".library.json.tmp").string() +
                              "\": File too large (os error 27)"
                 ? 3
                 : 4;
    });
    EXPECT_EQ(code, crash ? 128 + SIGXFSZ : 3);
    EXPECT_EQ(read_file(target), "old content");
    // A failure removes its temporary; a crash leaves one, which the next write replaces.
    EXPECT_EQ(fs::exists(t.path() / ".library.json.tmp"), crash);
    // The parent has no size limit, so this write shows that the crash's leftover does not stand
    // in the way.
    ASSERT_TRUE(fsutil::atomic_write_bytes(target, "new"));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_FALSE(fs::exists(t.path() / ".library.json.tmp"));
  }
}

TEST(FreshFile, RemovesOnlyTheFileItMade) {
  TempDir t;
  auto at = t.path() / "tmp-1";
  {
    auto f = fsutil::FreshFile::create(at);
    ASSERT_TRUE(f.has_value());
    ASSERT_TRUE(f->write("half"));
  }
  EXPECT_FALSE(fs::exists(at)) << "an unfinished file goes with its owner";

  {
    auto f = fsutil::FreshFile::create(at);
    ASSERT_TRUE(f.has_value());
    // The duty to remove the file moves too; both objects end with this block, after the name has
    // changed hands.
    auto moved = std::move(*f);
    // Someone else's file takes the name meanwhile.
    write_file(t.path() / "other", "theirs");
    // The path is the same but the file behind it is another, so removing by name alone would
    // delete it.
    fs::rename(t.path() / "other", at);
  }
  EXPECT_EQ(read_file(at), "theirs");

  {
    auto f = fsutil::FreshFile::create(t.path() / "kept");
    ASSERT_TRUE(f && f->write("k") && f->finish());
    // After keep the file outlives its owner, unlike the half-written one above.
    EXPECT_EQ(f->keep(), t.path() / "kept");
  }
  EXPECT_EQ(read_file(t.path() / "kept"), "k");

  // Nothing is created where the folder is missing; the system's error number comes back.
  auto missing = fsutil::FreshFile::create(t.path() / "nope" / "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), ENOENT);
}

TEST(MappedFile, MapsRegularFilesAndRefusesTheRest) {
  TempDir t;
  write_file(t.path() / "file", "content");
  write_file(t.path() / "empty", "");
  // A plain open for reading waits for a writer, and none comes, so an open that blocked would
  // hang this test.
  ASSERT_EQ(::mkfifo((t.path() / "fifo").c_str(), 0600), 0);
  fs::create_symlink(t.path() / "fifo", t.path() / "link-to-fifo");
  fs::create_directory(t.path() / "folder");

  auto file = fsutil::MappedFile::open(t.path() / "file");
  ASSERT_TRUE(file.has_value()) << file.error().text;
  EXPECT_EQ(file->bytes(), "content");
  auto moved = std::move(*file);
  EXPECT_EQ(moved.bytes(), "content");
  // The moved-from object reports no bytes, so the mapping has one owner.
  EXPECT_EQ(file->size(), 0u);

  // mmap refuses a length of zero, so an empty file can't simply be mapped like others.
  auto empty = fsutil::MappedFile::open(t.path() / "empty");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->bytes(), "");

  struct Case {
    const char* name;
    bool missing;
  };
  for (const Case& c :
       {Case{"fifo", false}, Case{"link-to-fifo", false}, Case{"folder", false}, Case{"nothing-here", true}}) {
    SCOPED_TRACE(c.name);
    auto r = fsutil::MappedFile::open(t.path() / c.name);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().missing(), c.missing);
    // Each failure here is one or the other: absent, or present but not a regular file.
    EXPECT_EQ(r.error().refused(), !c.missing);
  }
}
