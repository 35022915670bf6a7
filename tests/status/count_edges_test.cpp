#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "git/repo.hpp"
#include "git/status.hpp"
#include "support/support.hpp"

namespace {

using support::git_ok;
namespace fs = std::filesystem;

// A tree of many small folders, its index written once every timestamp lies in
// the past, so that the stat check takes its clean folders on trust.
void make_tree(const fs::path& d, const std::vector<std::string>& config = {}) {
  std::map<std::string, std::string> files;
  for (int dir = 0; dir < 64; ++dir)
    for (int f = 0; f < 5; ++f) files["d" + std::to_string(dir) + "/f" + std::to_string(f)] = "file " + std::to_string(f) + "\n";
  files[".gitignore"] = "*.o\nignored/\n";
  support::init_repo(d, files);
  for (size_t i = 0; i + 1 < config.size(); i += 2) git_ok(d, {"config", config[i], config[i + 1]});
  support::write_file(d / "ignored/kept.txt", "kept\n");
  git_ok(d, {"add", "-f", "ignored/kept.txt"});
  git_ok(d, {"commit", "-q", "-m", "more"});
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  git_ok(d, {"read-tree", "HEAD"});
  git_ok(d, {"update-index", "-q", "--really-refresh"});
}

struct Counts {
  uint64_t whole = 0;
  std::vector<uint64_t> parts;
  std::optional<uint64_t> by_stat;
  uint64_t counted = 0;
};

Counts counts(const fs::path& d) {
  Counts c;
  auto r = git::open_repo(d.string());
  EXPECT_TRUE(r) << r.error();
  auto whole = git::changed_count_in_parts(r->get(), d.string(), 1);
  EXPECT_TRUE(whole) << whole.error();
  c.whole = whole.value_or(0);
  for (size_t parts : {2, 4, 8}) {
    auto split = git::changed_count_in_parts(r->get(), d.string(), parts);
    EXPECT_TRUE(split) << split.error();
    c.parts.push_back(split.value_or(0));
  }
  auto r2 = git::open_repo(d.string());
  auto by_stat = git::changed_count_by_stat(r2->get(), 4);
  if (by_stat) {
    EXPECT_TRUE(*by_stat) << by_stat->error();
    c.by_stat = by_stat->value_or(0);
  }
  auto r3 = git::open_repo(d.string());
  auto counted = git::changed_count(r3->get(), d.string(), 4);
  EXPECT_TRUE(counted) << counted.error();
  c.counted = counted.value_or(0);
  return c;
}

struct Case {
  const char* what;
  std::vector<std::string> config;
  std::function<void(const fs::path&)> make;
};

// Every way of counting agrees with one plain status list on index flags,
// configuration and working-tree shapes that a stat match cannot judge alone.
TEST(ChangedCount, FlaggedEntriesAndOddShapesCountAsOneStatusCounts) {
  const std::vector<Case> cases = {
      {"assume-unchanged, modified", {}, [](const fs::path& d) {
         git_ok(d, {"update-index", "--assume-unchanged", "d1/f1"});
         support::write_file(d / "d1/f1", "changed!\n");
       }},
      {"skip-worktree, removed", {}, [](const fs::path& d) {
         git_ok(d, {"update-index", "--skip-worktree", "d2/f1"});
         fs::remove(d / "d2/f1");
       }},
      {"intent to add", {}, [](const fs::path& d) {
         support::write_file(d / "d3/new", "n\n");
         git_ok(d, {"add", "-N", "d3/new"});
       }},
      {"filemode off, exec bit", {"core.filemode", "false"}, [](const fs::path& d) {
         fs::permissions(d / "d4/f1", fs::perms::owner_exec, fs::perm_options::add);
       }},
      {"ignorecase", {"core.ignorecase", "true"}, [](const fs::path& d) {
         support::write_file(d / "d5/f1", "changed\n");
       }},
      {"tracked in ignored folder, untracked beside", {}, [](const fs::path& d) {
         support::write_file(d / "ignored/other.txt", "x\n");
       }},
      {"racy same-size change", {}, [](const fs::path& d) {
         support::write_file(d / "d6/f1", "file 1\n");
         git_ok(d, {"add", "d6/f1"});
         support::write_file(d / "d6/f1", "FILE 1\n");
       }},
      {"staged rename", {}, [](const fs::path& d) { git_ok(d, {"mv", "d7/f1", "d7/g1"}); }},
      {"staged then deleted", {}, [](const fs::path& d) {
         support::write_file(d / "d8/new", "n\n");
         git_ok(d, {"add", "d8/new"});
         fs::remove(d / "d8/new");
       }},
      {"file to symlink", {}, [](const fs::path& d) {
         fs::remove(d / "d9/f1");
         fs::create_symlink("f2", d / "d9/f1");
       }},
      {"a conflict", {}, [](const fs::path& d) {
         git_ok(d, {"checkout", "-q", "-b", "other"});
         support::write_file(d / "d10/f1", "other\n");
         git_ok(d, {"commit", "-qam", "other"});
         git_ok(d, {"checkout", "-q", "main"});
         support::write_file(d / "d10/f1", "main\n");
         git_ok(d, {"commit", "-qam", "main"});
         support::git(d, {"merge", "-q", "other"});
       }},
      {"deleted folder, file in its place", {}, [](const fs::path& d) {
         fs::remove_all(d / "d11");
         support::write_file(d / "d11", "file now\n");
       }},
      {"untracked top-level ignored", {}, [](const fs::path& d) { support::write_file(d / "top.o", "o\n"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    support::TempDir tmp;
    auto d = tmp / "r";
    make_tree(d, c.config);
    c.make(d);
    Counts n = counts(d);
    for (auto p : n.parts) EXPECT_EQ(p, n.whole);
    if (n.by_stat) {
      EXPECT_EQ(*n.by_stat, n.whole);
    }
    EXPECT_EQ(n.counted, n.whole);
  }
}

}  // namespace
