// A change killed at any moment never stops the next one: the index.lock a
// killed Tavrin process left, with its copy of the index, goes at the next
// change of any Tavrin process, and every other lock still refuses, untouched.
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <thread>

#include "local_changes/fixture.hpp"

namespace {

using local::Local;
using support::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kAnn = "Ann";
const std::string kMail = "ann@example.com";

std::string held_text(const fs::path& dir) {
  return (dir / ".git" / "index.lock").string() +
         " exists: another Git program is running, or one crashed — if none runs, delete that file. Nothing was "
         "changed.";
}

std::string first_line(const fs::path& p) {
  std::string s = support::read_file(p);
  return s.substr(0, s.find('\n'));
}

// The fields of /proc/PID/stat after the command name: [0] is the state, [19] the start time.
std::vector<std::string> stat_fields(pid_t pid) {
  std::string s = support::read_file("/proc/" + std::to_string(pid) + "/stat");
  std::vector<std::string> out;
  std::string field;
  for (char c : s.substr(s.rfind(')') + 2)) {
    if (c == ' ' || c == '\n') {
      if (!field.empty()) out.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  return out;
}

std::string own_start() { return stat_fields(::getpid()).at(19); }
std::string boot_id() { return first_line("/proc/sys/kernel/random/boot_id"); }
std::string pid_namespace() { return fs::read_symlink("/proc/self/ns/pid").string(); }

struct Holder {
  long pid;
  std::string start, boot, pidns;
};

// index.lock as Tavrin writes it: a record of its holder naming the device
// and inode of that very file.
void write_record(const fs::path& lock, const Holder& h) {
  write_file(lock, "");
  struct stat st {};
  ASSERT_EQ(::stat(lock.c_str(), &st), 0);
  write_file(lock, "tavrin index lock\ndevice " + std::to_string(st.st_dev) + "\ninode " + std::to_string(st.st_ino) +
                       "\npid " + std::to_string(h.pid) + "\nstart " + h.start + "\nboot " + h.boot + "\npidns " +
                       h.pidns + "\n");
}

// A pid no process has: one of a child that has ended and been reaped.
pid_t gone_pid() {
  support::Child c({"true"}, {});
  pid_t pid = c.pid();
  (void)c.finish();
  return pid;
}

// Signals a child that has not been reaped (its pid is -1 then, which kill would take for every process).
void signal_child(support::Child& c, int sig) {
  if (c.pid() > 0) ::kill(c.pid(), sig);
}

uint64_t inode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Every leftover of a change beside the index: the lock, the copy and the library's lock on the copy.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  for (const char* name : {"index.lock", "index.tavrin", "index.tavrin.lock"})
    if (fs::exists(fs::symlink_status(dir / ".git" / name))) out.push_back(name);
  return out;
}

class LeftLock : public Local {
 protected:
  fs::path lock = dir / ".git" / "index.lock";
  fs::path copy = dir / ".git" / "index.tavrin";
  std::optional<support::Child> ended;  // killed, not yet reaped

  void make_repository() {
    fs::remove_all(dir);
    support::init_repo(dir, {{"a.txt", "a\n"}});
    write_file(dir / "a.txt", "changed\n");
    write_file(copy, "a copy of the index, half written");
  }

  json::Json stage_a() { return {{"path", dir.string()}, {"paths", {"a.txt"}}}; }

  // A child that has ended, killed, but that nobody has reaped yet.
  pid_t unreaped_pid() {
    ended.emplace(std::vector<std::string>{"sleep", "600"}, support::RunOptions{});
    EXPECT_EQ(::kill(ended->pid(), SIGKILL), 0);
    // Waits for its end and leaves it unreaped.
    siginfo_t info{};
    EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(ended->pid()), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(stat_fields(ended->pid()).at(0), "Z");
    return ended->pid();
  }
};

// Only a record that names this very file and a Tavrin process that no
// longer runs lets the next change clear the lock.
TEST_F(LeftLock, ClearedOnlyWhenItsRecordShowsATavrinThatNoLongerRuns) {
  struct Case {
    std::string name;
    std::function<void()> make;
    bool cleared;
  };
  const std::string start = own_start(), boot = boot_id(), ns = pid_namespace();
  const long me = ::getpid();
  pid_t zombie = 0;
  std::vector<Case> cases = {
      {"held by a process that has ended",
       [&] {
         write_record(lock, {gone_pid(), start, boot, ns});
       },
       true},
      {"held by a process that was killed and is not reaped yet",
       [&] {
         write_record(lock, {zombie = unreaped_pid(), stat_fields(zombie).at(19), boot, ns});
       },
       true},
      {"its pid given to another process since",
       [&] {
         write_record(lock, {me, std::to_string(std::stoull(start) + 1), boot, ns});
       },
       true},
      {"made before the machine last started",
       [&] {
         write_record(lock, {me, start, "00000000-0000-4000-8000-000000000000", ns});
       },
       true},
      {"held by a Tavrin that runs (this process)",
       [&] {
         write_record(lock, {me, start, boot, ns});
       },
       false},
      {"held in another pid namespace",
       [&] {
         write_record(lock, {gone_pid(), start, boot, "pid:[1]"});
       },
       false},
      {"copied with its record from another lock",
       [&] {
         write_record(lock, {gone_pid(), start, boot, ns});
         fs::copy_file(lock, dir / ".git" / "index.lock.copied");
         fs::rename(dir / ".git" / "index.lock.copied", lock);
       },
       false},
      {"without a record (as git makes it)", [&] { write_file(lock, ""); }, false},
      {"holding an index being written", [&] { write_file(lock, std::string("DIRC\0\0\0\2\0\0\0\1", 12)); }, false},
      {"with its record cut short",
       [&] {
         write_record(lock, {gone_pid(), start, boot, ns});
         auto text = support::read_file(lock);
         write_file(lock, text.substr(0, text.find("boot")));
       },
       false},
      {"a folder", [&] { fs::create_directory(lock); }, false},
  };
  // Another user's processes may be out of sight: only root can give a file away to show it.
  if (::geteuid() == 0)
    cases.push_back({"of a process that has ended, but made by another user",
                     [&] {
                       write_record(lock, {gone_pid(), start, boot, ns});
                       ASSERT_EQ(::chown(lock.c_str(), 4242, 4242), 0);
                     },
                     false});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_repository();
    support::LogCapture log;
    c.make();
    if (HasFatalFailure()) return;
    const auto index_before = index_bytes();
    const auto lock_inode = inode_of(lock);
    const auto lock_bytes = fs::is_regular_file(lock) ? support::read_file(lock) : std::string();
    if (c.cleared) {
      std::string holder = support::read_file(lock);
      holder = holder.substr(holder.find("pid ") + 4);
      holder = holder.substr(0, holder.find('\n'));
      ok("stage_paths", stage_a());
      EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "a.txt");
      EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
      EXPECT_NE(log.lines().find("[INFO][tavrin_lib] Removed " + lock.string() + " and " + copy.string() +
                                 ", left by Tavrin process " + holder + ", which no longer runs"),
                std::string::npos)
          << log.lines();
    } else {
      EXPECT_EQ(err("stage_paths", stage_a()), held_text(dir));
      EXPECT_EQ(inode_of(lock), lock_inode);
      if (fs::is_regular_file(lock)) {
        EXPECT_EQ(support::read_file(lock), lock_bytes);
      }
      EXPECT_EQ(support::read_file(copy), "a copy of the index, half written");
      EXPECT_EQ(index_bytes(), index_before);
      EXPECT_EQ(log.lines().find("Removed"), std::string::npos) << log.lines();
    }
    ended.reset();
  }
}

