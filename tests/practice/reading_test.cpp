// The reading commands on the practice repository, each checked against what
// the git CLI reports for the same repository.
#include "practice/reading.hpp"

namespace {

using namespace reading;

// One expected row of the drawn log. Incoming lanes reach the commit from children above, outgoing
// lanes lead down to its parents, and through lists lanes that other lines occupy across the row.
// A branch tip has no incoming lane and the root has no outgoing one. In row 3, step 6 sits in
// lane 1 but leaves by lane 0, because lane 0 is already waiting for its parent, step 5.
struct Slot {
  int step;
  size_t lane;
  std::vector<size_t> incoming, outgoing, through;
};

// The lanes of the clone's history, laid out by hand from the walk order
// 9 8 7 6 5 4 3 2 1 0: the typo fix and the desserts line share lane 0 and 1
// with the soup branch that the merge brings in.
const std::vector<Slot> clone_lanes{
    {9, 0, {}, {0}, {}},   {8, 1, {}, {1}, {0}},  {7, 1, {1}, {1}, {0}}, {6, 1, {1}, {0}, {0}}, {5, 0, {0}, {0, 1}, {}},
    {4, 1, {1}, {1}, {0}}, {3, 0, {0}, {0}, {1}}, {2, 1, {1}, {0}, {0}}, {1, 0, {0}, {0}, {}},  {0, 0, {0}, {}, {}},
};

// Ties three sources together for each row: git's log for the commit data, git's references for
// the labels, and the hand-made table for the lanes. The command's ids are also mapped to step
// numbers through the oracle, so a failure names the step.
TEST_F(Reading, CommitLogMatchesGitAndDrawsTheLanesTheHistoryImplies) {
  const json::Json log =
      call("commit_log", {{"path", work.string()}, {"skip", 0}, {"limit", 100}, {"filter", nullptr}});
  const auto& rows = log["rows"];
  // git's date order is the log's order: children first, otherwise newest first.
  const auto git_rows = lines_of(git_out(work, {"log", "--all", "--date-order", "--format=%H|%P|%an|%at|%s"}));
  // Both sizes must match before the loop, which uses one index for the answer, git's lines and
  // the lane table.
  ASSERT_EQ(rows.size(), git_rows.size());
  ASSERT_EQ(rows.size(), clone_lanes.size());
  const auto refs = git_labels(work);
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    // The fields are id, parents, author, author time and subject. Splitting on the bar works
    // because no message in the script contains one.
    const auto f = split(git_rows[i], '|');
    const std::string id = row["id"].get<std::string>();
    SCOPED_TRACE("row " + std::to_string(i) + " step " + std::to_string(step_of(id)));
    EXPECT_EQ(id, f[0]);
    EXPECT_EQ(row["short_id"], f[0].substr(0, 7));
    // The root has no parents, and splitting its empty field would give one empty string instead
    // of an empty list, hence the separate case.
    EXPECT_EQ(strings(row["parents"]), f[1].empty() ? std::vector<std::string>{} : split(f[1], ' '));
    EXPECT_EQ(row["author"], f[2]);
    EXPECT_EQ(row["time"].get<int64_t>(), std::stoll(f[3]));
    EXPECT_EQ(row["summary"], f[4]);
    // Commits without references are missing from the map and must have an empty label list, so
    // the map is asked first; at would throw for them.
    EXPECT_EQ(labels(row["refs"]), refs.count(id) ? refs.at(id) : Labels{});
    const Slot& want = clone_lanes[i];
    // Row i holds step 9 - i, since each step is later than the one before it and the clone lacks
    // step 10.
    EXPECT_EQ(step_of(id), want.step);
    EXPECT_EQ(row["lane"].get<size_t>(), want.lane);
    EXPECT_EQ(numbers(row["incoming"]), want.incoming);
    EXPECT_EQ(numbers(row["outgoing"]), want.outgoing);
    EXPECT_EQ(numbers(row["through"]), want.through);
  }
  EXPECT_EQ(log["lane_count"], 2);
  // The limit of 100 is well above the clone's ten commits, so nothing is left for another page.
  EXPECT_EQ(log["has_more"], false);
  // The merge row carries main and origin/main; the tag labels step 1.
  EXPECT_EQ(labels(rows[4]["refs"]), (Labels{"local:main", "remote:origin/main"}));
  // Row 8 is step 1. The tag is annotated, so this also shows that the label sits on the commit
  // the tag points to.
  EXPECT_EQ(labels(rows[8]["refs"]), (Labels{"tag:v1.0"}));
}

