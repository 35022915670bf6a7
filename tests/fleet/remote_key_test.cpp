/*
 * Pins two functions with tables of input and expected result: normalise_remote, which turns the
 * spellings of a git remote into one key, and is_final, which tells from a job payload whether the
 * job has ended.
 */
#include <gtest/gtest.h>

#include "fleet/client.hpp"
#include "fleet/remote_key.hpp"

namespace {

TEST(RemoteKey, OneKeyForTheWaysOfWritingOneRemote) {
  struct Case {
    const char* url;
    const char* key;
  };
  const Case cases[] = {
      {"https://Server1/Team/App.git/", "server1/Team/App"},
      {"Server1:team/app.git", "server1/team/app"},
      {"ssh://server1/team/app", "server1/team/app"},
      {"ssh://server1:2222/team/app", "server1:2222/team/app"},
      {"/srv/git/App.git", "/srv/git/App"},
      {"file:///srv/git/app", "/srv/git/app"},
      {"repo/.git", "repo/"},
      {"x.git.git", "x.git"},
  };
  for (const auto& c : cases) EXPECT_EQ(fleet::remote::normalise_remote(c.url), c.key) << c.url;
}

TEST(RemoteKey, UserNamesGoAndOnlyTheHostIsLowerCased) {
  struct Case {
    const char* url;
    const char* key;
  };
  // A user is dropped only in front of the host, so the @ in host/u@Team/App stays. A text without
  // a slash counts as all host. The suffix is matched by case before lower-casing, so App.GIT
  // keeps it and becomes app.git.
  const Case cases[] = {
      {"  git@Server1:Team/App.git \n", "server1/Team/App"},
      {"ssh://git@SERVER1/Team/App", "server1/Team/App"},
      {"https://host/u@Team/App", "host/u@Team/App"},
      {"ÄPFEL.example:Team/Äpp", "äpfel.example/Team/Äpp"},
      {"HOST", "host"},
      {".git", ""},
      {"App.GIT", "app.git"},
  };
  for (const auto& c : cases) EXPECT_EQ(fleet::remote::normalise_remote(c.url), c.key) << c.url;
}

TEST(JobEvents, OnlyTheFourClosingKindsAreFinal) {
  struct Case {
    const char* payload;
    bool final;
  };
  // The kind must be a string, spelled exactly, in an object under event. Other shapes give false
  // and don't throw.
  const Case cases[] = {
      {R"({"job_id":"j","event":{"kind":"done"}})", true},
      {R"({"job_id":"j","event":{"kind":"synced"}})", true},
      {R"({"job_id":"j","event":{"kind":"checked"}})", true},
      {R"({"job_id":"j","event":{"kind":"failed","error":"x"}})", true},
      {R"({"job_id":"j","event":{"kind":"cloned"}})", false},
      {R"({"job_id":"j","event":{"kind":"progress"}})", false},
      {R"({"job_id":"j","event":{"kind":"question"}})", false},
      {R"({"job_id":"j","event":{"kind":"Done"}})", false},
      {R"({"job_id":"j","event":{"kind":["done"]}})", false},
      {R"({"job_id":"j","event":"done"})", false},
      {R"({"kind":"done"})", false},
      {R"("done")", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fleet::client::is_final(json::Json::parse(c.payload)), c.final) << c.payload;
}

}  // namespace
