// Git's index.lock across every change of the index: a held lock refuses a
// change before anything moves, our own lock never lingers, and a Git program
// staging at the same moment is never silently undone.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "local_changes/fixture.hpp"

namespace {

using local::Local;
using support::write_file;
namespace fs = std::filesystem;

// Runs commands against a real repository while .git/index.lock is in their way, and compares the
// whole folder before and after. Two tests give check_rows a table of commands and a function that
// builds the repository they need; it locks, expects the refusal, unlocks and runs the same
// command again. The builder fills the ids in the fixture, so a row's arguments are made only
// after it has run. The other tests look for a lock after failed changes and race the git CLI.
const std::string kAnn = "Ann";
const std::string kMail = "ann@example.com";

// Every file of the working tree and of the Git folder but its objects: refs,
// logs, HEAD, the merge state, the index and the files.
std::map<std::string, std::string> everything(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    auto rel = fs::relative(it->path(), root).string();
    // New objects that no reference reaches change nothing a user sees, so they are left out.
    // Recursion has to be switched off here: continue alone would still walk into the folder.
    if (rel == ".git/objects" || rel == ".git/hooks") {
      it.disable_recursion_pending();
      continue;
    }
    // Links come first because the other two tests follow them and would record a link to a file
    // with its target's content.
    if (it->is_symlink())
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file())
      out[rel] = support::read_file(it->path());
    else if (it->is_directory())
      out[rel] = "/";
  }
  return out;
}

// The arguments are a function, not a value, because the ids and reference names in them exist
// only once the row's repository has been built.
struct Row {
  std::string name;
  std::function<json::Json(Local&)> args;
};

class IndexLockHeld : public Local {
 protected:
  std::string side_id, head_id, kept_ref;

  // Gives the commands of the table something to act on: a side branch that has diverged from
  // main, one stash, one kept reference, and a staged, an unstaged and an untracked file. The
  // stash and the discard precede the last edits, since both take tracked edits out of the working
  // tree.
  void make_busy_repository() {
    support::init_repo(dir, {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
    git({"checkout", "-q", "-b", "side"});
    write_file(dir / "c.txt", "c\n");
    git({"add", "c.txt"});
    git({"commit", "-q", "-m", "side"});
    side_id = git({"rev-parse", "HEAD"});
    git({"checkout", "-q", "main"});
    write_file(dir / "a.txt", "a second\n");
    git({"commit", "-q", "-am", "second"});
    head_id = git({"rev-parse", "HEAD"});
    write_file(dir / "b.txt", "stashed\n");
    git({"stash", "-q"});
    // Kept work to restore: a discard keeps what it throws away.
    write_file(dir / "a.txt", "kept\n");
    ok("discard_changes", {{"path", dir.string()}});
    kept_ref = git({"for-each-ref", "--format=%(refname)", "refs/tavrin/"});
    ASSERT_FALSE(kept_ref.empty());
    write_file(dir / "a.txt", "unstaged\n");
    write_file(dir / "b.txt", "staged\n");
    git({"add", "b.txt"});
    write_file(dir / "u.txt", "untracked\n");
  }

  void make_conflicted_repository() {
    support::init_repo(dir, {{"a.txt", "base\n"}});
    git({"checkout", "-q", "-b", "side"});
    write_file(dir / "a.txt", "theirs\n");
    git({"commit", "-q", "-am", "theirs"});
    git({"checkout", "-q", "main"});
    write_file(dir / "a.txt", "ours\n");
    git({"commit", "-q", "-am", "ours"});
    EXPECT_NE(support::git(dir, {"merge", "-q", "side"}).status, 0);
  }

  std::string lock_text() const {
    return (dir / ".git" / "index.lock").string() +
           " exists: another Git program is running, or one crashed — if none runs, delete that file. Nothing was "
           "changed.";
  }

  void check_rows(const std::vector<Row>& rows, const std::function<void()>& fresh) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      fs::remove_all(t.path());
      fs::create_directories(t.path());
      fresh();
      // A failed ASSERT inside fresh leaves only that function, so the loop must stop itself
      // before it works on a half-built repository.
      if (HasFatalFailure()) return;
      // The lock is empty, just as git creates it: nothing in it names a Tavrin process that has
      // ended, so the commands must treat it as held.
      write_file(dir / ".git" / "index.lock", "");
      // Taken after the lock is written, so the comparison also shows that the lock itself was
      // neither removed nor rewritten.
      auto before = everything(dir);
      EXPECT_EQ(err(row.name, row.args(*this)), lock_text());
      EXPECT_EQ(everything(dir), before);

      // Without the lock the same command runs (or fails on its own terms) and leaves no lock behind.
      fs::remove(dir / ".git" / "index.lock");
      (void)call(row.name, row.args(*this));
      EXPECT_FALSE(fs::exists(dir / ".git" / "index.lock"));
      EXPECT_FALSE(fs::exists(dir / ".git" / "index.tavrin"));
      EXPECT_EQ(support::git(dir, {"status", "--porcelain"}).status, 0);
    }
  }
};