// A page must be cut from the layout of the whole log, not laid out afresh. Skipping three rows
// starts at step 6, which stays in lane 1 because lane 0 still belongs to the line from step 9
// above the page. A layout begun at step 6 would have no reason to leave lane 0 free.
TEST_F(Reading, CommitLogPagesKeepTheirLanes) {
  const json::Json page = call("commit_log", {{"path", work.string()}, {"skip", 3}, {"limit", 3}});
  ASSERT_EQ(page["rows"].size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // The offset equals the skip, so the page is compared with table rows 3, 4 and 5, which are
    // steps 6, 5 and 4.
    const Slot& want = clone_lanes[3 + i];
    EXPECT_EQ(step_of(page["rows"][i]["id"].get<std::string>()), want.step);
    EXPECT_EQ(page["rows"][i]["lane"].get<size_t>(), want.lane);
    EXPECT_EQ(numbers(page["rows"][i]["through"]), want.through);
  }
  // Three skipped and three shown make six of ten commits, so more remain.
  EXPECT_EQ(page["has_more"], true);
  EXPECT_EQ(page["lane_count"], 2);
  // The boundary case: 7 + 3 is exactly ten, so the page is full and yet nothing follows it.
  const json::Json last = call("commit_log", {{"path", work.string()}, {"skip", 7}, {"limit", 3}});
  EXPECT_EQ(last["rows"].size(), 3u);
  EXPECT_EQ(last["has_more"], false);
}

TEST_F(Reading, CommitLogFilteredByAuthorAndDate) {
  // The second author's commits that the clone holds; git's own author search agrees.
  const std::string needle = "  " + std::string(practice::second_author.name).substr(0, 4) + "  ";
  const json::Json by_author =
      call("commit_log", {{"path", work.string()},
                          {"skip", 0},
                          {"limit", 50},
                          {"filter", {{"author", needle}, {"since", nullptr}, {"until", nullptr}}}});
  std::vector<std::string> ids;
  for (const auto& r : by_author["rows"]) ids.push_back(r["id"].get<std::string>());
  EXPECT_EQ(ids, lines_of(git_out(
                     work, {"log", "--all", "--date-order", "-i",
                            "--author=" + std::string(practice::second_author.name).substr(0, 4), "--format=%H"})));
  // Newest first, so step 4 stands before step 2. The second author also wrote step 10, but only
  // the origin has it.
  EXPECT_EQ(ids, (std::vector<std::string>{oracle.commit[4], oracle.commit[2]}));
  // In the full log these two commits sit in lane 1. A filtered log puts its rows in lane 0 and
  // reports a single lane.
  for (const auto& r : by_author["rows"]) EXPECT_EQ(r["lane"], 0);
  EXPECT_EQ(by_author["lane_count"], 1);

  // Steps 3 to 6, bounds included.
  const json::Json by_date =
      call("commit_log", {{"path", work.string()},
                          {"skip", 0},
                          {"limit", 50},
                          {"filter", {{"since", script::step_time(3)}, {"until", script::step_time(6)}}}});
  // Git's date limits look at the committer time, which the script sets equal to the author time,
  // so both sides filter on the same value. The bounds are the exact times of steps 3 and 6, and
  // an exclusive bound would lose one of the four commits.
  ids.clear();
  for (const auto& r : by_date["rows"]) ids.push_back(r["id"].get<std::string>());
  EXPECT_EQ(ids,
            lines_of(git_out(work, {"log", "--all", "--date-order", "--since=" + std::to_string(script::step_time(3)),
                                    "--until=" + std::to_string(script::step_time(6)), "--format=%H"})));
  EXPECT_EQ(ids.size(), 4u);
}

TEST_F(Reading, CommitLogOfTheOrigin) {
  const json::Json log = call("commit_log", {{"path", origin.string()}, {"skip", 0}, {"limit", 100}});
  std::vector<std::string> ids;
  for (const auto& r : log["rows"]) ids.push_back(r["id"].get<std::string>());
  EXPECT_EQ(ids, lines_of(git_out(origin, {"log", "--all", "--date-order", "--format=%H"})));
  // Steps 0 to 6 and step 10 make eight. Steps 7 to 9 exist only in the clone.
  EXPECT_EQ(ids.size(), 8u);
  // Step 10 has the latest time and no child, so it leads the log.
  EXPECT_EQ(ids.front(), oracle.commit[10]);
}

