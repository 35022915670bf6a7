// Checkout of branches, remote-tracking branches and commits, against
// repositories made with the git CLI.
#include <gtest/gtest.h>

#include "branches/fixture.hpp"
#include "git/change/checkout.hpp"
#include "git/core/repo.hpp"

namespace {

namespace fs = std::filesystem;
using bx::Cloned;
using support::git_ok;
using support::read_file;
using support::write_file;
using Kind = git::CheckoutTarget::Kind;

// Runs one checkout and flattens its result: the error text with a prefix, or the outcome as the
// JSON that git::to_json writes.
std::string answer(const std::string& path, Kind kind, const std::string& value) {
  auto out = git::checkout(path, git::CheckoutTarget{kind, value});
  if (!out) return "error: " + out.error();
  return json::compact(git::to_json(*out));
}

// Spells the expected JSON out by hand instead of calling git::to_json, so a renamed or dropped
// key there makes the tests fail. A null branch means a detached HEAD; it is tested first because
// a std::string can't be built from a null pointer. There is no "note" key, as an outcome without
// a note leaves it out.
std::string outcome(const char* branch, const std::string& head, bool created, bool unchanged,
                    std::vector<std::string> commands) {
  json::Json j = {{"branch", branch ? json::Json(branch) : json::Json(nullptr)},
                  {"head", head},
                  {"created", created},
                  {"unchanged", unchanged},
                  {"commands", commands}};
  return json::compact(j);
}

TEST(Checkout, EachKindAnswersItsOutcomeAndMovesTheFiles) {
  Cloned c;
  const std::string p = c.path();
  // One request with its full expected answer. The steps share a repository, so their order
  // matters: each starts from the HEAD the one before it left.
  struct Step {
    const char* what;
    Kind kind;
    std::string value;
    std::string want;
  };
  // After the second step HEAD is on feature, so HEAD~1 means feature~1, and asking for that id
  // again while detached is unchanged. The sixth step asks for the commit main is already on: the
  // id stays the same, but HEAD leaves the branch, so it counts as a change and the branch becomes
  // null.
  const std::vector<Step> steps = {
      {"the current branch", Kind::branch, "main", outcome("main", c.main_id, false, true, {})},
      {"a remote-tracking branch without a local one", Kind::remote, "origin/feature",
       outcome("feature", c.feature_id, true, false, {"git switch -c feature --track origin/feature"})},
      {"a revision with white space around it", Kind::commit, " HEAD~1 ",
       outcome(nullptr, bx::rev(c.up, "feature~1"), false, false, {"git switch --detach HEAD~1"})},
      {"the detached commit again", Kind::commit, bx::rev(c.up, "feature~1"),
       outcome(nullptr, bx::rev(c.up, "feature~1"), false, true, {})},
      {"a local branch", Kind::branch, "main", outcome("main", c.main_id, false, false, {"git switch main"})},
      {"the same commit while on a branch", Kind::commit, c.main_id.substr(0, 9),
       outcome(nullptr, c.main_id, false, false, {"git switch --detach " + c.main_id.substr(0, 9)})},
      {"a remote-tracking name with a slash in the branch", Kind::remote, "origin/topic/login",
       outcome("topic/login", c.login_id, true, false, {"git switch -c topic/login --track origin/topic/login"})},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(answer(p, s.kind, s.value), s.want);
  }
  // The created branches track what they came from.
  EXPECT_EQ(bx::config_of(c.work, "branch.feature.remote"), "origin");
  // The upstream is stored as the branch's name on the server, refs/heads/feature, not as
  // origin/feature.
  EXPECT_EQ(bx::config_of(c.work, "branch.feature.merge"), "refs/heads/feature");
  EXPECT_EQ(bx::config_of(c.work, "branch.topic/login.merge"), "refs/heads/topic/login");
  EXPECT_EQ(git_ok(c.work, {"symbolic-ref", "HEAD"}), "refs/heads/topic/login");
  // The files, not only HEAD, followed: a zero strategy would have left them as they were.
  EXPECT_EQ(read_file(c.work / "login.txt"), "login\n");
  // feature.txt arrived with the second step, so leaving feature had to delete it again, and
  // shared.txt had to return to its old content.
  EXPECT_FALSE(fs::exists(c.work / "feature.txt"));
  EXPECT_EQ(read_file(c.work / "shared.txt"), "base\n");
  // An empty status means that index and files both agree with the new HEAD, with nothing left
  // untracked.
  EXPECT_EQ(git_ok(c.work, {"status", "--porcelain"}), "");
  // libgit2's own reflog entry, no message of ours.
  EXPECT_TRUE(git_ok(c.work, {"reflog", "-1", "--format=%gs", "HEAD"}).starts_with("checkout: moving from"));
}

TEST(Checkout, SwitchRewritesTrackedFilesAndIndex) {
  Cloned c;
  // A success starts with the nine characters {"branch", a refusal with "error: ". The assertion
  // stops the test here, as the file checks below would mean nothing after a refusal.
  ASSERT_EQ(answer(c.path(), Kind::remote, "origin/feature").substr(0, 9), "{\"branch\"");
  EXPECT_EQ(read_file(c.work / "shared.txt"), "feature\n");
  EXPECT_EQ(read_file(c.work / "feature.txt"), "feature\n");
  EXPECT_EQ(git_ok(c.work, {"rev-parse", "HEAD"}), c.feature_id);
  // Compares the index alone with HEAD; the status check after it also covers the files. An index
  // left at the old tree would show up here as staged changes.
  EXPECT_EQ(git_ok(c.work, {"diff", "--cached", "--name-only", "HEAD"}), "");
  EXPECT_EQ(git_ok(c.work, {"status", "--porcelain"}), "");
}

TEST(Checkout, RemoteTargetUsesAnExistingLocalBranchAsItIs) {
  Cloned c;
  // This local feature differs from origin/feature in commit and has no upstream, so any attempt
  // to move it or make it track would be visible.
  git_ok(c.work, {"branch", "--no-track", "feature", "main"});
  // The answer carries main's id and says nothing was created: the existing branch is switched to
  // where it stands, neither advanced to origin/feature nor linked to it.
  EXPECT_EQ(answer(c.path(), Kind::remote, "origin/feature"),
            outcome("feature", c.main_id, false, false, {"git switch feature"}));
  EXPECT_EQ(bx::rev(c.work, "feature"), c.main_id);
  EXPECT_EQ(bx::config_of(c.work, "branch.feature.merge"), "<unset>");
  EXPECT_EQ(git_ok(c.work, {"symbolic-ref", "HEAD"}), "refs/heads/feature");
}

TEST(Checkout, UnbornHeadWithFetchedOriginMain) {
  Cloned c;
  const fs::path fresh = c.t / "fresh";
  // HEAD names main here, but that branch has no commit yet, so there is no current tree to
  // compare the target with. The fetch fills in remote-tracking references and leaves main unborn.
  git_ok(c.t.path(), {"init", "-q", "-b", "main", fresh.string()});
  git_ok(fresh, {"remote", "add", "origin", c.up.string()});
  git_ok(fresh, {"fetch", "-q", "origin"});
  // HEAD already names main, yet this must not be taken for an unchanged checkout: the branch is
  // created and the files are written into an empty folder.
  EXPECT_EQ(answer(fresh.string(), Kind::remote, "origin/main"),
            outcome("main", c.main_id, true, false, {"git switch -c main --track origin/main"}));
  EXPECT_EQ(git_ok(fresh, {"rev-parse", "HEAD"}), c.main_id);
  EXPECT_EQ(read_file(fresh / "README"), "hello\n");
  EXPECT_EQ(bx::config_of(fresh, "branch.main.merge"), "refs/heads/main");
}

TEST(Checkout, RefusalsLeaveEverythingAsItWas) {
  Cloned c;
  // A reference directly under refs/remotes has no remote part to cut off, so no local name can be
  // derived from it. It does exist, and so gets a different message from a missing one.
  git_ok(c.work, {"update-ref", "refs/remotes/lonely", c.main_id});
  // Makes origin/HEAD a symbolic reference to origin/feature, so the origin/HEAD row finds a
  // reference and is refused for the local name it would produce.
  git_ok(c.work, {"remote", "set-head", "origin", "feature"});
  git_ok(c.t.path(), {"clone", "-q", "--bare", c.up.string(), (c.t / "bare.git").string()});
  struct Case {
    std::string path;
    Kind kind;
    std::string value;
    std::string want;
  };
  const std::string p = c.path();
  // Each kind searches its own place: origin/feature is unknown as a branch, feature is unknown as
  // a remote. Branch names are not trimmed. The last row has an explicit length of 6 to keep the
  // zero byte inside the string; cut off at that byte it would read HEAD and succeed.
  const std::vector<Case> cases = {
      {"", Kind::branch, "main", "path must not be empty"},
      {(c.t / "bare.git").string(), Kind::branch, "main", "a bare repository has no working tree"},
      {p, Kind::branch, "nope", "no such branch: nope"},
      {p, Kind::branch, "origin/feature", "no such branch: origin/feature"},
      {p, Kind::branch, " main", "no such branch:  main"},
      {p, Kind::remote, "origin/nope", "no such branch: origin/nope"},
      {p, Kind::remote, "feature", "no such branch: feature"},
      {p, Kind::remote, "lonely", "not a remote branch: lonely"},
      // The clone's origin/HEAD would make a branch named HEAD.
      {p, Kind::remote, "origin/HEAD", "not a valid branch name: HEAD"},
      {p, Kind::commit, "nope", "no such commit"},
      {p, Kind::commit, "", "no such commit"},
      {p, Kind::commit, "HEAD^{tree}", "no such commit"},
      {p, Kind::commit, std::string("HEAD\0x", 6), "no such commit"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.value);
    EXPECT_EQ(answer(k.path, k.kind, k.value), "error: " + k.want);
  }
  EXPECT_EQ(git_ok(c.work, {"symbolic-ref", "HEAD"}), "refs/heads/main");
  // No row may leave a half-made local branch behind, so main is still the whole list.
  EXPECT_EQ(git_ok(c.work, {"for-each-ref", "--format=%(refname)", "refs/heads"}), "refs/heads/main");
  EXPECT_EQ(git_ok(c.work, {"status", "--porcelain"}), "");
}

TEST(Checkout, RefusedDuringAMerge) {
  Cloned c;
  git_ok(c.work, {"checkout", "-q", "-b", "other"});
  // Changes the same file as origin/feature, so that the merge below stops on a conflict and stays
  // unfinished.
  bx::commit_file(c.work, "shared.txt", "other\n", "other shared");
  // The merge is expected to fail, so its status is read here instead of going through git_ok. If
  // it succeeded, no operation would be in progress and the next check would prove nothing.
  auto r = support::git(c.work, {"merge", "-q", "origin/feature"});
  ASSERT_NE(r.status, 0);
  EXPECT_EQ(answer(c.path(), Kind::branch, "main"), "error: another operation (merge, rebase, …) is in progress");
}

TEST(Checkout, LocalChangesInTheWayNameEveryPathOnceSorted) {
  Cloned c;
  // feature changes shared.txt and adds feature.txt; both are in the way here.
  write_file(c.work / "shared.txt", "mine\n");
  write_file(c.work / "feature.txt", "untracked but in the way\n");
  // README is modified but equal in both commits, so the switch need not write it. It must not
  // block the checkout or appear in the message.
  write_file(c.work / "README", "dirty but the same in both trees\n");
  EXPECT_EQ(answer(c.path(), Kind::remote, "origin/feature"),
            "error: your local changes would be overwritten by the checkout: feature.txt, shared.txt — commit them "
            "first");
  EXPECT_EQ(git_ok(c.work, {"symbolic-ref", "HEAD"}), "refs/heads/main");
  // The refusal leaves no local feature branch, although this request would have created one.
  EXPECT_EQ(git_ok(c.work, {"for-each-ref", "--format=%(refname)", "refs/heads"}), "refs/heads/main");
  EXPECT_EQ(read_file(c.work / "shared.txt"), "mine\n");
  EXPECT_EQ(read_file(c.work / "feature.txt"), "untracked but in the way\n");

  // Out of the way, the switch goes ahead and the untouched dirty file stays dirty.
  git_ok(c.work, {"checkout", "--", "shared.txt"});
  // feature.txt is untracked, so git checkout can't put it back as it does shared.txt; it has to
  // be deleted.
  fs::remove(c.work / "feature.txt");
  EXPECT_EQ(answer(c.path(), Kind::remote, "origin/feature"),
            outcome("feature", c.feature_id, true, false, {"git switch -c feature --track origin/feature"}));
  EXPECT_EQ(read_file(c.work / "README"), "dirty but the same in both trees\n");
  // In the short status the first column is the index and the second the working tree. " M"
  // therefore means changed but not staged.
  EXPECT_EQ(git_ok(c.work, {"status", "--porcelain"}), " M README");

  // A staged change the switch does not touch stays staged.
  git_ok(c.work, {"add", "README"});
  EXPECT_EQ(answer(c.path(), Kind::branch, "main"), outcome("main", c.main_id, false, false, {"git switch main"}));
  // The letter is now in the first column: the staged content survived the switch, so the index
  // was updated path by path and not replaced by main's tree.
  EXPECT_EQ(git_ok(c.work, {"status", "--porcelain"}), "M  README");
}

TEST(Checkout, SafeTreeCheckoutNamesItsCallerAndTouchesNoReference) {
  Cloned c;
  write_file(c.work / "shared.txt", "mine\n");
  auto repo = git::open_repo(c.path());
  ASSERT_TRUE(repo.has_value()) << repo.error();
  // git_revparse_single hands over an object that the caller must free, so it goes into the
  // git::Object wrapper as soon as the call has succeeded.
  git_object* obj = nullptr;
  ASSERT_EQ(git_revparse_single(&obj, repo->get(), "origin/feature"), 0);
  git::Object feature(obj);
  // The last argument only fills in the wording of the refusal, here "overwritten by the pull".
  // shared.txt is the one path listed because no feature.txt stands in the way this time.
  auto refused = git::safe_checkout_tree(repo->get(), feature.get(), "the pull");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "your local changes would be overwritten by the pull: shared.txt — commit them first");

