// Changes of a working folder where a FIFO or a socket stands in place of a
// file, through tavrin-cmd with a kill time-out: opening a FIFO waits for a
// peer for ever, so every command must answer within the bound, without
// opening it: staging, stashing, checking out and conflict writes refuse,
// discards and a hard reset replace it as an entry.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "support/support.hpp"
#include "util/json/json.hpp"

using support::TempDir;
namespace fs = std::filesystem;

namespace {

// Kill time-out in milliseconds, 20 seconds for one command. It goes into RunOptions::timeout_ms,
// so a command that blocks on a FIFO ends as a reported hang instead of stalling the whole test
// run.
constexpr int kBoundMs = 20000;

// The old entry has to go first, because mkfifo fails with EEXIST on an existing path. fs::remove
// just returns false when nothing is there, so the same helper serves a tracked f and a p that is
// not in the folder yet.
void fifo_at(const fs::path& p) {
  fs::remove(p);
  ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0) << std::strerror(errno);
}

// A bound socket left in the folder; the descriptor is closed, the entry stays.
void socket_at(const fs::path& p) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path is a fixed array of about a hundred bytes, so a deep temporary folder can exceed it.
  // The strict comparison keeps one byte for the terminating null.
  ASSERT_LT(p.native().size(), sizeof addr.sun_path) << "socket path too long for the test";
  // Copies at most size - 1 bytes; the last byte keeps the zero from addr{}, so the path stays
  // terminated.
  std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
  // bind is what creates the entry in the folder. Closing the descriptor does not unlink it, which
  // is why a socket file is left for the command to meet.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  ::close(fd);
}

// symlink_status reads the type of the entry itself, without opening it or following a link, so
// this check cannot block on the FIFO it looks for.
bool fifo_stays(const fs::path& p) { return fs::is_fifo(fs::symlink_status(p)); }

// main holds f and g; side adds p; both change c so that merging side stops on c.
void repository(const fs::path& repo) {
  // side is branched from the first commit and main gets no commit of its own here, so merging
  // side is still a fast-forward. Going back to main at the end takes p out of the folder and
  // restores c to "base", which leaves the name p free for a FIFO.
  support::init_repo(repo, {{"f", "one\n"}, {"g", "two\n"}, {"c", "base\n"}});
  support::git_ok(repo, {"checkout", "-q", "-b", "side"});
  support::write_file(repo / "p", "from side\n");
  support::write_file(repo / "c", "side\n");
  support::git_ok(repo, {"add", "-A"});
  support::git_ok(repo, {"commit", "-q", "-m", "side"});
  support::git_ok(repo, {"checkout", "-q", "main"});
}

// Gives main its own change of c, so that history diverges and both sides differ from "base". The
// FIFO has to come after the merge: Git writes its conflict text to c first, and the index then
// holds c as unmerged while the folder holds a FIFO.
void conflicted(const fs::path& repo) {
  support::write_file(repo / "c", "main\n");
  support::git_ok(repo, {"commit", "-q", "-am", "main"});
  EXPECT_NE(support::git(repo, {"merge", "side"}).status, 0) << "the merge stops on c";
  fifo_at(repo / "c");
}

// One row of the table. make prepares the folder before the index is recorded, and after inspects
// it once the command has answered. args is a function because the repository path exists only
// inside the loop, and the hard reset also has to ask that repository for its HEAD.
struct Case {
  std::string name;
  std::function<void(const fs::path&)> make;
  std::string command;
  std::function<json::Json(const std::string& repo)> args;
  // Chooses the expected channel: true means exit status 1 with the text on stderr and an
  // unchanged index, false means status 0 with the text on stdout.
  bool refused;
  std::string answer;  // in the refusal, or in the answer
  std::function<void(const fs::path&)> after;
};

json::Json with_path(const std::string& repo, json::Json more) {
  more["path"] = repo;
  return more;
}

}  // namespace

