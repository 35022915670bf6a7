// The change tools over real repositories: their messages, the backups kept
// before history changes, the order of their checks, their texts and what is
// checked again inside the repository's turn.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "activity/activity.hpp"
#include "agent_tools/rig.hpp"

namespace {

using namespace agent_tools_test;
using support::git_ok;

// Passed to repo_at for every Agent, so the expected dialogs and errors can be built from the same
// text.
const std::string kPlace = "Work › Web › site";
// Stand for the feature branch's tip and for HEAD in arguments, as the ids
// they are when the call is made: the tools take commit ids.
const std::string kFeature = "<feature tip>";
const std::string kHead = "<head>";

// main with README and a.txt; feature one commit ahead with f.txt.
struct Site {
  // Must be declared before path, which is built from it.
  support::TempDir dir;
  fs::path path = dir / "site";
  std::string feature_tip;
  // Ends with main checked out and feature one commit ahead, which is why merging feature into
  // main is a plain fast-forward.
  Site() {
    support::init_repo(path, {{"README", "hello\n"}, {"a.txt", "a\n"}});
    git_ok(path, {"switch", "-q", "-c", "feature"});
    feature_tip = support::commit_file(path, "f.txt", "f\n", "Add f");
    git_ok(path, {"switch", "-q", "main"});
    git_ok(path, {"config", "core.logAllRefUpdates", "always"});  // git keeps no reflog under refs/tavrin otherwise
  }
  std::string git(const std::vector<std::string>& args) const { return git_ok(path, args); }
  // Gives full ref names, one to a line. Where a single ref is expected, the whole result can be
  // compared with its name, and a second ref would break the comparison.
  std::string refs(const std::string& prefix) const { return git({"for-each-ref", "--format=%(refname)", prefix}); }
  std::string short_head() const { return git({"rev-parse", "--short=7", "HEAD"}); }
};

// Calls the tools on one Site through the fake backend. It holds the site by reference, so the
// Site must outlive it. The default mode allow runs without dialogs, while ask takes its replies
// from b.answers.
struct Agent {
  FakeBackend b;
  const Site& site;
  explicit Agent(const Site& s, Mode mode = Mode::allow) : site(s) {
    b.repos = {repo_at(s.path, "r1", kPlace, perms(mode))};
    b.who = agent_tools::Identity{"Ada", "ada@example.com"};
  }
  // args is a copy, so the tables of cases keep their placeholders. They are replaced only here,
  // after a case's preparation has run, so "<head>" means HEAD at the moment of the call.
  agent_tools::Outcome operator()(std::string_view tool, Json args) {
    args["repo_id"] = "r1";
    for (auto& [key, value] : args.items()) {
      // Only top-level values are compared, so a placeholder nested inside a list would reach the
      // tool unchanged.
      if (value == kFeature) value = site.feature_tip;
      if (value == kHead) value = site.git({"rev-parse", "HEAD"});
    }
    return agent_tools::call(b, tool, args);
  }
};

TEST(ChangeTools, EachToolsMessage) {
  struct Case {
    const char* tool;
    Json args;
    std::function<void(Site&)> before;
    std::function<std::string(Site&)> message;  // read after the call
  };
  // a.txt is committed by Site, so writing it makes an unstaged change to a tracked file.
  auto modify = [](Site& s) { support::write_file(s.path / "a.txt", "changed\n"); };
  auto stashed = [&](Site& s) {
    modify(s);
    s.git({"stash", "push", "-q", "-m", "wip"});
  };
  const Case cases[] = {
      {"stage", {{"paths", {"a.txt"}}}, modify, [](Site&) { return std::string("Staged a.txt."); }},
      {"unstage",
       {{"paths", {"a.txt"}}},
       [&](Site& s) {
         modify(s);
         s.git({"add", "a.txt"});
       },
       [](Site&) { return std::string("Unstaged a.txt."); }},
      {"stash", {{"message", "wip"}}, modify, [](Site&) { return std::string("Stashed 1 file as stash@{0}: wip."); }},
      {"stash_apply",
       {{"index", 0}},
       stashed,
       [](Site&) { return std::string("Applied stash@{0} (wip): its changes are back; it stays in the list."); }},
      {"create_branch", {{"name", "topic"}}, nullptr, [](Site&) { return std::string("Created branch topic."); }},
      {"switch_branch", {{"branch", "feature"}}, nullptr, [](Site&) { return std::string("Switched to feature."); }},
      {"create_tag",
       {{"name", "v1"}, {"message", "First release"}},
       nullptr,
       [](Site&) { return std::string("Created annotated tag v1 at HEAD."); }},
      {"commit",
       {{"summary", "Add b"}},
       [](Site& s) {
         support::write_file(s.path / "b.txt", "b\n");
         s.git({"add", "b.txt"});
       },
       [](Site& s) { return "Committed " + s.short_head() + " \"Add b\"."; }},
      {"merge",
       {{"source", "feature"}},
       nullptr,
       [](Site&) { return std::string("Fast-forwarded main to feature (1 commit)."); }},
      {"cherry_pick",
       {{"commit", kFeature}},
       nullptr,
       [](Site& s) {
         // Messages show seven characters of an id. The picked commit gets a new id on main, so
         // the text names both.
         return "Cherry-picked " + s.feature_tip.substr(0, 7) + " \"Add f\" onto main as " + s.short_head() + ".";
       }},
      {"revert",
       {{"commit", kHead}},
       [](Site& s) { support::commit_file(s.path, "r.txt", "r\n", "Add r"); },
       [](Site& s) {
         // The revert adds a commit on top, so the reverted "Add r" is found at HEAD~1 once the
         // call is over.
         return "Reverted " + s.git({"rev-parse", "--short=7", "HEAD~1"}) + " \"Add r\" on main as " + s.short_head() +
                ".";
       }},
      {"discard_changes",
       {{"paths", {"a.txt"}}},
       modify,
       [](Site& s) {
         // One discard writes one ref under refs/tavrin/wip/, so the listing is exactly the name
         // the message gives.
         return "Discarded the changes to a.txt. The uncommitted work is kept as " + s.refs("refs/tavrin/wip/") + ".";
       }},
      {"stash_drop",
       {{"index", 0}},
       stashed,
       [](Site& s) {
         return "Dropped stash@{0} (wip). It is kept 30 days as " + s.refs("refs/tavrin/backup/stash/") + ".";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    // Each case gets its own repository, so the changes one tool makes can't affect the next.
    Site s;
    if (c.before) c.before(s);
    Agent agent(s);
    auto got = agent(c.tool, c.args);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["message"], c.message(s));
    // backup is present even for tools that keep nothing, so the shape of a result is the same for
    // all of these tools.
    EXPECT_EQ(keys_of(*got), (std::vector<std::string>{"backup", "commands", "message"}));
    EXPECT_FALSE((*got)["commands"].empty());
    // One call makes one report, and its message is the same text the agent receives.
    ASSERT_EQ(agent.b.reports.size(), 1u);
    EXPECT_EQ(agent.b.reports[0].payload["tool"], c.tool);
    EXPECT_EQ(agent.b.reports[0].payload["message"], (*got)["message"]);
    // The report has to come after the repository's turn is given back, not while the tool still
    // holds it.
    EXPECT_TRUE(agent.b.reports[0].turn_free);
  }
}

TEST(ChangeTools, HistoryChangesBackUpTheBranchFirst) {
  struct Case {
    const char* tool;
    Json args;
    std::string branch;  // the branch backed up
    std::function<void(Site&)> before;
  };
  const Case cases[] = {
      {"commit",
       {{"summary", "Add b"}},
       "main",
       [](Site& s) {
         support::write_file(s.path / "b.txt", "b\n");
         s.git({"add", "b.txt"});
       }},
      {"cherry_pick", {{"commit", kFeature}}, "main", nullptr},
      {"revert", {{"commit", kHead}}, "main", nullptr},
      {"merge", {{"source", "feature"}}, "main", nullptr},
      // Into a branch that is not checked out: that branch is the one kept.
      {"merge",
       {{"source", "feature"}, {"into", "side"}},
       "side",
       [](Site& s) {
         // side starts at main, so it is one commit behind feature and can move forward while main
         // stays checked out.
         s.git({"branch", "side", "main"});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.branch);
    Site s;
    if (c.before) c.before(s);
    // The tip is read before the call, because the tool is about to move the branch and the backup
    // must point to where it was.
    const std::string tip = s.git({"rev-parse", c.branch});
    Agent agent(s);
    auto got = agent(c.tool, c.args);
    ASSERT_TRUE(got) << got.error();
    const std::string backup = s.refs("refs/tavrin/backup/");
    ASSERT_TRUE(backup.starts_with("refs/tavrin/backup/" + c.branch + "/")) << backup;
    EXPECT_EQ((*got)["backup"], backup);
    // The backup has to be the first command listed. At least one more must follow, the operation
    // itself.
    EXPECT_EQ((*got)["commands"][0], "git update-ref " + backup + " " + tip);
    EXPECT_GE((*got)["commands"].size(), 2u);
    EXPECT_EQ(s.git({"rev-parse", backup}), tip);
    // The reason can be read back only because Site turns on reflogs for all refs.
    EXPECT_EQ(s.git({"reflog", "show", "--format=%gs", backup}), "tavrin: backup before an agent's operation");
    // Checks that the branch really moved; otherwise the backup would equal the tip without
    // proving anything.
    EXPECT_NE(s.git({"rev-parse", c.branch}), tip);
  }
}

TEST(ChangeTools, NoBackupRemainsAfterAFailureOrANoOp) {
  struct Case {
    const char* tool;
    Json args;
    std::function<void(Site&)> before;
    bool fails;
  };
  const Case cases[] = {
      {"commit", {{"summary", "Nothing staged"}}, nullptr, true},
      {"merge", {{"source", "no-such-thing"}}, nullptr, true},
      {"cherry_pick",
       {{"commit", kFeature}},
       [](Site& s) { support::commit_file(s.path, "f.txt", "conflicting\n", "Other f"); },
       true},
      {"revert", {{"commit", "0000000"}}, nullptr, true},
      // main already has everything in its ancestor: nothing changes.
      {"merge", {{"source", "HEAD"}}, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::compact(c.args));
    Site s;
    if (c.before) c.before(s);
    // Read after the preparation, since that may add a commit of its own.
    const std::string head = s.git({"rev-parse", "HEAD"});
    Agent agent(s);
    auto got = agent(c.tool, c.args);
    // fails says whether an error is expected. The merge of HEAD into itself succeeds without
    // changing anything, and its backup must then be null.
    EXPECT_EQ(!got, c.fails) << err(got);
    if (got) {
      EXPECT_TRUE((*got)["backup"].is_null());
    }
    EXPECT_EQ(s.refs("refs/tavrin/backup/"), "");
    // A failed pick or merge must also leave HEAD where it was.
    EXPECT_EQ(s.git({"rev-parse", "HEAD"}), head);
  }
}

TEST(ChangeTools, IdentityComesBeforeTheFetchAndTheTurn) {
  Site s;
  // The remote points at a directory that doesn't exist, so a fetch made too early would give a
  // different error.
  s.git({"remote", "add", "origin", (s.dir / "nowhere.git").string()});
  support::write_file(s.path / "b.txt", "b\n");
  s.git({"add", "b.txt"});
  Agent agent(s);
  agent.b.who.reset();                                   // a profile without an e-mail gives no identity
  ASSERT_TRUE(agent.b.jobs.try_start(s.path.string()));  // the turn is taken: waiting for it would fail otherwise
  for (const char* tool : {"commit", "cherry_pick", "revert", "merge"}) {
    SCOPED_TRACE(tool);
    // One set of arguments serves all four tools: each finds the one it needs among them, so the
    // missing identity is the only thing left to refuse.
    auto got = agent(tool, {{"summary", "x"}, {"commit", "feature"}, {"source", "feature"}});
    EXPECT_EQ(err(got),
              "no commit identity: the user hasn't set a name and email on " + kPlace + "'s profile in Tavrin");
  }
  // The turn is given back by whoever took it, here the test itself.
  agent.b.jobs.finish(s.path.string());
  EXPECT_EQ(agent.b.fetches, 0);
}

TEST(ChangeTools, CommitAfterOriginMovedCommitsNothing) {
  support::TempDir dir;
  const fs::path seed = dir / "seed", origin = dir / "origin.git", mine = dir / "mine", theirs = dir / "theirs";
  support::init_repo(seed);
  git_ok(dir.path(), {"clone", "-q", "--bare", seed.string(), origin.string()});
  git_ok(dir.path(), {"clone", "-q", origin.string(), mine.string()});
  git_ok(dir.path(), {"clone", "-q", origin.string(), theirs.string()});
  // theirs moves origin's main after mine was cloned, so mine's origin/main is out of date when
  // the commit is asked for.
  commit_file(theirs, "t.txt", "t\n", "theirs");
  git_ok(theirs, {"push", "-q", "origin", "main"});
  support::write_file(mine / "m.txt", "m\n");
  git_ok(mine, {"add", "m.txt"});
  const std::string head = git_ok(mine, {"rev-parse", "HEAD"});

  FakeBackend b;
  b.repos = {repo_at(mine)};
  b.who = agent_tools::Identity{"Ada", "ada@example.com"};
  auto got = agent_tools::call(b, "commit", Json{{"repo_id", "r1"}, {"summary", "Mine"}});
  EXPECT_EQ(err(got), "origin changed since " + kPlace +
                          " last looked: origin/main moved. Nothing was committed. Stop here and tell the user: they "
                          "review it in Tavrin before you go on.");
  EXPECT_EQ(git_ok(mine, {"rev-parse", "HEAD"}), head);
  // The refusal comes before the backup step, so no ref is left for a commit that never happened.
  EXPECT_EQ(git_ok(mine, {"for-each-ref", "refs/tavrin/"}), "");
  // The fetch is logged, then the refusal.
  ASSERT_EQ(b.reports.size(), 2u);
  EXPECT_EQ(b.reports[0].payload["tool"], "fetch");
  EXPECT_EQ(activity::describe_fetch(b.reports[0].payload["summary"]), "Fetched — 1 new commit · moved: origin/main");
  // The log carries the same text the agent got, under error instead of message.
  EXPECT_EQ(b.reports[1].payload["error"], err(got));

  // Now that it has looked, the same commit goes in.
  auto again = agent_tools::call(b, "commit", Json{{"repo_id", "r1"}, {"summary", "Mine"}});
  // The refused call has already updated origin/main, so this look finds nothing new. The commit
  // goes in although main doesn't contain the other clone's commit yet.
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(git_ok(mine, {"rev-parse", "HEAD"}), head);
}

TEST(ChangeTools, DeclinedCherryPickWritesNoBackup) {
  Site s;
  Agent agent(s, Mode::ask);
  // The scripted no is used up by the one dialog the tool opens.
  agent.b.answers = {false};
  auto got = agent("cherry_pick", {{"commit", kFeature}});
  EXPECT_EQ(err(got), "The user declined. Nothing was changed.");
  ASSERT_EQ(agent.b.dialogs.size(), 1u);
  // The placeholder has been replaced by then, so the dialog shows the full commit id.
  EXPECT_EQ(agent.b.dialogs[0].message, "An agent asks to cherry-pick " + s.feature_tip + " in " + kPlace + ".");
  // The backup is written only after approval, so a no leaves no trace in the refs.
  EXPECT_EQ(s.refs("refs/tavrin/"), "");
}

// Wrong argument types are refused, not converted: an index given as "2", -1 or 1.5 counts as
// missing. An empty list of paths finds nothing to discard and doesn't mean everything, and a
// blank summary counts as none.
TEST(ChangeTools, RefusalTexts) {
  struct Case {
    const char* tool;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"merge", {{"source", "feature"}, {"into", "nope"}}, "no such branch: nope"},
      {"stash_apply", {{"index", "2"}}, "index is required"},
      {"stash_apply", {{"index", -1}}, "index is required"},
      {"stash_drop", {{"index", 1.5}}, "index is required"},
      {"stash_drop", {{"index", 7}}, "no stash@{7}"},
      {"discard_changes",
       {{"paths", Json::array()}},
       "nothing to discard there: those files have no uncommitted changes"},
      {"discard_changes", {{"paths", {"README"}}}, "nothing to discard there: those files have no uncommitted changes"},
      {"stage", {{"paths", "a.txt"}}, "paths is required: one or more files"},
      {"create_branch", {{"at", "HEAD"}}, "name is required"},
      {"commit", {{"summary", "  "}}, "summary is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Site s;
    // Three stashes make the indexes 0 to 2 exist. So "2" is refused for being a string, while 7
    // is refused because no such stash is there.
    for (int i = 0; i < 3; ++i) {
      support::write_file(s.path / "a.txt", "stash " + std::to_string(i) + "\n");
      s.git({"stash", "push", "-q"});
    }
    support::write_file(s.path / "a.txt", "changed\n");
    Agent agent(s, Mode::ask);
    // A yes is waiting, so a refusal can't be mistaken for the user declining.
    agent.b.answers = {true};
    EXPECT_EQ(err(agent(c.tool, c.args)), c.error);
    EXPECT_EQ(s.refs("refs/tavrin/"), "");
    EXPECT_EQ(s.git({"stash", "list"}).size() > 0, true);
    // The uncommitted change has to survive each refusal, whichever tool was called.
    EXPECT_EQ(support::read_file(s.path / "a.txt"), "changed\n");
  }
}

TEST(ChangeTools, SwitchToARemoteBranchTracksIt) {
  support::TempDir dir;
  const fs::path seed = dir / "seed", origin = dir / "origin.git", mine = dir / "mine";
  support::init_repo(seed);
  // The branch is made in the seed before the clones, so mine knows it only as origin/feature and
  // has no local branch of that name.
  git_ok(seed, {"branch", "feature"});
  git_ok(dir.path(), {"clone", "-q", "--bare", seed.string(), origin.string()});
  git_ok(dir.path(), {"clone", "-q", origin.string(), mine.string()});
  FakeBackend b;
  b.repos = {repo_at(mine)};
  auto got = agent_tools::call(b, "switch_branch", Json{{"repo_id", "r1"}, {"branch", "origin/feature"}});
  ASSERT_TRUE(got) << got.error();
  // Naming the remote branch creates a local one without the "origin/" prefix, set to track it.
  EXPECT_EQ((*got)["message"], "Switched to a new branch feature, tracking origin/feature.");
  EXPECT_EQ(git_ok(mine, {"rev-parse", "--abbrev-ref", "HEAD"}), "feature");
  EXPECT_EQ(git_ok(mine, {"rev-parse", "--abbrev-ref", "feature@{upstream}"}), "origin/feature");

  // The branch is now local and checked out, so asking for it again succeeds and only says so.
  auto again = agent_tools::call(b, "switch_branch", Json{{"repo_id", "r1"}, {"branch", "feature"}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["message"], "Already on feature.");
}

TEST(ChangeTools, BlankTagMessageMakesALightweightTagWithoutIdentity) {
  Site s;
  Agent agent(s);
  agent.b.who.reset();
  // A message of spaces counts as no message. The tag then points straight at the commit and needs
  // no author, so the missing identity doesn't matter.
  auto got = agent("create_tag", {{"name", "v2"}, {"at", "feature"}, {"message", "   "}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["message"], "Created tag v2 at feature.");
  // git answers "commit" for a lightweight tag and "tag" for an annotated one.
  EXPECT_EQ(s.git({"cat-file", "-t", "v2"}), "commit");
  EXPECT_EQ(s.git({"rev-parse", "v2"}), s.feature_tip);

  // With a real message the tag is an object with a tagger, so the missing identity now stops it.
  auto annotated = agent("create_tag", {{"name", "v3"}, {"message", "Notes"}});
  EXPECT_TRUE(err(annotated).starts_with("no commit identity")) << err(annotated);
}

TEST(DiscardChanges, TheDialogListsWhatGoes) {
  Site s;
  for (int i = 0; i < 25; ++i) support::write_file(s.path / fmt::format("f{:02}.txt", i), "new\n");
  Agent agent(s, Mode::ask);
  // No answer is scripted, and the fake backend treats that as a no.
  auto got = agent("discard_changes", {});
  EXPECT_EQ(err(got), "The user declined. Nothing was discarded.");
  std::string lines;
  // The dialog lists at most 20 files, f00 to f19. With 25 changed, the remaining 5 appear only as
  // a number.
  for (int i = 0; i < 20; ++i) lines += fmt::format("{}f{:02}.txt (new: deleted)", i ? "\n" : "", i);
  ASSERT_EQ(agent.b.dialogs.size(), 1u);
  EXPECT_EQ(agent.b.dialogs[0],
            (Dialog{"Discard requested by an agent",
                    "An agent asks to discard changes in " + kPlace + ":\n\n" + lines +
                        "\n…and 5 more\n\nThey go back to the last commit; what goes is kept 30 days in Kept.",
                    "Discard"}));
  // f24.txt is among the files that were only counted, and it must survive the no as well.
  EXPECT_TRUE(fs::exists(s.path / "f24.txt"));
  ASSERT_EQ(agent.b.reports.size(), 1u);
  EXPECT_EQ(agent.b.reports[0].payload["message"], "Declined: Discard requested by an agent");
}

TEST(DiscardChanges, AFileStagedAndChangedAgainIsListedOnce) {
  Site s;
  support::write_file(s.path / "a.txt", "staged\n");
  s.git({"add", "a.txt"});
  // a.txt now differs both between the commit and the index and between the index and the file.
  // git reports the two separately, but the dialog must name it once.
  support::write_file(s.path / "a.txt", "and again\n");
  support::write_file(s.path / "n.txt", "new\n");
  Agent agent(s, Mode::ask);
  agent.b.answers = {true};
  // The 3 in the list isn't a path and is passed over, while the two strings are still used.
  auto got = agent("discard_changes", {{"paths", {"a.txt", "n.txt", 3}}});
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(agent.b.dialogs.size(), 1u);
  EXPECT_EQ(agent.b.dialogs[0].message, "An agent asks to discard changes in " + kPlace +
                                            ":\n\na.txt\nn.txt (new: deleted)\n\nThey go back to the last commit; "
                                            "what goes is kept 30 days in Kept.");
  // The file returns to the committed "a", not to the staged version.
  EXPECT_EQ(support::read_file(s.path / "a.txt"), "a\n");
  EXPECT_FALSE(fs::exists(s.path / "n.txt"));
  // What went is kept.
  const std::string kept = s.refs("refs/tavrin/wip/");
  ASSERT_NE(kept, "");
  // The kept copy holds the file as it stood on disk, not the version in the index. The final
  // newline is missing because git_ok's result comes without it.
  EXPECT_EQ(s.git({"show", kept + ":a.txt"}), "and again");
}

TEST(DiscardChanges, APathsStringIsRefusedNotReadAsEverything) {
  Site s;
  support::write_file(s.path / "a.txt", "changed\n");
  support::write_file(s.path / "README", "changed too\n");
  // In allow mode no dialog would stop a wrong reading, so misreading the argument as "no paths"
  // would discard both files straight away.
  Agent agent(s);
  for (const Json& bad : {Json("a.txt"), Json(3), Json::object()}) {
    SCOPED_TRACE(json::compact(bad));
    EXPECT_EQ(err(agent("discard_changes", {{"paths", bad}})), "paths must be an array of file paths");
  }
  EXPECT_EQ(support::read_file(s.path / "a.txt"), "changed\n");
  EXPECT_EQ(support::read_file(s.path / "README"), "changed too\n");
  EXPECT_EQ(s.refs("refs/tavrin/"), "");
  // null is as good as leaving it out.
  auto all = agent("discard_changes", {{"paths", nullptr}});
  ASSERT_TRUE(all) << all.error();
  // Leaving paths out means every uncommitted change, so README goes back too although it was
  // never named.
  EXPECT_EQ(support::read_file(s.path / "a.txt"), "a\n");
  EXPECT_EQ(support::read_file(s.path / "README"), "hello\n");
}

TEST(DiscardChanges, AFileCreatedWhileTheUserLooksStopsIt) {
  Site s;
  support::write_file(s.path / "a.txt", "changed\n");
  Agent agent(s, Mode::ask);
  agent.b.answers = {true};
  // Runs while the dialog is open, after the list of files was made and before the answer counts.
  // The yes therefore covers a.txt but not late.txt.
  agent.b.while_asking = [&] { support::write_file(s.path / "late.txt", "not shown to the user\n"); };
  EXPECT_EQ(err(agent("discard_changes", {})),
            "the uncommitted files changed since the user approved discarding them. Nothing was discarded.");
  EXPECT_EQ(support::read_file(s.path / "late.txt"), "not shown to the user\n");
  EXPECT_EQ(support::read_file(s.path / "a.txt"), "changed\n");
  // The files are compared before the work is set aside, so a refused discard writes no ref.
  EXPECT_EQ(s.refs("refs/tavrin/"), "");
}

TEST(StashDrop, AStashMadeWhileTheUserLooksStopsIt) {
  Site s;
  support::write_file(s.path / "a.txt", "first\n");
  s.git({"stash", "push", "-q", "-m", "first"});
  Agent agent(s, Mode::ask);
  agent.b.answers = {true};
  // The second stash takes index 0 while the dialog still speaks of the first. The tool has to
  // compare the stash itself, because the index still exists and looks valid.
  agent.b.while_asking = [&] {
    support::write_file(s.path / "a.txt", "second\n");
    s.git({"stash", "push", "-q", "-m", "second"});
  };
  EXPECT_EQ(err(agent("stash_drop", {{"index", 0}})), "stash@{0} changed since it was approved. Nothing was dropped.");
  ASSERT_EQ(agent.b.dialogs.size(), 1u);
  // The dialog was built before the second stash, so it names "first", the one the user agreed to
  // lose.
  EXPECT_EQ(agent.b.dialogs[0], (Dialog{"Drop requested by an agent",
                                        "An agent asks to drop a stash in " + kPlace +
                                            ":\n\nstash@{0}: first (kept 30 days as a backup ref)",
                                        "Drop"}));
  // Both stashes are still there, newest first.
  EXPECT_EQ(s.git({"stash", "list", "--format=%gs"}), "On main: second\nOn main: first");
}

TEST(AgentPaths, OnlyPathsInsideTheWorkingTree) {
  Site s;
  support::write_file(s.path / "a.txt", "changed\n");
  // The file exists, so "../outside" is refused for where it lies and not because nothing is found
  // there.
  support::write_file(s.dir / "outside", "mine\n");
  // This path lies inside the working tree and is still refused, because only paths relative to
  // the repository are accepted.
  const std::string absolute = (s.path / "a.txt").string();
  Agent agent(s);
  int locks = 0;
  // Counts the lock requests that reach the backend. It would report success, so a bad path that
  // slipped through would show both in the count and in the result.
  agent.b.on_lock = [&](const AllowedRepo&, const lfs::LockAction&) -> std::expected<equiv::Done, std::string> {
    ++locks;
    return equiv::Done{};
  };
  for (const char* tool : {"stage", "unstage", "discard_changes", "lock_file", "unlock_file"}) {
    for (const std::string& bad : {std::string("../outside"), absolute}) {
      SCOPED_TRACE(std::string(tool) + " " + bad);
      // The bad path is passed as both paths and path, because some tools take a list and the lock
      // tools a single file.
      EXPECT_EQ(err(agent(tool, {{"paths", {bad}}, {"path", bad}})), "not a path inside the repository: " + bad);
    }
  }
  EXPECT_EQ(locks, 0);
  EXPECT_EQ(support::read_file(s.dir / "outside"), "mine\n");
  EXPECT_EQ(support::read_file(s.path / "a.txt"), "changed\n");
  // The index is still empty of changes, so stage didn't act on the path before refusing it.
  EXPECT_EQ(s.git({"diff", "--cached", "--name-only"}), "");
}

}  // namespace
