#include <gtest/gtest.h>

#include "gitsettings/settings.hpp"

using gitsettings::clean;
using gitsettings::GitSettings;
using gitsettings::ListMode;
using gitsettings::ListValue;

namespace {

GitSettings values(std::map<std::string, std::string> v) { return GitSettings{std::move(v), {}, {}}; }
GitSettings lists(std::map<std::string, ListValue> l) { return GitSettings{{}, std::move(l), {}}; }
GitSettings raw(std::map<std::string, std::string> r) { return GitSettings{{}, {}, std::move(r)}; }
ListValue add(std::vector<std::string> e) { return ListValue{ListMode::add, std::move(e)}; }

TEST(Catalogue, RowsInOrder) {
  auto rows = gitsettings::catalogue();
  ASSERT_EQ(rows.size(), 13u);
  const char* names[] = {"ignore",      "attributes",  "autocrlf",       "safecrlf",     "filemode",
                         "ignorecase",  "symlinks",    "longpaths",      "url_rewrites", "push_url_rewrites",
                         "lfs_storage", "fetch_prune", "trusted_folders"};
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].name, names[i]);
  auto* f = gitsettings::setting("filemode");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->key, "core.filemode");
  EXPECT_TRUE(f->over);
  EXPECT_TRUE(gitsettings::setting("trusted_folders")->program_only);
  EXPECT_EQ(gitsettings::setting("FileMode"), nullptr);
  EXPECT_EQ(gitsettings::setting("push_url_rewrites")->key, "pushInsteadOf");
}

TEST(Clean, Faults) {
  struct Case {
    const char* what;
    GitSettings in;
    bool program_level;
    const char* message;
  };
  const Case cases[] = {
      {"unknown value", values({{"colour", "x"}}), true, "unknown setting: colour"},
      {"unknown list", lists({{"colour", add({})}}), true, "unknown setting: colour"},
      {"list as value", values({{"ignore", "*.o"}}), true, "ignore is a list"},
      {"value as list", lists({{"autocrlf", add({"true"})}}), true, "autocrlf is not a list"},
      {"choice case", values({{"autocrlf", "Input"}}), true, "autocrlf must be one of true, input, false"},
      {"choice safecrlf", values({{"safecrlf", "yes"}}), true, "safecrlf must be one of true, warn, false"},
      {"choice bool", values({{"filemode", ""}}), true, "filemode must be one of true, false"},
      {"blank path", values({{"lfs_storage", "   "}}), true, "lfs_storage needs a path"},
      {"path two lines", values({{"lfs_storage", "/a\n/b"}}), true, "lfs_storage must be one line"},
      {"path with CR", values({{"lfs_storage", "/a\r/b"}}), true, "lfs_storage must be one line"},
      {"path with NUL", values({{"lfs_storage", std::string("/a\0b", 4)}}), true, "lfs_storage must be one line"},
      {"trusted below", lists({{"trusted_folders", add({"/srv/x"})}}), false,
       "trusted_folders is set at the Tavrin level only"},
      {"entry two lines", lists({{"ignore", add({"a\nb"})}}), true, "ignore must be one line"},
      {"rewrite no arrow", lists({{"url_rewrites", add({"https://a/ git@a:"})}}), true,
       "a URL rewrite is \u201cfrom -> to\u201d: https://a/ git@a:"},
      {"rewrite empty from", lists({{"url_rewrites", add({"  -> git@a:  "})}}), true,
       "a URL rewrite is \u201cfrom -> to\u201d:   -> git@a:"},
      {"push rewrite empty to", lists({{"push_url_rewrites", add({"https://a/ ->   "})}}), true,
       "a URL rewrite is \u201cfrom -> to\u201d: https://a/ ->"},
      {"raw refused", raw({{"user.name", "Me"}}), true, "user.name can't be set: identity belongs to the profile"},
      {"raw refused trimmed", raw({{"  User.Name ", "Me"}}), true,
       "User.Name can't be set: identity belongs to the profile"},
      {"raw malformed", raw({{"nodot", "x"}}), true,
       "\u201cnodot\u201d is not a git key (section.key or section.subsection.key)"},
      {"raw value ends in LF", raw({{" diff.renames ", "true\n"}}), true, "diff.renames must be one line"},
      {"values before lists", GitSettings{{{"zzz", "1"}}, {{"aaa", add({})}}, {{"user.name", "x"}}}, true,
       "unknown setting: zzz"},
      {"lists before raw", GitSettings{{{"autocrlf", "true"}}, {{"ignore", add({"a\rb"})}}, {{"user.name", "x"}}}, true,
       "ignore must be one line"},
      {"key order within values", values({{"autocrlf", "bad"}, {"filemode", "bad"}}), true,
       "autocrlf must be one of true, input, false"},
      {"key order within raw", raw({{"a.b", "x\n"}, {"user.name", "x"}}), true, "a.b must be one line"},
  };
  for (const auto& c : cases) {
    auto r = clean(c.in, c.program_level);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.message) << c.what;
  }
}

