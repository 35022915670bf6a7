#pragma once
// The page's two font stacks as this machine can draw them. The engine asks
// fontconfig for every family of a stack in turn, a font match over every
// installed font per family and font description, until one is given; a
// family fontconfig has nothing for only costs that match. The window hands
// the page its stacks with those families left out, in a user style sheet.
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/shell/window.hpp"

namespace shell_gtk {

// One entry of a CSS font-family list: a family name, or (unquoted) one of
// CSS's generic keywords, which the engine maps through its own settings, or
// system-ui and the ui-* keywords, which it asks fontconfig for by name.
struct FontFamily {
  std::string name;
  bool generic = false;
  bool keyword = false;  // written bare
};

[[nodiscard]] std::vector<FontFamily> parse_font_stack(std::string_view value);
// Names quoted, keywords bare, ", " between them.
[[nodiscard]] std::string write_font_stack(const std::vector<FontFamily>& stack);

// What fontconfig can give, read once.
class InstalledFonts {
 public:
  [[nodiscard]] static std::expected<InstalledFonts, std::string> read();
  // Whether asking for `family` can end in a font of that family or of one
  // that fontconfig's configuration puts in its place: a match that falls
  // through to the families every unknown name gets is refused by the engine.
  [[nodiscard]] bool gives(std::string_view family) const;

 private:
  std::set<std::string> installed_;
  std::set<std::string> fallback_;
};

// The stack without the named families `fonts` does not give; keywords stay.
[[nodiscard]] std::string available_stack(std::string_view stack, const InstalledFonts& fonts);

// ":root{--font-ui:…!important;--font-mono:…!important}" from the tokens the
// page's stylesheets declare; none when they declare neither.
[[nodiscard]] std::optional<std::string> font_token_sheet(std::span<const lib::Asset> assets,
                                                          const InstalledFonts& fonts);

}  // namespace shell_gtk
