// Changes of a repository on a disk that fills up, through tavrin-cmd: the
// answer names the full disk (libgit2 often reports it as a missing object),
// says when files were left partly updated, and a failed worktree add leaves
// no half-made worktree behind. The disk is a small tmpfs, mounted where the
// machine allows it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>
#include <set>

#include "support/support.hpp"
#include "util/json/json.hpp"

using support::TempDir;
namespace fs = std::filesystem;

namespace {

// Time allowed to one tavrin-cmd run, in milliseconds; a command that hangs on the full disk then
// ends as a test failure instead of stalling the suite.
constexpr int kBoundMs = 30000;

// A 2 MB tmpfs that stays mounted as long as the object lives. The tests declare it after the
// TempDir that holds its mount point, so it is destroyed, and unmounted, first. It cannot be
// copied, since each copy's destructor would unmount the same path.
class SmallDisk {
 public:
  explicit SmallDisk(fs::path at) : at_(std::move(at)) {
    fs::create_directories(at_);
    // Mounting needs privileges that a test machine may not give. A failure is kept in why_ rather
    // than reported here, and the test turns it into a skip.
    if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=2m") == 0)
      mounted_ = true;
    else
      why_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
  }
  ~SmallDisk() {
    // MNT_DETACH takes the mount out of the tree at once even if a process still has a file open
    // on it, where a plain unmount would fail as busy.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  // Remounts in place, so the files on the disk stay. On false, errno still tells the reason, and
  // the callers print it.
  bool read_only(bool on) {
    return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | (on ? MS_RDONLY : 0), nullptr) == 0;
  }
  const std::string& why() const { return why_; }
  const fs::path& path() const { return at_; }

  uint64_t free_bytes() const {
    // f_bavail counts blocks of f_frsize bytes, hence the product. The result is 0 when statvfs
    // fails.
    struct statvfs v {};
    return ::statvfs(at_.c_str(), &v) == 0 ? static_cast<uint64_t>(v.f_bavail) * v.f_frsize : 0;
  }

  // Fills the disk, then gives `left` bytes back.
  void fill_leaving(off_t left) {
    // The filler stays on the disk after this returns; a test makes room again by removing it.
    const fs::path filler = at_ / "filler";
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::string chunk(4096, 'x');
    off_t size = 0;
    // Writing until the disk refuses measures the real room, whatever the repository already took.
    // A short write is counted by what it wrote.
    for (;;) {
      ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n <= 0) break;
      size += n;
    }
    ASSERT_EQ(errno, ENOSPC);
    // Shortening the filler frees the space at its end: with left at 12288, a filler of 1200000
    // bytes is cut to 1187712. A filler no larger than left is emptied, so the length does not go
    // negative.
    ASSERT_EQ(::ftruncate(fd, size > left ? size - left : 0), 0);
    ::close(fd);
  }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string why_;
};

// Bytes that do not compress, the same in every run.
std::string noise(size_t n, unsigned seed) {
  // The generator's sequence is fixed by the standard, so a check can call noise again with the
  // same size and seed instead of keeping the bytes.
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// main holds f; big adds 12 files of 40 KB; with `diverged`, main has a commit
// of its own, so a merge of big makes a merge commit.
void repository(const fs::path& repo, bool diverged) {
  support::init_repo(repo, {{"f", "one\n"}});
  // The branch starts at main's first commit, so without a further commit on main a merge of big
  // is a fast-forward.
  support::git_ok(repo, {"checkout", "-q", "-b", "big"});
  // Each file has its own seed, so no two share a blob. Together they need 480000 bytes in a
  // working tree, far more than any case leaves free.
  for (unsigned i = 1; i <= 12; ++i) support::write_file(repo / ("big" + std::to_string(i)), noise(40000, i));
  support::git_ok(repo, {"add", "-A"});
  support::git_ok(repo, {"commit", "-q", "-m", "big"});
  support::git_ok(repo, {"checkout", "-q", "main"});
  if (diverged) {
    support::write_file(repo / "m", "main\n");
    support::git_ok(repo, {"add", "m"});
    support::git_ok(repo, {"commit", "-q", "-m", "main"});
  }
  // gc writes the new pack before it drops the loose objects, so it has to run while the disk
  // still has room.
  support::git_ok(repo, {"gc", "-q"});
}

// One refused command: how the repository is prepared, how full the disk is, what is asked, and
// what must hold afterwards.
struct Case {
  std::string name;
  bool diverged;
  std::function<void(const fs::path& repo)> make;  // more work before the disk fills
  off_t left;                                      // bytes left free
  std::string command;
  // A function, because the paths exist only once the case has its own temporary disk.
  std::function<json::Json(const fs::path& disk, const std::string& repo)> args;
  std::vector<std::string> answer;  // each in the refusal
  // Runs after the filler is removed, so the git commands in it have room to work.
  std::function<void(const fs::path& disk, const fs::path& repo)> after;
};

}  // namespace

