// What follows a change of working files: in-step submodules brought along
// without asking anyone, stubs filled from the local store, and the SSH
// settings of the library repository the folder belongs to.
#include <gtest/gtest.h>

#include "commands/frame.hpp"
#include "commands/table/table.hpp"
#include "lfs_work/fixture.hpp"
#include "git/views/submodules.hpp"
#include "lib/state/app_state.hpp"
#include "support/sshd.hpp"

namespace {

namespace fs = std::filesystem;
using support::git_ok;

std::string gitf(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "protocol.file.allow=always"});
  return git_ok(dir, args);
}

std::string commit_file(const fs::path& dir, const std::string& rel, const std::string& content) {
  return support::commit_file(dir, rel, content, "change " + rel);
}

std::string state_of(const fs::path& repo, const std::string& path) {
  auto l = git::list_submodules(repo.string());
  if (l)
    for (const auto& s : *l)
      if (s.path == path) return s.state;
  return "absent";
}

TEST(RepoAuth, TheLongestRegisteredPathThatHoldsTheFolderDecides) {
  lib::AppState state;
  {
    auto lib = state.library.lock();
    ASSERT_TRUE(lib);
    (*lib)->profiles.push_back(library::Profile{.id = "p", .name = "Work"});
    auto repo = [](std::string id, std::string path, std::string key) {
      library::RepoEntry r;
      r.id = std::move(id);
      r.profile_id = "p";
      r.name = r.id;
      r.path = std::move(path);
      r.ssh_key_path = std::move(key);
      return r;
    };
    (*lib)->repos = {repo("work", "/srv/work/", "/k/work"), repo("inner", "/srv/work/inner", "/k/inner"),
                     repo("app", "C:\\code\\app\\", "/k/app"), repo("first", "/srv/same", "/k/first"),
                     repo("second", "/srv/same", "/k/second")};
  }
  struct Case {
    const char* path;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {"/srv/work", "/k/work"},          {"/srv/work/", "/k/work"},       {"/srv/work/sub/repo", "/k/work"},
      {"/srv/work/inner/x", "/k/inner"}, {"/srv/workshop", std::nullopt}, {"C:/code/app", "/k/app"},
      {"/srv/same", "/k/second"},        {"/SRV/work", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(commands::repo_auth(state, c.path).ssh_key_path, c.key);
  }
}

// top with submodules a and b from sa and sb; branch "next" records newer
// commits of both, and top is back on main (git's checkout leaves the
// submodules where they are).
struct Moving {
  support::TempDir tmp;
  fs::path sa = tmp / "sa", sb = tmp / "sb", top = tmp / "top";
  std::string a2;
  Moving() {
    support::init_repo(sa, {{"a.txt", "a\n"}});
    support::init_repo(sb, {{"b.txt", "b\n"}});
    support::init_repo(top);
    gitf(top, {"submodule", "add", "-q", sa.string(), "a"});
    gitf(top, {"submodule", "add", "-q", sb.string(), "b"});
    git_ok(top, {"commit", "-q", "-m", "add a and b"});
    a2 = commit_file(sa, "a2.txt", "two\n");
    const std::string b2 = commit_file(sb, "b2.txt", "two\n");
    git_ok(top, {"switch", "-q", "-c", "next"});
    git_ok(top, {"update-index", "--cacheinfo", "160000," + a2 + ",a"});
    git_ok(top, {"update-index", "--cacheinfo", "160000," + b2 + ",b"});
    git_ok(top, {"commit", "-q", "-m", "move a and b"});
    git_ok(top, {"checkout", "-q", "main"});
  }
};

TEST(AfterFiles, SubmodulesInStepFollowAndTheMessagesJoinWithOneBlank) {
  for (const std::string message : {"Switched to next.", ""}) {
    SCOPED_TRACE(message);
    Moving m;
    // b was moved before the change already: it stays where it is.
    const std::string b3 = commit_file(m.sb, "b3.txt", "three\n");
    git_ok(m.top / "b", {"fetch", "-q", "origin"});
    git_ok(m.top / "b", {"checkout", "-q", b3});
    auto before = git::list_submodules(m.top.string());
    ASSERT_TRUE(before);
    git_ok(m.top, {"checkout", "-q", "next"});

    lib::AppState state;
    auto done = commands::after_files(state, m.top.string(), *before, {message, {"git switch next"}});
    const std::string followed = "Submodules followed 1 submodule: a (to " + m.a2.substr(0, 7) + ").";
    EXPECT_EQ(done.message, message.empty() ? followed : message + " " + followed);
    EXPECT_EQ(done.commands, (std::vector<std::string>{"git switch next", "git submodule update --init -- a"}));
    EXPECT_EQ(state_of(m.top, "a"), "in_sync");
    EXPECT_EQ(git_ok(m.top / "b", {"rev-parse", "HEAD"}), b3);
  }
}

TEST(AfterFiles, NothingInStepBeforeMeansNoUpdate) {
  Moving m;
  auto before = git::list_submodules(m.top.string());
  ASSERT_TRUE(before);
  for (auto& s : *before) s.state = "moved";
  git_ok(m.top, {"checkout", "-q", "next"});
  lib::AppState state;
  EXPECT_EQ(commands::after_files(state, m.top.string(), *before, {"Reset.", {"git reset"}}),
            (equiv::Done{"Reset.", {"git reset"}}));
  EXPECT_EQ(state_of(m.top, "a"), "moved");
}

TEST(AfterFiles, AnSshSubmoduleIsNeverAskedAboutAndNoHostKeyIsStored) {
  support::NoAgent no_agent;
  Moving m;
  auto keys = support::make_user_keys(m.tmp / "keys");
  support::Sshd sshd(keys);
  // c: a submodule whose origin is reached over SSH, at a host not trusted yet.
  const fs::path bare = m.tmp / "c.git";
  support::make_bare_remote(bare, m.tmp / "scratch");
  git_ok(m.top, {"checkout", "-q", "-B", "main"});
  gitf(m.top, {"submodule", "add", "-q", bare.string(), "c"});
  git_ok(m.top, {"config", "-f", ".gitmodules", "submodule.c.url", sshd.url(bare)});
  git_ok(m.top, {"submodule", "sync", "-q"});
  git_ok(m.top, {"commit", "-qam", "add c"});
  git_ok(m.top,
         {"config", "-f", (m.top / ".git" / "modules" / "c" / "config").string(), "remote.origin.url", sshd.url(bare)});
  // A commit the server has and the submodule has not, recorded on a branch.
  const fs::path work = m.tmp / "c-work";
  git_ok(m.tmp.path(), {"clone", "-q", bare.string(), work.string()});
  commit_file(work, "c2.txt", "two\n");
  git_ok(work, {"push", "-q", "origin", "HEAD:main"});
  git_ok(m.top, {"switch", "-q", "-c", "c-next"});
  git_ok(m.top, {"update-index", "--cacheinfo", "160000," + git_ok(work, {"rev-parse", "HEAD"}) + ",c"});
  git_ok(m.top, {"commit", "-q", "-m", "move c"});
  git_ok(m.top, {"checkout", "-q", "main"});

  lib::AppState state;
  state.known_hosts_path = m.tmp / "known_hosts.json";
  state.data_dir = m.tmp / "data";
  // The checkout through the command table, as the window does it.
  commands::Context ctx{&state, nullptr, nullptr};
  auto r = commands::call(
      ctx, "checkout",
      json::compact(json::Json{{"path", m.top.string()}, {"target", {{"kind", "branch"}, {"name", "c-next"}}}}));
  ASSERT_TRUE(r) << r.error();
  const json::Json& out = *r;
  ASSERT_TRUE(out.contains("note")) << json::compact(out);
  const std::string note = out["note"];
  EXPECT_TRUE(note.starts_with("Left as it is: c: ")) << note;
  EXPECT_NE(note.find("host not trusted"), std::string::npos) << note;
  EXPECT_FALSE(fs::exists(state.known_hosts_path));
  auto hosts = state.known_hosts.lock();
  ASSERT_TRUE(hosts);
  EXPECT_TRUE((*hosts)->hosts.empty());
}

TEST(AfterFiles, ACheckoutFillsStubsFromTheLocalStore) {
  lw::LfsPair p;
  p.copy_objects();
  git_ok(p.clone, {"switch", "-q", "-c", "other"});
  commit_file(p.clone, "plain.txt", "changed\n");
  lib::AppState state;
  commands::Context ctx{&state, nullptr, nullptr};
  auto r = commands::call(
      ctx, "checkout",
      json::compact(json::Json{{"path", p.clone.string()}, {"target", {{"kind", "branch"}, {"name", "main"}}}}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(json::compact((*r)["commands"]), R"(["git switch main","git lfs checkout"])");
  EXPECT_EQ(support::read_file(p.clone / "a.bin"), p.a);
  EXPECT_EQ(git_ok(p.clone, {"status", "--porcelain"}), "");
}

TEST(AfterFiles, LockableFilesAreReadOnlyAgainAfterACheckoutAndADiscard) {
  support::TempDir t;
  support::init_repo(t.path(), {{".gitattributes", "*.psd lockable\n"}, {"art.psd", "v1\n"}, {"notes.txt", "n\n"}});
  git_ok(t.path(), {"switch", "-q", "-c", "other"});
  commit_file(t.path(), "art.psd", "v2\n");
  auto write_bits = [&](const char* rel) {
    return fs::status(t / rel).permissions() &
           (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);
  };
  ASSERT_NE(write_bits("art.psd"), fs::perms::none);
  lib::AppState state;
  commands::Context ctx{&state, nullptr, nullptr};
  auto r = commands::call(
      ctx, "checkout",
      json::compact(json::Json{{"path", t.path().string()}, {"target", {{"kind", "branch"}, {"name", "main"}}}}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(write_bits("art.psd"), fs::perms::none);
  EXPECT_NE(write_bits("notes.txt"), fs::perms::none);
  fs::permissions(t / "art.psd", fs::perms::owner_write, fs::perm_options::add);
  commands::lfs_local(t.path().string(), {});
  EXPECT_EQ(write_bits("art.psd"), fs::perms::none);
}

}  // namespace
