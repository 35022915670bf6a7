// Bringing submodules to the commits their parents record: which ones an
// update chooses, what it says, and how it walks into nested submodules.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "submodules/fixture.hpp"
#include "git/remote/submodule_update.hpp"
#include "lib/state/app_state.hpp"

namespace equiv {
void PrintTo(const Done& d, std::ostream* os) {
  *os << "{" << ::testing::PrintToString(d.message) << ", " << ::testing::PrintToString(d.commands) << "}";
}
}  // namespace equiv

namespace {

namespace fs = std::filesystem;
using fx::Nested;
using git::SubmoduleSelection;
using support::git_ok;

std::string short7(const std::string& id) { return id.substr(0, 7); }

equiv::Done update(const fs::path& repo, SubmoduleSelection selection) {
  hostkeys::KnownHosts hosts;
  return git::update_submodules(repo.string(), selection, git::RemoteAccess{&hosts, {}, {}, std::nullopt, false});
}

SubmoduleSelection paths(std::vector<std::string> p) { return {SubmoduleSelection::Paths{std::move(p)}}; }
SubmoduleSelection follow(std::vector<git::SubmoduleInfo> before) {
  return {SubmoduleSelection::FollowMoved{std::move(before)}};
}

std::vector<git::SubmoduleInfo> listed(const fs::path& repo) {
  auto l = git::list_submodules(repo.string());
  EXPECT_TRUE(l) << l.error();
  return l ? *l : std::vector<git::SubmoduleInfo>{};
}

std::string state_of(const fs::path& repo, const std::string& path) {
  for (const auto& s : listed(repo))
    if (s.path == path) return s.state;
  return "absent";
}

std::string line(const std::string& name) { return equiv::git({"submodule", "update", "--init", "--", name}); }

// top with two submodules, a (from sa) and b (from sb), each at its first commit.
struct Flat {
  support::TempDir tmp;
  fs::path sa = tmp / "sa";
  fs::path sb = tmp / "sb";
  fs::path top = tmp / "top";
  Flat() {
    support::init_repo(sa, {{"a.txt", "a\n"}});
    support::init_repo(sb, {{"b.txt", "b\n"}});
    support::init_repo(top);
    fx::gitf(top, {"submodule", "add", "-q", sa.string(), "a"});
    fx::gitf(top, {"submodule", "add", "-q", sb.string(), "b"});
    git_ok(top, {"commit", "-q", "-m", "add a and b"});
  }
  // A new commit in the submodule's origin that top then records (a commit of
  // top alone: the submodule's checkout stays where it was).
  std::string record_new(const std::string& name) {
    const fs::path& origin = name == "a" ? sa : sb;
    std::string id = fx::commit_file(origin, name + "2.txt", "two\n", "second " + name);
    git_ok(top, {"update-index", "--cacheinfo", "160000," + id + "," + name});
    git_ok(top, {"commit", "-q", "-m", "move " + name});
    return id;
  }
};

TEST(UpdateSubmodules, WithoutPathsEverySubmoduleThatNeedsItIsUpdated) {
  struct Case {
    const char* name;
    std::function<equiv::Done(Flat&)> prepare;  // answers the expected result
  };
  const Case cases[] = {
      {"all in step",
       [](Flat&) {
         return equiv::Done{"Every submodule is at its recorded commit already.", {}};
       }},
      {"one moved",
       [](Flat& f) {
         std::string id = f.record_new("a");
         return equiv::Done{"Updated 1 submodule: a (to " + short7(id) + ").", {line("a")}};
       }},
      {"two moved",
       [](Flat& f) {
         std::string a = f.record_new("a");
         std::string b = f.record_new("b");
         return equiv::Done{"Updated 2 submodules: a (to " + short7(a) + "), b (to " + short7(b) + ").",
                            {line("a"), line("b")}};
       }},
      {"changes of its own at the recorded commit: not chosen",
       [](Flat& f) {
         support::write_file(f.top / "a" / "a.txt", "edited\n");
         return equiv::Done{"Every submodule is at its recorded commit already.", {}};
       }},
      {"changes of its own away from the recorded commit: chosen and left",
       [](Flat& f) {
         f.record_new("a");
         support::write_file(f.top / "a" / "a.txt", "edited\n");
         return equiv::Done{"Left as it is: a: has changes of its own.", {}};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Flat f;
    equiv::Done expected = c.prepare(f);
    EXPECT_EQ(update(f.top, paths({})), expected);
    if (expected.message.starts_with("Updated")) {
      EXPECT_EQ(state_of(f.top, "a"), "in_sync");
      EXPECT_EQ(state_of(f.top, "b"), "in_sync");
    }
  }
}

TEST(UpdateSubmodules, AClonesSubmodulesAreSetUpAndTheirNestedOnesBelowThem) {
  Nested n;
  const fs::path clone = n.tmp / "clone";
  fx::gitf(n.tmp.path(), {"clone", "-q", n.top.string(), clone.string()});
  ASSERT_EQ(state_of(clone, "libs/mid"), "not_set_up");

  auto done = update(clone, paths({}));
  EXPECT_EQ(done, (equiv::Done{"Updated 2 submodules: libs/mid (set up at " + short7(fx::head(n.mid_wt())) +
                                   "), libs/mid/leaf (set up at " + short7(fx::head(n.leaf_wt())) + ").",
                               {line("libs/mid"), line("libs/mid/leaf")}}));
  EXPECT_EQ(fx::head(clone / "libs/mid/leaf"), fx::head(n.leaf_wt()));
  // git agrees: every submodule initialised and at its recorded commit.
  EXPECT_EQ(fx::gitf(clone, {"submodule", "status", "--recursive"}).find_first_of("-+U"), std::string::npos)
      << fx::gitf(clone, {"submodule", "status", "--recursive"});
}

TEST(UpdateSubmodules, FollowMovedTakesOnlyThoseInStepBeforeWhoseRecordChanged) {
  // Now: a is "moved", its record changed from r1 to r2 while its checkout c (= r1) stayed.
  struct Case {
    const char* name;
    // The entry of `a` the list before the operation held, made from the real
    // one before (`was`) and now; none: no entry.
    std::function<std::optional<git::SubmoduleInfo>(git::SubmoduleInfo was, const git::SubmoduleInfo& now)> before;
    bool followed;
  };
  using Info = git::SubmoduleInfo;
  const Case cases[] = {
      {"in step before, record changed", [](Info was, const Info&) { return std::optional(was); }, true},
      {"no recorded commit before counts as a different one",
       [](Info was, const Info&) {
         was.recorded.reset();
         return std::optional(was);
       },
       true},
      {"no checkout before differs from the checkout now",
       [](Info was, const Info&) {
         was.checked_out.reset();
         return std::optional(was);
       },
       false},
      {"already moved before",
       [](Info was, const Info&) {
         was.state = "moved";
         return std::optional(was);
       },
       false},
      {"record unchanged",
       [](Info was, const Info& now) {
         was.recorded = now.recorded;
         return std::optional(was);
       },
       false},
      {"no entry before", [](Info, const Info&) { return std::optional<Info>(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Flat f;
    auto before = listed(f.top);
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(before[0].path, "a");
    const std::string r2 = f.record_new("a");
    ASSERT_EQ(state_of(f.top, "a"), "moved");
    auto now = listed(f.top);
    ASSERT_EQ(now.size(), 2u);
    auto entry = c.before(before[0], now[0]);
    std::vector<git::SubmoduleInfo> given = {before[1]};
    if (entry) given.push_back(*entry);

    auto done = update(f.top, follow(given));
    if (c.followed) {
      EXPECT_EQ(done, (equiv::Done{"Submodules followed 1 submodule: a (to " + short7(r2) + ").", {line("a")}}));
      EXPECT_EQ(state_of(f.top, "a"), "in_sync");
    } else {
      EXPECT_EQ(done, equiv::Done{});
      EXPECT_EQ(state_of(f.top, "a"), "moved");
    }
  }
}

TEST(UpdateSubmodules, FollowMovedWhenTheRecordStayedOrNothingMoved) {
  Flat f;
  EXPECT_EQ(update(f.top, follow(listed(f.top))), equiv::Done{});
  // A record that is the same before and after is no move of the operation's,
  // even when the submodule is out of step.
  f.record_new("b");
  auto before = listed(f.top);
  EXPECT_EQ(update(f.top, follow(before)), equiv::Done{});
  EXPECT_EQ(state_of(f.top, "b"), "moved");
}

TEST(UpdateSubmodules, ChosenPathsSayWhatWasLeftAndWhy) {
  struct Case {
    const char* name;
    std::vector<std::string> chosen;
    std::function<std::string(Flat&)> prepare;  // answers the expected message
  };
  const Case cases[] = {
      {"a chosen submodule in step: nothing to say", {"a"}, [](Flat&) { return std::string(); }},
      {"a chosen submodule with changes of its own",
       {"b"},
       [](Flat& f) {
         f.record_new("b");
         support::write_file(f.top / "b" / "new.txt", "untracked\n");
         return std::string("Left as it is: b: has changes of its own.");
       }},
      {"a failure of the library, trailing period dropped, and one of its own",
       {"a", "b"},
       [](Flat& f) {
         f.record_new("a");
         // The checkout inside a submodule whose repository says it is bare fails.
         git_ok(f.top / ".git" / "modules" / "a", {"config", "core.bare", "true"});
         support::write_file(f.top / "b" / "b.txt", "edited\n");
         return std::string(
             "Left as they are: a: cannot checkout. This operation is not allowed against bare "
             "repositories; b: has changes of its own.");
       }},
      {"updated and left, joined with a blank",
       {"a", "b"},
       [](Flat& f) {
         std::string id = f.record_new("a");
         f.record_new("b");
         support::write_file(f.top / "b" / "b.txt", "edited\n");
         return "Updated 1 submodule: a (to " + short7(id) + "). Left as it is: b: has changes of its own.";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Flat f;
    const std::string expected = c.prepare(f);
    auto done = update(f.top, paths(c.chosen));
    EXPECT_EQ(done.message, expected);
    EXPECT_EQ(done.commands.size(), expected.starts_with("Updated") ? 1u : 0u);
  }
}

// A .gitmodules entry without a gitlink in the index or in HEAD is no
// submodule: not listed, not updated, not counted.
TEST(UpdateSubmodules, EntriesWithoutAGitlinkAreNoSubmodules) {
  Flat f;
  std::string modules = support::read_file(f.top / ".gitmodules");
  for (const char* p : {".git/hooks", "../escape", "/tmp/absolute", "nothing-here"})
    modules += fmt::format("[submodule \"{}\"]\n\tpath = {}\n\turl = {}\n", p, p, f.sa.string());
  support::write_file(f.top / ".gitmodules", modules);
  git_ok(f.top, {"commit", "-q", "-am", "entries without gitlinks"});
  const std::string hooks_before = git_ok(f.top, {"ls-files", "--others", "--", ".git/hooks"});

  std::vector<std::string> names;
  for (const auto& s : listed(f.top)) names.push_back(s.path);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));

  for (const std::string p : {".git/hooks", "../escape", "nothing-here"}) {
    SCOPED_TRACE(p);
    auto done = update(f.top, paths({p}));
    EXPECT_EQ(done.message.find("Updated"), std::string::npos) << done.message;
    EXPECT_TRUE(done.commands.empty());
  }
  EXPECT_FALSE(fs::exists(f.tmp / "escape"));
  EXPECT_FALSE(fs::exists(f.top / ".git" / "hooks" / ".git"));
  EXPECT_EQ(update(f.top, paths({})).commands.size(), 0u);
}

TEST(UpdateSubmodules, TheWalkGoesBelowAnUpdatedParentButOnlyToChosenOnesBelowAnUntouchedOne) {
  // A clone whose mid is set up and whose leaf is not; with `move_mid` the
  // clone also records a newer mid.
  struct Setup {
    Nested n;
    fs::path clone = n.tmp / "clone";
    std::string mid_new;
    explicit Setup(bool move_mid) {
      fx::gitf(n.tmp.path(), {"clone", "-q", n.top.string(), clone.string()});
      fx::gitf(clone, {"submodule", "update", "-q", "--init"});
      if (move_mid) {
        mid_new = fx::commit_file(n.mid, "mid2.txt", "two\n", "second mid");
        git_ok(clone, {"update-index", "--cacheinfo", "160000," + mid_new + ",libs/mid"});
        git_ok(clone, {"commit", "-q", "-m", "move mid"});
      }
    }
  };
  {
    SCOPED_TRACE("below the updated mid, the leaf is set up too");
    Setup s(true);
    ASSERT_EQ(state_of(s.clone, "libs/mid"), "moved");
    ASSERT_EQ(state_of(s.clone, "libs/mid/leaf"), "not_set_up");
    auto done = update(s.clone, paths({"libs/mid"}));
    EXPECT_EQ(done, (equiv::Done{"Updated 2 submodules: libs/mid (to " + short7(s.mid_new) +
                                     "), libs/mid/leaf (set up at " + short7(fx::head(s.n.leaf)) + ").",
                                 {line("libs/mid"), line("libs/mid/leaf")}}));
    EXPECT_EQ(state_of(s.clone, "libs/mid/leaf"), "in_sync");
  }
  {
    SCOPED_TRACE("below the untouched mid, the leaf only when chosen");
    Setup s(false);
    ASSERT_EQ(state_of(s.clone, "libs/mid"), "in_sync");
    EXPECT_EQ(update(s.clone, paths({"libs/mid"})), equiv::Done{});
    EXPECT_EQ(state_of(s.clone, "libs/mid/leaf"), "not_set_up");
    EXPECT_EQ(update(s.clone, paths({})),
              (equiv::Done{"Updated 1 submodule: libs/mid/leaf (set up at " + short7(fx::head(s.n.leaf)) + ").",
                           {line("libs/mid/leaf")}}));
    EXPECT_EQ(state_of(s.clone, "libs/mid/leaf"), "in_sync");
  }
}

TEST(UpdateSubmodules, CommandLinesCarryTheKeyPrefixAndAnUnopenableRepositorySaysNothing) {
  Flat f;
  const std::string id = f.record_new("a");
  hostkeys::KnownHosts hosts;
  const fs::path key = "/keys/id_ed25519";
  auto done = git::update_submodules(f.top.string(), paths({}), git::RemoteAccess{&hosts, {}, {}, key, false});
  EXPECT_EQ(done, (equiv::Done{"Updated 1 submodule: a (to " + short7(id) + ").",
                               {equiv::ssh_prefix(key, false) + line("a")}}));
  // With the agent, no prefix.
  f.record_new("b");
  done = git::update_submodules(f.top.string(), paths({}), git::RemoteAccess{&hosts, {}, {}, key, true});
  EXPECT_EQ(done.commands, std::vector<std::string>{line("b")});

  // Chosen names of a folder that is no repository all count as not set up;
  // the repository cannot be opened, so nothing is said.
  EXPECT_EQ(update(f.tmp / "nowhere", paths({"a"})), equiv::Done{});
}

}  // namespace

namespace {

// top records lib at vendor/lib on main; its tag v0 is the commit before,
// without the submodule. The submodule is set up as git does it, so its Git
// folder is kept under .git/modules/vendor/lib.
struct Vendored {
  support::TempDir tmp;
  fs::path lib = tmp / "lib";
  fs::path top = tmp / "top";
  lib::AppState state;
  commands::Context ctx{&state, nullptr, nullptr};
  Vendored() {
    support::init_repo(lib, {{"l.txt", "one\n"}});
    support::init_repo(top, {{"t.txt", "t\n"}});
    git_ok(top, {"tag", "v0"});
    fx::gitf(top, {"submodule", "add", "-q", lib.string(), "vendor/lib"});
    git_ok(top, {"commit", "-q", "-m", "add vendor/lib"});
  }
  commands::Answer checkout(const json::Json& target) {
    return commands::call(ctx, "checkout", json::compact({{"path", top.string()}, {"target", target}}));
  }
};

}  // namespace

// A checkout to a commit without the submodule takes its folder away; back on
// main, the update sets it up again from the Git folder kept under
// .git/modules, as git submodule update --init does, at the recorded commit.
TEST(UpdateSubmodules, AFolderACheckoutTookAwayIsSetUpAgainFromItsKeptGitFolder) {
  const struct {
    std::string name;
    std::function<void(Vendored&)> between;  // after leaving main
    std::function<void(Vendored&)> back = [](Vendored&) {};  // back on main
  } cases[] = {
      {"the kept Git folder has the commit: its origin is not needed",
       [](Vendored& v) { fs::rename(v.lib, v.tmp / "lib-gone"); }},
      {"the recorded commit is fetched into the kept Git folder",
       [](Vendored& v) {
         // main moves on, recording a commit the kept Git folder never saw.
         const std::string next = fx::commit_file(v.lib, "l.txt", "two\n", "two");
         support::RunOptions o;
         o.extra_env = support::git_env();
         o.extra_env["GIT_INDEX_FILE"] = (v.tmp / "index").string();
         const auto in_top = [&](std::vector<std::string> args) {
           args.insert(args.begin(), {"git", "-C", v.top.string()});
           auto r = support::run(args, o);
           EXPECT_EQ(r.status, 0) << r.err;
           std::string out = r.out;
           while (!out.empty() && out.back() == '\n') out.pop_back();
           return out;
         };
         in_top({"read-tree", "main"});
         in_top({"update-index", "--cacheinfo", "160000," + next + ",vendor/lib"});
         const std::string tree = in_top({"write-tree"});
         const std::string moved = in_top({"commit-tree", tree, "-p", "main", "-m", "move vendor/lib"});
         in_top({"update-ref", "refs/heads/main", moved});
       }},
      {"the submodule was also taken out of the configuration (git submodule deinit)", [](Vendored&) {},
       [](Vendored& v) {
         git_ok(v.top, {"submodule", "deinit", "-q", "vendor/lib"});
         ASSERT_EQ(support::git(v.top, {"config", "submodule.vendor/lib.url"}).status, 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Vendored v;
    ASSERT_TRUE(v.checkout({{"kind", "commit"}, {"id", support::rev(v.top, "v0")}})) << "to v0";
    ASSERT_FALSE(fs::exists(v.top / "vendor/lib/l.txt"));
    ASSERT_TRUE(fs::is_directory(v.top / ".git/modules/vendor/lib"));
    c.between(v);
    const std::string recorded = git_ok(v.top, {"rev-parse", "main:vendor/lib"});
    ASSERT_TRUE(v.checkout({{"kind", "branch"}, {"name", "main"}})) << "back to main";
    c.back(v);
    EXPECT_EQ(state_of(v.top, "vendor/lib"), "not_set_up");

    EXPECT_EQ(update(v.top, paths({"vendor/lib"})),
              (equiv::Done{"Updated 1 submodule: vendor/lib (set up at " + short7(recorded) + ").", {line("vendor/lib")}}));
    EXPECT_EQ(state_of(v.top, "vendor/lib"), "in_sync");
    EXPECT_EQ(git_ok(v.top / "vendor/lib", {"rev-parse", "HEAD"}), recorded);
    EXPECT_EQ(git_ok(v.top / "vendor/lib", {"status", "--porcelain"}), "");
    EXPECT_EQ(support::read_file(v.top / "vendor/lib/l.txt"), git_ok(v.top / "vendor/lib", {"show", "HEAD:l.txt"}) + "\n");
    // git sees it set up where it was: the kept Git folder, not a second clone.
    EXPECT_EQ(git_ok(v.top, {"submodule", "status"}).substr(0, 41), " " + recorded);
    EXPECT_EQ(git_ok(v.top / "vendor/lib", {"rev-parse", "--absolute-git-dir"}),
              fs::canonical(v.top / ".git/modules/vendor/lib").string());
  }
}

// A submodule folder holding work of its own is never taken away by a checkout.
TEST(UpdateSubmodules, ACheckoutNeverTakesAwayASubmoduleFolderWithWorkInIt) {
  Vendored v;
  fx::gitf(v.top, {"submodule", "update", "-q", "--init"});
  support::write_file(v.top / "vendor/lib/l.txt", "mine\n");
  support::write_file(v.top / "vendor/lib/notes.txt", "notes\n");
  auto r = v.checkout({{"kind", "commit"}, {"id", support::rev(v.top, "v0")}});
  ASSERT_FALSE(r) << json::compact(*r);
  EXPECT_EQ(r.error(), "your local changes would be overwritten by the checkout: vendor/lib — commit them first");
  EXPECT_EQ(support::read_file(v.top / "vendor/lib/l.txt"), "mine\n");
  EXPECT_EQ(support::read_file(v.top / "vendor/lib/notes.txt"), "notes\n");
  EXPECT_EQ(git_ok(v.top, {"symbolic-ref", "HEAD"}), "refs/heads/main");
}
