// The Git settings commands and configuration views, through tavrin-cmd on a real data folder.
#include <gtest/gtest.h>

#include <map>

#include "support/support.hpp"
#include "util/json/json.hpp"

namespace fs = std::filesystem;

namespace {

// Opens the generated .gitconfig files. The .ignore and .attributes files hold their entries
// without it.
const std::string kHeader = "# Written by Tavrin from its git settings; edits here are replaced.\n";

// Each command is a process of its own on the same data folder, so what one call leaves for the
// next has to pass through the files there. The folder is only named here; creating it is left to
// the commands.
class Cmd : public ::testing::Test {
 protected:
  support::TempDir tmp;
  fs::path data = tmp / "data";

  support::RunResult cmd(const std::string& name, const json::Json& args = json::Json::object(),
                         const support::RunOptions& o = {}) {
    return support::run({support::tavrin_cmd_bin(), "--data-dir", data.string(), name, json::compact(args)}, o);
  }
  // Runs a command that must succeed and returns its JSON. A wrong exit status or unreadable
  // output is recorded as a failure and doesn't end the test, since GoogleTest's fatal assertions
  // can't be used in a function that returns a value.
  json::Json ok(const std::string& name, const json::Json& args = json::Json::object(),
                const support::RunOptions& o = {}) {
    auto r = cmd(name, args, o);
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    try {
      return json::Json::parse(r.out);
    } catch (const std::exception&) {
      // Caught so that the failure shows what the command printed; the exception alone would hide
      // it.
      ADD_FAILURE() << name << " answered no JSON: " << r.out;
      return json::Json();
    }
  }
  // Runs a command that must exit with status 1, and returns its error text without the closing
  // newlines, so that messages can be compared exactly.
  std::string err(const std::string& name, const json::Json& args = json::Json::object()) {
    auto r = cmd(name, args);
    EXPECT_EQ(r.status, 1) << name << " answered " << r.out;
    std::string e = r.err;
    while (!e.empty() && e.back() == '\n') e.pop_back();
    return e;
  }
  // library.json and every generated file, with their bytes.
  std::map<std::string, std::string> stored() {
    // Keyed by bare file name, with "global" for the copy that lies outside git-config. Walking
    // git-config throws if the folder doesn't exist, so a command must have created it before this
    // is called.
    std::map<std::string, std::string> out;
    if (fs::exists(data / "library.json")) out["library.json"] = support::read_file(data / "library.json");
    for (const auto& e : fs::recursive_directory_iterator(data / "git-config"))
      if (e.is_regular_file()) out[e.path().filename().string()] = support::read_file(e.path());
    out["global"] = support::read_file(data / "git/global/.gitconfig");
    return out;
  }
  std::string file(const std::string& name) { return support::read_file(data / "git-config" / name); }
};

// Sets one thing at each of the four levels and follows it into the repository's files: autocrlf
// at the top and again at the repository, filemode at the profile, ignore entries at the project.
TEST_F(Cmd, SettingsAtEachLevelWriteTheGeneratedFiles) {
  support::init_repo(tmp / "app");
  ok("create_profile", {{"name", "Work"}, {"color", "c"}});
  // Ids are made by the program, so they are read back from the library that the commands answer
  // with.
  const std::string pid = ok("get_library")["profiles"][0]["id"];
  const std::string jid = ok("create_project", {{"profileId", pid}, {"name", "P"}})["projects"][0]["id"];
  const std::string rid = ok(
      "add_repository", {{"profileId", pid}, {"projectId", jid}, {"path", (tmp / "app").string()}})["repos"][0]["id"];

  // The top level has no owner, so the id sent along plays no part and doesn't show up in what is
  // stored.
  auto l = ok("set_git_settings",
              {{"kind", "tavrin"}, {"id", "ignored"}, {"settings", {{"values", {{"autocrlf", "input"}}}}}});
  EXPECT_EQ(l["git"], json::Json::parse(R"({"values":{"autocrlf":"input"}})"));
  EXPECT_EQ(file("tavrin.gitconfig"), kHeader + "[core]\n\tautocrlf = input\n");
  // The top level is written twice with the same bytes: once among the generated files and once as
  // the global file.
  EXPECT_EQ(support::read_file(data / "git/global/.gitconfig"), kHeader + "[core]\n\tautocrlf = input\n");

  // Set on the profile but written for the repository below it. It ends up in the .over file,
  // apart from autocrlf, which goes to the plain one.
  ok("set_git_settings", {{"kind", "profile"}, {"id", pid}, {"settings", {{"values", {{"filemode", "false"}}}}}});
  ok("set_git_settings",
     {{"kind", "project"},
      {"id", jid},
      {"settings", {{"lists", {{"ignore", {{"mode", "add"}, {"entries", {"*.log", "build/"}}}}}}}}});
  l = ok("set_git_settings",
         {{"kind", "repo"},
          {"id", rid},
          {"settings", {{"values", {{"autocrlf", "false"}}}, {"raw", {{"merge.conflictStyle", "diff3"}}}}}});
  // The library keeps what was set at this level alone; the filemode and ignore entries from the
  // levels above aren't copied into it.
  EXPECT_EQ(l["repos"][0]["git"],
            json::Json::parse(R"({"values":{"autocrlf":"false"},"raw":{"merge.conflictStyle":"diff3"}})"));

  const std::string ignore = (data / "git-config" / (rid + ".ignore")).string();
  // Three sources meet in one file: autocrlf = false from the repository itself, which wins over
  // the top level's input, excludesFile from the project's list, and conflictStyle from the raw
  // key, split at its dot into section and name.
  EXPECT_EQ(file(rid + ".gitconfig"), kHeader + "[core]\n\tautocrlf = false\n\texcludesFile = " + ignore +
                                          "\n[merge]\n\tconflictStyle = diff3\n");
  EXPECT_EQ(file(rid + ".over.gitconfig"), kHeader + "[core]\n\tfilemode = false\n");
  EXPECT_EQ(file(rid + ".ignore"), "*.log\nbuild/\n");
  // The repository's own autocrlf must not travel upwards: the top level still says input.
  EXPECT_EQ(file("tavrin.gitconfig"), kHeader + "[core]\n\tautocrlf = input\n");

  // Git run on the repository sees them through Tavrin's isolation only; the view shows them.
  EXPECT_EQ(ok("generated_git_config", {{"repoId", rid}}).get<std::string>(),
            "# " + (data / "git-config" / (rid + ".gitconfig")).string() + "\n" + kHeader +
                "[core]\n\tautocrlf = false\n\texcludesFile = " + ignore + "\n[merge]\n\tconflictStyle = diff3\n\n" +
                "# " + (data / "git-config" / (rid + ".over.gitconfig")).string() + "\n" + kHeader +
                "[core]\n\tfilemode = false\n\n" + "# " + ignore + "\n*.log\nbuild/");

  // Emptying a level drops its part again.
  ok("set_git_settings", {{"kind", "project"}, {"id", jid}, {"settings", json::Json::object()}});
  // The ignore list came from the project alone, so its file is removed and not left empty. The
  // excludesFile line has to go with it, or git would be pointed at a missing file.
  EXPECT_FALSE(fs::exists(data / "git-config" / (rid + ".ignore")));
  EXPECT_EQ(file(rid + ".gitconfig"), kHeader + "[core]\n\tautocrlf = false\n[merge]\n\tconflictStyle = diff3\n");
}

// Each refusal is checked twice: by its exact message, and by comparing the library and the
// generated files byte for byte with the state before the first case.
TEST_F(Cmd, RefusedSettingsChangeNothing) {
  support::init_repo(tmp / "app");
  ok("create_profile", {{"name", "Work"}, {"color", "c"}});
  const std::string pid = ok("get_library")["profiles"][0]["id"];
  ok("add_repository", {{"profileId", pid}, {"path", (tmp / "app").string()}});
  // Gives the library and the files some content, so a refused command that reset or rewrote them
  // would be noticed.
  ok("set_git_settings", {{"kind", "tavrin"}, {"settings", {{"values", {{"autocrlf", "input"}}}}}});
  const auto before = stored();

  struct Case {
    json::Json args;
    std::string error;
  };
  // The settings are checked first, then the level's name, then the id. So the repo case with
  // user.email complains about the key though it has no id, while the same level with empty
  // settings gets as far as "no such repository". The last case sends a real id of the wrong kind:
  // a profile's id doesn't pass for a project's.
  const std::vector<Case> cases = {
      // The cleaning speaks first, even when the level is wrong too.
      {{{"kind", "nowhere"}, {"settings", {{"values", {{"autocrlf", "sometimes"}}}}}},
       "autocrlf must be one of true, input, false"},
      {{{"kind", "repo"}, {"settings", {{"raw", {{"user.email", "me@example.org"}}}}}},
       "user.email can't be set: identity belongs to the profile"},
      {{{"kind", "profile"},
        {"id", pid},
        {"settings", {{"lists", {{"trusted_folders", {{"mode", "add"}, {"entries", {"/x"}}}}}}}}},
       "trusted_folders is set at the Tavrin level only"},
      {{{"kind", "nowhere"}, {"settings", json::Json::object()}}, "unknown level: nowhere"},
      {{{"kind", "repo"}, {"settings", json::Json::object()}}, "no such repository"},
      {{{"kind", "profile"}, {"id", "no-such-id"}, {"settings", json::Json::object()}}, "no such profile"},
      {{{"kind", "project"}, {"id", pid}, {"settings", json::Json::object()}}, "no such project"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(err("set_git_settings", c.args), c.error) << json::compact(c.args);
    EXPECT_EQ(stored(), before) << json::compact(c.args);
  }
}

// The view puts "# " and the path above each file's content, leaves a blank line between files and
// drops the newline at the very end, hence the shortened header in the first expectation.
TEST_F(Cmd, GeneratedViewOfTheProgramLevel) {
  // A fresh data folder: the base file holds its header line only.
  EXPECT_EQ(ok("generated_git_config").get<std::string>(),
            "# " + (data / "git-config/tavrin.gitconfig").string() + "\n" + kHeader.substr(0, kHeader.size() - 1));
  // Touches all four kinds of generated file: the ignore and attributes lists get a file each plus
  // a line in the base file that points to it, and symlinks goes to the .over file.
  ok("set_git_settings", {{"kind", "tavrin"},
                          {"settings",
                           {{"values", {{"symlinks", "false"}}},
                            {"lists",
                             {{"ignore", {{"mode", "add"}, {"entries", {"*.tmp"}}}},
                              {"attributes", {{"mode", "add"}, {"entries", {"*.png binary", "*.psd lfs"}}}}}}}}});
  const auto dir = data / "git-config";
  // A null repoId asks for the same view as leaving it out. The order is fixed: base, .over,
  // ignore, attributes.
  EXPECT_EQ(ok("generated_git_config", {{"repoId", nullptr}}).get<std::string>(),
            "# " + (dir / "tavrin.gitconfig").string() + "\n" + kHeader + "[core]\n\texcludesFile = " +
                (dir / "tavrin.ignore").string() + "\n\tattributesFile = " + (dir / "tavrin.attributes").string() +
                "\n\n# " + (dir / "tavrin.over.gitconfig").string() + "\n" + kHeader +
                "[core]\n\tsymlinks = false\n\n" + "# " + (dir / "tavrin.ignore").string() + "\n*.tmp\n\n" + "# " +
                (dir / "tavrin.attributes").string() + "\n*.png binary\n*.psd lfs");
  // An unknown repository is no error for this view: ok() insists on exit status 0.
  EXPECT_EQ(ok("generated_git_config", {{"repoId", "not-in-the-library"}}), "");
}

// The listing follows the file from top to bottom. Values from an included file stand where the
// include is, marked as included, and alias.st appears twice because repeated keys aren't merged.
TEST_F(Cmd, RepositoryOwnConfiguration) {
  support::init_repo(tmp / "app");
  support::write_file(tmp / "extra.gitconfig", "[extra]\n\tone = 1\n\ttwo = 2\n");
  // Replaces the configuration that creating the repository wrote, so the entries expected below
  // are the complete list.
  support::write_file(tmp / "app/.git/config", "[core]\n\tbare = false\n[alias]\n\tst = status\n[include]\n\tpath = " +
                                                   (tmp / "extra.gitconfig").string() +
                                                   "\n[alias]\n\tst = status -sb\n");
  // A setting of the program's own, which must not appear in the answer: the view shows the
  // repository's configuration, not the generated one.
  ok("set_git_settings", {{"kind", "tavrin"}, {"settings", {{"values", {{"autocrlf", "input"}}}}}});
  // Compared as text, so the order of the entries and of the fields inside them counts as well.
  EXPECT_EQ(json::compact(ok("repository_own_config", {{"path", (tmp / "app").string()}})),
            R"([{"key":"core.bare","value":"false","included":false},)"
            R"({"key":"alias.st","value":"status","included":false},)"
            R"({"key":"include.path","value":")" +
                (tmp / "extra.gitconfig").string() +
                R"(","included":false},)"
                R"({"key":"extra.one","value":"1","included":true},)"
                R"({"key":"extra.two","value":"2","included":true},)"
                R"({"key":"alias.st","value":"status -sb","included":false}])");

  const std::string e = err("repository_own_config", {{"path", (tmp / "nothing").string()}});
  EXPECT_TRUE(e.starts_with("could not open \"" + (tmp / "nothing").string() + "\": ")) << e;
  // libgit2's class suffix, such as the "class=Callback (26)" that a failed fetch shows, is kept
  // out of this message.
  EXPECT_EQ(e.find("class="), std::string::npos) << e;
}

