// The changes read from the index file alone where it shows a side unchanged
// are exactly what the library's two diffs give, whatever the tree holds.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "diffs/print.hpp"
#include "git/core/repo.hpp"
#include "git/status/status.hpp"
#include "git/views/diff.hpp"
#include "git/views/index_file.hpp"
#include "git/views/working_changes.hpp"
#include "support/support.hpp"

using git::FileChange;
using support::git_ok;
using support::write_file;
namespace fs = std::filesystem;

namespace {

// Every file of the tree dated long ago and the index refreshed: no entry is
// racily clean, so a matching stat proves a file unchanged.
// Each settling of one tree picks another time: git refreshes an entry only
// when its stat data differs in whole seconds.
void settle(const fs::path& dir, time_t when = 1600000000) {
  const struct timespec old[2] = {{when, 0}, {when, 0}};
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    ASSERT_EQ(::utimensat(AT_FDCWD, it->path().c_str(), old, AT_SYMLINK_NOFOLLOW), 0) << it->path();
  }
  support::git(dir, {"update-index", "-q", "--really-refresh"});
}

// What the library's diffs say, sorted as the answer is.
struct Sides {
  std::vector<FileChange> staged, unstaged;
  std::vector<std::string> conflicted;
};

Sides by_library(const fs::path& dir) {
  Sides out;
  auto repo = git::open_repo(dir.string());
  EXPECT_TRUE(repo.has_value());
  if (!repo) return out;
  for (git::Side side : {git::Side::staged, git::Side::unstaged}) {
    auto diff = git::working_diff(repo->get(), side);
    EXPECT_TRUE(diff.has_value()) << diff.error();
    if (!diff) return out;
    auto changes = git::file_changes(diff->get());
    EXPECT_TRUE(changes.has_value());
    auto& into = side == git::Side::staged ? out.staged : out.unstaged;
    into = *changes;
    std::stable_sort(into.begin(), into.end(),
                     [](const FileChange& a, const FileChange& b) { return a.path < b.path; });
  }
  std::string listed = git_ok(dir, {"diff", "--name-only", "--diff-filter=U"});
  for (size_t at = 0; !listed.empty() && at != std::string::npos;) {
    size_t nl = listed.find('\n', at);
    out.conflicted.push_back(listed.substr(at, nl == std::string::npos ? nl : nl - at));
    at = nl == std::string::npos ? nl : nl + 1;
  }
  std::sort(out.conflicted.begin(), out.conflicted.end());
  return out;
}

// Names around the folder "a" in every order a tree and the index sort them
// differently, an executable, a link, a file deeper down.
struct Tree {
  support::TempDir t;
  fs::path dir = t / "work";
  Tree() {
    support::init_repo(dir, {{"a.txt", "a\n"},
                             {"a-b.txt", "ab\n"},
                             {"a0.txt", "a0\n"},
                             {"a/x.txt", "x\n"},
                             {"a/deep/y.txt", "y\n"},
                             {"bin.sh", "#!/bin/sh\n"},
                             {"z/z.txt", "z\n"},
                             {".gitignore", "*.log\n"}});
    fs::permissions(dir / "bin.sh", fs::perms::owner_exec, fs::perm_options::add);
    fs::create_symlink("a.txt", dir / "link");
    git_ok(dir, {"add", "-A"});
    git_ok(dir, {"commit", "-q", "-m", "more"});
  }
};

void expect_as_library(const fs::path& dir, const std::string& label) {
  auto w = git::working_changes(dir.string());
  ASSERT_TRUE(w.has_value()) << label << ": " << w.error();
  Sides want = by_library(dir);
  EXPECT_EQ(w->staged, want.staged) << label;
  EXPECT_EQ(w->unstaged, want.unstaged) << label;
  EXPECT_EQ(w->conflicted, want.conflicted) << label;
}