  git_ok(c.work, {"checkout", "--", "shared.txt"});
  ASSERT_TRUE(git::safe_checkout_tree(repo->get(), feature.get(), "the merge").has_value());
  EXPECT_EQ(read_file(c.work / "feature.txt"), "feature\n");
  // HEAD stays on main's commit while files and index already match feature. A caller that wants
  // the branch to move has to update the reference itself.
  EXPECT_EQ(git_ok(c.work, {"rev-parse", "HEAD"}), c.main_id);
  EXPECT_EQ(git_ok(c.work, {"diff", "--cached", "--name-only", c.feature_id}), "");
}

TEST(Checkout, BranchHeldByAnotherWorktreeIsRefusedWithItsFolder) {
  Cloned c;
  git_ok(c.work, {"branch", "side", "main"});
  const fs::path side = c.t / "wt-side";
  git_ok(c.work, {"worktree", "add", "-q", side.string(), "side"});
  EXPECT_EQ(answer(c.path(), Kind::branch, "side"),
            "error: side is checked out in another worktree, " + side.string() + ": open that one instead");
  // From the linked worktree the main folder's branch is the other one; its own stays unchanged.
  EXPECT_EQ(answer(side.string(), Kind::branch, "main"),
            "error: main is checked out in another worktree, " + c.path() + ": open that one instead");
  // The guard has to leave out the worktree that asks. Its own branch is simply unchanged, not
  // held by another folder.
  EXPECT_EQ(answer(side.string(), Kind::branch, "side"), outcome("side", c.main_id, false, true, {}));
  EXPECT_EQ(git_ok(c.work, {"symbolic-ref", "HEAD"}), "refs/heads/main");

  // The same guard between linked worktrees of a bare repository.
  const fs::path bare = c.t / "bare.git";
  git_ok(c.t.path(), {"clone", "-q", "--bare", c.up.string(), bare.string()});
  git_ok(bare, {"worktree", "add", "-q", (c.t / "bare-main").string(), "main"});
  git_ok(bare, {"worktree", "add", "-q", (c.t / "bare-feature").string(), "feature"});
  EXPECT_EQ(answer((c.t / "bare-main").string(), Kind::branch, "feature"),
            "error: feature is checked out in another worktree, " + (c.t / "bare-feature").string() +
                ": open that one instead");
  EXPECT_EQ(git_ok(c.t / "bare-main", {"symbolic-ref", "HEAD"}), "refs/heads/main");
  // The refusal came before any file was written: shared.txt still has main's content, not
  // feature's.
  EXPECT_EQ(read_file(c.t / "bare-main" / "shared.txt"), "base\n");
}

