// The utility commands, through the real table in process and through tavrin-cmd.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commands/app_commands.hpp"
#include "commands/table/table.hpp"
#include "lib/shell/shell.hpp"
#include "support/support.hpp"

using support::TempDir;

namespace {

struct Cmd {
  int status;
  std::string out;
  std::string err;
};

// Runs one command in a process of its own, with its arguments as JSON text. Nothing in memory
// outlives a call, so what one call leaves for the next is on disk.
Cmd tavrin_cmd(const std::filesystem::path& data, const std::string& name, const std::string& args) {
  auto r = support::run({support::tavrin_cmd_bin(), "--data-dir", data.string(), name, args});
  return {r.status, r.out, r.err};
}

}  // namespace

TEST(AppCommands, AppInfoNamesTheDataFolderGiven) {
  TempDir t;
  auto data = t.path() / "new" / "data dir";
  auto r = tavrin_cmd(data, "app_info", "{}");
  EXPECT_EQ(r.status, 0) << r.err;
  // Compared as text, so the order of the keys is part of what is checked. The folder is inserted
  // without escaping, which holds as long as the temporary path has no character that JSON
  // escapes.
  EXPECT_EQ(r.out, R"({"name":"Tavrin","version":"0.2.0","identifier":"dev.vantrelle.tavrin","data_dir":")" +
                       data.string() + R"(","debug_build":false})" + "\n");
  // The folder and its parent did not exist before, so the command itself made them.
  EXPECT_TRUE(std::filesystem::is_directory(data));
}