// A hard reset keeps the work before it takes its own lock: that first step
// clears a left lock by the same rule, and still refuses a live one.
TEST_F(LeftLock, AHardResetClearsByTheSameRule) {
  make_repository();
  git({"commit", "-q", "-am", "second"});
  const std::string first = git({"rev-parse", "HEAD~1"});
  write_file(dir / "a.txt", "uncommitted\n");
  json::Json reset{{"path", dir.string()}, {"id", first}, {"mode", "hard"}};

  write_record(lock, {::getpid(), own_start(), boot_id(), pid_namespace()});
  EXPECT_EQ(err("reset", reset), held_text(dir));
  EXPECT_EQ(refs(), "");

  write_record(lock, {gone_pid(), own_start(), boot_id(), pid_namespace()});
  ok("reset", reset);
  EXPECT_EQ(git({"rev-parse", "HEAD"}), first);
  EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
  EXPECT_EQ(support::read_file(dir / "a.txt"), "a\n");
  // The work the reset threw away is kept.
  EXPECT_EQ(git({"show", refs() + ":a.txt"}), "uncommitted");
}

// `git commit` holds index.lock while its editor runs: Tavrin refuses and
// leaves the lock to it, and the commit goes through once the editor ends.
TEST_F(LeftLock, AGitCommitInItsEditorKeepsItsLock) {
  make_repository();
  fs::remove(copy);
  const fs::path gate = t.path() / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  const fs::path editor = t.path() / "editor.sh";
  // The editor waits until the test opens the gate, then writes the message.
  write_file(editor, "#!/bin/sh\ncat \"" + gate.string() + "\" >/dev/null\necho 'from git' > \"$1\"\n");
  fs::permissions(editor, fs::perms::owner_all);
  support::RunOptions o;
  o.cwd = dir;
  o.env = support::git_env();
  (*o.env)["GIT_EDITOR"] = editor.string();
  o.timeout_ms = 60000;
  support::Child commit({"git", "commit", "-q", "-a"}, o);
  ASSERT_TRUE(commit.wait_until(30s, [&] { return fs::exists(lock); })) << "git commit never took the lock";
  const auto lock_inode = inode_of(lock);

  EXPECT_EQ(err("stage_paths", stage_a()), held_text(dir));
  EXPECT_EQ(err("create_commit", {{"path", dir.string()},
                                  {"summary", "s"},
                                  {"description", ""},
                                  {"authorName", kAnn},
                                  {"authorEmail", kMail}}),
            held_text(dir));
  EXPECT_EQ(inode_of(lock), lock_inode);

  { std::ofstream open_gate(gate); }
  auto done = commit.finish();
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(git({"log", "-1", "--format=%s"}), "from git");
  EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
}

