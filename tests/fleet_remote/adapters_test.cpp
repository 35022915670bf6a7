// Every adapter once on a real repository, as the window's own command would
// run it, and the reach of the paths a caller names.
#include <gtest/gtest.h>

#include "fleet_remote/fixture.hpp"

using namespace remote_test;
using support::git_ok;

namespace {

// Both tests below use this type. The second leaves holds empty, because there a refusal is as
// good as a harmless answer.
struct Case {
  std::string command;
  Json args;
  // A key the answer holds, or "" for any success.
  std::string holds;
};

}  // namespace

TEST(Adapters, EachRunsTheWindowsOperation) {
  Member m;
  const std::string url = "git@Server1:team/app.git";
  // Ties the directory to this address. The commands name the repository by the address and not by
  // its place on disk.
  fs::path app = m.add_repo("app", url);
  std::string first = support::rev(app, "HEAD");
  // main is now one commit past first. The older commit serves as the start for side, for
  // origin/main and for new branches and tags.
  std::string second = support::commit_file(app, "a.txt", "one\nmore\n", "second");
  git_ok(app, {"branch", "side", first});
  // Writes the remote-tracking ref by hand, so origin/main exists without contact to a server and
  // main is one commit ahead of it.
  git_ok(app, {"update-ref", "refs/remotes/origin/main", first});
  git_ok(app, {"checkout", "-q", "side"});
  // This commit lies on side alone, which gives cherry_pick something that main doesn't have.
  std::string pick = support::commit_file(app, "e.txt", "picked\n", "pick me");
  git_ok(app, {"checkout", "-q", "main"});
  // Leaves one tracked file changed and, with the next line, one untracked file, so the status and
  // staging rows have something to work on.
  support::write_file(app / "b.txt", "two changed\n");
  support::write_file(app / "d.txt", "new\n");

  // The rows share one repository and depend on their order. b.txt is staged, unstaged and staged
  // again so that create_commit has content; topic is created, renamed, tracked, untracked and
  // deleted. Index 0 is the newest stash: after the second save, stash_drop removes "again" and
  // stash_drop_many then removes "keep", which stash_apply had left in place. undo_commit follows
  // cherry_pick, and the hard reset goes back to second before side is checked out and merged.
  std::vector<Case> cases = {
      {"repo_status", Json::object(), ""},
      {"working_changes", Json::object(), "unstaged"},
      {"working_file_diff", Json{{"filePath", "b.txt"}}, ""},
      {"file_diff", Json{{"id", second}, {"filePath", "a.txt"}}, ""},
      {"commit_log", Json{{"skip", 0}, {"limit", 10}, {"filter", nullptr}}, ""},
      {"commit_detail", Json{{"id", second}}, ""},
      {"commit_context", Json{{"id", second}}, ""},
      {"branch_unique_commits", Json{{"branch", "main"}}, ""},
      {"reset_preview", Json{{"id", first}}, ""},
      {"merge_preview", Json{{"source", "side"}}, ""},
      {"cleanup_plan", Json::object(), ""},
      {"list_stashes", Json::object(), ""},
      {"list_kept", Json::object(), ""},
      {"list_submodules", Json::object(), ""},
      {"lfs_status", Json::object(), ""},
      {"stage_paths", Json{{"paths", {"b.txt"}}}, "message"},
      {"unstage_paths", Json{{"paths", {"b.txt"}}}, "message"},
      {"stage_paths", Json{{"paths", {"b.txt"}}}, "message"},
      {"create_commit", Json{{"summary", "third"}}, "message"},
      {"create_branch", Json{{"name", "topic"}, {"at", first}}, "message"},
      {"rename_branch", Json{{"branch", "topic"}, {"name", "topic2"}}, "message"},
      {"create_tag", Json{{"name", "v1"}, {"at", first}, {"message", "one"}}, "message"},
      {"delete_tag", Json{{"tag", "v1"}}, "message"},
      {"track_branch", Json{{"branch", "topic2"}, {"upstream", "origin/main"}}, "message"},
      {"untrack_branch", Json{{"branch", "topic2"}}, "message"},
      {"delete_branch", Json{{"branch", "topic2"}}, "message"},
      {"stash_save", Json{{"message", "keep"}}, "message"},
      {"stash_apply", Json{{"index", 0}}, "message"},
      {"stash_save", Json{{"message", "again"}}, "message"},
      {"stash_drop", Json{{"index", 0}}, "message"},
      {"stash_drop_many", Json{{"indices", {0}}}, "message"},
      {"cherry_pick", Json{{"id", pick}}, ""},
      {"undo_commit", Json::object(), "message"},
      {"discard_changes", Json{{"paths", nullptr}}, "message"},
      {"revert_commit", Json{{"id", second}}, ""},
      {"reset", Json{{"id", second}, {"mode", "hard"}}, "message"},
      {"checkout", Json{{"target", {{"kind", "branch"}, {"name", "side"}}}}, ""},
      {"merge_into", Json{{"target", "side"}, {"source", "main"}}, ""},
      {"abort_merge", Json::object(), ""},
      {"delete_branches", Json{{"names", {"none-such"}}}, ""},
      {"drop_kept_many", Json{{"refnames", Json::array()}}, ""},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message. The arguments are needed as well, since some commands
    // appear more than once.
    SCOPED_TRACE(c.command + " " + c.args.dump());
    Json args = c.args;
    args["path"] = url;
    auto r = m.run(c.command, args);
    // How these four end isn't fixed here. delete_branches, for one, is given a branch that
    // doesn't exist.
    if (c.command == "abort_merge" || c.command == "delete_branches" || c.command == "drop_kept_many" ||
        c.command == "checkout") {
      // Answers of their own operation, success or its text: the adapter reached it.
      if (!r) {
        // An error that something "is required" would mean the arguments got lost before the
        // operation ran. Other errors are accepted.
        EXPECT_EQ(r.error().find("is required"), std::string::npos) << r.error();
      }
      continue;
    }
    // Stops at the first failure, because later rows build on the state this one should have left.
    ASSERT_TRUE(r) << r.error();
    if (!c.holds.empty()) {
      EXPECT_TRUE(r->contains(c.holds)) << r->dump();
    }
  }
  // The commit and the revert were made as this machine's profile says.
  std::string made = git_ok(app, {"log", "-g", "--format=%s|%an <%ae>", "HEAD"});
  // The hard reset has taken this commit off the branch, so the log is read with -g: the reflog of
  // HEAD still lists it.
  EXPECT_NE(made.find("third|Ann <ann@example.org>"), std::string::npos) << made;
  EXPECT_NE(made.find("|Ann <ann@example.org>\n"), std::string::npos) << made;
}