TEST(QuickChanges, EveryKindOfChangeIsWhatTheLibrarySays) {
  using Change = std::function<void(const fs::path&)>;
  const auto same_size_old_time = [](const fs::path& d) {
    write_file(d / "a/x.txt", "X\n");
    const struct timespec old[2] = {{1600000000, 0}, {1600000000, 0}};
    ::utimensat(AT_FDCWD, (d / "a/x.txt").c_str(), old, 0);
  };
  const struct {
    const char* name;
    Change change;
    bool settle_after = false;
  } cases[] = {
      {"nothing", [](const fs::path&) {}},
      {"a file changed to the same size with its old time", same_size_old_time},
      {"a file changed in the second the index was written",
       [](const fs::path& d) {
         write_file(d / "a0.txt", "b0\n");
         git_ok(d, {"add", "a0.txt"});
         write_file(d / "a0.txt", "c0\n");
       }},
      {"an untracked file at the top", [](const fs::path& d) { write_file(d / "new.txt", "n\n"); }},
      {"an untracked file deep down", [](const fs::path& d) { write_file(d / "a/deep/new/n.txt", "n\n"); }},
      {"an empty untracked folder", [](const fs::path& d) { fs::create_directories(d / "a/empty"); }},
      {"an ignored file", [](const fs::path& d) { write_file(d / "a/trace.log", "log\n"); }},
      {"a deleted file", [](const fs::path& d) { fs::remove(d / "a-b.txt"); }},
      {"a deleted folder", [](const fs::path& d) { fs::remove_all(d / "a/deep"); }},
      {"the executable bit",
       [](const fs::path& d) { fs::permissions(d / "bin.sh", fs::perms::owner_exec, fs::perm_options::remove); }},
      {"the executable bit, file modes ignored",
       [](const fs::path& d) {
         git_ok(d, {"config", "core.fileMode", "false"});
         fs::permissions(d / "a.txt", fs::perms::owner_exec, fs::perm_options::add);
       }},
      {"a link pointed elsewhere",
       [](const fs::path& d) {
         fs::remove(d / "link");
         fs::create_symlink("a0.txt", d / "link");
       }},
      {"a link become a file",
       [](const fs::path& d) {
         fs::remove(d / "link");
         write_file(d / "link", "a.txt");
       }},
      {"a file become a folder",
       [](const fs::path& d) {
         fs::remove(d / "a0.txt");
         write_file(d / "a0.txt/inside.txt", "i\n");
       }},
      {"a staged change",
       [](const fs::path& d) {
         write_file(d / "z/z.txt", "z\nz\n");
         git_ok(d, {"add", "z/z.txt"});
       },
       true},
      {"a staged rename",
       [](const fs::path& d) {
         git_ok(d, {"mv", "a/x.txt", "z/x.txt"});
       },
       true},
      {"a staged deletion",
       [](const fs::path& d) {
         git_ok(d, {"rm", "-q", "a-b.txt"});
       },
       true},
      {"a staged new file",
       [](const fs::path& d) {
         write_file(d / "a/new.txt", "n\n");
         git_ok(d, {"add", "a/new.txt"});
       },
       true},
      {"an entry added with intent only",
       [](const fs::path& d) {
         write_file(d / "later.txt", "l\n");
         git_ok(d, {"add", "-N", "later.txt"});
       },
       true},
      {"a staged mode change",
       [](const fs::path& d) {
         git_ok(d, {"update-index", "--chmod=+x", "a.txt"});
       },
       true},
      {"a changed file marked unchanged",
       [](const fs::path& d) {
         git_ok(d, {"update-index", "--assume-unchanged", "a.txt"});
         write_file(d / "a.txt", "changed\n");
       }},
      {"a deleted file outside the sparse checkout",
       [](const fs::path& d) {
         git_ok(d, {"update-index", "--skip-worktree", "z/z.txt"});
         fs::remove(d / "z/z.txt");
       }},
      {"a nested repository",
       [](const fs::path& d) {
         git_ok(d, {"init", "-q", (d / "z/inner").string()});
       }},
      {"the compressed index, clean",
       [](const fs::path& d) {
         git_ok(d, {"update-index", "--index-version", "4"});
       },
       true},
      {"the compressed index, a change",
       [](const fs::path& d) {
         git_ok(d, {"update-index", "--index-version", "4"});
         write_file(d / "a/deep/y.txt", "yy\n");
       }},
  };
  for (const auto& c : cases) {
    Tree tree;
    settle(tree.dir);
    c.change(tree.dir);
    if (c.settle_after) settle(tree.dir);
    expect_as_library(tree.dir, c.name);
  }
}

