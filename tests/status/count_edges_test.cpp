#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "git/core/repo.hpp"
#include "git/status/status.hpp"
#include "status/fixture.hpp"
#include "support/support.hpp"

namespace {

using support::git_ok;
namespace fs = std::filesystem;

// A tree of many small folders, its index written once every timestamp lies in
// the past, so that the stat check takes its clean folders on trust.
void make_tree(const fs::path& d, const std::vector<std::string>& config = {}) {
  std::map<std::string, std::string> files;
  for (int dir = 0; dir < 64; ++dir)
    for (int f = 0; f < 5; ++f)
      files["d" + std::to_string(dir) + "/f" + std::to_string(f)] = "file " + std::to_string(f) + "\n";
  files[".gitignore"] = "*.o\nignored/\n";
  support::init_repo(d, files);
  for (size_t i = 0; i + 1 < config.size(); i += 2) git_ok(d, {"config", config[i], config[i + 1]});
  support::write_file(d / "ignored/kept.txt", "kept\n");
  git_ok(d, {"add", "-f", "ignored/kept.txt"});
  git_ok(d, {"commit", "-q", "-m", "more"});
  support::set_times_back(d);
  git_ok(d, {"read-tree", "HEAD"});
  git_ok(d, {"update-index", "-q", "--really-refresh"});
}

std::string shown(const std::expected<uint64_t, std::string>& n) {
  return n ? std::to_string(*n) : "error: " + n.error();
}

// One plain status list's answer, then every other way's, each on a fresh handle.
struct Counts {
  std::string whole;
  std::vector<std::string> others;
};

Counts counts(const fs::path& d) {
  Counts c;
  auto fresh = [&] {
    auto r = git::open_repo(d.string());
    EXPECT_TRUE(r) << r.error();
    return std::move(*r);
  };
  c.whole = shown(git::changed_count_in_parts(fresh().get(), d.string(), 1));
  for (size_t parts : {size_t{2}, size_t{4}, size_t{8}})
    c.others.push_back(shown(git::changed_count_in_parts(fresh().get(), d.string(), parts)));
  if (auto by_stat = git::changed_count_by_stat(fresh().get(), 4)) c.others.push_back(shown(*by_stat));
  c.others.push_back(shown(git::changed_count(fresh().get(), d.string(), 4)));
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
      {"assume-unchanged, modified",
       {},
       [](const fs::path& d) {
         git_ok(d, {"update-index", "--assume-unchanged", "d1/f1"});
         support::write_file(d / "d1/f1", "changed!\n");
       }},
      {"skip-worktree, removed",
       {},
       [](const fs::path& d) {
         git_ok(d, {"update-index", "--skip-worktree", "d2/f1"});
         fs::remove(d / "d2/f1");
       }},
      {"intent to add",
       {},
       [](const fs::path& d) {
         support::write_file(d / "d3/new", "n\n");
         git_ok(d, {"add", "-N", "d3/new"});
       }},
      {"filemode off, exec bit",
       {"core.filemode", "false"},
       [](const fs::path& d) { fs::permissions(d / "d4/f1", fs::perms::owner_exec, fs::perm_options::add); }},
      {"ignorecase",
       {"core.ignorecase", "true"},
       [](const fs::path& d) { support::write_file(d / "d5/f1", "changed\n"); }},
      {"tracked in ignored folder, untracked beside",
       {},
       [](const fs::path& d) { support::write_file(d / "ignored/other.txt", "x\n"); }},
      {"racy same-size change",
       {},
       [](const fs::path& d) {
         support::write_file(d / "d6/f1", "file 1\n");
         git_ok(d, {"add", "d6/f1"});
         support::write_file(d / "d6/f1", "FILE 1\n");
       }},
      {"staged rename",
       {},
       [](const fs::path& d) {
         git_ok(d, {"mv", "d7/f1", "d7/g1"});
       }},
      {"staged then deleted",
       {},
       [](const fs::path& d) {
         support::write_file(d / "d8/new", "n\n");
         git_ok(d, {"add", "d8/new"});
         fs::remove(d / "d8/new");
       }},
      {"file to symlink",
       {},
       [](const fs::path& d) {
         fs::remove(d / "d9/f1");
         fs::create_symlink("f2", d / "d9/f1");
       }},
      {"a conflict", {}, [](const fs::path& d) { status_fx::conflict_on(d, "d10/f1"); }},
      {"deleted folder, file in its place",
       {},
       [](const fs::path& d) {
         fs::remove_all(d / "d11");
         support::write_file(d / "d11", "file now\n");
       }},
      {"split index",
       {},
       [](const fs::path& d) {
         git_ok(d, {"update-index", "--split-index"});
         support::write_file(d / "d12/f1", "changed\n");
       }},
      {"sparse index",
       {},
       [](const fs::path& d) {
         git_ok(d, {"sparse-checkout", "set", "--cone", "--sparse-index", "d13"});
         support::write_file(d / "d13/f1", "changed\n");
       }},
      {"sparse, no index folders",
       {},
       [](const fs::path& d) {
         git_ok(d, {"sparse-checkout", "set", "--cone", "d13"});
         support::write_file(d / "d13/f1", "changed\n");
       }},
      {"index version 4",
       {},
       [](const fs::path& d) {
         git_ok(d, {"update-index", "--index-version", "4"});
         support::write_file(d / "d14/f1", "changed\n");
       }},
      {"ctime not trusted",
       {"core.trustctime", "false"},
       [](const fs::path& d) {
         auto when = fs::last_write_time(d / "d15/f1");
         support::write_file(d / "d15/f1", "FILE 1\n");
         fs::last_write_time(d / "d15/f1", when);
       }},
      {"an ignored folder of many tracked files",
       {},
       [](const fs::path& d) {
         for (int i = 0; i < 40; ++i) support::write_file(d / ("ignored/sub/t" + std::to_string(i)), "t\n");
         git_ok(d, {"add", "-f", "ignored/sub"});
         support::write_file(d / "ignored/sub/t3", "changed\n");
         support::write_file(d / "ignored/sub/new", "n\n");
         support::write_file(d / "ignored/sub/deeper/new", "n\n");
         support::write_file(d / "ignored/sub/x.o", "o\n");
         support::write_file(d / "d16/.gitignore", "!x.o\nlocal\n");
         support::write_file(d / "d16/x.o", "o\n");
         support::write_file(d / "d16/local/y", "y\n");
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
    for (const auto& other : n.others) EXPECT_EQ(other, n.whole);
  }
}

}  // namespace
