// The runner as another machine meets it: which names pass, how a repository
// is found by its origin, the guard against a state the caller has not seen,
// this machine's identity, and the readers of each adapter.
#include <gtest/gtest.h>

#include <regex>

#include "fleet_remote/fixture.hpp"

using namespace remote_test;
using support::git_ok;

// The path matches no repository, yet the answer is about the name, so the name is checked before
// any lookup. Case counts: Open_Repository is refused though open_repository passes. The two sizes
// have to be updated whenever a command is added to or removed from the lists.
TEST(Gate, OnlyTheListedNamesPassExactlyAsSpelt) {
  Member m;
  EXPECT_EQ(fleet::remote::remote_commands().size(), 56u);
  EXPECT_EQ(fleet::remote::jobs_list().size(), 10u);
  for (std::string name : {"Write_Text_File", "write_text_file", "fleet_call", "Open_Repository", "read_text_file"}) {
    auto r = m.run(name, Json{{"path", "x"}});
    EXPECT_EQ(error_of(r), name + " isn't available remotely");
  }
}

TEST(Lookup, RepositoriesAreListedAndFoundByTheirOrigin) {
  Member m;
  {
    auto r = m.run("fleet_repositories", Json::object());
    ASSERT_TRUE(r) << r.error();
    // An empty library gives an empty array, not null or an error.
    EXPECT_EQ(*r, Json::parse(R"({"repositories":[]})"));
  }
  fs::path app = m.add_repo("app", "git@Server1:team/app.git", true);
  // With no origin there is no name another machine could use for it, so it must be missing from
  // the list below.
  m.add_repo("loose", "");
  m.add_repo("web", "https://example.org/web.git");
  auto r = m.run("fleet_repositories", Json::object());
  ASSERT_TRUE(r) << r.error();
  // Dumps are compared rather than values, so the order of keys counts too. The place is the
  // profile name, followed by the project only when the entry has one.
  EXPECT_EQ(r->dump(), Json::parse(R"({"repositories":[
      {"name":"app","place":"Work \u203a Billing","url":"git@Server1:team/app.git"},
      {"name":"web","place":"Work","url":"https://example.org/web.git"}]})")
                           .dump());

  // A linked worktree of this machine is never told.
  git_ok(app, {"worktree", "add", "-q", (m.data / "linked").string(), "-b", "side"});
  // The library's origin is git@Server1:team/app.git. The user, the case of the host, the .git
  // ending and the scp-like form make no difference to the match, and the answer repeats the
  // caller's spelling instead of the local folder.
  auto open = m.run("open_repository", Json{{"path", "ssh://server1/team/app"}});
  ASSERT_TRUE(open) << open.error();
  EXPECT_EQ((*open)["path"], "ssh://server1/team/app");
  EXPECT_EQ((*open)["worktrees"], Json::array());
  EXPECT_EQ((*open)["current_branch"], "main");

  // A port is part of the match: the same host and path with 2222 is another origin.
  EXPECT_EQ(error_of(m.run("open_repository", Json{{"path", "ssh://server1:2222/team/app"}})),
            "no repository with origin ssh://server1:2222/team/app here");
  EXPECT_EQ(error_of(m.run("open_repository", Json::object())), "path is required");
  // A value of the wrong type is told just like a missing one.
  EXPECT_EQ(error_of(m.run("open_repository", Json{{"path", 7}})), "path is required");
}

TEST(Lookup, APoisonedLibraryLockIsToldAndNothingRuns) {
  Member m;
  fs::path app = m.add_repo("app", "git@Server1:team/app.git");
  std::string head = support::rev(app, "HEAD");
  {
    // The inner scope releases the lock before the commands below need it; the poison stays.
    auto lib = m.state.library.lock();
    lib->poison();
  }
  // A listing, a read, a change and a job, so each kind of command is shown to pass the library
  // error on. They share one set of arguments.
  for (std::string command : {"fleet_repositories", "open_repository", "create_branch", "start_fetch_job"}) {
    auto r = m.run(command, Json{{"path", "git@Server1:team/app.git"}, {"name", "x"}, {"at", head}});
    EXPECT_EQ(error_of(r), "library lock poisoned") << command;
  }
  EXPECT_NE(git_ok(app, {"branch", "--list", "x"}), "  x");
}