TEST_F(IndexLockHeld, EveryChangeRefusesBeforeTouchingAnything) {
  std::vector<Row> rows = {
      {"stage_paths",
       [&](Local&) {
         return json::Json{{"path", dir.string()}, {"paths", {"a.txt", "u.txt"}}};
       }},
      {"unstage_paths",
       [&](Local&) {
         return json::Json{{"path", dir.string()}, {"paths", {"b.txt"}}};
       }},
      {"create_commit",
       [&](Local&) {
         return json::Json{{"path", dir.string()},
                           {"summary", "s"},
                           {"description", ""},
                           {"authorName", kAnn},
                           {"authorEmail", kMail}};
       }},
      {"checkout",
       [&](Local&) {
         return json::Json{{"path", dir.string()}, {"target", {{"kind", "commit"}, {"id", side_id}}}};
       }},
      {"merge_into",
       [&](Local&) {
         return json::Json{{"path", dir.string()}, {"source", "side"}, {"authorName", kAnn}, {"authorEmail", kMail}};
       }},
      {"cherry_pick",
       [&](Local&) {
         return json::Json{{"path", dir.string()}, {"id", side_id}, {"authorName", kAnn}, {"authorEmail", kMail}};
       }},
      {"revert_commit",
       [&](Local&) {
         return json::Json{{"path", dir.string()}, {"id", head_id}, {"authorName", kAnn}, {"authorEmail", kMail}};
       }},
      {"reset",
       [&](Local&) {
         return json::Json{{"path", dir.string()}, {"id", side_id}, {"mode", "hard"}};
       }},
      {"reset",
       [&](Local&) {
         return json::Json{{"path", dir.string()}, {"id", side_id}, {"mode", "mixed"}};
       }},
      {"reset",
       [&](Local&) {
         // Even a soft reset, which moves the branch and leaves the index and the files as they
         // are, has to respect the lock.
         return json::Json{{"path", dir.string()}, {"id", side_id}, {"mode", "soft"}};
       }},
      {"undo_commit",
       [&](Local&) {
         return json::Json{{"path", dir.string()}};
       }},
      {"stash_save",
       [&](Local&) {
         return json::Json{{"path", dir.string()},
                           {"message", ""},
                           {"includeUntracked", true},
                           {"authorName", kAnn},
                           {"authorEmail", kMail}};
       }},
      {"stash_apply",
       [&](Local&) {
         return json::Json{{"path", dir.string()}, {"index", 0}, {"pop", true}};
       }},
      {"discard_changes",
       [&](Local&) {
         return json::Json{{"path", dir.string()}};
       }},
      {"discard_unstaged",
       [&](Local&) {
         return json::Json{{"path", dir.string()}};
       }},
      {"restore_kept",
       [&](Local&) {
         return json::Json{{"path", dir.string()}, {"refname", kept_ref}};
       }},
  };
  check_rows(rows, [&] { make_busy_repository(); });
}

