/*
 * Builds one repository by running git commands in a fixed order and records the commit ids by
 * short name. Each command goes through git_at_ok, which marks the test failed on a non-zero
 * status but carries on, so one early failure can bring later ones. The order matters: a checkout
 * decides which branch the next commit lands on, and a ref made without a target points to HEAD at
 * that moment.
 */
#include "commit_log/fixture.hpp"

#include <gtest/gtest.h>

namespace fixture {

std::string git_at_ok(const std::filesystem::path& dir, const std::vector<std::string>& args, int64_t time,
                      const Who& who, const std::string& author_date) {
  auto r = git_at(dir, args, time, who, author_date);
  std::string joined;
  for (const auto& a : args) joined += a + " ";
  EXPECT_EQ(r.status, 0) << "git " << joined << ": " << r.err;
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

std::string commit_at(const std::filesystem::path& dir, int64_t time, const std::string& message, const Who& who,
                      const std::string& author_date) {
  // No file changes, so git would refuse the commit without --allow-empty. The parent is whatever
  // HEAD is, so check out the right branch first.
  git_at_ok(dir, {"commit", "-q", "--allow-empty", "-m", message}, time, who, author_date);
  return git_at_ok(dir, {"rev-parse", "HEAD"}, time);
}

History make_history(const std::filesystem::path& dir) {
  History h{dir, {}, {}};
  std::filesystem::create_directories(dir);
  auto g = [&](const std::vector<std::string>& args, int64_t t = kBase) { return git_at_ok(dir, args, t); };
  g({"init", "-q", "-b", "main"});
  support::write_file(dir / "file.txt", "one\n");
  g({"add", "file.txt"});
  h.id["A"] = commit_at(dir, kBase + 100, "initial");
  h.id["B"] = commit_at(dir, kBase + 200, "second");
  g({"checkout", "-q", "-b", "side", h.id["A"]});
  // Ana's author date lies before A and carries an offset; the committer time keeps S after B.
  h.id["S"] = commit_at(dir, kBase + 300, "side work", kAna, "@" + std::to_string(kBase + 50) + " +0200");
  g({"checkout", "-q", "-b", "feature", h.id["B"]});
  h.id["F1"] = commit_at(dir, kBase + 400, "feature one", kBob);
  g({"checkout", "-q", "main"});
  h.id["C"] = commit_at(dir, kBase + 500, "third");
  g({"checkout", "-q", "feature"});
  h.id["F2"] = commit_at(dir, kBase + 600, "feature two", kBob);
  g({"checkout", "-q", "main"});
  git_at_ok(dir, {"merge", "-q", "--no-ff", "-m", "Merge branch 'feature'", "feature"}, kBase + 700);
  h.id["M"] = g({"rev-parse", "HEAD"});
  git_at_ok(dir, {"tag", "-a", "-m", "version 1.0", "v1.0"}, kBase + 700);
  // Made while main is still at M; after D the tags and branches without a target would land on D
  // instead.
  g({"tag", "release-1.10"});
  g({"tag", "release-1.2"});
  g({"branch", "zz-local"});
  g({"branch", "base"});
  g({"update-ref", "refs/remotes/origin/main", h.id["M"]});
  g({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
  h.id["D"] = commit_at(dir, kBase + 800, "fourth");
  g({"tag", "treetag", h.id["D"] + "^{tree}"});

  // Starting points that must not count: a stash, a note, a kept-work reference.
  support::write_file(dir / "file.txt", "changed\n");
  git_at_ok(dir, {"stash", "-q"}, kBase + 900);
  h.id["stash"] = g({"rev-parse", "refs/stash"});
  git_at_ok(dir, {"notes", "add", "-m", "a note", h.id["D"]}, kBase + 950);
  h.id["note"] = g({"rev-parse", "refs/notes/commits"});
  // commit-tree writes K without moving a branch or HEAD, so only the ref set next reaches it.
  h.id["K"] = git_at_ok(dir, {"commit-tree", "-p", h.id["D"], "-m", "kept", h.id["D"] + "^{tree}"}, kBase + 1000);
  g({"update-ref", "refs/tavrin/kept/x", h.id["K"]});
  // Detached first, so that X moves HEAD alone and main stays at D.
  g({"checkout", "-q", "--detach"});
  h.id["X"] = commit_at(dir, kBase + 1100, "detached work");

  // %at is the author time in seconds: S gives kBase + 50 although it was committed at kBase +
  // 300, and its +0200 offset does not shift the value.
  for (const auto& [name, id] : h.id) h.author_time[name] = std::stoll(g({"log", "-1", "--format=%at", id}));
  return h;
}

}  // namespace fixture
