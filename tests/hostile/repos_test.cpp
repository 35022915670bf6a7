// Damaged and hostile repositories, made with the git CLI, against every read
// command through tavrin-cmd: each answers within a bound, with an error or a
// sensible answer, and the repository stays usable for the next command.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "support/support.hpp"
#include "util/json/json.hpp"
#include "util/json/text.hpp"

using support::TempDir;
namespace fs = std::filesystem;

namespace {

// Time allowed to each single command, in milliseconds, not to a whole case.
constexpr int kBoundMs = 20000;

// Git refuses by default to clone a submodule from a local path. The -c option has to come before
// the subcommand, so it is put at the front of the caller's arguments.
std::string gitf(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "protocol.file.allow=always"});
  return support::git_ok(dir, args);
}

// Two commits on main touching "f".
void two_commits(const fs::path& dir) {
  support::init_repo(dir, {{"f", "one\n"}});
  support::write_file(dir / "f", "one\ntwo\n");
  support::git_ok(dir, {"commit", "-q", "-am", "second"});
}

// Git stores a loose object in a folder named by the first two digits of its id and a file named
// by the rest: abcd... is at objects/ab/cd...
fs::path loose_path(const fs::path& repo, const std::string& id) {
  return repo / ".git" / "objects" / id.substr(0, 2) / id.substr(2);
}

// Cuts a file to `keep` of its bytes (objects are read-only as git writes them).
void cut(const fs::path& p, uintmax_t keep) {
  fs::permissions(p, fs::perms::owner_write, fs::perm_options::add);
  fs::resize_file(p, keep);
}

// Takes any expression that rev-parse understands, so the same helper damages a commit, a tree or
// a blob.
void cut_loose(const fs::path& repo, const std::string& rev) {
  auto p = loose_path(repo, support::git_ok(repo, {"rev-parse", rev}));
  // A packed object has no file of its own to cut. The ASSERT ends this helper alone; the test
  // notices it through HasFatalFailure.
  ASSERT_TRUE(fs::exists(p)) << rev << " is not loose";
  // Half a file still begins like a valid object, so the damage shows when the content is unpacked
  // and not when the file is looked up.
  cut(p, fs::file_size(p) / 2);
}

// A repository with a submodule at "sub", committed and checked out.
void with_submodule(const fs::path& top, const fs::path& lib) {
  // The library needs its commit first, because adding the submodule clones it.
  support::init_repo(lib, {{"lib.txt", "lib\n"}});
  two_commits(top);
  gitf(top, {"submodule", "add", "-q", lib.string(), "sub"});
  support::git_ok(top, {"commit", "-q", "-m", "add sub"});
}

// A merge stopped on a conflict, so MERGE_HEAD and MERGE_MSG exist.
void in_merge(const fs::path& dir) {
  two_commits(dir);
  // topic starts from the first commit, so it and main each add a different second line to f,
  // "other" against "two", which git cannot merge by itself.
  support::git_ok(dir, {"checkout", "-q", "-b", "topic", "HEAD~1"});
  support::write_file(dir / "f", "one\nother\n");
  support::git_ok(dir, {"commit", "-q", "-am", "topic"});
  support::git_ok(dir, {"checkout", "-q", "main"});
  // Uses git rather than git_ok because failure is the wanted result here.
  EXPECT_NE(support::git(dir, {"merge", "topic"}).status, 0) << "the merge stops on its conflict";
  ASSERT_TRUE(fs::exists(dir / ".git" / "MERGE_HEAD"));
}

// One damaged repository. make builds it at repo and may put helper repositories in scratch; an
// empty sub_path stands for the absolute path that the test works out at run time.
struct Hostile {
  std::string name;
  std::function<void(const fs::path& repo, const fs::path& scratch)> make;
  std::string sub_path = "sub";
  // Checks of particular answers: command name → what its output holds.
  std::vector<std::pair<std::string, std::string>> expect = {};
};

// A result with the name it is reported under; the expectations of a case are matched against that
// name.
struct Ran {
  support::RunResult r;
  std::string cmd;
};

