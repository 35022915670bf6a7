#include <gtest/gtest.h>

#include "gitsettings/resolve.hpp"

using gitsettings::Entry;
using gitsettings::GitSettings;
using gitsettings::ListMode;
using gitsettings::ListValue;
using gitsettings::resolve;
using gitsettings::Resolved;

namespace {

using Lists = std::map<std::string, std::vector<std::string>>;
using Map = std::map<std::string, std::string>;

ListValue add(std::vector<std::string> e) { return ListValue{ListMode::add, std::move(e)}; }
ListValue replace(std::vector<std::string> e) { return ListValue{ListMode::replace, std::move(e)}; }

TEST(Resolve, AcrossLevels) {
  struct Case {
    const char* what;
    std::vector<GitSettings> levels;
    Resolved want;
  };
  const Case cases[] = {
      {"nothing anywhere", {GitSettings{}, GitSettings{}}, Resolved{}},
      {"lower value wins",
       {GitSettings{}, GitSettings{{{"autocrlf", "true"}}, {}, {}}, GitSettings{}, GitSettings{},
        GitSettings{{{"autocrlf", "false"}}, {}, {}}},
       Resolved{{{"autocrlf", "false"}}, {}, {}}},
      {"profile value stays",
       {GitSettings{}, GitSettings{}, GitSettings{{{"safecrlf", "warn"}}, {}, {}}, GitSettings{}},
       Resolved{{{"safecrlf", "warn"}}, {}, {}}},
      {"lists add up",
       {GitSettings{}, GitSettings{{}, {{"ignore", add({"*.o", "*.a"})}}, {}},
        GitSettings{{}, {{"ignore", add({"build/"})}}, {}}},
       Resolved{{}, Lists{{"ignore", {"*.o", "*.a", "build/"}}}, {}}},
      {"project replaces, repository adds",
       {GitSettings{}, GitSettings{{}, {{"ignore", add({"*.o", "*.a"})}}, {}}, GitSettings{},
        GitSettings{{}, {{"ignore", replace({"dist/"})}}, {}}, GitSettings{{}, {{"ignore", add({"build/"})}}, {}}},
       Resolved{{}, Lists{{"ignore", {"dist/", "build/"}}}, {}}},
      {"replace with nothing switches off",
       {GitSettings{}, GitSettings{{}, {{"ignore", add({"*.o"})}}, {}}, GitSettings{{}, {{"ignore", replace({})}}, {}}},
       Resolved{}},
      {"switched off then added again",
       {GitSettings{}, GitSettings{{}, {{"ignore", add({"*.o"})}}, {}}, GitSettings{{}, {{"ignore", replace({})}}, {}},
        GitSettings{{}, {{"ignore", add({"x"})}}, {}}},
       Resolved{{}, Lists{{"ignore", {"x"}}}, {}}},
      {"same pattern twice",
       {GitSettings{{}, {{"ignore", add({"*.o"})}}, {}}, GitSettings{{}, {{"ignore", add({"*.o"})}}, {}}},
       Resolved{{}, Lists{{"ignore", {"*.o", "*.o"}}}, {}}},
      {"raw key respelled below",
       {GitSettings{}, GitSettings{{}, {}, {{"diff.renames", "true"}}},
        GitSettings{{}, {}, {{"DIFF.Renames", "copies"}}}},
       Resolved{{}, {}, Map{{"DIFF.Renames", "copies"}}}},
      {"subsection case differs",
       {GitSettings{}, GitSettings{{}, {}, {{"branch.main.rebase", "true"}}},
        GitSettings{{}, {}, {{"branch.Main.rebase", "false"}}}},
       Resolved{{}, {}, Map{{"branch.Main.rebase", "false"}, {"branch.main.rebase", "true"}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve(c.levels), c.want) << c.what;
}

TEST(Entries, OrderAndSplit) {
  Resolved r;
  r.values = {{"autocrlf", "input"},  {"fetch_prune", "true"},     {"filemode", "false"},
              {"ignorecase", "true"}, {"lfs_storage", "/srv/lfs"}, {"longpaths", "true"},
              {"safecrlf", "warn"},   {"symlinks", "false"},       {"not_in_catalogue", "x"}};
  r.lists = {{"ignore", {"*.o"}},
             {"attributes", {"*.png binary"}},
             {"url_rewrites", {"https://example.com/ -> git@example.com:", "no arrow here", " -> empty"}},
             {"push_url_rewrites", {" https://a/  ->  ssh://a/ "}},
             {"trusted_folders", {"/srv/one", " /srv/two ", "/srv/three"}}};
  r.raw = {{"b.key", "2"}, {"a.key", "1"}};
  auto e = gitsettings::entries(r, "/d/git-config/x.ignore", "/d/git-config/x.attributes");
  std::vector<Entry> base = {
      {"core.autocrlf", "input", false},
      {"fetch.prune", "true", false},
      {"lfs.storage", "/srv/lfs", false},
      {"core.longpaths", "true", false},
      {"core.safecrlf", "warn", false},
      {"core.excludesFile", "/d/git-config/x.ignore", false},
      {"core.attributesFile", "/d/git-config/x.attributes", false},
      {"url.git@example.com:.insteadOf", "https://example.com/", true},
      {"url.ssh://a/.pushInsteadOf", "https://a/", true},
      {"safe.directory", "/srv/one", true},
      {"safe.directory", "/srv/two", true},
      {"safe.directory", "/srv/three", true},
      {"a.key", "1", false},
      {"b.key", "2", false},
  };
  std::vector<Entry> over = {
      {"core.filemode", "false", false}, {"core.ignorecase", "true", false}, {"core.symlinks", "false", false}};
  EXPECT_EQ(e.base, base);
  EXPECT_EQ(e.over, over);
}

TEST(Entries, PatternFilesOnlyWhenListAndPathBothThere) {
  Resolved with;
  with.lists = {{"ignore", {"*.o"}}};
  EXPECT_TRUE(gitsettings::entries(with, std::nullopt, std::nullopt).base.empty());
  EXPECT_EQ(gitsettings::entries(with, "/x.ignore", "/x.attributes").base,
            (std::vector<Entry>{{"core.excludesFile", "/x.ignore", false}}));

  // Replaced with nothing at the repository level: no list, so no entry.
  std::vector<GitSettings> levels{GitSettings{}, GitSettings{{}, {{"ignore", add({"*.o"})}}, {}},
                                  GitSettings{{}, {{"ignore", replace({})}}, {}}};
  EXPECT_TRUE(gitsettings::entries(resolve(levels), "/x.ignore", "/x.attributes").base.empty());
  EXPECT_TRUE(gitsettings::entries(Resolved{}, "/x.ignore", "/x.attributes").over.empty());
}

}  // namespace
