/*
 * Carries one level's Git settings to and from JSON and checks them against a fixed catalogue.
 * Reading looks at shape and types only, so git_settings_from lets unknown setting names through;
 * clean is what compares names and values with the catalogue and raw keys with the refused list.
 * clean leaves its input alone and returns either a complete new copy or the first fault. The
 * catalogue has static storage, so pointers from setting stay valid for the whole run.
 */
#include "gitsettings/settings.hpp"

#include <fmt/format.h>

#include <array>

#include "gitsettings/keys.hpp"
#include "util/json/text.hpp"

namespace gitsettings {

const char* to_string(ListMode m) { return m == ListMode::add ? "add" : "replace"; }

json::Json to_json(const ListValue& v) {
  json::Json j = json::Json::object();
  j["mode"] = to_string(v.mode);
  j["entries"] = v.entries;
  return j;
}

json::Json to_json(const GitSettings& s) {
  json::Json j = json::Json::object();
  // Empty parts are left out, so settings with nothing set become {}; git_settings_from treats all
  // three parts as optional to match.
  if (!s.values.empty()) {
    json::Json v = json::Json::object();
    for (const auto& [k, val] : s.values) v[k] = val;
    j["values"] = v;
  }
  if (!s.lists.empty()) {
    json::Json l = json::Json::object();
    for (const auto& [k, val] : s.lists) l[k] = to_json(val);
    j["lists"] = l;
  }
  if (!s.raw.empty()) {
    json::Json r = json::Json::object();
    for (const auto& [k, val] : s.raw) r[k] = val;
    j["raw"] = r;
  }
  return j;
}

json::Result<ListMode> list_mode_from(const json::Node& n) {
  std::string name;
  const json::Node* at = &n;
  // Two spellings are accepted: the plain text "add", or an object with a single null member,
  // {"add": null}. `at` keeps the node against which an unknown name is reported.
  if (n.is_string()) {
    name = n.s;
  } else if (n.is_object() && n.members.size() == 1 && n.members[0].value.is_null()) {
    name = n.members[0].key;
    at = &n.members[0].value;
  } else {
    return std::unexpected(json::invalid_type(n, "enum ListMode"));
  }
  if (name == "add") return ListMode::add;
  if (name == "replace") return ListMode::replace;
  return std::unexpected(json::unknown_variant(*at, name, {"add", "replace"}));
}

json::Result<ListValue> list_value_from(const json::Node& n) {
  ListValue v;
  // Both members are required, so the default mode of ListValue doesn't stand in for a missing
  // one.
  auto r = json::read_record(n, "struct ListValue",
                             {{"mode", true,
                               [&](const json::Node& m) -> json::Result<void> {
                                 auto x = list_mode_from(m);
                                 if (!x) return std::unexpected(x.error());
                                 v.mode = *x;
                                 return {};
                               }},
                              {"entries", true, [&](const json::Node& m) -> json::Result<void> {
                                 auto x = json::as_strings(m);
                                 if (!x) return std::unexpected(x.error());
                                 v.entries = std::move(*x);
                                 return {};
                               }}});
  if (!r) return std::unexpected(r.error());
  return v;
}

json::Result<GitSettings> git_settings_from(const json::Node& n) {
  GitSettings s;
  // A part that is absent keeps the empty map it started with. The first error inside a part ends
  // up as the error of the whole record.
  auto r = json::read_record(n, "struct GitSettings",
                             {{"values", false,
                               [&](const json::Node& m) -> json::Result<void> {
                                 auto x = json::as_map<std::string>(m, json::as_string);
                                 if (!x) return std::unexpected(x.error());
                                 s.values = std::move(*x);
                                 return {};
                               }},
                              {"lists", false,
                               [&](const json::Node& m) -> json::Result<void> {
                                 auto x = json::as_map<ListValue>(m, list_value_from);
                                 if (!x) return std::unexpected(x.error());
                                 s.lists = std::move(*x);
                                 return {};
                               }},
                              {"raw", false, [&](const json::Node& m) -> json::Result<void> {
                                 auto x = json::as_map<std::string>(m, json::as_string);
                                 if (!x) return std::unexpected(x.error());
                                 s.raw = std::move(*x);
                                 return {};
                               }}});
  if (!r) return std::unexpected(r.error());
  return s;
}

}  // namespace gitsettings

// ---- The catalogue and cleaning ----

