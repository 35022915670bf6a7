#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "equiv/equiv.hpp"

namespace {

struct QuoteCase {
  std::string arg;
  std::string quoted;
};

TEST(Quote, BareOnlyForTheSafeCharacters) {
  const std::vector<QuoteCase> cases = {
      {"main", "main"},
      {"feature/x-1.2_rc", "feature/x-1.2_rc"},
      {"--ff-only", "--ff-only"},
      {"origin/main:refs/heads/main", "origin/main:refs/heads/main"},
      {"-_./:=@+,%^~", "-_./:=@+,%^~"},
      {"HEAD~2^", "HEAD~2^"},
      {"user.email=ada@example.com", "user.email=ada@example.com"},
      {"", "''"},
      {"two words", "'two words'"},
      {"it's", "'it'\\''s'"},
      {"''", "''\\'''\\'''"},
      {"café", "'café'"},
      {"a*b", "'a*b'"},
      {"$HOME", "'$HOME'"},
      {"a;rm -rf x", "'a;rm -rf x'"},
      {"say \"hi\"", "'say \"hi\"'"},
      {"back\\slash", "'back\\slash'"},
      {"line\nbreak", "'line\nbreak'"},
      {"tab\there", "'tab\there'"},
      {"`cmd`", "'`cmd`'"},
      {"a|b&c", "'a|b&c'"},
  };
  for (const auto& c : cases) EXPECT_EQ(equiv::quote(c.arg), c.quoted) << c.arg;
}

TEST(CommandLine, GitJoinsQuotedArguments) {
  EXPECT_EQ(equiv::git({}), "git");
  EXPECT_EQ(equiv::git({"commit", "-m", "two words"}), "git commit -m 'two words'");
  EXPECT_EQ(equiv::git({"branch", "-D", "it's"}), "git branch -D 'it'\\''s'");
  EXPECT_EQ(equiv::git({"tag", ""}), "git tag ''");
}

TEST(CommandLine, GitAsPutsTheIdentityFirst) {
  EXPECT_EQ(equiv::git_as("Ada Lovelace", "ada@example.com", {"commit", "-m", "Fix"}),
            "git -c 'user.name=Ada Lovelace' -c user.email=ada@example.com commit -m Fix");
  EXPECT_EQ(equiv::git_as("ada", "a@b", {}), "git -c user.name=ada -c user.email=a@b");
}

TEST(CommandLine, GitPathsAlwaysSeparatesThePaths) {
  EXPECT_EQ(equiv::git_paths({"add"}, {"a.txt", "my file.txt"}), "git add -- a.txt 'my file.txt'");
  EXPECT_EQ(equiv::git_paths({"add"}, {}), "git add --");
  EXPECT_EQ(equiv::git_paths({"checkout", "--theirs"}, {"-rf"}), "git checkout --theirs -- -rf");
}

struct PrefixCase {
  std::optional<std::string> key;
  bool use_agent;
  std::string prefix;
};

TEST(SshPrefix, NamesTheKeyInsideAQuotedSshCommand) {
  const std::vector<PrefixCase> cases = {
      {std::nullopt, false, ""},
      {std::nullopt, true, ""},
      {"/home/u/.ssh/id_ed25519", true, ""},
      {"/home/u/.ssh/id_ed25519", false, "GIT_SSH_COMMAND='ssh -i /home/u/.ssh/id_ed25519 -o IdentitiesOnly=yes' "},
      {"/home/u/my key", false, "GIT_SSH_COMMAND='ssh -i '\\''/home/u/my key'\\'' -o IdentitiesOnly=yes' "},
      {"C:\\Users\\u\\.ssh\\id_rsa", false, "GIT_SSH_COMMAND='ssh -i C:/Users/u/.ssh/id_rsa -o IdentitiesOnly=yes' "},
      {"/k/it's", false, "GIT_SSH_COMMAND='ssh -i '\\''/k/it'\\''\\'\\'''\\''s'\\'' -o IdentitiesOnly=yes' "},
      {"/k\xff", false, "GIT_SSH_COMMAND='ssh -i '\\''/k\xEF\xBF\xBD'\\'' -o IdentitiesOnly=yes' "},
  };
  // Callers hold the key as optional text, as the library stores it.
  for (const auto& c : cases) EXPECT_EQ(equiv::ssh_prefix(c.key, c.use_agent), c.prefix) << c.key.value_or("(none)");
}

struct RedactCase {
  std::string text;
  std::string redacted;
};

TEST(Redaction, HidesTheKeyOfEveryCompletePrefix) {
  const std::string shown = "GIT_SSH_COMMAND='ssh -i [redacted] -o IdentitiesOnly=yes' ";
  const std::vector<RedactCase> cases = {
      {"GIT_SSH_COMMAND='ssh -i /home/u/.ssh/id -o IdentitiesOnly=yes' git fetch origin", shown + "git fetch origin"},
      {"GIT_SSH_COMMAND='ssh -i '\\''/home/u/my key'\\'' -o IdentitiesOnly=yes' git push origin main",
       shown + "git push origin main"},
      {"Pushed.\nGIT_SSH_COMMAND='ssh -i /a -o IdentitiesOnly=yes' git push; "
       "GIT_SSH_COMMAND='ssh -i /b -o IdentitiesOnly=yes' git push --tags",
       "Pushed.\n" + shown + "git push; " + shown + "git push --tags"},
      // No complete prefix: left alone, also from the first incomplete one on.
      {"GIT_SSH_COMMAND='ssh -i /home/u/.ssh/id' git fetch", "GIT_SSH_COMMAND='ssh -i /home/u/.ssh/id' git fetch"},
      {"GIT_SSH_COMMAND='ssh -i /a -o IdentitiesOnly=yes' x GIT_SSH_COMMAND='ssh -i /b'",
       shown + "x GIT_SSH_COMMAND='ssh -i /b'"},
      {"git fetch origin", "git fetch origin"},
      {"", ""},
      {"git_ssh_command='ssh -i /k -o IdentitiesOnly=yes'", "git_ssh_command='ssh -i /k -o IdentitiesOnly=yes'"},
      {"GIT_SSH_COMMAND='ssh -i /k -o identitiesonly=yes'", "GIT_SSH_COMMAND='ssh -i /k -o identitiesonly=yes'"},
      // Everything up to the option goes, whatever it held.
      {"GIT_SSH_COMMAND=anything at all -o IdentitiesOnly=yes'",
       "GIT_SSH_COMMAND='ssh -i [redacted] -o IdentitiesOnly=yes'"},
  };
  for (const auto& c : cases) EXPECT_EQ(equiv::redact_keys(c.text), c.redacted) << c.text;
}

TEST(Redaction, NoKeyOfABuiltPrefixSurvives) {
  for (const std::string key : {"/home/u/.ssh/id_ed25519", "/home/u/my key", "/k/it's", "/k/'; echo x '"}) {
    std::string line = equiv::ssh_prefix(std::filesystem::path(key), false) + equiv::git({"fetch", "origin"});
    std::string redacted = equiv::redact_keys(line);
    EXPECT_EQ(redacted, "GIT_SSH_COMMAND='ssh -i [redacted] -o IdentitiesOnly=yes' git fetch origin") << key;
    EXPECT_EQ(redacted.find(key), std::string::npos);
  }
}

TEST(Redaction, WalksEveryStringOfAJsonValueButNoKey) {
  const std::string prefix = "GIT_SSH_COMMAND='ssh -i /k -o IdentitiesOnly=yes' ";
  json::Json v = json::Json::object();
  v[prefix] = "kept as a key";
  v["nested"] = json::Json::array({json::Json::array({prefix + "git push", "plain"}), 5, true, nullptr});
  v["object"] = json::Json::object();
  v["object"]["commands"] = json::Json::array({prefix + "git fetch origin"});
  v["object"]["half"] = "GIT_SSH_COMMAND='ssh -i /k'";
  equiv::redact_keys_in(v);
  EXPECT_EQ(
      json::compact(v),
      "{\"GIT_SSH_COMMAND='ssh -i /k -o IdentitiesOnly=yes' \":\"kept as a key\","
      "\"nested\":[[\"GIT_SSH_COMMAND='ssh -i [redacted] -o IdentitiesOnly=yes' git push\",\"plain\"],5,true,null],"
      "\"object\":{\"commands\":[\"GIT_SSH_COMMAND='ssh -i [redacted] -o IdentitiesOnly=yes' git fetch origin\"],"
      "\"half\":\"GIT_SSH_COMMAND='ssh -i /k'\"}}");

  json::Json s = prefix + "git push";
  equiv::redact_keys_in(s);
  EXPECT_EQ(s, "GIT_SSH_COMMAND='ssh -i [redacted] -o IdentitiesOnly=yes' git push");
}

TEST(Redaction, CredentialsInUrlsButNotLoginNames) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"git clone ssh://git@host.example/org/app.git", "git clone ssh://git@host.example/org/app.git"},
      {"ssh://deploy:s3cret@host.example:2222/app.git", "ssh://deploy:[redacted]@host.example:2222/app.git"},
      {"git@host.example:org/app.git", "git@host.example:org/app.git"},
      {"https://ghp_token@host.example/org/app.git", "https://[redacted]@host.example/org/app.git"},
      {"HTTPS://user:pass@host.example/app", "HTTPS://[redacted]@host.example/app"},
      {"http://user:pass@host.example/app and ssh://u:p@h/x",
       "http://[redacted]@host.example/app and ssh://u:[redacted]@h/x"},
      {"file:///home/me/a@b/repo.git", "file:///home/me/a@b/repo.git"},
      {"/home/me/mail@work/repo", "/home/me/mail@work/repo"},
      {"git+ssh://me:pw@host/app", "git+ssh://me:[redacted]@host/app"},
      {"https://host.example/path@v2", "https://host.example/path@v2"},
      {"fetch https://bot@host.example failed: mail me@work",
       "fetch https://[redacted]@host.example failed: mail me@work"},
      {"'ssh://u:p@h' and 'https://t@h'", "'ssh://u:[redacted]@h' and 'https://[redacted]@h'"},
  };
  for (const auto& c : cases) EXPECT_EQ(equiv::redact_credentials(c.in), c.out) << c.in;
}

TEST(DoneAnswer, HasExactlyMessageAndCommands) {
  auto ok = equiv::answer(equiv::Done{"Committed \"Fix\".", {"git commit -m Fix"}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(json::compact(*ok), R"({"message":"Committed \"Fix\".","commands":["git commit -m Fix"]})");

  auto empty = equiv::answer(equiv::Done{"Nothing to do.", {}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(json::compact(*empty), R"({"message":"Nothing to do.","commands":[]})");

  auto failed = equiv::answer(std::unexpected(std::string("this repository has no commits yet")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "this repository has no commits yet");
}

}  // namespace
