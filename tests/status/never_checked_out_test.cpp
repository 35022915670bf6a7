// Submodules never checked out are counted from .gitmodules and the index
// file alone; the count must be the one the library's listing gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "git/core/repo.hpp"
#include "git/status/status.hpp"
#include "git/status/status_count.hpp"
#include "git/views/submodules.hpp"
#include "support/support.hpp"

namespace {

using support::git_ok;
namespace fs = std::filesystem;

// Submodule entries at `paths` (each an empty folder, as after a clone
// without --recurse-submodules) beside .gitmodules holding `gitmodules`.
void add_entries(const fs::path& d, const std::vector<std::string>& paths, const std::string& gitmodules) {
  // A gitlink only records a commit id, so HEAD's own id serves for each entry and no submodule
  // repository has to exist.
  const std::string id = git_ok(d, {"rev-parse", "HEAD"});
  for (const auto& p : paths) {
    git_ok(d, {"update-index", "--add", "--cacheinfo", "160000," + id + "," + p});
    fs::create_directories(d / p);
  }
  support::write_file(d / ".gitmodules", gitmodules);
  // The gitlinks are already in the index, so only .gitmodules is added here. The commit takes
  // both, which leaves the index and HEAD agreeing on the entries.
  git_ok(d, {"add", ".gitmodules"});
  git_ok(d, {"commit", "-q", "-m", "submodules"});
}

// Counts the entries in a state other than "in_sync", at whatever depth the listing reports them.
// A listing that fails marks the test as failed and counts as 0.
uint64_t listed_out(const fs::path& d) {
  auto list = git::list_submodules(d.string());
  EXPECT_TRUE(list) << list.error();
  if (!list) return 0;
  return static_cast<uint64_t>(
      std::count_if(list->begin(), list->end(), [](const git::SubmoduleInfo& s) { return s.state != "in_sync"; }));
}

TEST(NeverCheckedOut, CountsWhatTheListingCountsOrLeavesItToTheListing) {
  const struct {
    const char* name;
    std::vector<std::string> paths;
    std::string gitmodules;
    std::function<void(const fs::path&)> after;
    bool counted;  // answered without the listing
  } cases[] = {
      {"a name that is its path", {"a"}, "[submodule \"a\"]\n\tpath = a\n\turl = ../a\n\tbranch = main\n", {}, true},
      {"a name other than its path", {"deps/lib"}, "[submodule \"lib\"]\n\tpath = deps/lib\n\turl = ../lib\n", {},
       true},
      {"an entry .gitmodules does not name, and a name without an entry",
       {"a", "b"},
       "[submodule \"a\"]\n\tpath = a\n[submodule \"gone\"]\n\tpath = gone\n\turl = ../gone\n",
       {},
       true},
      {"a setting the listing checks", {"a"}, "[submodule \"a\"]\n\tpath = a\n\tupdate = bogus\n", {}, false},
      {"a name that is another entry's path", {"a", "b"}, "[submodule \"a\"]\n\tpath = b\n", {}, false},
      {"two names for one path", {"a"}, "[submodule \"x\"]\n\tpath = a\n[submodule \"y\"]\n\tpath = a\n", {}, false},
      {"two paths for one name", {"a", "b"}, "[submodule \"x\"]\n\tpath = a\n\tpath = b\n", {}, false},
      {"a .gitmodules that does not parse", {"a"}, "[submodule \"a\"\n\tpath = a\n", {}, false},
      {"a name that climbs out", {"a"}, "[submodule \"../a\"]\n\tpath = a\n", {}, false},
      {"a submodule checked out",
       {"a", "b"},
       "[submodule \"a\"]\n\tpath = a\n[submodule \"b\"]\n\tpath = b\n",
       [](const fs::path& d) { support::init_repo(d / "b"); },
       false},
      {"a submodule entry staged away from HEAD",
       {"a"},
       "[submodule \"a\"]\n\tpath = a\n",
       [](const fs::path& d) {
         // add_entries recorded the id HEAD had before its own commit. HEAD has moved on since, so
         // this id differs from the one in HEAD's tree and the entry becomes a staged change.
         const std::string id = git_ok(d, {"rev-parse", "HEAD"});
         git_ok(d, {"update-index", "--cacheinfo", "160000," + id + ",a"});
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir t;
    const fs::path d = t / "top";
    support::init_repo(d);
    add_entries(d, c.paths, c.gitmodules);
    if (c.after) c.after(d);

    auto repo = git::open_repo(d.string());
    ASSERT_TRUE(repo) << repo.error();
    // count_changes has to run first, because it fills `seen`. When it leaves `seen.empty` unset,
    // the quick count is not asked and stands as not answered.
    git::counting::GitlinksSeen seen;
    ASSERT_TRUE(git::counting::count_changes(repo->get(), d.string(), 0, {}, &seen));
    std::optional<uint64_t> quick = seen.empty ? git::count_never_checked_out(repo->get(), *seen.empty) : std::nullopt;
    const uint64_t listed = listed_out(d);
    // Which way answers is part of the expectation. The two numbers can be compared only when the
    // quick count gave one.
    EXPECT_EQ(quick.has_value(), c.counted);
    if (quick) {
      EXPECT_EQ(*quick, listed);
    }
    // The status must give the listing's number in both kinds of case, so the ones the quick count
    // declines check that the status still gets there.
    auto status = git::repo_status(d.string());
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->submodules_out, listed);
  }
}

}  // namespace