TEST(Adapters, PathsTheCallerNamesStayInsideTheRepository) {
  Member m;
  const std::string url = "git@Server1:team/app.git";
  fs::path app = m.add_repo("app", url);
  std::string head = support::rev(app, "HEAD");
  // Lies beside the repository, where "../outside.txt" leads from inside it. The word in it is the
  // marker that the answers are searched for.
  support::write_file(m.data / "repos/outside.txt", "secret\n");
  // A change that no row names. It would be lost if discard_changes took a refused path to mean
  // all paths.
  support::write_file(app / "a.txt", "changed\n");
  std::string outside = (m.data / "repos/outside.txt").string();

  // The rows try several ways out: relative and absolute file paths, an ordinary branch passed off
  // as a kept ref, a submodule path that climbs upwards, and a remote given as a path instead of a
  // configured name.
  std::vector<Case> cases = {
      {"working_file_diff", Json{{"filePath", "../outside.txt"}}, ""},
      {"working_file_diff", Json{{"filePath", outside}}, ""},
      {"working_file_diff", Json{{"filePath", "../outside.txt"}, {"staged", true}}, ""},
      {"stage_paths", Json{{"paths", {"../outside.txt"}}}, ""},
      {"unstage_paths", Json{{"paths", {"../outside.txt"}}}, ""},
      {"discard_changes", Json{{"paths", {"../outside.txt"}}}, ""},
      {"restore_kept", Json{{"refname", "refs/heads/main"}}, ""},
      {"drop_kept", Json{{"refname", "refs/heads/main"}}, ""},
      {"drop_kept_many", Json{{"refnames", {"refs/heads/main"}}}, ""},
      {"submodule_commits", Json{{"subPath", "../.."}}, ""},
      {"start_push_job", Json{{"branch", "main"}, {"remote", "/tmp/elsewhere.git"}, {"remoteBranch", "main"}}, ""},
      {"start_push_tag_job", Json{{"tag", "v1"}, {"remote", "/tmp/elsewhere.git"}}, ""},
      {"start_delete_remote_job", Json{{"remote", "/tmp/elsewhere.git"}, {"kind", "branch"}, {"name", "main"}}, ""},
      {"start_check_job", Json{{"remote", "/tmp/elsewhere.git"}}, ""},
      {"start_update_submodules_job", Json{{"paths", {"../outside"}}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    Json args = c.args;
    args["path"] = url;
    auto r = m.run(c.command, args);
    // An answer to a start_ command says no more than that a job began, so the outcome is judged
    // by the job's last event. A refusal at the call itself is accepted without further checks.
    if (r && c.command.starts_with("start_")) {
      // A remote that is no configured name reaches nothing.
      Json last = final_event(m, *r);
      EXPECT_TRUE(last.is_object());
      // The submodule job may end as done; for the others that would mean the unknown remote was
      // used.
      if (c.command != "start_update_submodules_job") {
        EXPECT_NE(last["kind"], "done") << last.dump();
      }
    } else if (r) {
      // A diff of a path outside shows nothing of it.
      EXPECT_EQ(r->dump().find("secret"), std::string::npos) << r->dump();
    }
  }
  // The answers alone don't prove that nothing happened, so the state on disk is compared at the
  // end. This line covers the discard of the outside file.
  EXPECT_EQ(support::read_file(m.data / "repos/outside.txt"), "secret\n");
  // The kept-ref rows were given main itself. It still has to exist and point to the same commit.
  EXPECT_EQ(support::rev(app, "refs/heads/main"), head);
  // An empty list shows that stage_paths put nothing into the index.
  EXPECT_EQ(git_ok(app, {"diff", "--cached", "--name-only"}), "");
  EXPECT_EQ(support::read_file(app / "a.txt"), "changed\n");
}