Ran cmd(const fs::path& data, const std::string& name, const json::Json& args) {
  support::RunOptions o;
  o.timeout_ms = kBoundMs;
  return {support::run({support::tavrin_cmd_bin(), "--data-dir", data.string(), name, json::compact(args)}, o), name};
}

// Runs the read commands one after another, each in its own process, on the same repository and
// data directory.
std::vector<Ran> every_read(const fs::path& data, const fs::path& repo, const std::string& sub_path) {
  std::string p = repo.string();
  // Plain git, since HEAD may not resolve in a damaged repository and that must not fail the test
  // here.
  auto id = support::git(repo, {"rev-parse", "HEAD"}).out;
  if (!id.empty()) id.pop_back();
  // Whatever is not 40 characters long is replaced, so the commands get an id of the right length
  // and their own handling of the repository is what is tested.
  if (id.size() != 40) id = std::string(40, '0');
  // The second file_diff has a label of its own, so an expectation for "file_diff" is checked
  // against the diff of f alone.
  return {
      cmd(data, "open_repository", {{"path", p}}),
      cmd(data, "list_stashes", {{"path", p}}),
      cmd(data, "file_diff", {{"path", p}, {"id", id}, {"filePath", "f"}}),
      {cmd(data, "file_diff", {{"path", p}, {"id", id}, {"filePath", "sub"}}).r, "file_diff of sub"},
      cmd(data, "working_file_diff", {{"path", p}, {"filePath", "f"}, {"staged", false}}),
      cmd(data, "working_changes", {{"path", p}}),
      cmd(data, "commit_detail", {{"path", p}, {"id", id}}),
      cmd(data, "commit_context", {{"path", p}, {"id", id}}),
      cmd(data, "commit_log", {{"path", p}, {"skip", 0}, {"limit", 50}}),
      cmd(data, "list_submodules", {{"path", p}}),
      cmd(data, "submodule_commits", {{"path", p}, {"subPath", sub_path}}),
      cmd(data, "repo_status", {{"path", p}}),
      cmd(data, "merge_preview", {{"path", p}, {"source", "main"}}),
      cmd(data, "reset_preview", {{"path", p}, {"id", id}}),
      cmd(data, "branch_unique_commits", {{"path", p}, {"branch", "main"}}),
  };
}

}  // namespace