// A real tavrin-cmd stopped in the middle of a change holds a lock that
// another change refuses and leaves alone; let go, it finishes its change.
TEST_F(LeftLock, AStoppedTavrinKeepsItsLock) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 2000; ++i) files["f" + std::to_string(i)] = "one\n";
  support::init_repo(dir, files);
  for (int i = 0; i < 2000; ++i) write_file(dir / ("f" + std::to_string(i)), "two\n");
  write_file(dir / "a.txt", "to stage\n");
  const json::Json save{{"path", dir.string()},
                        {"message", "stopped"},
                        {"includeUntracked", false},
                        {"authorName", kAnn},
                        {"authorEmail", kMail}};
  support::RunOptions o;
  o.timeout_ms = 120000;
  o.stdout_to = support::Stream::null;
  bool caught = false;
  for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
    support::Child cmd(
        {support::tavrin_cmd_bin(), "--data-dir", (t.path() / "data").string(), "stash_save", json::compact(save)}, o);
    // Stopped the moment its lock shows; caught only when the lock is still its own then.
    bool seen = cmd.wait_until(60s, [&] {
      if (!fs::exists(lock)) return false;
      signal_child(cmd, SIGSTOP);
      return true;
    });
    caught = seen && fs::exists(lock) &&
             support::read_file(lock).find("\npid " + std::to_string(cmd.pid()) + "\n") != std::string::npos;
    if (caught) {
      const auto lock_inode = inode_of(lock);
      EXPECT_EQ(err("stage_paths", {{"path", dir.string()}, {"paths", {"a.txt"}}}), held_text(dir));
      EXPECT_EQ(inode_of(lock), lock_inode);
      EXPECT_TRUE(fs::exists(copy));
    }
    if (seen) signal_child(cmd, SIGCONT);
    auto r = cmd.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    if (!caught) git({"stash", "pop", "-q"});
  }
  ASSERT_TRUE(caught) << "the change never held its lock long enough to be stopped";
  EXPECT_EQ(git({"stash", "list", "--format=%s"}), "On main: stopped");
  EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
  ok("stage_paths", {{"path", dir.string()}, {"paths", {"a.txt"}}});
}