// The clone has one edited tracked file and one untracked file, and nothing staged. Git's view is
// pinned to fixed text first, so a change in the practice setup fails there and not only in the
// comparison with the command.
TEST_F(Reading, WorkingChangesMatchGitStatus) {
  const json::Json changes = call("working_changes", {{"path", work.string()}});
  EXPECT_EQ(changes["staged"], json::Json::array());
  EXPECT_EQ(changes["conflicted"], json::Json::array());
  EXPECT_EQ(changes["merge"], nullptr);
  // git: the changed file's line counts, and the untracked file counted whole.
  EXPECT_EQ(git_out(work, {"diff", "--cached", "--name-only"}), "");
  // The two added lines are the blank line and the sentence that follow the committed README text.
  EXPECT_EQ(git_out(work, {"diff", "--numstat"}), "2\t0\tREADME.md");
  EXPECT_EQ(git_out(work, {"ls-files", "--others", "--exclude-standard"}), "shopping-list.txt");
  const json::Json expected = json::Json::parse(R"([
    {"path":"README.md","old_path":null,"status":"modified","additions":2,"deletions":0,"submodule":false},
    {"path":"shopping-list.txt","old_path":null,"status":"added","additions":3,"deletions":0,"submodule":false}])");
  // Whole arrays are compared, so the order of the files and each field count, not just the paths.
  EXPECT_EQ(changes["unstaged"], expected);

  const json::Json bare = call("working_changes", {{"path", origin.string()}});
  // A bare repository has no working files to compare, so the lists are empty. Comparing the
  // dumped text also fixes the order of the members.
  EXPECT_EQ(bare.dump(), R"({"staged":[],"unstaged":[],"conflicted":[],"merge":null})");
}

TEST_F(Reading, WorkingFileDiffMatchesGitDiff) {
  const json::Json lines =
      call("working_file_diff", {{"path", work.string()}, {"filePath", "README.md"}, {"staged", false}});
  // With staged false the answer sets the working file against the index, as plain git diff does.
  expect_patch(lines, lines_of(git_out(work, {"diff", "--no-color", "--", "README.md"})));
}

// Covers the ten commits that the clone holds; step 10 is left out because only the origin has it.
TEST_F(Reading, CommitDetailOfEveryCommitMatchesGit) {
  for (int step = 0; step <= 9; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const std::string& id = oracle.commit[static_cast<size_t>(step)];
    const json::Json detail = call("commit_detail", {{"path", work.string()}, {"id", id}});
    EXPECT_EQ(detail["id"], id);
    // git_out removes trailing newlines, so the message in the answer must end without one.
    EXPECT_EQ(detail["message"], git_out(work, {"show", "-s", "--format=%B", id}));
    EXPECT_EQ(detail["author_name"], git_out(work, {"show", "-s", "--format=%an", id}));
    EXPECT_EQ(detail["author_email"], git_out(work, {"show", "-s", "--format=%ae", id}));
    EXPECT_EQ(detail["time"].get<int64_t>(), script::step_time(step));
    // Against the first parent, or the empty tree for the root.
    const std::string base = step == 0 ? "4b825dc642cb6eb9a060e54bf8d69288fbee4904" : id + "^1";
    const auto numstat = lines_of(git_out(work, {"diff", "--numstat", "-M", base, id}));
    const auto status = lines_of(git_out(work, {"diff", "--name-status", "-M", base, id}));
    const auto& files = detail["files"];
    // The loop uses one index for the answer and both git listings, which name the files in the
    // same order.
    ASSERT_EQ(files.size(), numstat.size());
    for (size_t i = 0; i < numstat.size(); ++i) {
      const auto f = split(numstat[i], '\t');
      EXPECT_EQ(files[i]["path"], f[2]);
      EXPECT_EQ(files[i]["additions"], std::stoul(f[0]));
      EXPECT_EQ(files[i]["deletions"], std::stoul(f[1]));
      // Only the first letter of git's status line is read. Anything but A counts as modified,
      // which is enough because the script only adds or edits files.
      EXPECT_EQ(files[i]["status"], status[i][0] == 'A' ? "added" : "modified");
    }
    // Each step writes a single path on top of its first parent's tree, and this holds for the
    // merge too.
    EXPECT_EQ(files.size(), 1u);
  }
}