TEST(HostileRepos, EveryReadAnswersWithinABound) {
  const std::vector<Hostile> cases = {
      {"self-link submodule arriving by clone",
       [](const fs::path& repo, const fs::path& scratch) {
         auto origin = scratch / "origin";
         support::init_repo(origin, {{"f", "x\n"}});
         // The link points at the folder it is in, so code that followed lnk as a submodule would
         // find the top repository again, and again inside that.
         fs::create_symlink(".", origin / "lnk");
         // Written by hand, because git submodule add would not register such a link.
         support::write_file(origin / ".gitmodules", "[submodule \"lnk\"]\n\tpath = lnk\n\turl = ./\n");
         support::git_ok(origin, {"add", "-A"});
         support::git_ok(origin, {"commit", "-q", "-m", "link"});
         support::git_ok(scratch, {"clone", "-q", origin.string(), repo.string()});
         // Where git cannot make links it checks out a plain file instead, and the case would then
         // test nothing.
         ASSERT_TRUE(fs::is_symlink(repo / "lnk"));
       },
       "lnk",
       {{"list_submodules", "[]"},
        {"submodule_commits", "no submodule at \"lnk\""},
        {"repo_status", "\"submodules_out\":0"}}},
      {"submodule folder replaced by a link to the top",
       [](const fs::path& repo, const fs::path& scratch) {
         with_submodule(repo, scratch / "lib");
         // The commit and .gitmodules still name sub as a submodule; just the folder in the
         // working tree is swapped for the link.
         fs::remove_all(repo / "sub");
         fs::create_symlink(".", repo / "sub");
       },
       "sub",
       {{"list_submodules", "[]"}, {"submodule_commits", "no submodule at \"sub\""}}},
      {"submodule path that is absolute",
       [](const fs::path& repo, const fs::path& scratch) {
         // A real repository, so opening it would work; the refusal has to come from the path
         // being absolute. The folder name must match the one the test uses for an empty sub_path.
         two_commits(scratch / "other");
         two_commits(repo);
         support::write_file(repo / ".gitmodules",
                             "[submodule \"o\"]\n\tpath = " + (scratch / "other").string() + "\n\turl = ./\n");
         support::git_ok(repo, {"add", ".gitmodules"});
         support::git_ok(repo, {"commit", "-q", "-m", "abs"});
       },
       "",  // set below: the absolute path itself
       {{"list_submodules", "[]"}}},
      {"submodule path that climbs out",
       [](const fs::path& repo, const fs::path& scratch) {
         // Beside the repository, where ../outside leads, and a real one, so the path is the one
         // reason to refuse it.
         two_commits(scratch / "outside");
         two_commits(repo);
         support::write_file(repo / ".gitmodules", "[submodule \"u\"]\n\tpath = ../outside\n\turl = ./\n");
         support::git_ok(repo, {"add", ".gitmodules"});
         support::git_ok(repo, {"commit", "-q", "-m", "out"});
       },
       "../outside",
       {{"list_submodules", "[]"}, {"submodule_commits", "no submodule at \"../outside\""}}},
      {"truncated loose commit",
       [](const fs::path& repo, const fs::path&) {
         two_commits(repo);
         cut_loose(repo, "HEAD");
       },
       "sub",
       {{"open_repository", "is corrupt"}, {"branch_unique_commits", "is corrupt"}}},
      {"truncated loose tree",
       [](const fs::path& repo, const fs::path&) {
         two_commits(repo);
         // The commit itself stays readable, so the damage is met when a command goes on to the
         // files of the commit.
         cut_loose(repo, "HEAD^{tree}");
       },
       "sub",
       {{"commit_detail", "is corrupt"}}},
      {"truncated loose blob",
       [](const fs::path& repo, const fs::path&) {
         two_commits(repo);
         // Commit and tree stay whole; the damage is met when the content of f is needed for a
         // diff.
         cut_loose(repo, "HEAD:f");
       },
       "sub",
       {{"file_diff", "is corrupt"}}},
      {"submodule whose new commit is cut short",
       [](const fs::path& repo, const fs::path& scratch) {
         with_submodule(repo, scratch / "lib");
         support::write_file(repo / "sub" / "lib.txt", "lib\nmore\n");
         support::git_ok(repo / "sub", {"commit", "-q", "-am", "more"});
         // Records the submodule's new commit in the top repository, so the history there points
         // at the object that is cut below.
         support::git_ok(repo, {"commit", "-q", "-am", "move sub"});
         auto id = support::git_ok(repo / "sub", {"rev-parse", "HEAD"});
         // A submodule's objects are kept under the top repository's .git/modules, so loose_path
         // does not fit here.
         auto p = repo / ".git" / "modules" / "sub" / "objects" / id.substr(0, 2) / id.substr(2);
         ASSERT_TRUE(fs::exists(p));
         cut(p, fs::file_size(p) / 2);
       },
       "sub",
       {{"list_submodules", "\"path\":\"sub\""}}},
      {"truncated pack",
       [](const fs::path& repo, const fs::path&) {
         two_commits(repo);
         // Puts the objects into one pack and deletes the loose copies, so nothing is left to read
         // in place of the cut pack. The case names no answers, since the general checks are what
         // it is for.
         support::git_ok(repo, {"repack", "-adq"});
         for (const auto& e : fs::directory_iterator(repo / ".git" / "objects" / "pack"))
           if (e.path().extension() == ".pack") cut(e.path(), fs::file_size(e.path()) / 2);
       }},
      {"FIFO .gitmodules beside a submodule",
       [](const fs::path& repo, const fs::path& scratch) {
         with_submodule(repo, scratch / "lib");
         fs::remove(repo / ".gitmodules");
         // Opening a FIFO for reading waits for a writer, and none comes here, so a command that
         // opens it the plain way runs into the time limit.
         ASSERT_EQ(::mkfifo((repo / ".gitmodules").c_str(), 0600), 0);
       },
       "sub",
       // libgit2 would read it blocking whenever a status or diff meets the submodule.
       {{"list_submodules", ".gitmodules is not a regular file"},
        {"repo_status", ".gitmodules is not a regular file"}}},
      {"FIFO MERGE_MSG",
       [](const fs::path& repo, const fs::path&) {
         in_merge(repo);
         fs::remove(repo / ".git" / "MERGE_MSG");
         ASSERT_EQ(::mkfifo((repo / ".git" / "MERGE_MSG").c_str(), 0600), 0);
       },
       "sub",
       {{"working_changes", "\"message\":\"\""}}},
      {"MERGE_MSG as a link to /dev/zero",
       [](const fs::path& repo, const fs::path&) {
         in_merge(repo);
         fs::remove(repo / ".git" / "MERGE_MSG");
         // /dev/zero has no end, so reading the message to its end would not finish. The merge
         // must still be reported, with an empty message.
         fs::create_symlink("/dev/zero", repo / ".git" / "MERGE_MSG");
       },
       "sub",
       {{"working_changes", "\"message\":\"\""}}},
      {"commit-graph chain as a link to /dev/zero",
       [](const fs::path& repo, const fs::path&) {
         two_commits(repo);
         fs::create_directories(repo / ".git" / "objects" / "info" / "commit-graphs");
         // A commit-graph is a cache of what the commits already say, so the log must still list
         // the history without it.
         fs::create_symlink("/dev/zero", repo / ".git" / "objects" / "info" / "commit-graphs" / "commit-graph-chain");
       },
       "sub",
       {{"commit_log", "\"summary\":\"second\""}}},
      {"commit-graph file as a FIFO",
       [](const fs::path& repo, const fs::path&) {
         two_commits(repo);
         fs::create_directories(repo / ".git" / "objects" / "info");
         ASSERT_EQ(::mkfifo((repo / ".git" / "objects" / "info" / "commit-graph").c_str(), 0600), 0);
       },
       "sub",
       {{"commit_log", "\"summary\":\"second\""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    auto repo = t / "repo";
    c.make(repo, t.path());
    // An ASSERT inside make returns from that lambda alone. Without this check the commands would
    // run on a repository that is not the one the case describes.
    if (HasFatalFailure()) return;
    // The absolute path depends on the temporary folder, so it cannot stand in the table.
    std::string sub_path = c.sub_path.empty() ? (t / "other").string() : c.sub_path;
    for (const auto& [r, name] : every_read(t / "data", repo, sub_path)) {
      EXPECT_FALSE(r.timed_out) << name << " did not answer within " << kBoundMs << " ms";
      // 0 is an answer and 1 a refusal; any other status means that the program ended in another
      // way, such as a crash.
      EXPECT_TRUE(r.status == 0 || r.status == 1) << name << " ended with " << r.status << ": " << r.err;
      EXPECT_FALSE(r.out.empty() && r.err.empty()) << name << " gave no answer";
      for (const auto& [which, text] : c.expect) {
        if (which == name) {
          // Output and errors are searched together, because the expected text may be part of a
          // normal answer or of a refusal.
          EXPECT_NE((r.out + r.err).find(text), std::string::npos) << name << ": " << r.out << r.err;
        }
      }
    }
    if (c.sub_path.empty()) {
      // Asked again on its own because the message holds the temporary path; here the whole error
      // text must match, with its line end.
      auto r = cmd(t / "data", "submodule_commits", {{"path", repo.string()}, {"subPath", sub_path}}).r;
      EXPECT_EQ(r.err, "no submodule at " + util::quoted(sub_path) + "\n");
    }
    // Changes end too, and the repository is not left taken: the next change runs.
    for (const std::string name : {"probe", "probe2"}) {
      auto change = cmd(t / "data", "create_branch", {{"path", repo.string()}, {"name", name}, {"at", "HEAD"}}).r;
      EXPECT_FALSE(change.timed_out) << name;
      EXPECT_TRUE(change.status == 0 || change.status == 1) << name << ": " << change.err;
      EXPECT_EQ((change.out + change.err).find("already running"), std::string::npos) << change.err;
    }
  }
}
