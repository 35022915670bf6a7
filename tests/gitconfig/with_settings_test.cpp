#include <gtest/gtest.h>

#include "gitconfig/equivalent.hpp"
#include "library/library.hpp"
#include "support/support.hpp"

using gitsettings::GitSettings;
using gitsettings::ListMode;
using gitsettings::ListValue;

namespace {

library::RepoEntry repo(std::string id, std::string path, GitSettings git = {}) {
  library::RepoEntry e;
  e.id = std::move(id);
  e.profile_id = "p1";
  e.name = "r";
  e.path = std::move(path);
  e.git = std::move(git);
  return e;
}

std::string lines_of(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& l : v) out += l + "\n";
  return out;
}

TEST(Words, SplitAtWhiteSpaceWithSingleQuotes) {
  using W = std::vector<std::pair<size_t, std::string>>;
  EXPECT_EQ(gitconfig::words("git  commit -m 'a b' x''y ''"),
            (W{{0, "git"}, {5, "commit"}, {12, "-m"}, {15, "a b"}, {21, "xy"}, {26, ""}}));
  EXPECT_EQ(gitconfig::words("a\\ b \"c d\""), (W{{0, "a\\"}, {3, "b"}, {5, "\"c"}, {8, "d\""}}));
  // Unicode white space separates too (U+00A0 and U+3000), offsets stay in bytes.
  EXPECT_EQ(gitconfig::words("é\u00a0x\u3000\ty"), (W{{0, "é"}, {4, "x"}, {9, "y"}}));
  EXPECT_EQ(gitconfig::words("'unclosed  x"), (W{{0, "unclosed  x"}}));
  EXPECT_EQ(gitconfig::words(" \t\n"), W{});
}

TEST(WithSettings, GoldenTable) {
  library::Library lib;
  GitSettings own;
  own.values = {{"autocrlf", "input"}, {"fetch_prune", "true"}, {"filemode", "false"}};
  own.lists = {
      {"url_rewrites",
       ListValue{ListMode::add, {"https://example.org/ -> https://mirror.example/", "gh: -> git@github.com:"}}},
      {"ignore", ListValue{ListMode::add, {"*.log"}}}};
  own.raw = {{"Merge.ConflictStyle", "diff3"}, {"lfs.concurrenttransfers", "3"}};
  lib.git.lists = {{"trusted_folders", ListValue{ListMode::add, {"/srv/shared"}}}};
  lib.repos.push_back(repo("R1", "/nonexistent/app", own));
  lib.repos.push_back(repo("R2", "/nonexistent/plain", GitSettings{{{"autocrlf", "input"}}, {}, {}}));

  const std::filesystem::path data = "/data dir";
  // Base entries (values, pattern files, URL rewrites, raw keys), then the override file's.
  const std::string crlf = "-c core.autocrlf=input";
  const std::string excludes = "-c 'core.excludesFile=/data dir/git-config/R1.ignore'";
  const std::string filemode = "-c core.filemode=false";
  const std::string core = crlf + " " + excludes + " " + filemode;
  const std::string urls =
      "-c url.https://mirror.example/.insteadOf=https://example.org/ -c url.git@github.com:.insteadOf=gh:";
  struct Case {
    std::string id, line, expected;
  };
  const std::vector<Case> cases = {
      {"R2", "git status", "git -c core.autocrlf=input status"},
      {"R2", "git fetch origin", "git fetch origin"},
      {"R1", "git status", "git " + core + " status"},
      {"R1", "git fetch origin", "git -c fetch.prune=true " + urls + " fetch origin"},
      {"R1", "git pull", "git " + crlf + " -c fetch.prune=true " + excludes + " " + urls + " " + filemode + " pull"},
      {"R1", "git push origin main", "git " + urls + " push origin main"},
      {"R1", "git lfs pull", "git " + urls + " -c lfs.concurrenttransfers=3 lfs pull"},
      {"R1", "git merge --no-ff topic",
       "git " + crlf + " " + excludes + " -c Merge.ConflictStyle=diff3 " + filemode + " merge --no-ff topic"},
      {"R1", "git -C folder -c a.b=c commit -m text", "git " + core + " -C folder -c a.b=c commit -m text"},
      {"R1", "cd folder && git status", "cd folder && git " + core + " status"},
      {"R1", "git", "git"},
      {"R1", "git -C", "git -C"},
      {"R1", "echo git-status", "echo git-status"},
      {"R1", "git log --oneline", "git log --oneline"},
      {"R1", "git config user.name x", "git config user.name x"},
      {"R1", "git -c core.x=y", "git -c core.x=y"},
      {"R3", "git status", "git status"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gitconfig::with_settings(data, lib, c.id, {c.line}), std::vector<std::string>{c.expected})
        << c.id << ": " << c.line;

  // Lines stay in order, one for one; trusted folders never appear.
  auto many = gitconfig::with_settings(data, lib, "R1", {"git add -- a", "git tag v1", "git clean -fd"});
  EXPECT_EQ(lines_of(many), "git " + core + " add -- a\ngit tag v1\ngit " + core + " clean -fd\n");
  EXPECT_EQ(lines_of(many).find("safe.directory"), std::string::npos);

  // Only trusted folders: nothing to add.
  library::Library only_trusted;
  only_trusted.git = lib.git;
  only_trusted.repos.push_back(repo("R9", "/nonexistent/x"));
  EXPECT_EQ(gitconfig::with_settings(data, only_trusted, "R9", {"git status"}), std::vector<std::string>{"git status"});
}

TEST(WithSettings, CredentialsInUrlsAreRedacted) {
  library::Library lib;
  GitSettings own;
  own.lists = {{"url_rewrites", ListValue{ListMode::add,
                                          {"https://example.org/ -> https://user:token@mirror.example/",
                                           "ssh://git.example/ -> ssh://deploy@git.example:2222/",
                                           "https://plain.example/ -> https://other.example/a@b"}}}};
  own.raw = {{"lfs.url", "https://bot:p%40ss@lfs.example/org/repo"}};
  lib.repos.push_back(repo("R1", "/nonexistent/app", own));
  EXPECT_EQ(gitconfig::with_settings("/d", lib, "R1", {"git lfs push origin main"}),
            std::vector<std::string>{"git -c 'url.https://[redacted]@mirror.example/.insteadOf=https://example.org/'"
                                     " -c url.ssh://deploy@git.example:2222/.insteadOf=ssh://git.example/"
                                     " -c url.https://other.example/a@b.insteadOf=https://plain.example/"
                                     " -c 'lfs.url=https://[redacted]@lfs.example/org/repo' lfs push origin main"});
}

TEST(WithSettings, ARepositorySharingAFolderUsesTheFirstEntrysSettings) {
  support::TempDir d;
  std::filesystem::create_directories(d / "app");
  library::Library lib;
  lib.repos.push_back(repo("first", (d / "app").string(), GitSettings{{{"autocrlf", "input"}}, {}, {}}));
  lib.repos.push_back(
      repo("second", (d / "app" / "..").string() + "/app", GitSettings{{{"autocrlf", "false"}}, {}, {}}));
  EXPECT_EQ(gitconfig::with_settings(d.path(), lib, "second", {"git status"}),
            std::vector<std::string>{"git -c core.autocrlf=input status"});
}

}  // namespace