TEST_F(Reading, FileDiffOfTheTypoFixMatchesGit) {
  const std::string& id = oracle.commit[9];
  const json::Json lines =
      call("file_diff", {{"path", work.string()}, {"id", id}, {"filePath", "recipes/pancakes.md"}});
  // The parent of step 9 is step 5, which still has the pancakes text from step 1, so the patch
  // replaces the line with the misspelt word.
  expect_patch(lines, lines_of(git_out(work, {"diff", "--no-color", id + "^", id, "--", "recipes/pancakes.md"})));
  // This looks for the corrected sentence itself, so the test also depends on the known text and
  // not only on agreement with git.
  bool saw_fix = false;
  for (const auto& l : lines)
    saw_fix = saw_fix || (l["kind"] == "add" && l["text"] == "Whisk, rest ten minutes, fry thin.");
  EXPECT_TRUE(saw_fix);
}

// Works out by git alone how each branch came to hold each commit, then compares the three
// resulting groups with the answer. A branch that contains the commit lands either in on_line or
// in one merged group, never in both.
TEST_F(Reading, CommitContextOfEveryCommitMatchesGit) {
  // Branches in branch order, from git.
  Labels branches;
  for (const auto& line :
       lines_of(git_out(work, {"for-each-ref", "--format=%(refname)\t%(symref)", "refs/heads", "refs/remotes"}))) {
    auto f = split(line, '\t');
    // A symbolic reference such as origin/HEAD is skipped, as it would count its target branch
    // twice.
    if (!f[1].empty()) continue;
    const std::string& ref = f[0];
    branches.push_back((ref.starts_with("refs/heads/") ? "local:" : "remote:") + ref.substr(ref.find('/', 5) + 1));
  }
  // The groups below are filled in this order, and the answer's lists are compared in order, so
  // the sorting decides the expected result.
  sort_labels(branches);
  // Turns a label back into a full reference name by cutting the six characters of "local:" or the
  // seven of "remote:". Full names keep a local branch apart from a remote one.
  auto ref_of = [](const std::string& label) {
    return label.starts_with("local:") ? "refs/heads/" + label.substr(6) : "refs/remotes/" + label.substr(7);
  };

  for (int step = 0; step <= 9; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const std::string& c = oracle.commit[static_cast<size_t>(step)];
    // What git says: which branches contain C, on whose first-parent line C lies,
    // and otherwise the oldest first-parent commit of the branch that has C behind it.
    Labels contained, on_line;
    std::vector<std::pair<std::string, Labels>> merged;
    for (const auto& b : branches) {
      const std::string tip = git_out(work, {"rev-parse", ref_of(b)});
      // The exit status is the answer, with 0 for yes. A commit counts as its own ancestor, so a
      // branch contains its own tip.
      if (script::git_in(work, {"merge-base", "--is-ancestor", c, tip}).status != 0) continue;
      contained.push_back(b);
      // Runs from the tip back to the root along first parents, newest first.
      const auto line = lines_of(git_out(work, {"rev-list", "--first-parent", tip}));
      if (std::find(line.begin(), line.end(), c) != line.end()) {
        on_line.push_back(b);
        continue;
      }
      // The loop does not stop at the first match, so the last and therefore oldest one stays. For
      // step 4 and feature/desserts the line is 8, 7, 6, 5, 3, 1, 0; the first four have step 4
      // behind them, which leaves step 5, the merge. The tip matches too, so via is set.
      std::string via;
      for (const auto& x : line)
        if (script::git_in(work, {"merge-base", "--is-ancestor", c, x}).status == 0) via = x;
      // Branches that took in the commit at the same place share one entry. Entries keep the order
      // in which the branches first produced them, and the answer must follow it.
      auto at = std::find_if(merged.begin(), merged.end(), [&](const auto& m) { return m.first == via; });
      if (at == merged.end())
        merged.push_back({via, {b}});
      else
        at->second.push_back(b);
    }

    const json::Json ctx = call("commit_context", {{"path", work.string()}, {"id", c}});
    EXPECT_EQ(labels(ctx["contained_in"]), contained);
    EXPECT_EQ(labels(ctx["on_line_of"]), on_line);
    // Must hold before the loop indexes the answer by the expected groups.
    ASSERT_EQ(ctx["merged"].size(), merged.size());
    for (size_t i = 0; i < merged.size(); ++i) {
      EXPECT_EQ(ctx["merged"][i]["merge"], merged[i].first);
      EXPECT_EQ(ctx["merged"][i]["short_id"], merged[i].first.substr(0, 7));
      EXPECT_EQ(ctx["merged"][i]["summary"], git_out(work, {"show", "-s", "--format=%s", merged[i].first}));
      EXPECT_EQ(labels(ctx["merged"][i]["into"]), merged[i].second);
    }
  }

  // The seasoned soup came into main and everything built on it through the merge.
  const json::Json soup = call("commit_context", {{"path", work.string()}, {"id", oracle.commit[4]}});
  // The clone has no local feature/soup, so only the remote branch has step 4 on its first-parent
  // line.
  EXPECT_EQ(labels(soup["on_line_of"]), (Labels{"remote:origin/feature/soup"}));
  ASSERT_EQ(soup["merged"].size(), 1u);
  EXPECT_EQ(soup["merged"][0]["merge"], oracle.commit[5]);
  EXPECT_EQ(labels(soup["merged"][0]["into"]), (Labels{"local:feature/desserts", "local:fix/typos", "local:main",
                                                       "remote:origin/feature/desserts", "remote:origin/main"}));
}