namespace {

// The args hold only what is special to a case; the loop adds the path and the commit. Here unborn
// asks for a repository without commits, and refused is the expected outcome.
struct GuardCase {
  std::string what, command;
  Json args;
  bool unborn = false;
  bool refused;
};

}  // namespace

TEST(Guard, RefusesAStateTheCallerHasNotSeen) {
  const std::string url = "git@Server1:team/app.git";
  // Each key in expect is compared only when it is present. A null head means no commit yet, and a
  // null branch does not match main. The number of changed files matters to reset but not to
  // create_branch: with 3 changed, expecting 2 stops the first and not the second.
  std::vector<GuardCase> cases = {
      {"changed 2 of 3 fails reset", "reset", Json{{"mode", "hard"}, {"expect", {{"changed", 2}}}}, false, true},
      {"changed 3 of 3 passes reset", "reset", Json{{"mode", "mixed"}, {"expect", {{"changed", 3}}}}, false, false},
      {"changed is not counted for create_branch", "create_branch",
       Json{{"name", "topic"}, {"expect", {{"changed", 2}}}}, false, false},
      {"changed as text is ignored", "reset", Json{{"mode", "mixed"}, {"expect", {{"changed", "2"}}}}, false, false},
      {"an empty expect passes", "reset", Json{{"mode", "mixed"}, {"expect", Json::object()}}, false, false},
      {"head null fails with a commit", "create_branch", Json{{"name", "topic"}, {"expect", {{"head", nullptr}}}},
       false, true},
      {"head null passes unborn", "stage_paths", Json{{"paths", {"a.txt"}}, {"expect", {{"head", nullptr}}}}, true,
       false},
      {"another branch fails", "create_branch", Json{{"name", "topic"}, {"expect", {{"branch", "dev"}}}}, false, true},
      {"branch null fails on a branch", "create_branch", Json{{"name", "topic"}, {"expect", {{"branch", nullptr}}}},
       false, true},
      {"expect that is no object skips the guard", "create_branch", Json{{"name", "topic"}, {"expect", Json::array()}},
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh member for each case, since the accepted commands change the repository.
    Member m;
    fs::path app = m.add_repo("app", url, false, c.unborn);
    std::string head;
    if (!c.unborn) {
      head = support::rev(app, "HEAD");
      // Three changed paths: one staged, one staged and changed again, one unstaged.
      support::write_file(app / "a.txt", "one more\n");
      git_ok(app, {"add", "a.txt"});
      // Now a.txt differs both in the index and in the work tree, but it counts once. Counting
      // each side would give 4 instead of 3.
      support::write_file(app / "a.txt", "and more\n");
      support::write_file(app / "b.txt", "two more\n");
      support::write_file(app / "c.txt", "three more\n");
      git_ok(app, {"add", "c.txt"});
    } else {
      support::write_file(app / "a.txt", "one\n");
    }
    Json args = c.args;
    args["path"] = url;
    // The two commands name their commit differently: reset reads id and create_branch reads at.
    // An unborn repository has no commit to give.
    if (!c.unborn && c.command != "stage_paths") args[c.command == "reset" ? "id" : "at"] = head;
    // This listing holds the blob hashes, so it shows a change of staged content that the short
    // status could miss.
    std::string index_before = c.unborn ? "" : git_ok(app, {"ls-files", "-s"});
    std::string status_before = git_ok(app, {"status", "--porcelain"});
    auto r = m.run(c.command, args);
    if (c.refused) {
      ASSERT_FALSE(r);
      // The text tells the whole present state whichever key failed, so one expected string serves
      // all the refused cases.
      std::string expected = "the repository on this machine changed since you looked \u2014 now main at " +
                             head.substr(0, 7) + ", 3 files changed \u2014 refresh, then try again. Nothing was done.";
      EXPECT_EQ(r.error(), expected);
      EXPECT_EQ(support::rev(app, "HEAD"), head);
      EXPECT_EQ(git_ok(app, {"ls-files", "-s"}), index_before);
      EXPECT_EQ(git_ok(app, {"status", "--porcelain"}), status_before);
      EXPECT_EQ(git_ok(app, {"branch", "--list", "topic"}), "");
    } else {
      EXPECT_TRUE(r) << r.error();
    }
  }
}

TEST(Guard, TheRefusalTellsOneFileNoCommitAndADetachedHead) {
  Member m;
  const std::string url = "ssh://server1/team/app";
  fs::path app = m.add_repo("app", url);
  std::string head = support::rev(app, "HEAD");
  git_ok(app, {"checkout", "-q", "--detach"});
  support::write_file(app / "b.txt", "changed\n");
  // One file is changed and the caller expects 0, so the guard answers before the null target
  // plays a part.
  auto r = m.run("checkout", Json{{"path", url}, {"target", nullptr}, {"expect", {{"changed", 0}}}});
  EXPECT_EQ(error_of(r), "the repository on this machine changed since you looked \u2014 now a detached HEAD at " +
                             head.substr(0, 7) + ", 1 file changed \u2014 refresh, then try again. Nothing was done.");

  Member u;
  u.add_repo("empty", url, false, true);
  // Nothing is changed here and 4 is expected. Only the middle of the message is compared, which
  // leaves its branch wording open.
  r = u.run("stash_save", Json{{"path", url}, {"expect", {{"changed", 4}}}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find(" at no commit, 0 files changed \u2014 "), std::string::npos) << r.error();
}

TEST(Identity, ChangesAreMadeAsThisMachinesProfileSays) {
  Member m;
  const std::string url = "git@Server1:team/app.git";
  fs::path app = m.add_repo("app", url);
  support::write_file(app / "a.txt", "new\n");
  git_ok(app, {"add", "a.txt"});
  std::string head = support::rev(app, "HEAD");

  // A name without an email is not enough, and the author the caller sends must not fill the gap.
  m.set_author("Ann", std::nullopt);
  const std::string refusal = "no commit identity on : set a name and email on the profile of app there";
  auto r = m.run("create_commit",
                 Json{{"path", url}, {"summary", "s"}, {"authorName", "Mallory"}, {"authorEmail", "m@example.org"}});
  EXPECT_EQ(error_of(r), refusal);
  EXPECT_EQ(error_of(m.run("fleet_identity", Json{{"path", url}})), refusal);
  // A tag with a message needs a tagger; a blank one does not.
  EXPECT_EQ(error_of(m.run("create_tag", Json{{"path", url}, {"message", "release"}, {"name", "v1"}, {"at", head}})),
            refusal);
  // Three spaces count as no message, so this tag goes through while the identity is still
  // incomplete.
  auto light = m.run("create_tag", Json{{"path", url}, {"message", "   "}, {"name", "v0"}, {"at", head}});
  EXPECT_TRUE(light) << light.error();
  EXPECT_EQ(support::rev(app, "HEAD"), head);

  m.set_author("Ann", "ann@example.org");
  r = m.run("create_commit",
            Json{{"path", url}, {"summary", "From afar"}, {"authorName", "Mallory"}, {"authorEmail", "m@example.org"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(git_ok(app, {"log", "-1", "--format=%an <%ae>|%s"}), "Ann <ann@example.org>|From afar");
  auto who = m.run("fleet_identity", Json{{"path", url}});
  ASSERT_TRUE(who) << who.error();
  EXPECT_EQ(who->dump(), R"({"name":"Ann","email":"ann@example.org"})");
}

TEST(Readers, ArgumentsAreReadInOrderAndNothingRunsAfterAFailure) {
  Member m;
  const std::string url = "git@Server1:team/app.git";
  fs::path app = m.add_repo("app", url);
  support::write_file(app / "a.txt", "changed\n");
  support::write_file(app / "new.txt", "untracked\n");
  // Without an option for untracked files this stash takes only a.txt and leaves new.txt in place.
  // The file is then changed again, so there is both a stash to drop and a change to discard.
  git_ok(app, {"stash", "push", "-q", "-m", "first"});
  support::write_file(app / "a.txt", "changed again\n");
  std::string head = support::rev(app, "HEAD");

  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // In the first case 0 is a valid index and comes before the bad "a". The whole list must be read
  // before anything is dropped, or the stash would be gone in the check below. Wrong types, and
  // the negative skip, are told as missing.
  std::vector<Case> cases = {
      {"stash_drop_many", Json{{"indices", {0, "a"}}}, "indices must be numbers"},
      {"stash_drop_many", Json::object(), "indices is required"},
      {"stash_drop_many", Json{{"indices", "0"}}, "indices is required"},
      {"discard_changes", Json{{"paths", "a.txt"}}, "paths is required"},
      {"stage_paths", Json{{"paths", "a.txt"}}, "paths is required"},
      {"commit_detail", Json::object(), "id is required"},
      {"file_diff", Json{{"filePath", "a.txt"}}, "id is required"},
      {"commit_log", Json{{"limit", 5}}, "skip is required"},
      {"commit_log", Json{{"skip", -1}, {"limit", 5}}, "skip is required"},
      {"stash_apply", Json{{"index", "0"}}, "index is required"},
      {"rename_branch", Json{{"name", "x"}}, "branch is required"},
      {"create_branch", Json{{"at", head}}, "name is required"},
      {"start_push_job", Json{{"branch", "main"}, {"remoteBranch", "main"}}, "remote is required"},
      {"start_align_job", Json::object(), "plan: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    Json args = c.args;
    args["path"] = url;
    auto r = m.run(c.command, args);
    ASSERT_FALSE(r);
    // An expected text ending in a colon and a space is only a prefix; the detail after it is left
    // open.
    if (c.error.ends_with(": "))
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    else
      EXPECT_EQ(r.error(), c.error);
  }
  // Nothing was dropped, discarded or staged.
  EXPECT_EQ(git_ok(app, {"stash", "list", "--format=%gs"}), "On main: first");
  EXPECT_EQ(support::read_file(app / "a.txt"), "changed again\n");
  EXPECT_EQ(git_ok(app, {"diff", "--cached", "--name-only"}), "");

  // Defaults: a stash takes untracked files along.
  support::write_file(app / "other.txt", "untracked too\n");
  // No option is given, so the missing other.txt afterwards comes from the default. The stash is a
  // commit too, and its author must be the profile's Ann.
  auto saved = m.run("stash_save", Json{{"path", url}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_FALSE(fs::exists(app / "other.txt"));
  EXPECT_EQ(git_ok(app, {"log", "-1", "--format=%an", "stash@{0}"}), "Ann");

  // A non-boolean noFf is not passed on; the merge still runs.
  git_ok(app, {"branch", "side"});
  // The new branch points at the commit main is on, so there is nothing to bring in; what counts
  // is that a text value for noFf causes no error.
  auto merged = m.run("merge_into", Json{{"path", url}, {"noFf", "yes"}, {"source", "side"}});
  EXPECT_TRUE(merged) << merged.error();
}

TEST(Readers, SubmoduleCommitsAlwaysListUpTo200) {
  Member m;
  const std::string url = "git@Server1:team/app.git";
  fs::path lib = m.data / "sublib";
  support::init_repo(lib);
  for (int i = 0; i < 30; ++i) support::commit_file(lib, "f.txt", std::to_string(i), "c" + std::to_string(i));
  fs::path app = m.add_repo("app", url);
  // Git refuses file transport for submodules by default, so it is allowed for this one command.
  git_ok(app, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), "sub"});
  git_ok(app, {"commit", "-q", "-m", "add sub"});
  auto r = m.run("submodule_commits", Json{{"path", url}, {"subPath", "sub"}, {"limit", 20}});
  ASSERT_TRUE(r) << r.error();
  // The 30 commits of the loop and the first one make 31. The caller's limit of 20 would have cut
  // the list short, so it is not applied.
  EXPECT_EQ(r->size(), 31u);
}
