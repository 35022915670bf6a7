/*
 * Reads the font stacks that the page's stylesheets declare, drops the families fontconfig has
 * nothing for, and writes the rest as one `:root` rule. Each token's value is cut out of the CSS
 * text, parsed into families, filtered against a snapshot of the installed fonts and written back
 * as CSS. The parser gives an empty list for anything it does not fully understand, and the stack
 * is then passed on as written. The snapshot has to be read first; it does not notice fonts
 * installed later.
 */
#include "shell_gtk/fonts/font_stacks.hpp"

#include <fontconfig/fontconfig.h>

#include <array>
#include <memory>

#include "util/json/text.hpp"

namespace shell_gtk {

namespace {

// The engine maps these through its settings; system-ui and the ui-* names it
// asks fontconfig for like any family.
constexpr std::array<std::string_view, 8> kGenericFamilies = {"serif", "sans-serif", "monospace", "cursive",
                                                              "fantasy",  "math",    "emoji",     "fangsong"};
// Written bare like the generic ones, but not marked generic, so available_stack keeps them only
// if fontconfig gives a font for them.
constexpr std::array<std::string_view, 5> kSystemFamilies = {"system-ui", "ui-serif", "ui-sans-serif", "ui-monospace",
                                                             "ui-rounded"};
constexpr std::array<std::string_view, 2> kTokens = {"--font-ui", "--font-mono"};
// No font is called this: what fontconfig's configuration adds to it is what
// every family it has nothing for falls through to.
constexpr const char* kNoSuchFamily = "tavrin-no-such-family";

// fontconfig compares family names without case and blanks.
std::string folded(std::string_view name) {
  std::string out;
  for (char c : util::to_lower(name))
    if (c != ' ') out += c;
  return out;
}

struct PatternFree {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternFree>;

// The families the configuration puts in a pattern asking for `family`, in order.
std::vector<std::string> substituted(std::string_view family) {
  std::vector<std::string> out;
  Pattern p(FcPatternCreate());
  if (!p) return out;
  std::string name(family);
  FcPatternAddString(p.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  if (!FcConfigSubstitute(nullptr, p.get(), FcMatchPattern)) return out;
  // Points into the pattern, so each name is copied before the pattern is freed.
  FcChar8* value = nullptr;
  for (int i = 0; FcPatternGetString(p.get(), FC_FAMILY, i, &value) == FcResultMatch; ++i)
    out.emplace_back(reinterpret_cast<const char*>(value));
  return out;
}

// Only `ident` is lowered, so the keywords have to be in lower case.
template <size_t N>
bool one_of(std::string_view ident, const std::array<std::string_view, N>& keywords) {
  std::string lower = util::to_lower(ident);
  for (auto k : keywords)
    if (lower == k) return true;
  return false;
}

// The value of the first `name:` declaration in `css`, up to its `;` or `}`.
std::optional<std::string_view> declaration(std::string_view css, std::string_view name) {
  for (size_t at = css.find(name); at != std::string_view::npos; at = css.find(name, at + 1)) {
    size_t colon = at + name.size();
    while (colon < css.size() && css[colon] == ' ') ++colon;
    // Skips longer names: in "--font-ui-size: 2px" a '-' follows the match, not a colon.
    if (colon >= css.size() || css[colon] != ':') continue;
    // Skips names that merely end in this one, such as "--my--font-ui", where the character before
    // the match is a 'y'.
    if (at > 0 && css[at - 1] != '{' && css[at - 1] != ';' && css[at - 1] != ' ' && css[at - 1] != '\n') continue;
    char quote = 0;
    for (size_t i = colon + 1; i < css.size(); ++i) {
      char c = css[i];
      // Inside quotes a ';' or '}' is part of a name and does not end the value; a backslash also
      // hides the character after it, so an escaped quote does not close the string.
      if (quote) {
        if (c == '\\') ++i;
        else if (c == quote) quote = 0;
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == ';' || c == '}') {
        return util::trim(css.substr(colon + 1, i - colon - 1));
      }
    }
    // The value has no end, so the rest of the text was read as part of it and there is nothing
    // more to search.
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// One malformed entry empties the whole result, rather than leaving a stack that means something
// else.
std::vector<FontFamily> parse_font_stack(std::string_view value) {
  std::vector<FontFamily> out;
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == '\n')) ++i;
    if (i >= value.size()) break;
    FontFamily family;
    if (value[i] == '\'' || value[i] == '"') {
      char quote = value[i++];
      bool closed = false;
      for (; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
          family.name += value[++i];
        } else if (value[i] == quote) {
          closed = true;
          ++i;
          break;
        } else {
          family.name += value[i];
        }
      }
      while (i < value.size() && value[i] == ' ') ++i;
      // Only a comma or the end may follow a closing quote: "'A' B" gives an empty list.
      if (!closed || (i < value.size() && value[i] != ',')) return {};
    } else {
      // Unquoted: identifiers, white space between them kept as one space.
      size_t end = value.find(',', i);
      std::string_view part = util::trim(value.substr(i, end == std::string_view::npos ? value.size() - i : end - i));
      i = end == std::string_view::npos ? value.size() : end;
      bool space = false;
      for (char c : part) {
        // Functions and stray quotes or escapes are not interpreted: "var(--x), serif" gives an
        // empty list.
        if (c == '(' || c == ')' || c == '\'' || c == '"' || c == '\\' || c == ';' || c == '{' || c == '}') return {};
        if (c == ' ' || c == '\t' || c == '\n') {
          space = true;
          continue;
        }
        // The blank is written only when another character follows, so "Noto   Sans" becomes "Noto
        // Sans".
        if (space) family.name += ' ';
        space = false;
        family.name += c;
      }
      // Keywords are single words and unquoted: serif is generic, while 'serif' in quotes took the
      // branch above and stays a family name.
      bool ident = family.name.find(' ') == std::string::npos;
      family.generic = ident && one_of(family.name, kGenericFamilies);
      family.keyword = family.generic || (ident && one_of(family.name, kSystemFamilies));
    }
    // An empty entry, as in "A,,B", makes the stack malformed.
    if (family.name.empty()) return {};
    out.push_back(std::move(family));
    if (i < value.size()) ++i;  // the comma
  }
  return out;
}

std::string write_font_stack(const std::vector<FontFamily>& stack) {
  std::string out;
  for (const auto& f : stack) {
    if (!out.empty()) out += ", ";
    if (f.keyword) {
      out += f.name;
      continue;
    }
    out += '\'';
    for (char c : f.name) {
      if (c == '\n' || c == '\r' || c == '\f') continue;  // a CSS string cannot hold them raw
      // The name O'Neil is written as 'O\'Neil'.
      if (c == '\'' || c == '\\') out += '\\';
      out += c;
    }
    out += '\'';
  }
  return out;
}

std::expected<InstalledFonts, std::string> InstalledFonts::read() {
  // An empty pattern matches every font; the object set limits what is returned to the family
  // names.
  Pattern all(FcPatternCreate());
  FcObjectSet* families = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = all && families ? FcFontList(nullptr, all.get(), families) : nullptr;
  if (families) FcObjectSetDestroy(families);
  if (!fonts) return std::unexpected(std::string("fontconfig listed no fonts"));
  InstalledFonts out;
  for (int i = 0; i < fonts->nfont; ++i) {
    FcChar8* value = nullptr;
    // One font can carry several family names, for instance in different languages, and each of
    // them counts as installed.
    for (int n = 0; FcPatternGetString(fonts->fonts[i], FC_FAMILY, n, &value) == FcResultMatch; ++n)
      out.installed_.insert(folded(reinterpret_cast<const char*>(value)));
  }
  FcFontSetDestroy(fonts);
  for (const auto& f : substituted(kNoSuchFamily)) out.fallback_.insert(folded(f));
  return out;
}

bool InstalledFonts::gives(std::string_view family) const {
  std::string own = folded(family);
  if (installed_.contains(own)) return true;
  for (const auto& f : substituted(family)) {
    std::string other = folded(f);
    // The asked name is skipped because it is already known not to be installed. If an unknown
    // name falls through to DejaVu Sans, then "Foo" giving Foo, DejaVu Sans is refused, while an
    // alias to another installed family is accepted.
    if (other != own && !fallback_.contains(other) && installed_.contains(other)) return true;
  }
  return false;
}

std::string available_stack(std::string_view stack, const InstalledFonts& fonts) {
  std::vector<FontFamily> kept;
  // Generic keywords stay without asking. If Foo gives nothing, "Foo, Arial, serif" becomes
  // "'Arial', serif" where Arial is given.
  for (auto& f : parse_font_stack(stack))
    if (f.generic || fonts.gives(f.name)) kept.push_back(std::move(f));
  // Nothing left (or nothing read): the stack as written means the same.
  return kept.empty() ? std::string(util::trim(stack)) : write_font_stack(kept);
}

std::optional<std::string> font_token_sheet(std::span<const lib::Asset> assets, const InstalledFonts& fonts) {
  std::string body;
  for (auto token : kTokens) {
    // The first stylesheet in asset order that declares the token decides; later ones are not read
    // for it.
    for (const auto& asset : assets) {
      if (!util::ends_with(asset.path, ".css")) continue;
      // The asset is raw bytes with a length, so the view is bounded by its size and not by a
      // terminator.
      auto value = declaration(std::string_view(reinterpret_cast<const char*>(asset.data), asset.size), token);
      if (!value) continue;
      if (!body.empty()) body += ';';
      // Above the page's own declaration, whichever sheet comes first.
      body += std::string(token) + ':' + available_stack(*value, fonts) + " !important";
      break;
    }
  }
  if (body.empty()) return std::nullopt;
  return ":root{" + body + "}";
}

}  // namespace shell_gtk