// Builds the entire expected snapshot and compares it in one go, so a missing, extra or renamed
// field fails as well as a wrong value. Counts come from git, and the main ones are also pinned to
// numbers.
TEST_F(Reading, OpenRepositoryMatchesGit) {
  const json::Json snap = call("open_repository", {{"path", work.string()}});
  // Figures as git counts them.
  const size_t desserts_ahead = count(work, {"origin/feature/desserts..feature/desserts"});
  // Leaves out whatever can be reached from a remote-tracking branch, so it also works for
  // fix/typos, which has no upstream.
  const size_t desserts_unpublished = count(work, {"feature/desserts", "--not", "--remotes"});
  const size_t typos_unpublished = count(work, {"fix/typos", "--not", "--remotes"});
  EXPECT_EQ(desserts_ahead, 2u);
  EXPECT_EQ(desserts_unpublished, 2u);
  EXPECT_EQ(typos_unpublished, 1u);
  EXPECT_EQ(git_out(work, {"symbolic-ref", "refs/remotes/origin/HEAD"}), "refs/remotes/origin/main");
  const std::string tags = git_out(work, {"tag", "--list"});
  const std::string main_id = git_out(work, {"rev-parse", "HEAD"});
  std::vector<std::string> remote_branches;
  for (const auto& line :
       lines_of(git_out(work, {"for-each-ref", "--format=%(refname:lstrip=2) %(symref)", "refs/remotes"})))
    if (line.ends_with(" ")) remote_branches.push_back(line.substr(0, line.size() - 1));
  EXPECT_EQ(remote_branches.size(), 3u);

  // A row has one cell for each remote, here just origin. The counts stay 0 because the expected
  // cells include none with a difference, even where the local branch is ahead.
  auto cell = [](const char* cell_state, const json::Json& ref) {
    return json::Json{
        {"state", cell_state}, {"ref_name", ref}, {"deleted_on_server", false}, {"ahead", 0}, {"behind", 0}};
  };
  auto local = [](bool head, const json::Json& upstream, const char* upstream_state, size_t ahead,
                  const json::Json& unpublished) {
    return json::Json{
        {"is_head", head}, {"upstream", upstream},       {"upstream_state", upstream_state}, {"ahead", ahead},
        {"behind", 0},     {"unpublished", unpublished}, {"held_by", json::Json::array()},   {"worktree", nullptr}};
  };
  auto row = [](const char* name, const json::Json& local_part, const json::Json& cell_part,
                const json::Json& contained, const json::Json& base, size_t not_in_base) {
    return json::Json{{"name", name},
                      {"local", local_part},
                      {"cells", json::Json::array({cell_part})},
                      {"contained_in", contained},
                      {"base", base},
                      {"not_in_base", not_in_base}};
  };
  // The origin's step 10 is not in the clone, so main is 0 behind and the base, origin/main, is
  // still step 5. Against that base feature/desserts has three commits of its own, steps 6 to 8,
  // and fix/typos has one. feature/soup has none, so it is listed as contained in the base, and
  // its local part is null because only the remote branch exists.
  json::Json expected{
      {"path", work.string()},
      {"current_branch", "main"},
      {"head", main_id},
      {"detached", false},
      {"branches", json::Json::array({
                       {{"name", "feature/desserts"},
                        {"is_head", false},
                        {"upstream", "origin/feature/desserts"},
                        {"ahead", desserts_ahead},
                        {"behind", 0}},
                       {{"name", "fix/typos"}, {"is_head", false}, {"upstream", nullptr}, {"ahead", 0}, {"behind", 0}},
                       {{"name", "main"}, {"is_head", true}, {"upstream", "origin/main"}, {"ahead", 0}, {"behind", 0}},
                   })},
      {"remote_branches", remote_branches},
      {"tags", lines_of(tags)},
      {"remotes",
       json::Json::array({{{"name", "origin"}, {"default_branch", "origin/main"}, {"checked_at", nullptr}}})},
      {"rows", json::Json::array({
                   row("feature/desserts",
                       local(false, "origin/feature/desserts", "tracked", desserts_ahead, desserts_unpublished),
                       cell("tracked", "origin/feature/desserts"), nullptr, "origin/main",
                       count(work, {"origin/main..feature/desserts"})),
                   row("feature/soup", nullptr, cell("present", "origin/feature/soup"), "origin/main", "origin/main",
                       count(work, {"origin/main..origin/feature/soup"})),
                   row("fix/typos", local(false, nullptr, "none", 0, typos_unpublished), cell("none", nullptr), nullptr,
                       "origin/main", count(work, {"origin/main..fix/typos"})),
                   row("main", local(true, "origin/main", "tracked", 0, nullptr), cell("tracked", "origin/main"),
                       nullptr, nullptr, 0),
               })},
      {"tag_rows",
       json::Json::array({{{"name", "v1.0"},
                           {"commit", git_out(work, {"rev-parse", "v1.0^{commit}"})},
                           {"cells", json::Json::array({{{"state", "unchecked"}, {"server_commit", nullptr}}})}}})},
      {"worktrees", json::Json::array({{{"name", nullptr},
                                        {"path", work.string()},
                                        {"is_main", true},
                                        {"is_current", true},
                                        {"branch", "main"},
                                        {"head", main_id.substr(0, 7)},
                                        {"changed_files", nullptr},
                                        {"locked", false},
                                        {"missing", false}}})},
  };
  EXPECT_EQ(tags, "v1.0");
  // Confirms that git too sees a single worktree, on main.
  EXPECT_EQ(git_out(work, {"worktree", "list", "--porcelain"}),
            "worktree " + work.string() + "\nHEAD " + main_id + "\nbranch refs/heads/main");
  EXPECT_EQ(snap, expected) << snap.dump(2);
}

