// The page's font stacks against the real fontconfig of this machine, with a
// configuration of the test's own on top of the system's (its aliases stand
// for a desktop's, such as system-ui given Cantarell); fc-match is the
// oracle of what is installed and what an alias gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "shell_gtk/fonts/font_stacks.hpp"
#include "support/process.hpp"
#include "support/support.hpp"

namespace {

using shell_gtk::available_stack;
using shell_gtk::font_token_sheet;
using shell_gtk::InstalledFonts;

// A family of text fonts this machine has: the one fontconfig gives for serif.
std::string installed_family() { return support::run({"fc-match", "-f", "%{family[0]}", "serif"}).out; }

class FontconfigOfTheTest : public ::testing::Environment {
 public:
  void SetUp() override {
    have = installed_family();
    ASSERT_FALSE(have.empty()) << "fontconfig has no font";
    std::ofstream(dir.path() / "fonts.conf") << R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <alias><family>system-ui</family><prefer><family>)"
                                             << have << R"(</family></prefer></alias>
  <alias><family>Tavrin Alias Family</family><prefer><family>)"
                                             << have << R"(</family></prefer></alias>
  <alias><family>Tavrin Lost Alias</family><prefer><family>Tavrin Missing Family</family></prefer></alias>
</fontconfig>
)";
    // Before anything of this process asks fontconfig, and for the oracles.
    setenv("FONTCONFIG_FILE", (dir.path() / "fonts.conf").c_str(), 1);
  }
  support::TempDir dir;
  std::string have;
};

FontconfigOfTheTest* env = dynamic_cast<FontconfigOfTheTest*>(
    ::testing::AddGlobalTestEnvironment(new FontconfigOfTheTest));

std::string matched(const std::string& family) {
  std::string name;  // a font name's '-' would start its size
  for (char c : family) name += c == '-' ? std::string("\\-") : std::string(1, c);
  return support::run({"fc-match", "-f", "%{family[0]}", name}).out;
}

TEST(FontStacks, LeavesOutOnlyTheFamiliesFontconfigCannotGive) {
  const std::string have = env->have;
  // The oracles agree with the cases below: the aliases give the installed
  // family, the missing names fall through to fontconfig's default.
  ASSERT_EQ(matched("Tavrin Alias Family"), have);
  ASSERT_EQ(matched("system-ui"), have);
  ASSERT_NE(matched("Tavrin Missing Family"), "Tavrin Missing Family");

  auto fonts = InstalledFonts::read();
  ASSERT_TRUE(fonts) << fonts.error();
  std::string upper;
  for (char c : have) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string stack, expected;
  } cases[] = {
      {"'" + have + "', monospace", "'" + have + "', monospace"},
      {"'Tavrin Missing Family', \"" + have + "\", sans-serif", "'" + have + "', sans-serif"},
      // The minifier's form: names unquoted.
      {"ui-monospace,Tavrin Missing Family," + have + ",monospace", "'" + have + "', monospace"},
      // fontconfig's names know no case or blanks.
      {"'" + upper + "', serif", "'" + upper + "', serif"},
      // An alias to an installed family gives that family; one to a missing one gives nothing.
      {"system-ui, 'Tavrin Alias Family', 'Tavrin Lost Alias', serif",
       "system-ui, 'Tavrin Alias Family', serif"},
      // The keywords stay; quoted, a keyword is a name, which fontconfig's own alias gives.
      {"serif, sans-serif, 'monospace', monospace, cursive, fantasy",
       "serif, sans-serif, 'monospace', monospace, cursive, fantasy"},
      // Nothing left: the stack as written, which means the same.
      {"'Tavrin Missing Family'", "'Tavrin Missing Family'"},
      {"", ""},
      // Not a plain list of families: kept as it is.
      {"var(--x), monospace", "var(--x), monospace"},
  };
  for (const auto& c : cases) EXPECT_EQ(available_stack(c.stack, *fonts), c.expected) << c.stack;
}

TEST(FontStacks, TheSheetSetsTheTokensThePageDeclares) {
  const std::string have = env->have;
  auto fonts = InstalledFonts::read();
  ASSERT_TRUE(fonts) << fonts.error();
  auto asset = [](std::string_view path, const std::string& text) {
    return lib::Asset{path, reinterpret_cast<const unsigned char*>(text.data()), text.size()};
  };
  const std::string script = "const s='--font-ui:Tavrin Missing Family;'";
  const std::string uses = "body{font-family:var(--font-ui)}.sha{font-family:var(--font-mono)}";
  const std::string tokens = ":root{--color-bg:#1e1e2e;--font-ui:system-ui,Tavrin Missing Family," + have +
                             ",sans-serif;--font-mono:ui-monospace,'" + have + "',monospace}";
  std::vector<lib::Asset> assets = {asset("/assets/index.js", script), asset("/assets/RepoView.css", uses),
                                    asset("/assets/index.css", tokens)};
  EXPECT_EQ(font_token_sheet(assets, *fonts), ":root{--font-ui:system-ui, '" + have + "', sans-serif !important;" +
                                                  "--font-mono:'" + have + "', monospace !important}");
  EXPECT_EQ(font_token_sheet(std::span(assets).first(2), *fonts), std::nullopt);
}

}  // namespace