namespace gitsettings {

namespace {

constexpr std::array<std::string_view, 2> kBool{"true", "false"};
constexpr std::array<std::string_view, 3> kAutocrlf{"true", "input", "false"};
constexpr std::array<std::string_view, 3> kSafecrlf{"true", "warn", "false"};
// For path and list rows; clean looks at the allowed values of choice rows only.
constexpr std::span<const std::string_view> kNone{};

// The rows hold spans over the arrays above, which therefore need static storage too. filemode,
// ignorecase and symlinks are marked `over`: Git may write these keys into a repository when it
// creates one, and a value placed below the repository's configuration would lose to them. Change
// the count along with the rows, as too small a count doesn't compile and too large a one leaves
// blank rows at the end.
constexpr std::array<Setting, 13> kCatalogue{{
    {SettingKind::list, kNone, "ignore", "core.excludesFile", false, false},
    {SettingKind::list, kNone, "attributes", "core.attributesFile", false, false},
    {SettingKind::choice, kAutocrlf, "autocrlf", "core.autocrlf", false, false},
    {SettingKind::choice, kSafecrlf, "safecrlf", "core.safecrlf", false, false},
    {SettingKind::choice, kBool, "filemode", "core.filemode", true, false},
    {SettingKind::choice, kBool, "ignorecase", "core.ignorecase", true, false},
    {SettingKind::choice, kBool, "symlinks", "core.symlinks", true, false},
    {SettingKind::choice, kBool, "longpaths", "core.longpaths", false, false},
    {SettingKind::list, kNone, "url_rewrites", "insteadOf", false, false},
    {SettingKind::list, kNone, "push_url_rewrites", "pushInsteadOf", false, false},
    {SettingKind::path, kNone, "lfs_storage", "lfs.storage", false, false},
    {SettingKind::choice, kBool, "fetch_prune", "fetch.prune", false, false},
    {SettingKind::list, kNone, "trusted_folders", "safe.directory", false, true},
}};

// The length is given because the set begins with a NUL, which would end a plain C string at once
// and leave nothing to search for.
bool one_line(std::string_view s) { return s.find_first_of(std::string_view("\0\n\r", 3)) == std::string_view::npos; }

// "from -> to" with something on both sides of the first arrow.
bool is_rewrite(std::string_view entry) {
  // The entries function in resolve.cpp splits at the same arrow, so an entry that passes here
  // yields a URL rewrite there. "a -> b -> c" passes, with "b -> c" as its right side.
  auto arrow = entry.find("->");
  if (arrow == std::string_view::npos) return false;
  return !util::trim(entry.substr(0, arrow)).empty() && !util::trim(entry.substr(arrow + 2)).empty();
}

}  // namespace

std::span<const Setting> catalogue() { return kCatalogue; }

const Setting* setting(std::string_view name) {
  for (const auto& row : kCatalogue)
    if (row.name == name) return &row;
  return nullptr;
}

std::expected<GitSettings, std::string> clean(const GitSettings& s, bool program_level) {
  using std::unexpected;
  GitSettings out;

  // A name must sit in the map that fits its kind: a list under values is a fault, and so is a
  // choice or path under lists.
  for (const auto& [name, raw_value] : s.values) {
    const Setting* row = setting(name);
    if (!row) return unexpected(fmt::format("unknown setting: {}", name));
    // Trimming comes before the checks, so " true " is accepted and stored as "true".
    std::string value(util::trim(raw_value));
    switch (row->kind) {
      case SettingKind::list: return unexpected(fmt::format("{} is a list", name));
      case SettingKind::path:
        if (value.empty()) return unexpected(fmt::format("{} needs a path", name));
        if (!one_line(value)) return unexpected(fmt::format("{} must be one line", name));
        break;
      case SettingKind::choice: {
        bool ok = false;
        // The comparison is exact, so "True" fails where "true" passes.
        for (const auto& a : row->allowed) ok = ok || a == value;
        if (!ok) return unexpected(fmt::format("{} must be one of {}", name, util::joined(row->allowed, ", ")));
        break;
      }
    }
    out.values.emplace(name, std::move(value));
  }

  for (const auto& [name, list] : s.lists) {
    const Setting* row = setting(name);
    if (!row) return unexpected(fmt::format("unknown setting: {}", name));
    if (row->kind != SettingKind::list) return unexpected(fmt::format("{} is not a list", name));
    // trusted_folders is the one row marked program_only. This test comes before the entries are
    // looked at, so at other levels even an empty list is refused.
    if (row->program_only && !program_level) return unexpected(fmt::format("{} is set at the Tavrin level only", name));
    // The mode is kept even when no entry survives, because an empty replacing list still clears
    // the levels above it in resolve.
    ListValue kept{list.mode, {}};
    for (const auto& entry : list.entries) {
      // Only the end is trimmed for storing, since leading spaces are part of an ignore pattern.
      // The full trim further down just tests for a blank entry.
      std::string_view e = util::trim_end(entry);
      if (!one_line(e)) return unexpected(fmt::format("{} must be one line", name));
      if (util::trim(e).empty()) continue;
      // The suffix covers both url_rewrites and push_url_rewrites.
      if (name.ends_with("url_rewrites") && !is_rewrite(e))
        return unexpected(fmt::format("a URL rewrite is \u201cfrom -> to\u201d: {}", e));
      kept.entries.emplace_back(e);
    }
    out.lists.emplace(name, std::move(kept));
  }

  for (const auto& [raw_key, value] : s.raw) {
    std::string key(util::trim(raw_key));
    // refused also gives a reason for a key that doesn't parse, so malformed and empty keys stop
    // here as well.
    if (auto why = refused(key)) return unexpected(*why);
    // The value is checked before it is trimmed, so a line break at its very end is a fault too.
    if (!one_line(value)) return unexpected(fmt::format("{} must be one line", key));
    // Trimming can make two keys equal, and the later one in map order wins: " core.pager" sorts
    // before "core.pager", so the value of the second is kept. Keys that differ only in case stay
    // apart here and are merged by resolve.
    out.raw.insert_or_assign(std::move(key), std::string(util::trim(value)));
  }
  return out;
}

}  // namespace gitsettings