// The origin has no remotes, so the parts of the snapshot that depend on one must be empty or
// null.
TEST_F(Reading, OpenRepositoryOfTheOrigin) {
  const json::Json snap = call("open_repository", {{"path", origin.string()}});
  EXPECT_EQ(snap["current_branch"], "main");
  EXPECT_EQ(snap["head"], git_out(origin, {"rev-parse", "HEAD"}));
  EXPECT_EQ(snap["remotes"], json::Json::array());
  EXPECT_EQ(snap["remote_branches"], json::Json::array());
  std::vector<std::string> names;
  // Each branch's figure must equal its full commit count. For main that is seven: steps 0 to 5
  // and step 10.
  for (const auto& r : snap["rows"]) {
    names.push_back(r["name"].get<std::string>());
    // Without remotes every commit of a branch is unpublished.
    EXPECT_EQ(r["local"]["unpublished"], count(origin, {r["name"].get<std::string>()})) << r["name"];
    EXPECT_EQ(r["base"], nullptr);
    EXPECT_EQ(r["cells"], json::Json::array());
  }
  // Git lists references by name, so this checks the order of the rows as well as their names.
  EXPECT_EQ(names, lines_of(git_out(origin, {"for-each-ref", "--format=%(refname:short)", "refs/heads"})));
  EXPECT_EQ(snap["tags"], json::Json::array({"v1.0"}));
  // The expected value is the id of step 1, not that of the tag object.
  EXPECT_EQ(snap["tag_rows"][0]["commit"], oracle.commit[1]);
}

}  // namespace
