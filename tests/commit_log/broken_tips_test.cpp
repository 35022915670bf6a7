// A repository whose tip commit is gone (its object deleted, or a reference
// written by hand to an id that was never stored): the log and the status fail
// with the library's text instead of answering an empty history or counting
// files against nothing, through the headless driver.
#include <gtest/gtest.h>

#include <functional>

#include "support/support.hpp"
#include "util/json/json.hpp"

namespace {

using support::TempDir;
namespace fs = std::filesystem;

// Forty hex digits make a well-formed id, so a reference holding it can be read and the failure
// comes from looking up the object.
constexpr const char* kNever = "0123456789abcdef0123456789abcdef01234567";

struct Broken {
  std::string name;
  std::function<void(const fs::path& repo)> breaks;
  std::string names;  // the reference the failure names
  bool head;          // HEAD is the broken tip, so the status fails too
};

struct Answer {
  int status;
  std::string text;
};

// A non-zero exit turns the answer into what the driver wrote to stderr, otherwise it is the JSON
// from stdout. The exit status stays beside it, so a test can tell which of the two it holds.
Answer command(const fs::path& data, const std::string& name, const json::Json& args) {
  auto r = support::run({support::tavrin_cmd_bin(), "--data-dir", data.string(), name, json::compact(args)});
  return {r.status, r.status == 0 ? r.out : r.err};
}

}  // namespace

TEST(BrokenTips, TheLogAndTheStatusFailWithTheLibrarysText) {
  // Works on loose objects, stored as a folder named by the first two digits of the id and a file
  // named by the rest. The id is resolved before the file goes. For a packed object remove() would
  // find no file and the commit would stay.
  const auto drop_object = [](const fs::path& repo, const std::string& rev) {
    const std::string id = support::git_ok(repo, {"rev-parse", rev});
    fs::remove(repo / ".git" / "objects" / id.substr(0, 2) / id.substr(2));
  };
  const std::vector<Broken> cases = {
      {"HEAD's branch lost its commit", [&](const fs::path& r) { drop_object(r, "main"); }, "refs/heads/main", true},
      {"a detached HEAD at an id never stored",
       [](const fs::path& r) { support::write_file(r / ".git" / "HEAD", std::string(kNever) + "\n"); }, "HEAD", true},
      {"another branch at an id never stored",
       [](const fs::path& r) { support::write_file(r / ".git" / "refs" / "heads" / "gone", std::string(kNever) + "\n"); },
       "refs/heads/gone", false},
      {"a tag whose commit was deleted",
       [&](const fs::path& r) {
         // The tag has to exist before the branch goes, since rev-parse finds the commit through
         // it afterwards. With side deleted, v1 is the one reference left on that commit, so the
         // failure can name no other.
         support::git_ok(r, {"tag", "v1", "side"});
         support::git_ok(r, {"branch", "-D", "side"});
         drop_object(r, "v1");
       },
       "refs/tags/v1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const fs::path repo = t / "repo";
    support::init_repo(repo, {{"a.txt", "a\n"}});
    support::git_ok(repo, {"checkout", "-q", "-b", "side"});
    support::write_file(repo / "s.txt", "s\n");
    support::git_ok(repo, {"add", "s.txt"});
    support::git_ok(repo, {"commit", "-q", "-m", "side"});
    support::git_ok(repo, {"checkout", "-q", "main"});
    c.breaks(repo);
    // Changed after the damage, and s.txt left the working tree with the checkout of main, so
    // a.txt is the single changed file that the status must count when HEAD is sound.
    support::write_file(repo / "a.txt", "changed\n");
    const fs::path data = t / "data";
    const std::string path = repo.string();

    const auto named = [&](const Answer& r) {
      EXPECT_EQ(r.status, 1) << r.text;
      EXPECT_NE(r.text.find("'" + c.names + "'"), std::string::npos) << r.text;
      EXPECT_NE(r.text.find("code=NotFound (-3)"), std::string::npos) << r.text;
    };
    // A null filter asks for the graph and an author for the filtered list. Both forms of the log
    // have to fail on the broken tip.
    for (const json::Json& filter : {json::Json(), json::Json{{"author", "a"}}}) {
      SCOPED_TRACE(json::compact(filter));
      named(command(data, "commit_log", {{"path", path}, {"skip", 0}, {"limit", 50}, {"filter", filter}}));
    }
    const Answer status = command(data, "repo_status", {{"path", path}});
    const Answer changes = command(data, "working_changes", {{"path", path}});
    // Status and working changes compare with HEAD, so a broken branch or tag elsewhere must not
    // disturb them.
    if (c.head) {
      named(status);
      EXPECT_EQ(changes.status, 1);
      EXPECT_EQ(status.text, changes.text) << "the same text as the working changes";
    } else {
      EXPECT_EQ(status.status, 0) << status.text;
      EXPECT_EQ(json::Json::parse(status.text).at("changed_files"), 1) << status.text;
      EXPECT_EQ(changes.status, 0) << changes.text;
    }
  }
}