TEST(QuickChanges, ConflictsAndSubmodulesAreWhatTheLibrarySays) {
  Tree tree;
  const fs::path& d = tree.dir;
  // A submodule at its recorded commit, then moved on.
  support::init_repo(tree.t / "lib", {{"lib.txt", "lib\n"}});
  git_ok(d, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", (tree.t / "lib").string(), "lib"});
  git_ok(d, {"commit", "-q", "-m", "lib"});
  settle(d);
  expect_as_library(d, "a submodule at its commit");
  write_file(d / "lib/more.txt", "more\n");
  git_ok(d / "lib", {"add", "more.txt"});
  git_ok(d / "lib", {"commit", "-q", "-m", "more"});
  expect_as_library(d, "a submodule moved on");
  git_ok(d, {"commit", "-q", "-am", "lib moved"});

  git_ok(d, {"checkout", "-q", "-b", "topic"});
  write_file(d / "a/x.txt", "theirs\n");
  git_ok(d, {"commit", "-q", "-am", "topic"});
  git_ok(d, {"checkout", "-q", "main"});
  write_file(d / "a/x.txt", "ours\n");
  git_ok(d, {"commit", "-q", "-am", "main"});
  EXPECT_NE(support::git(d, {"merge", "topic"}).status, 0);
  settle(d);
  expect_as_library(d, "a conflict");
}

// The index file read directly: the tree it writes is git's own, and a
// settled tree matches it while any change breaks the match.
TEST(IndexFile, TheTreeIsGitsAndTheCleanTreeMatches) {
  for (const char* version : {"2", "3", "4"}) {
    Tree tree;
    const fs::path& d = tree.dir;
    git_ok(d, {"update-index", "--index-version", version});
    // Version 3 only where an entry carries extended flags.
    if (std::string(version) == "3") git_ok(d, {"update-index", "--skip-worktree", "z/z.txt"});
    settle(d);
    auto index = git::index_file::read(d / ".git");
    ASSERT_TRUE(index.has_value()) << version;
    EXPECT_EQ(index->entries.size(), 9u) << version;
    auto id = git::index_file::tree_id(*index);
    ASSERT_TRUE(id.has_value()) << version;
    EXPECT_EQ(git::oid_hex(*id), git_ok(d, {"write-tree"})) << version;
    // A skip-worktree entry is not vouched for by its stat data.
    EXPECT_EQ(git::index_file::worktree_matches(*index, d), std::string(version) != "3") << version;
  }

  Tree tree;
  const fs::path& d = tree.dir;
  settle(d);
  auto index = git::index_file::read(d / ".git");
  ASSERT_TRUE(index.has_value());
  EXPECT_TRUE(git::index_file::worktree_matches(*index, d));
  write_file(d / "a/deep/other.txt", "o\n");
  EXPECT_FALSE(git::index_file::worktree_matches(*index, d));
  fs::remove(d / "a/deep/other.txt");
  EXPECT_TRUE(git::index_file::worktree_matches(*index, d));
  fs::remove(d / "a/deep/y.txt");
  EXPECT_FALSE(git::index_file::worktree_matches(*index, d));
}

// What the direct reading refuses, so that the library answers instead.
TEST(IndexFile, WhatItCannotVouchForIsRefused) {
  Tree tree;
  const fs::path& d = tree.dir;
  settle(d);
  const fs::path file = d / ".git/index";
  const std::string good = support::read_file(file);

  // A damaged byte anywhere, a file cut short, one byte more.
  std::string flipped = good;
  flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 1);
  for (const std::string& bad : {flipped, good.substr(0, good.size() - 1), good + "x"}) {
    write_file(file, bad);
    EXPECT_FALSE(git::index_file::read(d / ".git").has_value());
  }
  write_file(file, good);
  ASSERT_TRUE(git::index_file::read(d / ".git").has_value());

  // A split index names its shared part in an extension a reader must know.
  git_ok(d, {"update-index", "--split-index"});
  EXPECT_FALSE(git::index_file::read(d / ".git").has_value());
  EXPECT_FALSE(git::working_changes(d.string()).has_value());
  git_ok(d, {"update-index", "--no-split-index"});
  ASSERT_TRUE(git::index_file::read(d / ".git").has_value());

  // A conflict writes no tree.
  git_ok(d, {"checkout", "-q", "-b", "topic"});
  write_file(d / "a.txt", "theirs\n");
  git_ok(d, {"commit", "-q", "-am", "topic"});
  git_ok(d, {"checkout", "-q", "main"});
  write_file(d / "a.txt", "ours\n");
  git_ok(d, {"commit", "-q", "-am", "main"});
  EXPECT_NE(support::git(d, {"merge", "topic"}).status, 0);
  auto conflicted = git::index_file::read(d / ".git");
  ASSERT_TRUE(conflicted.has_value());
  EXPECT_FALSE(git::index_file::tree_id(*conflicted).has_value());
  EXPECT_FALSE(git::index_file::worktree_matches(*conflicted, d));

  // No index at all.
  fs::remove(file);
  EXPECT_FALSE(git::index_file::read(d / ".git").has_value());
}