TEST(AppCommands, ReadTextFile) {
  TempDir t;
  support::write_file(t / "empty", "");
  support::write_file(t / "text", "h\xc3\xa9llo\nline\r\n");
  support::write_file(t / "bad", "ok\xff\xfe");
  ASSERT_EQ(mkfifo((t / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(t / "folder");
  // Sparse files: the limit is checked before anything is read.
  support::write_file(t / "at-limit", "");
  // Growing an empty file with resize_file sets its size without writing the bytes, so the two
  // large files cost next to no disk space.
  std::filesystem::resize_file(t / "at-limit", commands::kTextFileLimit);
  support::write_file(t / "above-limit", "");
  std::filesystem::resize_file(t / "above-limit", commands::kTextFileLimit + 1);
  struct Case {
    std::string path;
    int status;
    std::string out;
    std::string err;
  };
  // Output is the text as a JSON string and a line feed: the empty file gives two quotes, and in
  // the second case the line ends are escaped while the accented letter stays as its two UTF-8
  // bytes. A folder has its own error, apart from the one for a FIFO or a device.
  const std::vector<Case> cases = {
      {(t / "empty").string(), 0, "\"\"\n", ""},
      {(t / "text").string(), 0, "\"h\xc3\xa9llo\\nline\\r\\n\"\n", ""},
      {(t / "missing").string(), 1, "", "No such file or directory (os error 2)\n"},
      {(t / "bad").string(), 1, "", "stream did not contain valid UTF-8\n"},
      // A FIFO with no writer would otherwise block the main thread for good.
      {(t / "fifo").string(), 1, "", "not a regular file\n"},
      {"/dev/zero", 1, "", "not a regular file\n"},
      {(t / "folder").string(), 1, "", "Is a directory (os error 21)\n"},
      {(t / "above-limit").string(), 1, "", "larger than 32 MiB, the most read from it\n"},
  };
  for (const auto& c : cases) {
    auto r = tavrin_cmd(t / "data", "read_text_file", json::compact(json::Json{{"path", c.path}}));
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.out, c.out) << c.path;
    EXPECT_EQ(r.err, c.err) << c.path;
  }
  auto at_limit = commands::read_text_file(t / "at-limit");
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error();
  EXPECT_EQ(at_limit->size(), commands::kTextFileLimit);
  // The length is given because a string built from the literal alone would end at the NUL and
  // name the file "a". The system's file calls would cut the path in the same way, so it has to be
  // refused before them.
  EXPECT_EQ(commands::read_text_file(std::string("a\0b", 3)).error(), "file name contained an unexpected NUL byte");
}

TEST(AppCommands, WriteTextFile) {
  TempDir t;
  auto data = t / "data";
  // Written unchanged, empty contents included.
  auto r = tavrin_cmd(data, "write_text_file",
                      json::compact(json::Json{{"path", (t / "a.txt").string()}, {"contents", "x\r\n\xc3\xa9"}}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "null\n");
  EXPECT_EQ(support::read_file(t / "a.txt"), "x\r\n\xc3\xa9");
  // Writing empty contents replaces the earlier text, so nothing of the old five bytes may remain.
  r = tavrin_cmd(data, "write_text_file",
                 json::compact(json::Json{{"path", (t / "a.txt").string()}, {"contents", ""}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(support::read_file(t / "a.txt"), "");

  // A missing folder: the writer's error for its temporary file, and nothing made.
  auto missing = t / "no" / "b.txt";
  r = tavrin_cmd(data, "write_text_file", json::compact(json::Json{{"path", missing.string()}, {"contents", "x"}}));
  EXPECT_EQ(r.status, 1);
  // The writer first fills a hidden file beside the target, here .b.txt.tmp for b.txt, and then
  // renames it over the target. The first step fails here, so the error names that file and not
  // the one asked for.
  EXPECT_EQ(r.err, "could not create \"" + (t / "no" / ".b.txt.tmp").string() +
                       "\": No such file or directory (os error 2)\n");
  EXPECT_FALSE(std::filesystem::exists(t / "no"));

  // A folder as target stays a folder and keeps its content.
  std::filesystem::create_directory(t / "dir");
  support::write_file(t / "dir" / "keep", "k");
  r = tavrin_cmd(data, "write_text_file", json::compact(json::Json{{"path", (t / "dir").string()}, {"contents", "x"}}));
  EXPECT_EQ(r.status, 1);
  // Here the temporary file can be made and it is the rename onto a folder that fails. rfind with
  // position 0 tests for a prefix, which leaves the system's own reason after the colon open.
  EXPECT_EQ(
      r.err.rfind("could not rename \"" + (t / ".dir.tmp").string() + "\" to \"" + (t / "dir").string() + "\": ", 0),
      0u)
      << r.err;
  EXPECT_TRUE(std::filesystem::is_directory(t / "dir"));
  EXPECT_EQ(support::read_file(t / "dir" / "keep"), "k");
  // The writer removes its temporary file when the rename fails.
  EXPECT_FALSE(std::filesystem::exists(t / ".dir.tmp"));

  // Both keys are required.
  r = tavrin_cmd(data, "write_text_file", json::compact(json::Json{{"path", (t / "c.txt").string()}}));
  EXPECT_EQ(
      r.err,
      "invalid args `contents` for command `write_text_file`: command write_text_file missing required key contents\n");
  EXPECT_FALSE(std::filesystem::exists(t / "c.txt"));
}

TEST(AppCommands, DevelopmentCommandsAnswerTheirReleaseText) {
  TempDir t;
  struct Case {
    std::string name, args, err;
  };
  // Arguments are checked before the debug-only answer is given: init_fixture_repos with a
  // basePath gets the release text, but without one, or with the number 7, it gets the argument
  // error. Names are matched with their case, so App_info is unknown.
  const std::vector<Case> cases = {
      {"reset_app_state", "{}", "reset_app_state is only available in debug builds"},
      {"memory_report", "{}", "memory_report is only available in debug builds"},
      {"init_fixture_repos", R"({"basePath":"/tmp/x"})", "init_fixture_repos is only available in debug builds"},
      {"init_fixture_repos", "{}",
       "invalid args `basePath` for command `init_fixture_repos`: command init_fixture_repos missing required key "
       "basePath"},
      {"init_fixture_repos", R"({"basePath":7})",
       "invalid args `basePath` for command `init_fixture_repos`: invalid type: integer `7`, expected a string"},
      {"no_such_command", "{}", "Command no_such_command not found"},
      {"App_info", "{}", "Command App_info not found"},
  };
  for (const auto& c : cases) {
    auto r = tavrin_cmd(t / "data", c.name, c.args);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err + "\n") << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists("/tmp/x/local")) << "init_fixture_repos made nothing";
}

TEST(AppCommands, FolderPickerAndDevtoolsGoThroughTheShell) {
  lib::RecordingShell shell;
  // These two commands use only the shell, so the other members of the context can stay null.
  commands::Context ctx{nullptr, &shell, nullptr};
  struct Case {
    std::optional<std::string> picked;
    std::string answer;
  };
  // The picker may answer with a plain path or a URI, and the page gets a local path or null. A
  // file URI is decoded, so "my%20repo" becomes "my repo", and its host may be absent or
  // localhost. Another host or scheme gives null, the same answer as a cancelled dialog.
  const std::vector<Case> cases = {
      {std::nullopt, "null"},
      {"/home/u/repo", R"("/home/u/repo")"},
      {"file:///home/u/my%20repo", R"("/home/u/my repo")"},
      {"file://localhost/srv/r", R"("/srv/r")"},
      {"file://other/srv/r", "null"},
      {"sftp://host/srv/r", "null"},
  };
  for (const auto& c : cases) {
    // Set before each call, because the command asks the shell for the folder while it runs.
    shell.answer_folder(c.picked);
    auto r = commands::call(ctx, "pick_repository_folder", "{}");
    ASSERT_TRUE(r);
    EXPECT_EQ(json::compact(*r), c.answer) << c.picked.value_or("cancel");
  }
  EXPECT_EQ(json::compact(*commands::call(ctx, "toggle_devtools", "{}")), "null");
  EXPECT_EQ(json::compact(*commands::call(ctx, "toggle_devtools", "{}")), "null");
  // Both calls must reach the shell: the answer is null each time, so only this count shows it.
  EXPECT_EQ(shell.devtools_toggles(), 2);
  EXPECT_TRUE(shell.events().empty()) << "utility commands emit nothing";
}

TEST(AppCommands, PublishedCheckWriter) {
  // An empty check still writes all three keys, with null for the missing texts and an empty array
  // for the list, so a reader need not test whether a key is there.
  EXPECT_EQ(json::compact(commands::to_json(commands::PublishedCheck{})),
            R"({"source":null,"listed":[],"error":null})");
  commands::PublishedCheck c{"https://example.invalid/meta",
                             {{"ssh-ed25519", "SHA256:abc", true}, {"ecdsa-sha2-nistp256", "SHA256:def", false}},
                             "partly"};
  // The adjacent raw strings join into one line of JSON, so the order of keys and of the listed
  // entries counts.
  EXPECT_EQ(
      json::compact(commands::to_json(c)),
      R"({"source":"https://example.invalid/meta","listed":[{"kind":"ssh-ed25519","fingerprint":"SHA256:abc","trusted":true},)"
      R"({"kind":"ecdsa-sha2-nistp256","fingerprint":"SHA256:def","trusted":false}],"error":"partly"})");
}

TEST(AppCommands, JobCommandsForUnknownIdsThroughTheTable) {
  TempDir t;
  struct Case {
    std::string name, args, err;
  };
  // Each case runs in a new process that has no jobs, so a well-formed id gets the command's own
  // error. A missing jobId or the number 7 is refused earlier, while the arguments are read, and
  // the error then names the key.
  const std::vector<Case> cases = {
      {"answer_job_question", R"({"jobId":"no-such-job","answer":{"kind":"cancel"}})",
       "no job waiting for an answer with id no-such-job"},
      {"adopt_agent_job", R"({"jobId":"no-such-job"})", "no agent job waiting with id no-such-job"},
      {"adopt_agent_job", "{}",
       "invalid args `jobId` for command `adopt_agent_job`: command adopt_agent_job missing required key jobId"},
      {"answer_job_question", R"({"jobId":7,"answer":{"kind":"cancel"}})",
       "invalid args `jobId` for command `answer_job_question`: invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = tavrin_cmd(t / "data", c.name, c.args);
    EXPECT_EQ(r.status, 1) << c.name << " " << c.args;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err + "\n") << c.name << " " << c.args;
  }
}
