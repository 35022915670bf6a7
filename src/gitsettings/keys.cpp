/*
 * Splits Git configuration keys into their parts, compares keys as Git does, and matches them
 * against a table of keys that settings may not set. Comparison and refusal both start from
 * split_key, so they agree on what a well-formed key is. Letters are tested and lowered as ASCII,
 * whatever the locale. The parsed parts are views into the caller's text, which must outlive them.
 */
#include "gitsettings/keys.hpp"

#include <fmt/format.h>

#include <array>

namespace gitsettings {

namespace {

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = ascii_lower(c);
  return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// One refused pattern, written in lower case because refused lowers the key's section and name
// before comparing. A final dot refuses the whole section, ".*." stands for any subsection, and
// other patterns match only a key that has no subsection.
struct Refusal {
  std::string_view pattern;
  std::string_view reason;
};

constexpr std::string_view kElsewhere = "it reads files from elsewhere again";
constexpr std::string_view kCredentials = "Tavrin never stores credentials";
constexpr std::string_view kShape = "the repository's shape, not a preference";

// http.extraheader takes two rows because the wildcard form needs a subsection and the plain form
// rules one out.
constexpr std::array<Refusal, 16> kRefusals{{
    {"include.", kElsewhere},
    {"includeif.", kElsewhere},
    {"init.templatedir", kElsewhere},
    {"user.", "identity belongs to the profile"},
    {"core.sshcommand", "Tavrin does its own SSH"},
    {"credential.", kCredentials},
    {"http.*.extraheader", kCredentials},
    {"http.extraheader", kCredentials},
    {"core.hookspath", "hooks don't run in Tavrin"},
    {"core.worktree", kShape},
    {"core.bare", kShape},
    {"safe.directory", "use Trusted folders, at the Tavrin level"},
    {"core.excludesfile", "use the Ignore patterns setting"},
    {"core.attributesfile", "use the Attributes setting"},
    {"url.*.insteadof", "use the URL rewrites setting"},
    {"url.*.pushinsteadof", "use the URL rewrites for push setting"},
}};

}  // namespace

std::optional<SplitKey> split_key(std::string_view key) {
  auto dot = key.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  SplitKey k;
  k.section = key.substr(0, dot);
  if (k.section.empty()) return std::nullopt;
  for (char c : k.section)
    if (!ascii_alpha(c) && !ascii_digit(c) && c != '-') return std::nullopt;
  auto rest = key.substr(dot + 1);
  // Searching from the end lets a subsection hold dots itself: branch.v1.2.merge gives branch,
  // v1.2 and merge.
  auto last = rest.rfind('.');
  if (last != std::string_view::npos) {
    k.subsection = rest.substr(0, last);
    k.name = rest.substr(last + 1);
  } else {
    k.name = rest;
  }
  // A name has to begin with a letter, so core.1a fails while core.a1 passes.
  if (k.name.empty() || !ascii_alpha(k.name.front())) return std::nullopt;
  for (char c : k.name)
    if (!ascii_alpha(c) && !ascii_digit(c) && c != '-') return std::nullopt;
  if (k.subsection) {
    // Two dots in a row, as in core..bare, give an empty subsection, which is an error and not the
    // same as having none.
    if (k.subsection->empty()) return std::nullopt;
    for (char c : *k.subsection)
      if (c == '\0' || c == '\n' || c == '"') return std::nullopt;
  }
  return k;
}

bool same_key(std::string_view a, std::string_view b) {
  auto ka = split_key(a);
  auto kb = split_key(b);
  if (!ka || !kb) return a == b;
  // Core.Bare equals core.bare, but branch.Main.merge and branch.main.merge are two different
  // variables.
  return equal_ignoring_case(ka->section, kb->section) && ka->subsection == kb->subsection &&
         equal_ignoring_case(ka->name, kb->name);
}

std::optional<std::string> refused(std::string_view key) {
  auto k = split_key(key);
  if (!k) return fmt::format("\u201c{}\u201d is not a git key (section.key or section.subsection.key)", key);
  std::string section = lower(k->section);
  std::string name = lower(k->name);
  std::string plain = section + "." + name;
  // The real subsection is left out, so http.example.extraHeader becomes http.*.extraheader and
  // equals the table's pattern literally.
  std::string wildcard = section + ".*." + name;
  for (const auto& row : kRefusals) {
    bool match = false;
    if (row.pattern.ends_with('.')) {
      // The dot is cut off before comparing whole section names, so "include." refuses
      // include.path but doesn't reach includeif, which has its own row.
      match = section == row.pattern.substr(0, row.pattern.size() - 1);
    } else if (row.pattern.find(".*.") != std::string_view::npos) {
      match = k->subsection.has_value() && wildcard == row.pattern;
    } else {
      match = !k->subsection.has_value() && plain == row.pattern;
    }
    if (match) return fmt::format("{} can't be set: {}", key, row.reason);
  }
  return std::nullopt;
}

}  // namespace gitsettings
