// The rows of the command table that another machine may call: each says how
// its keys are read from such a call, and the one adapter over them refuses
// what a call from afar must not do, before anything runs.
#include <gtest/gtest.h>

#include <set>

#include "commands/table/table.hpp"
#include "fleet_remote/fixture.hpp"

using namespace remote_test;
using commands::remote::Group;
using commands::remote::Read;

namespace {

// The names another machine may run here, by what they do.
const std::set<std::string> kReads = {
    "open_repository", "repo_status",    "working_changes",       "working_file_diff", "file_diff",     "commit_log",
    "commit_detail",   "commit_context", "branch_unique_commits", "reset_preview",     "merge_preview", "cleanup_plan",
    "list_stashes",    "list_kept",      "list_submodules",       "submodule_commits", "lfs_status"};
const std::set<std::string> kChanges = {
    "stage_paths",    "unstage_paths",  "create_commit", "checkout",        "create_branch",   "create_tag",
    "track_branch",   "untrack_branch", "cherry_pick",   "revert_commit",   "undo_commit",     "merge_into",
    "reset",          "delete_branch",  "delete_tag",    "rename_branch",   "discard_changes", "delete_branches",
    "stash_save",     "stash_apply",    "stash_drop",    "stash_drop_many", "restore_kept",    "drop_kept",
    "drop_kept_many", "abort_merge"};
const std::set<std::string> kJobs = {"start_fetch_job",   "start_pull_job",     "start_pull_all_job",
                                     "start_push_job",    "start_push_tag_job", "start_delete_remote_job",
                                     "start_check_job",   "start_align_job",    "start_update_submodules_job",
                                     "start_lfs_pull_job"};
// The guard also counts changed files for these.
const std::set<std::string> kCounted = {"reset",       "checkout",     "stash_save",
                                        "stash_apply", "restore_kept", "discard_changes"};
// Who made a change is this machine's business.
const std::set<std::string> kAuthorKeys = {"authorName", "authorEmail", "taggerName", "taggerEmail"};

std::vector<const commands::Command*> remote_rows() {
  std::vector<const commands::Command*> rows;
  for (const auto& row : commands::dispatcher().rows())
    if (row.remote) rows.push_back(&row);
  return rows;
}

const commands::KeySpec* declared(const commands::Command& row, const std::string& key) {
  for (const auto& k : row.keys)
    if (k.key == key) return &k;
  return nullptr;
}

bool builtin_kind(std::string_view kind) {
  static const std::set<std::string_view> kinds = {"text",  "text?",  "flag",  "flag?",  "count",   "number",
                                                   "index", "index?", "texts", "texts?", "indices", "JSON value"};
  return kinds.contains(kind);
}

// Whether a step may fill a key of this page kind.
bool fits(Read read, std::string_view kind) {
  switch (read) {
    case Read::text:
    case Read::text_or:
    case Read::identity: return kind == "text";
    case Read::number: return kind == "index" || kind == "number" || kind == "count";
    case Read::strings: return kind == "texts";
    case Read::strings_or_none: return kind == "texts?";
    case Read::numbers: return kind == "indices";
    case Read::if_text: return kind == "text?";
    case Read::if_flag: return kind == "flag?";
    case Read::flag_or: return kind == "flag";
    case Read::record: return !builtin_kind(kind) && !kind.ends_with("?");
    case Read::record_or_none: return !builtin_kind(kind) && kind.ends_with("?");
    case Read::fixed: return true;
  }
  return false;
}

bool required_kind(std::string_view kind) { return !kind.ends_with("?") && kind != "JSON value"; }

// A step that refuses a call without its key.
bool refuses_absent(Read read) {
  return read == Read::text || read == Read::number || read == Read::strings || read == Read::numbers ||
         read == Read::record;
}

// A value each step reads without complaint; none for steps that may be left out.
std::optional<Json> good_value(Read read) {
  switch (read) {
    case Read::text: return Json("x");
    case Read::number: return Json(0);
    case Read::strings: return Json::array({"x"});
    case Read::numbers: return Json::array({0});
    default: return std::nullopt;
  }
}

// Values of the wrong shape that each required reader refuses with "{key} is required".
std::vector<Json> bad_values(Read read) {
  switch (read) {
    case Read::text: return {Json(7), Json(nullptr), Json::array({"x"})};
    case Read::number: return {Json(-1), Json(1.5), Json("0")};
    case Read::strings:
    case Read::numbers: return {Json("x"), Json(nullptr)};
    default: return {};
  }
}

}  // namespace

TEST(Table, TheRowsTheFleetMayCallAreTheListedOnes) {
  std::set<std::string> reads, changes, jobs;
  for (const auto* row : remote_rows()) {
    SCOPED_TRACE(row->name);
    EXPECT_TRUE(row->run) << "a row the fleet may call is built";
    const auto& r = *row->remote;
    (r.group == Group::read ? reads : r.group == Group::change ? changes : jobs).insert(row->name);
    EXPECT_EQ(r.guarded, r.group != Group::read && row->name != "abort_merge");
    EXPECT_EQ(r.counts_changes, kCounted.contains(row->name));
    EXPECT_EQ(r.echoes_path, row->name == "open_repository");
    EXPECT_EQ(r.hides_worktrees, row->name == "open_repository" || row->name == "repo_status");
  }
  EXPECT_EQ(reads, kReads);
  EXPECT_EQ(changes, kChanges);
  EXPECT_EQ(jobs, kJobs);
}