// 6,000 files in 300 folders under ten: enough for several threads.
std::map<std::string, std::string> big_tree() {
  std::map<std::string, std::string> files;
  for (int top = 0; top < 10; ++top)
    for (int sub = 0; sub < 30; ++sub)
      for (int f = 0; f < 20; ++f)
        files["d" + std::to_string(top) + "/s" + std::to_string(sub) + "/f" + std::to_string(f)] = "f\n";
  return files;
}

// A tree large enough to be checked on several threads, folder by folder:
// a change anywhere in it is found, whichever thread meets it.
TEST(IndexFile, TheCheckOnThreadsFindsEveryChange) {
  support::TempDir t;
  const fs::path d = t / "big";
  std::map<std::string, std::string> files = big_tree();
  files["top.txt"] = "t\n";
  support::init_repo(d, files);
  settle(d);
  auto matches = [&](size_t threads) {
    auto index = git::index_file::read(d / ".git");
    EXPECT_TRUE(index.has_value());
    return index && git::index_file::worktree_matches(*index, d, threads);
  };
  ASSERT_TRUE(matches(1));
  ASSERT_TRUE(matches(6));

  using Change = std::function<void()>;
  const struct {
    const char* name;
    Change change, undo;
    const char* doubt;
  } cases[] = {
      {"a new file deep down", [&] { write_file(d / "d9/s29/new", "n\n"); }, [&] { fs::remove(d / "d9/s29/new"); },
       "d9/s29/new"},
      {"a new folder at the top", [&] { write_file(d / "zz/new", "n\n"); }, [&] { fs::remove_all(d / "zz"); }, "zz"},
      {"a file gone", [&] { fs::rename(d / "d3/s7/f4", t / "f4"); }, [&] { fs::rename(t / "f4", d / "d3/s7/f4"); },
       "d3/s7/f4"},
      {"a folder gone", [&] { fs::rename(d / "d5/s0", t / "s0"); }, [&] { fs::rename(t / "s0", d / "d5/s0"); },
       "d5/s0"},
      {"a folder become a link",
       [&] {
         fs::rename(d / "d0/s1", t / "s1");
         fs::create_directory_symlink(t / "s1", d / "d0/s1");
       },
       [&] {
         fs::remove(d / "d0/s1");
         fs::rename(t / "s1", d / "d0/s1");
       },
       "d0/s1"},
      {"a file of the top changed",
       [&] { fs::permissions(d / "top.txt", fs::perms::owner_exec, fs::perm_options::add); },
       [&] { fs::permissions(d / "top.txt", fs::perms::owner_exec, fs::perm_options::remove); }, "top.txt"},
  };
  auto doubts = [&](size_t threads) {
    auto index = git::index_file::read(d / ".git");
    EXPECT_TRUE(index.has_value());
    std::vector<std::string> out;
    if (auto found = index ? git::index_file::worktree_doubts(*index, d, threads, 100) : std::nullopt) out = *found;
    std::sort(out.begin(), out.end());
    return out;
  };
  for (const auto& c : cases) {
    c.change();
    EXPECT_FALSE(matches(1)) << c.name;
    EXPECT_FALSE(matches(6)) << c.name;
    // The walk names exactly the path that changed, on one thread or six.
    EXPECT_EQ(doubts(1), std::vector<std::string>{c.doubt}) << c.name;
    EXPECT_EQ(doubts(6), std::vector<std::string>{c.doubt}) << c.name;
    c.undo();
    settle(d, 1600000000 + (&c - cases) + 1);
    EXPECT_TRUE(matches(1)) << c.name << ", undone, one thread";
    EXPECT_TRUE(matches(6)) << c.name << ", undone";
  }
}

// How many paths git's own status lists, untracked files one by one.
size_t git_status_count(const fs::path& dir) {
  const std::string out = git_ok(dir, {"status", "--porcelain", "--untracked-files=all", "--ignore-submodules=none"});
  return out.empty() ? 0 : size_t(std::count(out.begin(), out.end(), '\n')) + 1;
}

