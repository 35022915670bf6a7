#include <gtest/gtest.h>

#include "gitsettings/keys.hpp"

using gitsettings::refused;
using gitsettings::same_key;
using gitsettings::split_key;

namespace {

struct SplitCase {
  const char* key;
  bool valid;
  const char* section = "";
  const char* subsection = nullptr;  // nullptr: none
  const char* name = "";
};

TEST(SplitKey, PartsAndValidity) {
  const SplitCase cases[] = {
      {"core.bare", true, "core", nullptr, "bare"},
      {"url.git@host:x.y.insteadOf", true, "url", "git@host:x.y", "insteadOf"},
      {"branch.Main.remote", true, "branch", "Main", "remote"},
      {"a-1.b-2", true, "a-1", nullptr, "b-2"},
      {"sec.Zoë \u00e9t\u00e9.name", true, "sec", "Zoë \u00e9t\u00e9", "name"},
      {"sub.with space and 'quote'.n", true, "sub", "with space and 'quote'", "n"},
      {"nodot", false},
      {".name", false},
      {"core.", false},
      {"core.1name", false},
      {"core.na_me", false},
      {"core..name", false},
      {"s\u00e9c.name", false},
      {"se c.name", false},
      {"sec.sub\".name", false},
      {"sec.sub\nx.name", false},
      {"sec.sub.", false},
      {"sec.-name", false},
  };
  for (const auto& c : cases) {
    auto k = split_key(c.key);
    ASSERT_EQ(k.has_value(), c.valid) << c.key;
    if (!k) continue;
    EXPECT_EQ(k->section, c.section) << c.key;
    if (c.subsection) {
      ASSERT_TRUE(k->subsection.has_value()) << c.key;
      EXPECT_EQ(*k->subsection, c.subsection) << c.key;
    } else {
      EXPECT_FALSE(k->subsection.has_value()) << c.key;
    }
    EXPECT_EQ(k->name, c.name) << c.key;
  }
  // A NUL inside the subsection is not a key either.
  EXPECT_FALSE(split_key(std::string_view("a.b\0c.d", 7)).has_value());
}

TEST(SameKey, CaseRules) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"diff.renames", "DIFF.Renames", true},
      {"branch.main.remote", "Branch.main.REMOTE", true},
      {"branch.main.remote", "branch.Main.remote", false},
      {"a.b", "a.x.b", false},
      {"not a key", "not a key", true},
      {"not a key", "Not a key", false},
      {"not a key", "a.b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_key(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(Refused, TableOfRules) {
  struct Case {
    const char* key;
    const char* reason;  // nullptr: allowed
  };
  const Case cases[] = {
      {"user.name", "identity belongs to the profile"},
      {"USER.Email", "identity belongs to the profile"},
      {"user.sub.signingkey", "identity belongs to the profile"},
      {"credential.https://example.com.helper", "Tavrin never stores credentials"},
      {"credential.helper", "Tavrin never stores credentials"},
      {"include.path", "it reads files from elsewhere again"},
      {"includeIf.gitdir:~/work/.path", "it reads files from elsewhere again"},
      {"INCLUDEIF.onbranch:main.path", "it reads files from elsewhere again"},
      {"init.templateDir", "it reads files from elsewhere again"},
      {"Init.TemplateDir", "it reads files from elsewhere again"},
      {"http.extraHeader", "Tavrin never stores credentials"},
      {"HTTP.EXTRAHEADER", "Tavrin never stores credentials"},
      {"http.https://example.com/.extraheader", "Tavrin never stores credentials"},
      {"url.git@example.com:.insteadOf", "use the URL rewrites setting"},
      {"URL.x.INSTEADOF", "use the URL rewrites setting"},
      {"url.insteadOf", nullptr},
      {"url.x.pushInsteadOf", "use the URL rewrites for push setting"},
      {"core.sshCommand", "Tavrin does its own SSH"},
      {"core.hooksPath", "hooks don't run in Tavrin"},
      {"core.excludesFile", "use the Ignore patterns setting"},
      {"core.attributesFile", "use the Attributes setting"},
      {"CORE.SSHCOMMAND", "Tavrin does its own SSH"},
      {"core.sub.sshCommand", nullptr},
      {"core.sub.hooksPath", nullptr},
      {"init.sub.templateDir", nullptr},
      {"core.sub.excludesFile", nullptr},
      {"core.sub.attributesFile", nullptr},
      {"core.worktree", "the repository's shape, not a preference"},
      {"core.bare", "the repository's shape, not a preference"},
      {"safe.directory", "use Trusted folders, at the Tavrin level"},
      {"diff.renames", nullptr},
      {"core.autocrlf", nullptr},
      {"branch.main.remote", nullptr},
      {"sec.\u00e9t\u00e9.name", nullptr},
  };
  for (const auto& c : cases) {
    auto r = refused(c.key);
    if (!c.reason) {
      EXPECT_FALSE(r.has_value()) << c.key << ": " << r.value_or("");
    } else {
      ASSERT_TRUE(r.has_value()) << c.key;
      EXPECT_EQ(*r, std::string(c.key) + " can't be set: " + c.reason);
    }
  }
}

TEST(Refused, MalformedKeysQuoteTheKeyAsGiven) {
  for (const char* k : {"nodot", ".name", "core.1name", "core..name", "s\u00e9c.name", "Core.", ""}) {
    auto r = refused(k);
    ASSERT_TRUE(r.has_value()) << k;
    EXPECT_EQ(*r, std::string("\u201c") + k + "\u201d is not a git key (section.key or section.subsection.key)");
  }
}

}  // namespace
