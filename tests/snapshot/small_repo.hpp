#pragma once
// A small repository whose whole snapshot the tests spell out by hand.
#include <filesystem>
#include <map>
#include <string>

#include "git/views/remote_checks.hpp"
#include "support/support.hpp"

namespace fixture {

inline std::string replaced(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values)
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  return text;
}

// origin (a local bare repository, HEAD → main) holds main at c0 and old at c0.
// Locally main is one commit (m1) ahead of origin/main; B, a and b-1 stay at c0,
// a is checked out in the linked worktree wt-a; v1 is annotated at c0, v2 plain at m1.
// The stored check of origin saw v1 and no longer lists old.
struct Small {
  support::TempDir t;
  std::filesystem::path work = t / "work";
  std::string c0, m1;

  Small() {
    support::init_repo(work);
    c0 = support::git_ok(work, {"rev-parse", "HEAD"});
    support::git_ok(t.path(), {"init", "-q", "--bare", "-b", "main", (t / "origin.git").string()});
    support::git_ok(work, {"remote", "add", "origin", (t / "origin.git").string()});
    support::git_ok(work, {"push", "-q", "origin", "main", "main:old"});
    support::git_ok(work, {"fetch", "-q", "origin"});
    support::git_ok(work, {"remote", "set-head", "origin", "-a"});
    support::git_ok(work, {"branch", "-q", "-u", "origin/main", "main"});
    support::git_ok(work, {"commit", "-q", "--allow-empty", "-m", "second"});
    m1 = support::git_ok(work, {"rev-parse", "HEAD"});
    for (const char* b : {"b-1", "B", "a"}) support::git_ok(work, {"branch", b, c0});
    support::git_ok(work, {"worktree", "add", "-q", (t / "wt-a").string(), "a"});
    support::git_ok(work, {"tag", "-a", "v1", "-m", "one", c0});
    support::git_ok(work, {"tag", "v2", m1});
  }

  git::RemoteCheck origin_check() const {
    return {1700000000, {{"old", c0}}, std::map<std::string, std::string>{{"v1", c0}}};
  }

  // Written by hand from the record layouts; only ids and folders are filled in.
  std::string golden() const {
    const std::string none_cell = R"({"state":"none","ref_name":null,"deleted_on_server":false,"ahead":0,"behind":0})";
    auto side_row = [&](const std::string& name, const std::string& worktree) {
      return R"({"name":")" + name +
             R"(","local":{"is_head":false,"upstream":null,"upstream_state":"none","ahead":0,"behind":0,"unpublished":0,"held_by":[],"worktree":)" +
             worktree + R"(},"cells":[)" + none_cell +
             R"(],"contained_in":"origin/main","base":"origin/main","not_in_base":0})";
    };
    std::string text =
        R"({"path":"{WORK}","current_branch":"main","head":"{M1}","detached":false,)"
        R"("branches":[)"
        R"({"name":"B","is_head":false,"upstream":null,"ahead":0,"behind":0},)"
        R"({"name":"a","is_head":false,"upstream":null,"ahead":0,"behind":0},)"
        R"({"name":"b-1","is_head":false,"upstream":null,"ahead":0,"behind":0},)"
        R"({"name":"main","is_head":true,"upstream":"origin/main","ahead":1,"behind":0}],)"
        R"("remote_branches":["origin/main","origin/old"],)"
        R"("tags":["v1","v2"],)"
        R"("remotes":[{"name":"origin","default_branch":"origin/main","checked_at":1700000000}],)"
        R"("rows":[)" +
        side_row("B", "null") + "," + side_row("a", R"("{WT_A}")") + "," + side_row("b-1", "null") + "," +
        R"({"name":"main","local":{"is_head":true,"upstream":"origin/main","upstream_state":"tracked","ahead":1,"behind":0,"unpublished":1,"held_by":[],"worktree":null},)"
        R"("cells":[{"state":"tracked","ref_name":"origin/main","deleted_on_server":false,"ahead":0,"behind":0}],)"
        R"("contained_in":null,"base":null,"not_in_base":0},)"
        R"({"name":"old","local":null,)"
        R"("cells":[{"state":"present","ref_name":"origin/old","deleted_on_server":true,"ahead":0,"behind":0}],)"
        R"("contained_in":"origin/main","base":"origin/main","not_in_base":0}],)"
        R"("tag_rows":[)"
        R"({"name":"v1","commit":"{C0}","cells":[{"state":"same","server_commit":null}]},)"
        R"({"name":"v2","commit":"{M1}","cells":[{"state":"missing","server_commit":null}]}],)"
        R"("worktrees":[)"
        R"({"name":null,"path":"{WORK}","is_main":true,"is_current":true,"branch":"main","head":"{M1_7}","changed_files":null,"locked":false,"missing":false},)"
        R"({"name":"wt-a","path":"{WT_A}","is_main":false,"is_current":false,"branch":"a","head":"{C0_7}","changed_files":null,"locked":false,"missing":false}]})";
    return replaced(text, {{"{WORK}", work.string()},
                           {"{WT_A}", (t / "wt-a").string()},
                           {"{M1_7}", m1.substr(0, 7)},
                           {"{C0_7}", c0.substr(0, 7)},
                           {"{M1}", m1},
                           {"{C0}", c0}});
  }
};

}  // namespace fixture