TEST(CheckoutJson, TargetReaderAndOutcomeForms) {
  struct Case {
    std::string text;
    std::string want;  // the target written back, or the reader's message
  };
  // Valid targets are read and written back. Key order doesn't matter, unknown keys are dropped,
  // and the spaces in " HEAD~2 " are kept, since trimming is left to the checkout itself. A commit
  // is named by `id`, the other two kinds by `name`, so a commit with a `name` still lacks its
  // field.
  const std::vector<Case> cases = {
      {R"({"kind":"branch","name":"main"})", R"({"kind":"branch","name":"main"})"},
      {R"({"name":"origin/topic/login","kind":"remote","extra":5})",
       R"({"kind":"remote","name":"origin/topic/login"})"},
      {R"({"kind":"commit","id":" HEAD~2 "})", R"({"kind":"commit","id":" HEAD~2 "})"},
      {R"({"kind":"commit","name":"main"})", "missing field `id`"},
      {R"({"kind":"branch"})", "missing field `name`"},
      {R"({"name":"main"})", "missing field `kind`"},
      {R"({"kind":"branch","name":"a","name":"b"})", "duplicate field `name`"},
      {R"({"kind":"branch","kind":"branch","name":"a"})", "duplicate field `kind`"},
      {R"({"kind":"branch","name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"kind":"tag","name":"v1"})", "unknown variant `tag`, expected one of `branch`, `remote`, `commit`"},
      {R"("main")", "invalid type: string \"main\", expected internally tagged enum CheckoutTarget"},
      {R"(null)", "invalid type: null, expected internally tagged enum CheckoutTarget"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    auto node = json::parse(k.text);
    // Even the rejected rows are well-formed JSON. Repeated keys must survive parsing, or the
    // reader could not report them as duplicates.
    ASSERT_TRUE(node.has_value());
    auto t = git::read_checkout_target(*node);
    EXPECT_EQ(t ? json::compact(git::to_json(*t)) : t.error().message, k.want);
  }

  // An outcome with a note writes it as the last key, and reading the text back must give an equal
  // record.
  git::CheckoutOutcome noted{"main", std::string(40, 'a'), false, true, {"git switch main"}, "Updated 1 submodule."};
  const std::string text = json::compact(git::to_json(noted));
  EXPECT_EQ(text,
            R"({"branch":"main","head":")" + std::string(40, 'a') +
                R"(","created":false,"unchanged":true,"commands":["git switch main"],"note":"Updated 1 submodule."})");
  auto back = git::read_checkout_outcome(*json::parse(text));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, noted);
  // The opposite case: no branch, no commands and no note. The reader has to accept a null branch
  // and a missing note and turn both back into empty optionals.
  git::CheckoutOutcome detached{std::nullopt, std::string(40, 'b'), false, false, {}, std::nullopt};
  auto again = git::read_checkout_outcome(*json::parse(json::compact(git::to_json(detached))));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, detached);
}

}  // namespace