// The import preview against a fake HOME and XDG configuration folder.
class Import : public Cmd {
 protected:
  fs::path home = tmp / "home";
  fs::path xdg = tmp / "xdg";
  void SetUp() override { fs::create_directories(home); }

  // Both variables are removed first and then set as the test asks, so the values of the person
  // running the tests can't leak in.
  json::Json preview(bool with_home, bool with_xdg) {
    support::RunOptions o;
    o.unset_env = {"HOME", "XDG_CONFIG_HOME"};
    if (with_home) o.extra_env["HOME"] = home.string();
    if (with_xdg) o.extra_env["XDG_CONFIG_HOME"] = xdg.string();
    return ok("import_git_config_preview", json::Json::object(), o);
  }
};

// The file is there, but with HOME unset nothing leads to it. All five fields are still present in
// the answer, just empty.
TEST_F(Import, NothingWithoutTheVariables) {
  support::write_file(home / ".gitconfig", "[core]\n\tautocrlf = input\n");
  EXPECT_EQ(json::compact(preview(false, false)), R"({"read":[],"values":[],"lists":[],"raw":[],"refused":[]})");
}

// Two configuration files, an included one, an ignore file and an attributes file are sorted into
// known values, lists, raw keys and refusals. Several keys occur in both configuration files or
// repeat within one, to show which of them survive.
TEST_F(Import, SortsWhatTheUsersFilesHold) {
  support::write_file(home / ".config/git/config",
                      "[core]\n\tautocrlf = true\n\tfilemode = True\n\tsymlinks = yes\n"
                      "[Diff \"Tool\"]\n\tcolor = first\n"
                      "[url \"git@github.com:\"]\n\tinsteadOf = https://github.com/\n\tinsteadOf = gh:\n"
                      "[url \"git@push.example:\"]\n\tpushInsteadOf = https://push.example/\n"
                      "[url \"odd\"]\n\tweird = 1\n\tweird = 2\n"
                      "[safe]\n\tdirectory = /srv/a\n\tdirectory = /srv/a\n");
  // Its merge.conflictstyle is imported although the include.path line that leads here is refused,
  // and the file itself isn't named in "read".
  support::write_file(tmp / "inc.gitconfig", "[merge]\n\tconflictStyle = diff3\n");
  // flag has no "=", which git reads as true. The "~/" in excludesFile is resolved against HOME,
  // so my-ignore is read and its entries become the ignore list.
  support::write_file(home / ".gitconfig",
                      "[user]\n\tname = Me\n\temail = me@example.org\n"
                      "[core]\n\tautocrlf = input\n\texcludesFile = ~/my-ignore\n\tflag\n"
                      "[include]\n\tpath = " +
                          (tmp / "inc.gitconfig").string() +
                          "\n"
                          "[diff \"tool\"]\n\tcolor = second\n"
                          "[lfs]\n\tstorage = /big/lfs\n");
  // Spaces and the carriage return at a line's end are cut and blank lines dropped, so "*.swp
  // \r\n" becomes "*.swp". The comment line is kept as an entry.
  support::write_file(home / "my-ignore", "# mine\n\n*.swp  \r\n   \n.DS_Store\n");
  support::write_file(home / ".config/git/attributes", "*.png binary\n");

  const auto p = preview(true, false);
  // The order of reading, which also decides who wins: ~/.gitconfig comes after the file under
  // ~/.config, so autocrlf ends as input and not true.
  EXPECT_EQ(p["read"], json::Json::array({(home / ".config/git/config").string(), (home / ".gitconfig").string(),
                                          (home / "my-ignore").string(), (home / ".config/git/attributes").string()}));
  // The later file wins; a choice keeps the case it was written in.
  EXPECT_EQ(json::compact(p["values"]), R"([["filemode","True"],["autocrlf","input"],["lfs_storage","/big/lfs"]])");
  // Repeats within one file stay, as with the two weird values. A key that a later file sets again
  // is replaced: [Diff "Tool"] and [diff "tool"] count as the same key, and second takes the place
  // of first. Names come out in lower case.
  EXPECT_EQ(json::compact(p["raw"]), R"([["url.odd.weird","1"],["url.odd.weird","2"],["core.flag","true"],)"
                                     R"(["merge.conflictstyle","diff3"],["diff.tool.color","second"]])");
  EXPECT_EQ(json::compact(p["refused"]),
            "[[\"core.symlinks\",\"\u201cyes\u201d isn't one of true, false\"],"
            R"(["user.name","user.name can't be set: identity belongs to the profile"],)"
            R"(["user.email","user.email can't be set: identity belongs to the profile"],)"
            R"(["include.path","include.path can't be set: it reads files from elsewhere again"]])");
  // A rewrite is turned round: the value of insteadOf stands before the arrow and the URL from the
  // section name after it. The folder given twice under safe is listed twice.
  EXPECT_EQ(json::compact(p["lists"]),
            R"([["ignore",["# mine","*.swp",".DS_Store"]],["attributes",["*.png binary"]],)"
            R"(["url_rewrites",["https://github.com/ -> git@github.com:","gh: -> git@github.com:"]],)"
            R"(["push_url_rewrites",["https://push.example/ -> git@push.example:"]],)"
            R"(["trusted_folders",["/srv/a","/srv/a"]]])");
}

TEST_F(Import, FileChoiceAndUnreadableFiles) {
  // XDG_CONFIG_HOME replaces ~/.config; a file libgit2 cannot parse is neither read nor used.
  support::write_file(xdg / "git/config", "[core\n\tautocrlf = input\n");
  // Valid on purpose: if the import fell back to ~/.config when the other file fails to parse,
  // autocrlf = true would turn up in the values.
  support::write_file(home / ".config/git/config", "[core]\n\tautocrlf = true\n");
  support::write_file(xdg / "git/ignore", "\n*.o\n");
  auto p = preview(true, true);
  // The broken configuration doesn't spoil its neighbour: git/ignore in the same folder is still
  // read, and its blank first line is dropped.
  EXPECT_EQ(json::compact(p), R"({"read":[")" + (xdg / "git/ignore").string() +
                                  R"("],"values":[],"lists":[["ignore",["*.o"]]],"raw":[],"refused":[]})");

  // Only XDG: no ~/.gitconfig is looked for, and a "~/" ignore path stays as written.
  support::write_file(xdg / "git/config", "[core]\n\texcludesfile = ~/nowhere\n");
  // git/ignore from the first half is still on disk, but excludesfile now names another place, so
  // the default isn't read. Without HOME that place can't be resolved, and the setting is passed
  // over without being listed as raw or refused.
  p = preview(false, true);
  EXPECT_EQ(json::compact(p),
            R"({"read":[")" + (xdg / "git/config").string() + R"("],"values":[],"lists":[],"raw":[],"refused":[]})");
}

}  // namespace