TEST(FullDisk, ChangesNameTheFullDiskAndWhatTheyLeft) {
  const auto nothing = [](const fs::path&) {};
  // For cases that are not diverged: main then has one commit, and a fast-forward to big would
  // make the count 2.
  const auto head_stays = [](const fs::path&, const fs::path& repo) {
    EXPECT_EQ(support::git_ok(repo, {"symbolic-ref", "HEAD"}), "refs/heads/main");
    EXPECT_EQ(support::git_ok(repo, {"rev-list", "--count", "main"}), "1") << "main has not moved";
  };
  const std::vector<Case> cases = {
      {"checking out a branch",
       false,
       nothing,
       12 << 10,
       "checkout",
       [](const fs::path&, const std::string& r) {
         // 12 << 10 is 12288 bytes, less than one of big's 40000-byte files, so the checkout fails
         // while writing files.
         return json::Json{{"path", r}, {"target", {{"kind", "branch"}, {"name", "big"}}}};
       },
       {"No space left on device",
        "The checkout stopped part-way: some files were updated and others not, and HEAD "
        "has not moved."},
       head_stays},
      {"fast-forwarding",
       false,
       nothing,
       12 << 10,
       "merge_into",
       [](const fs::path&, const std::string& r) {
         return json::Json{{"path", r}, {"source", "big"}, {"authorName", "A"}, {"authorEmail", "a@x"}};
       },
       {"No space left on device", "The merge stopped part-way"},
       head_stays},
      {"writing a merge commit",
       true,
       nothing,
       4 << 10,
       "merge_into",
       [](const fs::path&, const std::string& r) {
         // The same request as for the fast-forward, but main has its own commit here, so new
         // objects must be written with 4096 bytes left.
         return json::Json{{"path", r}, {"source", "big"}, {"authorName", "A"}, {"authorEmail", "a@x"}};
       },
       {"No space left on device"},
       [](const fs::path&, const fs::path& repo) {
         // The two are the first commit and main's own. A finished merge would count 4, with big's
         // commit and the merge commit added.
         EXPECT_EQ(support::git_ok(repo, {"rev-list", "--count", "main"}), "2") << "main has not moved";
       }},
      {"stashing with untracked files",
       false,
       [](const fs::path& repo) {
         support::write_file(repo / "f", "changed\n");
         // 240000 bytes that git has no copy of yet, from seeds 101 to 106, which differ from
         // those of big's files. They are written before the disk is filled.
         for (unsigned i = 1; i <= 6; ++i) support::write_file(repo / ("u" + std::to_string(i)), noise(40000, 100 + i));
       },
       0,
       "stash_save",
       [](const fs::path&, const std::string& r) {
         return json::Json{
             {"path", r}, {"message", ""}, {"includeUntracked", true}, {"authorName", "A"}, {"authorEmail", "a@x"}};
       },
       {"No space left on device"},
       [](const fs::path&, const fs::path& repo) {
         EXPECT_EQ(support::git_ok(repo, {"stash", "list"}), "");
         // A failed stash must not cost the user work: the tracked edit and the untracked files
         // have to be still in place. u6 is the last one made, with seed 100 + 6.
         EXPECT_EQ(support::read_file(repo / "f"), "changed\n");
         EXPECT_EQ(support::read_file(repo / "u6"), noise(40000, 106));
       }},
      {"adding a worktree",
       false,
       nothing,
       12 << 10,
       "add_worktree",
       [](const fs::path& disk, const std::string& r) {
         // The new folder is on the same full disk as the repository. The copy list is empty, so
         // the failure comes from making the worktree and not from copying ignored files.
         return json::Json{{"path", r},
                           {"request",
                            {{"branch", "big"},
                             {"folder", (disk / "wt").string()},
                             {"ignore_in_main", false},
                             {"copy", json::Json::array()}}}};
       },
       {"could not make the worktree: ", "No space left on device"},
       [](const fs::path& disk, const fs::path& repo) {
         // symlink_status does not follow a link, so even a dangling link left at this path would
         // be found.
         EXPECT_FALSE(fs::exists(fs::symlink_status(disk / "wt"))) << "the half-made folder is gone";
         EXPECT_FALSE(fs::exists(repo / ".git" / "worktrees" / "wt")) << "and so is its record";
         EXPECT_EQ(support::git_ok(repo, {"worktree", "list", "--porcelain"}).find("/wt\n"), std::string::npos);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    SmallDisk disk(tmp / "disk");
    // Skipping returns from the whole test, so the remaining cases are not tried either.
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const fs::path repo = disk.path() / "repo";
    repository(repo, c.diverged);
    c.make(repo);
    disk.fill_leaving(c.left);
    // An ASSERT that fails inside fill_leaving returns from that function alone, so the result is
    // checked again here. The limit of 16384 bytes is one 4 KB step above the largest left in the
    // table, 12288.
    ASSERT_LE(disk.free_bytes(), 16u << 10);
    support::RunOptions o;
    o.timeout_ms = kBoundMs;
    // The data directory is outside the small disk, so the program's own files do not compete for
    // the space that is left.
    auto r = support::run({support::tavrin_cmd_bin(), "--data-dir", (tmp / "data").string(), c.command,
                           json::compact(c.args(disk.path(), repo.string()))},
                          o);
    // A run that was cut off has no answer to compare, so the other checks are skipped and the
    // next case goes on.
    if (r.timed_out) {
      ADD_FAILURE() << c.command << " hung";
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.out;
    for (const auto& part : c.answer) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
    fs::remove(disk.path() / "filler");
    c.after(disk.path(), repo);
  }
}

namespace {

// Every path under `root`, links not followed, but `skip`.
std::set<std::string> listing(const fs::path& root, const std::string& skip) {
  // A set compares equal whatever order the directory was read in. It holds names and not
  // contents, which is why the test reads keep/note separately.
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    auto rel = fs::relative(it->path(), root).string();
    if (rel != skip) out.insert(rel);
  }
  return out;
}

// One failing add_worktree request; the test sends it twice, first with the cause in place and
// then without it.
struct AddCase {
  std::string name;
  std::string branch;
  std::string folder;  // on the small disk
  std::vector<std::string> copy;
  off_t left;  // bytes left free; -1: the disk is read-only instead
  std::string answer;
};

}  // namespace

// The repository sits on a disk with room; only the new worktree's folder is
// on the small one. A failed add takes away what it made and nothing else, and
// the same request works once the cause is gone.
TEST(FullDisk, AFailedWorktreeAddLeavesNothingAndCanBeTriedAgain) {
  // With 0 bytes left not even the small .git file fits. 100 << 10 is 102400 bytes, room for two
  // files of 40000 but not three, so the failure comes when part of the work is done. The branch
  // small holds just f, so its checkout fits and the copy of cache/ is what runs out.
  const std::vector<AddCase> cases = {
      {"the .git file cannot be written", "big", "wt", {}, 0, "No space left on device"},
      {"the checkout runs out of space", "big", "wt", {}, 100 << 10, "No space left on device"},
      {"the parent folders it made go too", "big", "new/deeper/wt", {}, 100 << 10, "No space left on device"},
      {"a folder that was there stays", "big", "keep/wt", {}, 100 << 10, "No space left on device"},
      {"copying an ignored folder runs out of space", "small", "wt", {"cache/"}, 100 << 10,
       "could not copy cache/: No space left on device"},
      {"the destination is read-only", "big", "wt", {}, -1, "Read-only file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    SmallDisk disk(tmp / "disk");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const fs::path repo = tmp / "repo";
    repository(repo, false);
    support::git_ok(repo, {"branch", "small"});
    // The exclude file makes cache/ ignored without a commit, so the branches stay as repository
    // made them.
    support::write_file(repo / ".git" / "info" / "exclude", "cache/\n");
    for (unsigned i = 1; i <= 12; ++i) support::write_file(repo / "cache" / std::to_string(i), noise(40000, 200 + i));
    // Gives keep/ a file of the user's before the add, so cleaning up keep/wt must stop below
    // keep/.
    support::write_file(disk.path() / "keep" / "note", "mine\n");
    if (c.left >= 0) {
      disk.fill_leaving(c.left);
    } else {
      ASSERT_TRUE(disk.read_only(true)) << std::strerror(errno);
    }
    // Taken after the disk is filled or made read-only, right before the command, so any
    // difference later is the command's doing.
    const auto before = listing(disk.path(), "filler");

    const auto request = json::compact(json::Json{{"path", repo.string()},
                                                  {"request",
                                                   {{"branch", c.branch},
                                                    {"folder", (disk.path() / c.folder).string()},
                                                    {"ignore_in_main", false},
                                                    {"copy", c.copy}}}});
    support::RunOptions o;
    o.timeout_ms = kBoundMs;
    const std::vector<std::string> argv{support::tavrin_cmd_bin(), "--data-dir", (tmp / "data").string(),
                                        "add_worktree", request};
    auto r = support::run(argv, o);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find(c.answer), std::string::npos) << r.err;
    EXPECT_EQ(listing(disk.path(), "filler"), before) << "the disk holds what it held";
    // This repository had no worktree before, so the whole worktrees folder must be gone, not just
    // the one record.
    EXPECT_FALSE(fs::exists(repo / ".git" / "worktrees")) << "no record of a worktree";
    EXPECT_EQ(support::git_ok(repo, {"worktree", "list", "--porcelain"}).find(c.folder), std::string::npos);
    EXPECT_EQ(support::read_file(disk.path() / "keep" / "note"), "mine\n");

    // Takes away the cause, and nothing else, before the second try.
    if (c.left >= 0) {
      fs::remove(disk.path() / "filler");
    } else {
      ASSERT_TRUE(disk.read_only(false)) << std::strerror(errno);
    }
    // The same arguments must now succeed, which they could not if the first try had left a folder
    // or a record in the way.
    r = support::run(argv, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(support::git_ok(disk.path() / c.folder, {"rev-parse", "--abbrev-ref", "HEAD"}), c.branch);
    if (!c.copy.empty()) {
      // The last of the twelve copied files, made with seed 200 + 12, must have arrived whole.
      EXPECT_EQ(support::read_file(disk.path() / c.folder / "cache" / "12"), noise(40000, 212));
    }
  }
}