TEST(SpecialFiles, ChangesAnswerWithinABoundAndNeverOpenThem) {
  const auto nothing_more = [](const fs::path&) {};
  const std::vector<Case> cases = {
      {"staging an untracked FIFO", [](const fs::path& r) { fifo_at(r / "p"); }, "stage_paths",
       [](const std::string& r) {
         return with_path(r, {{"paths", {"p"}}});
       },
       true, "p is a FIFO, not a file Git can store", [](const fs::path& r) { EXPECT_TRUE(fifo_stays(r / "p")); }},
      {"staging a tracked file replaced by a FIFO, after a changed one",
       [](const fs::path& r) {
         // g is a valid change and is named before f, so a command that staged path by path would
         // already have added g when it met the FIFO. The index comparison in the loop shows that
         // the refusal covers the whole request.
         support::write_file(r / "g", "changed\n");
         fifo_at(r / "f");
       },
       "stage_paths",
       [](const std::string& r) {
         return with_path(r, {{"paths", {"g", "f"}}});
       },
       true, "f is a FIFO, not a file Git can store", nothing_more},
      {"staging an untracked socket", [](const fs::path& r) { socket_at(r / "s"); }, "stage_paths",
       [](const std::string& r) {
         return with_path(r, {{"paths", {"s"}}});
       },
       true, "s is a socket, not a file Git can store", nothing_more},
      // The work kept first leaves the FIFO out (it holds nothing Git can
      // store) and keeps the rest.
      {"discarding every change with a FIFO for a tracked file",
       [](const fs::path& r) {
         // Two differing paths, g by content and f by type, give the "2 files" of the answer.
         support::write_file(r / "g", "changed\n");
         fifo_at(r / "f");
       },
       "discard_changes", [](const std::string& r) { return with_path(r, json::Json::object()); }, false,
       "Discarded the changes to 2 files.",
       [](const fs::path& r) {
         EXPECT_EQ(support::read_file(r / "f"), "one\n");
         EXPECT_EQ(support::read_file(r / "g"), "two\n");
         // The discarded work is kept under a ref below refs/tavrin/wip/. The printed name is used
         // as a revision in the next two commands, so exactly one such ref is expected.
         const std::string kept = support::git_ok(r, {"for-each-ref", "--format=%(refname)", "refs/tavrin/wip/"});
         ASSERT_FALSE(kept.empty());
         EXPECT_EQ(support::git_ok(r, {"show", kept + ":g"}), "changed");
         // ls-tree prints nothing and still succeeds for a path the tree lacks, so the empty text
         // means that f was left out of the kept work, not stored in its committed form.
         EXPECT_EQ(support::git_ok(r, {"ls-tree", "--name-only", kept, "f"}), "");
       }},
      {"discarding unstaged changes with a FIFO for a tracked file", [](const fs::path& r) { fifo_at(r / "f"); },
       "discard_unstaged", [](const std::string& r) { return with_path(r, json::Json::object()); }, false,
       "Discarded the unstaged changes to f",
       [](const fs::path& r) { EXPECT_EQ(support::read_file(r / "f"), "one\n"); }},
      {"discarding a staged new file replaced by a FIFO",
       [](const fs::path& r) {
         // n is in the index but in no commit, so there is no content to put back: discarding it
         // has to remove the entry, FIFO included.
         support::write_file(r / "n", "new\n");
         support::git_ok(r, {"add", "n"});
         fifo_at(r / "n");
       },
       "discard_changes",
       [](const std::string& r) {
         return with_path(r, {{"paths", {"n"}}});
       },
       false, "Discarded the changes to n.",
       [](const fs::path& r) { EXPECT_FALSE(fs::exists(fs::symlink_status(r / "n"))); }},
      {"a hard reset with a FIFO for a tracked file", [](const fs::path& r) { fifo_at(r / "f"); }, "reset",
       [](const std::string& r) {
         // The target is the commit main already points to, so the branch does not move and the
         // reset matters just for the index and the folder. The id differs from run to run, hence
         // the answer is matched up to "Reset main to".
         return with_path(r, {{"id", support::git_ok(r, {"rev-parse", "HEAD"})}, {"mode", "hard"}});
       },
       false, "Reset main to", [](const fs::path& r) { EXPECT_EQ(support::read_file(r / "f"), "one\n"); }},
      {"stashing with untracked files and a FIFO for a tracked file",
       [](const fs::path& r) {
         // The change of g gives the stash something to save. After the refusal it must still be
         // in the folder, with no stash entry made, so a stash that cleaned up before meeting the
         // FIFO would show here.
         support::write_file(r / "g", "changed\n");
         fifo_at(r / "f");
       },
       "stash_save",
       [](const std::string& r) {
         return with_path(r,
                          {{"message", ""}, {"includeUntracked", true}, {"authorName", "A"}, {"authorEmail", "a@x"}});
       },
       true, "f is a FIFO, not a file Git can store",
       [](const fs::path& r) {
         EXPECT_EQ(support::git_ok(r, {"stash", "list"}), "");
         EXPECT_EQ(support::read_file(r / "g"), "changed\n");
         EXPECT_TRUE(fifo_stays(r / "f"));
       }},
      {"checking out a branch with a file where a FIFO stands", [](const fs::path& r) { fifo_at(r / "p"); }, "checkout",
       [](const std::string& r) {
         return with_path(r, {{"target", {{"kind", "branch"}, {"name", "side"}}}});
       },
       true, "p is a FIFO where the checkout would write a file",
       [](const fs::path& r) {
         // side changes c as well as adding p, and c sorts before p. A checkout that wrote files
         // in order until it met the FIFO would leave "side" in c, so "base" together with HEAD on
         // main shows that the obstacle was found beforehand.
         EXPECT_EQ(support::git_ok(r, {"symbolic-ref", "HEAD"}), "refs/heads/main");
         EXPECT_TRUE(fifo_stays(r / "p"));
         EXPECT_EQ(support::read_file(r / "c"), "base\n") << "nothing was written";
       }},
      {"fast-forwarding onto a file where a FIFO stands", [](const fs::path& r) { fifo_at(r / "p"); }, "merge_into",
       [](const std::string& r) {
         return with_path(r, {{"source", "side"}, {"authorName", "A"}, {"authorEmail", "a@x"}});
       },
       true, "p is a FIFO where the merge would write a file",
       [](const fs::path& r) { EXPECT_EQ(support::read_file(r / "c"), "base\n"); }},
      {"taking a side of a conflicted FIFO", conflicted, "take_conflict_side",
       [](const std::string& r) {
         return with_path(r, {{"file", "c"}, {"side", "theirs"}});
       },
       true, "could not write c: it is a FIFO, not a regular file",
       [](const fs::path& r) { EXPECT_TRUE(fifo_stays(r / "c")); }},
      {"saving a result over a conflicted FIFO", conflicted, "save_conflict_result",
       [](const std::string& r) {
         return with_path(r, {{"file", "c"}, {"content", "merged\n"}});
       },
       true, "could not write c: it is a FIFO, not a regular file",
       [](const fs::path& r) { EXPECT_TRUE(fifo_stays(r / "c")); }},
      {"resolving a conflicted FIFO with a text", conflicted, "resolve_conflict",
       [](const std::string& r) {
         return with_path(r, {{"file", "c"}, {"content", "merged\n"}});
       },
       true, "could not write c: it is a FIFO, not a regular file",
       [](const fs::path& r) {
         // ls-files -u lists just unmerged entries, so any output means that the refused text did
         // not mark c as resolved.
         EXPECT_NE(support::git_ok(r, {"ls-files", "-u", "c"}), "") << "still conflicted";
       }},
  };
  // Each case gets its own temporary folder with a new repository and data folder, so what one
  // command leaves behind cannot reach the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path repo = tmp / "repo";
    repository(repo);
    c.make(repo);
    // Read after make, since some cases change the index themselves, by git add or by a merge that
    // stops.
    const std::string index_before = support::read_file(repo / ".git" / "index");
    support::RunOptions o;
    o.timeout_ms = kBoundMs;
    auto r = support::run({support::tavrin_cmd_bin(), "--data-dir", (tmp / "data").string(), c.command,
                           json::compact(c.args(repo.string()))},
                          o);
    // A killed command may have stopped anywhere, so its status, text and folder say nothing
    // useful; the case is reported as hung and the remaining ones still run.
    if (r.timed_out) {
      ADD_FAILURE() << c.command << " hung";
      continue;
    }
    if (c.refused) {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.err.find(c.answer), std::string::npos) << r.err;
      // The raw bytes are compared, so even refreshed file times in the index would count as a
      // change.
      EXPECT_EQ(support::read_file(repo / ".git" / "index"), index_before) << "a refusal leaves the index as it was";
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find(c.answer), std::string::npos) << r.out;
    }
    c.after(repo);
  }
}