TEST(Table, EveryRowTheFleetMayCallFillsEachKeyItsHandlerNeeds) {
  for (const auto* row : remote_rows()) {
    SCOPED_TRACE(row->name);
    const auto& r = *row->remote;
    std::set<std::string> filled;
    const commands::KeySpec* repo = declared(*row, r.repository);
    ASSERT_TRUE(repo) << r.repository;
    EXPECT_EQ(repo->kind, "text");
    EXPECT_EQ(r.repository, r.group == Group::job ? "repoPath" : "path");
    filled.insert(r.repository);
    if (r.group == Group::job) {
      // A job always authenticates as this machine's library says.
      for (std::string key : {"sshKeyPath", "useAgent"}) {
        EXPECT_TRUE(declared(*row, key)) << key;
        filled.insert(key);
      }
    }
    for (const auto& step : r.steps) {
      SCOPED_TRACE(step.key);
      const commands::KeySpec* key = declared(*row, step.key);
      ASSERT_TRUE(key);
      EXPECT_TRUE(fits(step.read, key->kind)) << key->kind;
      EXPECT_FALSE(filled.contains(step.key)) << "read twice, or over this machine's own value";
      EXPECT_EQ(kAuthorKeys.contains(step.key), step.read == Read::identity) << "the caller's author is never read";
      filled.insert(step.key);
      if (step.read == Read::identity) {
        const commands::KeySpec* email = declared(*row, step.also);
        ASSERT_TRUE(email) << step.also;
        EXPECT_EQ(email->kind, "text");
        filled.insert(step.also);
        if (!step.unless_blank.empty()) {
          EXPECT_TRUE(filled.contains(step.unless_blank)) << "read before";
        }
      }
    }
    for (const auto& k : row->keys) {
      if (required_kind(k.kind)) {
        EXPECT_TRUE(filled.contains(k.key)) << k.key << " is never filled";
      }
    }
  }
}

TEST(Table, TheAdapterRefusesWhatACallFromAfarMayNotDo) {
  Member m;
  const std::string url = "git@Server1:team/app.git";
  fs::path app = m.add_repo("app", url);
  const std::string head = support::rev(app, "HEAD");
  const std::string refusal = "the repository on this machine changed since you looked";

  // A row without a way over the fleet is not there for another machine.
  for (const auto& name : commands::command_names()) {
    if (commands::find_command(name)->remote || name == "answer_job_question") continue;
    EXPECT_EQ(error_of(m.run(name, Json{{"path", url}})), name + " isn't available remotely");
  }

  for (const auto* row : remote_rows()) {
    SCOPED_TRACE(row->name);
    const auto& steps = row->remote->steps;
    // The first missing or misshapen argument is the answer, and nothing runs.
    Json args{{"path", url}};
    for (const auto& step : steps) {
      SCOPED_TRACE(step.key);
      if (step.read == Read::record) {
        auto r = m.run(row->name, args);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(step.prefix)) << r.error();
        EXPECT_GT(r.error().size(), step.prefix.size());
        EXPECT_EQ(r.error().find("is required"), std::string::npos) << r.error();
        break;
      }
      if (!refuses_absent(step.read)) continue;
      EXPECT_EQ(error_of(m.run(row->name, args)), step.key + " is required");
      for (const Json& bad : bad_values(step.read)) {
        Json with = args;
        with[step.key] = bad;
        EXPECT_EQ(error_of(m.run(row->name, with)), step.key + " is required") << bad.dump();
      }
      if (step.read == Read::numbers) {
        Json with = args;
        with[step.key] = Json::array({0, "1"});
        EXPECT_EQ(error_of(m.run(row->name, with)), step.key + " must be numbers");
      }
      args[step.key] = *good_value(step.read);
    }

    const bool fails_unfed =
        std::any_of(steps.begin(), steps.end(), [](const auto& s) { return refuses_absent(s.read); });
    // Another branch than the caller saw: a change or a job is refused, a read runs.
    auto moved = m.run(row->name, Json{{"path", url}, {"expect", {{"branch", "elsewhere"}}}});
    if (row->remote->guarded) {
      ASSERT_FALSE(moved);
      EXPECT_TRUE(moved.error().starts_with(refusal)) << moved.error();
    } else if (!moved) {
      EXPECT_FALSE(moved.error().starts_with(refusal)) << moved.error();
    }
    // Changed files the caller did not see: refused only where they are counted.
    if (!row->remote->guarded || (!kCounted.contains(row->name) && !fails_unfed)) continue;
    auto counted =
        m.run(row->name, Json{{"path", url}, {"expect", {{"branch", "main"}, {"head", head}, {"changed", 4}}}});
    ASSERT_FALSE(counted);
    EXPECT_EQ(counted.error().starts_with(refusal), kCounted.contains(row->name)) << counted.error();
  }
  // Nothing of it reached the repository.
  EXPECT_EQ(support::rev(app, "HEAD"), head);
  EXPECT_EQ(support::git_ok(app, {"status", "--porcelain"}), "");
  EXPECT_EQ(support::git_ok(app, {"branch", "--list"}), "* main");
}
