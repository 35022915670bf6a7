#include <gtest/gtest.h>

#include "library/library.hpp"
#include "support/support.hpp"

using support::read_file;
using support::TempDir;
using support::write_file;

namespace {

const char* kFull = R"({
  "profiles": [
    {
      "id": "0b6f1c2e-0000-4000-8000-000000000001",
      "name": "Wörk",
      "color": "#ff8800",
      "ssh_key_path": "/home/u/.ssh/id_ed25519",
      "use_agent": false,
      "author_name": "Zoë \"Z\" Doe",
      "author_email": "zoe@example.com",
      "always_merge_commit": true,
      "git": {
        "values": {
          "autocrlf": "input"
        },
        "lists": {
          "ignore": {
            "mode": "add",
            "entries": []
          }
        },
        "raw": {
          "diff.renames": "copies"
        }
      }
    }
  ],
  "projects": [
    {
      "id": "0b6f1c2e-0000-4000-8000-000000000002",
      "profile_id": "0b6f1c2e-0000-4000-8000-000000000001",
      "name": "Tools\ttab",
      "ssh_key_path": null,
      "use_agent": null,
      "always_merge_commit": false
    }
  ],
  "repos": [
    {
      "id": "0b6f1c2e-0000-4000-8000-000000000003",
      "profile_id": "0b6f1c2e-0000-4000-8000-000000000001",
      "project_id": "0b6f1c2e-0000-4000-8000-000000000002",
      "name": "app",
      "path": "/src/app\u0001",
      "ssh_key_path": null,
      "use_agent": true,
      "always_merge_commit": null,
      "git": {
        "lists": {
          "ignore": {
            "mode": "replace",
            "entries": []
          }
        }
      }
    }
  ],
  "git": {
    "lists": {
      "trusted_folders": {
        "mode": "add",
        "entries": [
          "/srv/shared"
        ]
      }
    }
  }
})";

std::string corrupt_message(const std::string& text) {
  TempDir t;
  auto p = t.path() / "library.json";
  write_file(p, text);
  auto l = library::Library::load(p);
  EXPECT_FALSE(l.has_value());
  if (l) return "";
  std::string prefix = "\"" + p.string() + "\" is corrupt: ";
  EXPECT_EQ(l.error().rfind(prefix, 0), 0u) << l.error();
  return l.error().substr(prefix.size());
}

}  // namespace

TEST(LibraryJson, RoundTripReproducesBytes) {
  TempDir t;
  auto p = t.path() / "library.json";
  write_file(p, kFull);
  auto l = library::Library::load(p);
  ASSERT_TRUE(l.has_value()) << l.error();
  EXPECT_EQ(l->profiles[0].name, "Wörk");
  EXPECT_EQ(l->repos[0].git.lists.at("ignore").mode, gitsettings::ListMode::replace);
  auto out = t.path() / "again.json";
  ASSERT_TRUE(l->save(out).has_value());
  EXPECT_EQ(read_file(out), kFull);
  EXPECT_FALSE(std::filesystem::exists(t.path() / ".again.json.tmp"));
}

TEST(LibraryJson, MissingFileIsEmptyAndMinimalFileSavesWithoutGit) {
  TempDir t;
  auto l = library::Library::load(t.path() / "library.json");
  ASSERT_TRUE(l.has_value());
  EXPECT_TRUE(l->profiles.empty() && l->repos.empty() && l->git.empty());
  EXPECT_FALSE(std::filesystem::exists(t.path() / "library.json"));
  ASSERT_TRUE(l->save(t.path() / "library.json").has_value());
  EXPECT_EQ(read_file(t.path() / "library.json"), "{\n  \"profiles\": [],\n  \"projects\": [],\n  \"repos\": []\n}");
}

TEST(LibraryJson, DefaultsAndUnknownKeys) {
  auto l = library::parse(R"({"profiles":[{"id":"p","name":"n","color":"c","use_agent":true,"future":{"x":[1,2]}}],
    "projects":[],"repos":[{"id":"r","profile_id":"p","name":"a","path":"/a","project_id":null}],"newer":1})");
  ASSERT_TRUE(l.has_value()) << l.error();
  EXPECT_FALSE(l->profiles[0].always_merge_commit);
  EXPECT_FALSE(l->profiles[0].ssh_key_path.has_value());
  EXPECT_FALSE(l->repos[0].project_id.has_value());
  auto j = library::to_json(*l);
  EXPECT_FALSE(j["profiles"][0].contains("future"));
  EXPECT_TRUE(j["repos"][0]["project_id"].is_null());
  EXPECT_FALSE(j.contains("newer"));
}

TEST(LibraryJson, CorruptFiles) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"{\n  \"profiles\": [\n    {\"id\": \"p\", \"name\": \"n\", \"color\": \"c\"}\n  ],\n  \"projects\": [], "
       "\"repos\": []\n}",
       "missing field `use_agent` at line 3 column 42"},
      {R"({"profiles":[],"projects":[]})", "missing field `repos` at line 1 column 29"},
      {R"({"profiles":[],"profiles":[],"projects":[],"repos":[]})", "duplicate field `profiles` at line 1 column 25"},
      {R"({"profiles":[{"id":"p","name":null,"color":"c","use_agent":true}],"projects":[],"repos":[]})",
       "invalid type: null, expected a string at line 1 column 34"},
      {R"({"profiles":{},"projects":[],"repos":[]})", "invalid type: map, expected a sequence at line 1 column 14"},
      {R"({"profiles":[],"projects":[],"repos":[]} x)", "trailing characters at line 1 column 42"},
      {R"({"profiles":[],"projects":[],"repos":[],"git":{"lists":{"ignore":{"mode":"keep","entries":[]}}}})",
       "unknown variant `keep`, expected `add` or `replace` at line 1 column 79"},
      {R"({"profiles":[],"projects":[],"repos":[],"git":{"lists":{"ignore":{"mode":"add"}}}})",
       "missing field `entries` at line 1 column 79"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(corrupt_message(c.text), c.message) << c.text;
}

TEST(LibraryJson, UnreadableFileGivesSystemTextWithoutPath) {
  TempDir t;
  std::filesystem::create_directory(t.path() / "library.json");
  auto l = library::Library::load(t.path() / "library.json");
  ASSERT_FALSE(l.has_value());
  EXPECT_EQ(l.error(), "Is a directory (os error 21)");
}

TEST(LibraryJson, ListModeAcceptsUnitVariantObject) {
  auto l = library::parse(
      R"({"profiles":[],"projects":[],"repos":[],"git":{"lists":{"ignore":{"mode":{"replace":null},"entries":["a"]}}}})");
  ASSERT_TRUE(l.has_value()) << l.error();
  EXPECT_EQ(l->git.lists.at("ignore").mode, gitsettings::ListMode::replace);
}