// A tree large enough for the stat walk to run on several threads: the
// changes, the counts and git's own count agree with the library's status
// whatever mix of changes it holds, racily clean entries (a file changed in
// the second its index was written) and submodules never checked out among them.
void expect_as_library_and_git(std::map<std::string, std::string> files) {
  support::TempDir t;
  const fs::path d = t / "big";
  files[".gitignore"] = "*.o\n";
  support::init_repo(d, files);
  // A submodule entry whose folder stays empty, as after a clone without --recurse-submodules.
  const std::string head = git_ok(d, {"rev-parse", "HEAD"});
  git_ok(d, {"update-index", "--add", "--cacheinfo", "160000," + head + ",d4/never"});
  fs::create_directories(d / "d4/never");
  git_ok(d, {"commit", "-q", "-m", "submodule"});
  using Change = std::function<void(const fs::path&)>;
  const struct {
    const char* name;
    Change change;
    bool as_git = true;
  } cases[] = {
      {"clean", [](const fs::path&) {}},
      {"every entry racily clean",
       [](const fs::path& dir) {
         // The index written in the files' own second: a stat match proves nothing.
         const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
         const struct timespec same[2] = {{now, 0}, {now, 0}};
         for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
           if (it->path().filename() == ".git") {
             it.disable_recursion_pending();
             continue;
           }
           ::utimensat(AT_FDCWD, it->path().c_str(), same, AT_SYMLINK_NOFOLLOW);
         }
         git_ok(dir, {"update-index", "-q", "--really-refresh"});
         write_file(dir / "d2/s3/f4", "F\n");  // same size, same second
       }},
      {"a mix",
       [](const fs::path& dir) {
         write_file(dir / "d9/s29/f19", "changed\n");
         fs::remove(dir / "d3/s7/f4");
         fs::remove_all(dir / "d5/s0");
         write_file(dir / "d1/s1/new/a", "a\n");
         write_file(dir / "d1/s1/new/b", "b\n");
         write_file(dir / "d1/s1/new/deeper/c", "c\n");
         write_file(dir / "d6/s2/build.o", "ignored\n");
         write_file(dir / "d7/s7/staged", "s\n");
         git_ok(dir, {"add", "d7/s7/staged"});
         write_file(dir / "d8/s8/f8", "staged, then changed again\n");
         git_ok(dir, {"add", "d8/s8/f8"});
         write_file(dir / "d8/s8/f8", "changed again\n");
         fs::permissions(dir / "d0/s0/f0", fs::perms::owner_exec, fs::perm_options::add);
       }},
      // git takes a repository without a commit there for one never checked
      // out; the library counts it, and so does the status.
      {"a submodule folder with a repository in it",
       [](const fs::path& dir) {
         git_ok(dir, {"init", "-q", (dir / "d4/never").string()});
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    git_ok(d, {"reset", "-q", "--hard"});
    git_ok(d, {"clean", "-qfdx", "--exclude=d4/never"});
    fs::remove_all(d / "d4/never");
    fs::create_directories(d / "d4/never");
    settle(d);
    c.change(d);
    expect_as_library(d, c.name);
    auto whole = [&] {
      auto repo = git::open_repo(d.string());
      return git::changed_count_in_parts(repo->get(), d.string(), 1);
    }();
    ASSERT_TRUE(whole) << whole.error();
    auto repo = git::open_repo(d.string());
    ASSERT_TRUE(repo);
    EXPECT_EQ(git::changed_count(repo->get(), d.string()), *whole);
    if (c.as_git) {
      EXPECT_EQ(*whole, git_status_count(d));
    }
  }
}

TEST(QuickChanges, ALargeTreeIsWhatTheLibraryAndGitSay) { expect_as_library_and_git(big_tree()); }

// 800 files in 200 folders under ten, as the generated history has: a tree
// git walks on one thread and the stat walk on four.
TEST(QuickChanges, ASmallTreeOnThreadsIsWhatTheLibraryAndGitSay) {
  std::map<std::string, std::string> files;
  for (int top = 0; top < 10; ++top)
    for (int sub = 0; sub < 20; ++sub)
      for (int f : {0, 4, 8, 19})
        files["d" + std::to_string(top) + "/s" + std::to_string(sub) + "/f" + std::to_string(f)] = "f\n";
  expect_as_library_and_git(std::move(files));
}

}  // namespace