// Copies left without their lock (the lock deleted by hand) are the next
// change's to replace: it works, instead of failing with the library's
// "the index is locked" that names no file.
TEST_F(LeftLock, CopiesLeftWithoutTheirLockDoNotStopAChange) {
  struct Case {
    std::string name;
    std::vector<std::string> left;
  };
  std::vector<Case> cases = {
      {"the copy", {"index.tavrin"}},
      {"the library's lock on the copy", {"index.tavrin.lock"}},
      {"both", {"index.tavrin", "index.tavrin.lock"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_repository();
    fs::remove(copy);
    for (const auto& name : c.left) write_file(dir / ".git" / name, "left\n");
    ok("stage_paths", stage_a());
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
    for (const auto& name : c.left) write_file(dir / ".git" / name, "left\n");
    ok("create_commit", {{"path", dir.string()},
                         {"summary", "after " + c.name},
                         {"description", ""},
                         {"authorName", kAnn},
                         {"authorEmail", kMail}});
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
    EXPECT_EQ(git({"show", "HEAD:a.txt"}), "changed");
  }
}

// ---- Changes killed at a random moment ----

// The six changes, each on a repository whose change takes a while, each with
// uncommitted work (`kMarker`) that must survive any kill.
const std::string kMarker = "precious uncommitted work";

class KilledChange : public Local {
 protected:
  fs::path data = t.path() / "data";
  fs::path kept_template = t.path() / "template";
  static constexpr int kFiles = 300;

  void many(const std::string& content) {
    for (int i = 0; i < kFiles; ++i) write_file(dir / ("f" + std::to_string(i)), content + std::to_string(i) + "\n");
  }
  void base() {
    std::map<std::string, std::string> files{{"notes.txt", "notes\n"}};
    for (int i = 0; i < kFiles; ++i) files["f" + std::to_string(i)] = "one " + std::to_string(i) + "\n";
    support::init_repo(dir, files);
  }
  void side_branch() {
    git({"checkout", "-q", "-b", "side"});
    many("side ");
    git({"commit", "-q", "-am", "side"});
    git({"checkout", "-q", "main"});
  }

  support::RunResult tavrin_cmd(const std::string& name, const json::Json& args) {
    support::RunOptions o;
    o.timeout_ms = 120000;
    return support::run({support::tavrin_cmd_bin(), "--data-dir", data.string(), name, json::compact(args)}, o);
  }

  // Whether the marker is in the working tree, the index, a stash (with its
  // index and untracked parts), a kept reference or a branch.
  bool findable() {
    // git grep's options come before the pattern, a revision after it.
    auto grep = [&](std::vector<std::string> options, const std::string& rev = "") {
      std::vector<std::string> args{"grep", "-q", "-F"};
      args.insert(args.end(), options.begin(), options.end());
      args.insert(args.end(), {"-e", kMarker});
      if (!rev.empty()) args.push_back(rev);
      return support::git(dir, args).status == 0;
    };
    if (grep({"--untracked", "--no-exclude-standard"}) || grep({"--cached"})) return true;
    std::vector<std::string> revs;
    for (const auto& list : {git({"for-each-ref", "--format=%(refname)"}), git({"stash", "list", "--format=%H %P"})}) {
      std::string word;
      for (char ch : list + "\n") {
        if (ch == ' ' || ch == '\n') {
          if (!word.empty()) revs.push_back(word);
          word.clear();
        } else {
          word += ch;
        }
      }
    }
    for (const auto& rev : revs)
      if (grep({}, rev)) return true;
    return false;
  }
};

TEST_F(KilledChange, TheNextChangeWorksAndNoWorkIsLost) {
  struct Row {
    std::string name;
    std::function<json::Json()> make;  // builds the repository in `dir`, answers the change's arguments
  };
  std::vector<Row> rows = {
      {"restore_kept",
       [&] {
         base();
         many("kept ");
         write_file(dir / "notes.txt", kMarker + "\n");
         ok("discard_changes", {{"path", dir.string()}});
         return json::Json{{"path", dir.string()}, {"refname", refs()}};
       }},
      {"stash_apply",
       [&] {
         base();
         many("stashed ");
         write_file(dir / "notes.txt", kMarker + "\n");
         git({"stash", "-q"});
         return json::Json{{"path", dir.string()}, {"index", 0}, {"pop", true}};
       }},
      {"stash_save",
       [&] {
         base();
         many("changed ");
         write_file(dir / "notes.txt", kMarker + "\n");
         return json::Json{{"path", dir.string()},
                           {"message", "saved"},
                           {"includeUntracked", true},
                           {"authorName", kAnn},
                           {"authorEmail", kMail}};
       }},
      {"merge_into",
       [&] {
         base();
         side_branch();
         support::commit_file(dir, "main.txt", "main\n", "main");
         // A merge starts from a clean tree: what it must not lose is an ignored file.
         write_file(dir / ".git" / "info" / "exclude", "notes.local\n");
         write_file(dir / "notes.local", kMarker + "\n");
         return json::Json{{"path", dir.string()}, {"source", "side"}, {"authorName", kAnn}, {"authorEmail", kMail}};
       }},
      {"checkout",
       [&] {
         base();
         side_branch();
         write_file(dir / "notes.txt", kMarker + "\n");
         return json::Json{{"path", dir.string()}, {"target", {{"kind", "branch"}, {"name", "side"}}}};
       }},
      {"create_commit",
       [&] {
         base();
         many("committed ");
         write_file(dir / "notes.txt", kMarker + "\n");
         git({"add", "-A"});
         return json::Json{{"path", dir.string()},
                           {"summary", "killed"},
                           {"description", ""},
                           {"authorName", kAnn},
                           {"authorEmail", kMail}};
       }},
  };
  constexpr int kKills = 5;
  const char* given = std::getenv("TAVRIN_KILL_SEED");
  const unsigned seed = given ? static_cast<unsigned>(std::stoul(given)) : std::random_device{}();
  std::cout << "kill moments drawn with TAVRIN_KILL_SEED=" << seed << "\n";
  SCOPED_TRACE("TAVRIN_KILL_SEED=" + std::to_string(seed));
  std::mt19937 gen(seed);

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(dir);
    fs::remove_all(kept_template);
    const json::Json args = row.make();
    if (HasFailure()) return;
    git({"gc", "-q"});  // fewer files to copy for each kill
    ASSERT_EQ(support::run({"cp", "-a", dir.string(), kept_template.string()}).status, 0);

    // How long the change takes when left alone: the kills fall within it.
    auto whole = tavrin_cmd(row.name, args);
    ASSERT_EQ(whole.status, 0) << whole.err;
    std::uniform_int_distribution<int> moment(0, std::max(1, static_cast<int>(whole.seconds * 1e6)));

    int locks_left = 0;
    for (int kill = 0; kill < kKills; ++kill) {
      const int after_us = moment(gen);
      SCOPED_TRACE("killed after " + std::to_string(after_us) + " us");
      fs::remove_all(dir);
      ASSERT_EQ(support::run({"cp", "-a", kept_template.string(), dir.string()}).status, 0);
      support::RunOptions o;
      o.stdout_to = o.stderr_to = support::Stream::null;
      support::Child cmd({support::tavrin_cmd_bin(), "--data-dir", data.string(), row.name, json::compact(args)}, o);
      std::this_thread::sleep_for(std::chrono::microseconds(after_us));  // the random moment itself
      signal_child(cmd, SIGKILL);
      (void)cmd.finish();
      const bool lock_left = fs::exists(dir / ".git" / "index.lock");
      locks_left += lock_left;

      auto fsck = support::git(dir, {"fsck", "--no-dangling", "--no-progress"});
      EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
      EXPECT_TRUE(findable()) << "the uncommitted work is gone";

      // The next change through the same data folder.
      const fs::path log = data / "logs" / "Tavrin.log";
      const size_t logged = fs::exists(log) ? support::read_file(log).size() : 0;
      write_file(dir / "next.txt", "next\n");
      auto next = tavrin_cmd("stage_paths", {{"path", dir.string()}, {"paths", {"next.txt"}}});
      EXPECT_EQ(next.status, 0) << next.err << (lock_left ? " (a lock was left)" : "");
      EXPECT_EQ(git({"diff", "--cached", "--name-only", "--", "next.txt"}), "next.txt");
      EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
      EXPECT_TRUE(findable()) << "the uncommitted work is gone after the next change";
      if (lock_left) {
        EXPECT_NE(support::read_file(log).substr(logged).find("Removed " + (dir / ".git" / "index.lock").string()),
                  std::string::npos);
      }
    }
    std::cout << row.name << ": " << whole.seconds << " s alone, " << locks_left << " of " << kKills
              << " kills left index.lock\n";
  }
}

}  // namespace
