// The command table as the page sees it: every row with its page keys, names
// matched exactly, and arguments refused before anything runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "support/support.hpp"
#include "util/json/json.hpp"

namespace fs = std::filesystem;
using support::TempDir;

namespace {

const fs::path kGolden = fs::path(support::source_dir()) / "tests" / "commands" / "command_table.json";
const fs::path kPageCopy = fs::path(support::source_dir()) / "frontend" / "tests" / "fixtures" / "command-table.json";

// Parsed without regard to the order of an object's keys.
using Value = nlohmann::json;

Value read_json(const fs::path& p) { return Value::parse(support::read_file(p)); }

// Row by row, so that a failure names the command that differs.
void expect_same_table(const Value& got, const Value& want, const std::string& what) {
  ASSERT_TRUE(got.is_array()) << what;
  ASSERT_TRUE(want.is_array());
  for (size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
    Value g = i < got.size() ? got[i] : Value("(nothing)");
    Value w = i < want.size() ? want[i] : Value("(nothing)");
    EXPECT_EQ(g, w) << what << ", row " << i << ": " << g.dump() << " where " << w.dump() << " is due";
  }
}

struct Cmd {
  int status;
  std::string out;
  std::string err;
};

Cmd tavrin_cmd(const fs::path& data, const std::string& name, const std::string& args) {
  auto r = support::run({support::tavrin_cmd_bin(), "--data-dir", data.string(), name, args});
  return {r.status, r.out, r.err};
}

// Every file below `root`, the Git folder included, with its bytes.
std::map<std::string, std::string> bytes_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    auto rel = fs::relative(e.path(), root).string();
    if (e.is_symlink())
      out[rel] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      out[rel] = support::read_file(e.path());
    else if (e.is_directory())
      out[rel + "/"] = "";
  }
  return out;
}

}  // namespace

TEST(CommandTable, ListsEveryRowWithItsPageKeys) {
  auto r = support::run({support::tavrin_cmd_bin(), "--commands"});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_same_table(Value::parse(r.out), read_json(kGolden), "tavrin-cmd --commands");
}

TEST(CommandTable, PageCopyMatches) {
  if (!fs::exists(kPageCopy)) GTEST_SKIP() << kPageCopy << " is not in this tree yet: nothing to compare";
  expect_same_table(read_json(kPageCopy), read_json(kGolden), kPageCopy.string());
}

TEST(CommandTable, OnlyTheExactNameIsACommand) {
  TempDir t;
  // One letter's case, a trailing or leading blank, only the first word, and a
  // row declared but not built yet.
  for (std::string name : {"Stage_paths", "stage_Paths", "stage_paths ", " get_library", "stage", "commit",
                           "get_library\t", "get_agent_access", "enable_agent_access"}) {
    auto r = tavrin_cmd(t / "data", name, "{}");
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_EQ(r.err, "Command " + name + " not found\n") << name;
  }
  auto known = tavrin_cmd(t / "data", "get_library", "{}");
  EXPECT_EQ(known.status, 0) << known.err;
}

TEST(CommandTable, RefusedArgumentsTouchNothing) {
  TempDir t;
  auto repo = t / "repo";
  support::init_repo(repo, {{"a.txt", "one\n"}, {"b.txt", "two\n"}});
  support::write_file(repo / "a.txt", "changed\n");
  support::git_ok(repo, {"stash", "push", "-m", "kept"});
  support::write_file(repo / "b.txt", "unstaged\n");
  support::write_file(repo / "new.txt", "untracked\n");
  const auto before = bytes_of(repo);
  const std::string path = json::Json(repo.string()).dump();

  struct Case {
    std::string name;
    std::string args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"stage_paths", R"({"path":)" + path + "}",
       "invalid args `paths` for command `stage_paths`: command stage_paths missing required key paths"},
      {"stage_paths", R"({"path":)" + path + R"(,"paths":null})",
       "invalid args `paths` for command `stage_paths`: invalid type: null, expected a sequence"},
      {"stash_apply", R"({"path":)" + path + R"(,"index":-1,"pop":true})",
       "invalid args `index` for command `stash_apply`: invalid value: integer `-1`, expected u64"},
      {"stash_apply", R"({"path":)" + path + R"(,"index":1.5,"pop":true})",
       "invalid args `index` for command `stash_apply`: invalid type: floating point `1.5`, expected u64"},
      // The key after a refused one is never read, and a good one before it does not run the change.
      {"stash_apply", R"({"path":)" + path + R"(,"index":0,"pop":"yes"})",
       R"(invalid args `pop` for command `stash_apply`: invalid type: string "yes", expected a boolean)"},
  };
  for (const auto& c : cases) {
    auto r = tavrin_cmd(t / "data", c.name, c.args);
    EXPECT_EQ(r.status, 1) << c.name << " " << c.args;
    EXPECT_EQ(r.err, c.error + "\n") << c.args;
    EXPECT_EQ(bytes_of(repo), before) << c.name << " " << c.args << " changed the repository";
  }
  EXPECT_EQ(support::git_ok(repo, {"stash", "list"}), "stash@{0}: On main: kept");

  // The same call with sound arguments does reach the repository.
  support::git_ok(repo, {"checkout", "--", "b.txt"});
  fs::remove(repo / "new.txt");
  auto applied = tavrin_cmd(t / "data", "stash_apply", R"({"path":)" + path + R"(,"index":0,"pop":true})");
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(support::git_ok(repo, {"stash", "list"}), "");
  EXPECT_EQ(support::read_file(repo / "a.txt"), "changed\n");
}