TEST_F(IndexLockHeld, ConflictResolutionRefusesBeforeTouchingAnything) {
  std::vector<Row> rows = {
      {"take_conflict_side",
       [&](Local&) {
         return json::Json{{"path", dir.string()}, {"file", "a.txt"}, {"side", "theirs"}};
       }},
      {"resolve_conflict",
       [&](Local&) {
         return json::Json{{"path", dir.string()}, {"file", "a.txt"}, {"content", "both\n"}};
       }},
      {"abort_merge",
       [&](Local&) {
         return json::Json{{"path", dir.string()}};
       }},
      {"create_commit",
       [&](Local&) {
         return json::Json{{"path", dir.string()},
                           {"summary", "s"},
                           {"description", ""},
                           {"authorName", kAnn},
                           {"authorEmail", kMail}};
       }},
  };
  check_rows(rows, [&] { make_conflicted_repository(); });
}

// A failed restore releases its lock: the next change is not told that another program holds the index.
TEST_F(IndexLockHeld, FailedChangesReleaseTheLock) {
  make_busy_repository();
  // The kept work has a.txt as "kept", but the file now reads "unstaged", so the restore cannot go
  // through and must give its lock back on the way out.
  auto misfit = err("restore_kept", {{"path", dir.string()}, {"refname", kept_ref}});
  EXPECT_NE(misfit, lock_text());
  EXPECT_FALSE(fs::exists(dir / ".git" / "index.lock"));
  // The stash likewise holds another b.txt than the one staged now.
  EXPECT_NE(err("stash_apply", {{"path", dir.string()}, {"index", 0}, {"pop", false}}), lock_text());
  EXPECT_FALSE(fs::exists(dir / ".git" / "index.lock"));
  ok("stage_paths", {{"path", dir.string()}, {"paths", {"a.txt"}}});
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "a.txt\nb.txt");
}

// Tavrin stages half of 2,000 changed files while the git CLI stages the
// other half: whoever comes second either waits its turn or is refused, and
// nothing either of them reported as staged is lost.
TEST_F(IndexLockHeld, StagingBesideGitLosesNothing) {
  std::map<std::string, std::string> files;
  for (int i = 1; i <= 2000; ++i) files["f" + std::to_string(i)] = "one\n";
  // Each round starts git 5 ms later than the one before, from 0 to 25 ms after the thread, to
  // meet the staging at different points.
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(dir);
    support::init_repo(dir, files);
    // f1 to f1000 go to Tavrin and f1001 to f2000 to git. The halves do not overlap, so the number
    // of staged names shows whether one was lost.
    std::vector<std::string> ours, theirs{"add", "--"};
    for (int i = 1; i <= 2000; ++i) {
      write_file(dir / ("f" + std::to_string(i)), "two\n");
      (i <= 1000 ? ours : theirs).push_back("f" + std::to_string(i));
    }
    // If the thread never stored an answer, this text would remain and fail the comparison with
    // the lock message below.
    commands::Answer staged = std::unexpected(std::string("not run"));
    std::thread tavrin([&] { staged = call("stage_paths", {{"path", dir.string()}, {"paths", ours}}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 5));
    auto added = support::git(dir, theirs);
    // The thread writes staged through a reference, so it must have ended before the answer is
    // read.
    tavrin.join();
    if (!staged) {
      EXPECT_EQ(staged.error(), lock_text());
    }
    if (added.status != 0) {
      EXPECT_NE(added.err.find("index.lock"), std::string::npos) << added.err;
    }
    // The lock refuses one side only while the other holds it, so at least one has to get through.
    EXPECT_TRUE(staged.has_value() || added.status == 0) << "both refused";

    std::string cached = git({"diff", "--cached", "--name-only"});
    // The output comes without its final line break: 2,000 names hold 1,999 breaks, so one is
    // added, while empty output must count as 0.
    auto n = cached.empty() ? 0 : static_cast<size_t>(std::count(cached.begin(), cached.end(), '\n')) + 1;
    // If both succeed, 2,000 names must be staged; if only one does, 1,000. A side that wrote back
    // an index it had read before the other's change would leave 1,000 where 2,000 are expected.
    size_t expected = (staged ? 1000u : 0u) + (added.status == 0 ? 1000u : 0u);
    EXPECT_EQ(n, expected) << "staged: " << staged.has_value() << ", git add: " << added.status;
    EXPECT_FALSE(fs::exists(dir / ".git" / "index.lock"));
  }
}

}  // namespace