TEST(Clean, Normalises) {
  GitSettings in;
  in.values = {{"autocrlf", "  input \t"}, {"lfs_storage", " /srv/lfs "}, {"fetch_prune", "true"}};
  in.lists = {{"ignore", add({"  *.o  ", "   ", "", "build/"})},
              {"attributes", ListValue{ListMode::replace, {" \t ", "  "}}},
              {"url_rewrites", add({"https://example.com/ -> git@example.com:"})},
              {"trusted_folders", add({"/srv/shared"})}};
  in.raw = {{"  diff.renames  ", "  copies  "}, {"core.editor", ""}};
  auto r = clean(in, true);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->values, (std::map<std::string, std::string>{
                           {"autocrlf", "input"}, {"fetch_prune", "true"}, {"lfs_storage", "/srv/lfs"}}));
  EXPECT_EQ(r->lists.at("ignore"), add({"  *.o", "build/"}));
  EXPECT_EQ(r->lists.at("attributes"), (ListValue{ListMode::replace, {}}));
  EXPECT_EQ(r->lists.at("url_rewrites"), add({"https://example.com/ -> git@example.com:"}));
  EXPECT_EQ(r->lists.at("trusted_folders"), add({"/srv/shared"}));
  EXPECT_EQ(r->raw, (std::map<std::string, std::string>{{"core.editor", ""}, {"diff.renames", "copies"}}));
}

TEST(Clean, TrustedFoldersAtTheTavrinLevel) {
  auto in = lists({{"trusted_folders", add({"/srv/x"})}});
  EXPECT_TRUE(clean(in, true).has_value());
  EXPECT_FALSE(clean(in, false).has_value());
  EXPECT_TRUE(clean(GitSettings{}, false).has_value());
}

std::string written(const GitSettings& s) { return json::compact(gitsettings::to_json(s)); }

TEST(SettingsJson, WrittenForm) {
  EXPECT_EQ(written(GitSettings{}), "{}");
  EXPECT_EQ(written(raw({{"diff.renames", "true"}})), R"({"raw":{"diff.renames":"true"}})");
  GitSettings all{{{"filemode", "false"}, {"autocrlf", "input"}},
                  {{"ignore", ListValue{ListMode::replace, {"*.o"}}}},
                  {{"b.x", "1"}, {"a.x", "2"}}};
  EXPECT_EQ(written(all), R"({"values":{"autocrlf":"input","filemode":"false"},)"
                          R"("lists":{"ignore":{"mode":"replace","entries":["*.o"]}},"raw":{"a.x":"2","b.x":"1"}})");
}

TEST(SettingsJson, ReadShapes) {
  auto read = [](std::string_view text) -> std::expected<GitSettings, std::string> {
    auto n = json::parse(text);
    if (!n) return std::unexpected(n.error().text());
    auto s = gitsettings::git_settings_from(*n);
    if (!s) return std::unexpected(s.error().text());
    return *s;
  };
  auto empty = read(R"({"other": 1})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  auto obj = read(R"({"lists": {"ignore": {"mode": {"replace": null}, "entries": ["x"], "extra": 1}}})");
  ASSERT_TRUE(obj) << obj.error();
  EXPECT_EQ(obj->lists.at("ignore"), (ListValue{ListMode::replace, {"x"}}));

  struct Bad {
    const char* text;
    const char* starts;
  };
  const Bad bad[] = {
      {R"({"raw": {}, "raw": {}})", "duplicate field `raw`"},
      {R"({"lists": {"ignore": {"entries": []}}})", "missing field `mode`"},
      {R"({"lists": {"ignore": {"mode": "add"}}})", "missing field `entries`"},
      {R"({"lists": {"ignore": {"mode": "add", "mode": "add", "entries": []}}})", "duplicate field `mode`"},
      {R"({"lists": {"ignore": {"mode": "append", "entries": []}}})",
       "unknown variant `append`, expected `add` or `replace`"},
  };
  for (const auto& b : bad) {
    auto r = read(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_TRUE(r.error().starts_with(b.starts)) << b.text << " -> " << r.error();
  }
}

}  // namespace
