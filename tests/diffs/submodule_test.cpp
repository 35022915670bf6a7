#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "git/views/diff.hpp"
#include "git/core/repo.hpp"
#include "diffs/print.hpp"
#include "support/support.hpp"

using git::DiffLine;
using support::git_ok;
using support::init_repo;
using support::TempDir;
using support::write_file;
namespace fs = std::filesystem;

namespace {

using support::commit_all;

std::vector<DiffLine> file_diff(const fs::path& repo, const std::string& id, const std::string& file) {
  auto r = git::file_diff(repo.string(), id, file);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r ? *r : std::vector<DiffLine>{};
}

std::string s7(const std::string& id) { return id.substr(0, 7); }

// A superproject "super" with a submodule "sub" cloned from "sub_src", whose
// commits s1..s5 have the summaries "s1".."s5".
struct Fixture {
  TempDir root;
  fs::path src = root / "sub_src";
  fs::path super = root / "super";
  std::vector<std::string> s;  // s[1]..s[5]

  Fixture() {
    init_repo(src);
    s.push_back("");
    for (int i = 1; i <= 5; ++i) {
      write_file(src / "n.txt", std::to_string(i) + "\n");
      s.push_back(commit_all(src, "s" + std::to_string(i)));
    }
    init_repo(super);
    git_ok(super, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", src.string(), "sub"});
  }
  void checkout_sub(const std::string& id) { git_ok(super / "sub", {"checkout", "-q", id}); }
};

}  // namespace

TEST(SubmoduleDiffs, AddedMovedDirtyMissingRemoved) {
  Fixture f;
  const fs::path& sp = f.super;
  std::string added = commit_all(sp, "add sub");
  EXPECT_EQ(file_diff(sp, added, "sub"), (std::vector<DiffLine>{{"hunk", "Submodule sub: nothing → " + s7(f.s[5])}}));
  {
    auto repo = git::open_repo(sp.string());
    auto c = git::find_commit_by_id(repo->get(), added);
    auto d = git::first_parent_diff(repo->get(), c->get());
    auto list = git::file_changes(d->get());
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 2u);
    // libgit2's patch of a submodule link is one "Subproject commit" line.
    EXPECT_EQ((*list)[1], (git::FileChange{"sub", std::nullopt, "added", 1, 0, true}));
    EXPECT_FALSE((*list)[0].submodule);  // .gitmodules
  }

  // Moved back by three commits: the three it lost, in the walk's order.
  f.checkout_sub(f.s[2]);
  git_ok(sp, {"add", "sub"});
  std::vector<DiffLine> back{{"hunk", "Submodule sub: " + s7(f.s[5]) + " → " + s7(f.s[2])},
                             {"del", s7(f.s[5]) + " s5"},
                             {"del", s7(f.s[4]) + " s4"},
                             {"del", s7(f.s[3]) + " s3"}};
  auto staged = git::working_file_diff(sp.string(), "sub", true);
  ASSERT_TRUE(staged.has_value()) << staged.error();
  EXPECT_EQ(*staged, back);
  std::string moved_back = commit_all(sp, "back");
  EXPECT_EQ(file_diff(sp, moved_back, "sub"), back);
  // The header names the path as it was asked for.
  auto asked = back;
  asked[0].text = "Submodule sub/: " + s7(f.s[5]) + " → " + s7(f.s[2]);
  EXPECT_EQ(file_diff(sp, moved_back, "sub/"), asked);

  f.checkout_sub(f.s[4]);
  std::string forward = commit_all(sp, "forward");
  std::vector<DiffLine> fwd{{"hunk", "Submodule sub: " + s7(f.s[2]) + " → " + s7(f.s[4])},
                            {"add", s7(f.s[4]) + " s4"},
                            {"add", s7(f.s[3]) + " s3"}};
  EXPECT_EQ(file_diff(sp, forward, "sub"), fwd);

  // A clone that never set the submodule up cannot list its commits.
  fs::path clone = f.root / "clone";
  git_ok(f.root.path(), {"clone", "-q", sp.string(), clone.string()});
  EXPECT_EQ(file_diff(clone, forward, "sub"),
            (std::vector<DiffLine>{fwd[0], {"context", "Not set up here: its commits can't be listed."}}));

  // Same recorded commit, changes inside.
  write_file(sp / "sub/n.txt", "dirty\n");
  auto dirty = git::working_file_diff(sp.string(), "sub", false);
  ASSERT_TRUE(dirty.has_value()) << dirty.error();
  EXPECT_EQ(*dirty,
            (std::vector<DiffLine>{
                {"hunk", "Submodule sub: " + s7(f.s[4]) + " → " + s7(f.s[4])},
                {"context", "Its commit is the same; it has changes of its own inside. Open it to see them."}}));
  git_ok(sp / "sub", {"checkout", "-q", "--", "n.txt"});

  // A recorded commit the submodule does not have.
  std::string fake = "1234567890123456789012345678901234567890";
  git_ok(sp, {"update-index", "--cacheinfo", "160000," + fake + ",sub"});
  git_ok(sp, {"commit", "-q", "-m", "unknown commit"});
  std::string unknown = git_ok(sp, {"rev-parse", "HEAD"});
  EXPECT_EQ(file_diff(sp, unknown, "sub"),
            (std::vector<DiffLine>{{"hunk", "Submodule sub: " + s7(f.s[4]) + " → 1234567"},
                                   {"context", "Its commits aren't all here: fetch it to list them."}}));

  git_ok(sp, {"rm", "-q", "-f", "sub"});
  std::string removed = commit_all(sp, "remove sub");
  EXPECT_EQ(file_diff(sp, removed, "sub"), (std::vector<DiffLine>{{"hunk", "Submodule sub: 1234567 → nothing"}}));
}
