#pragma once
// One level's Git settings: catalogue values, catalogue lists and raw Git keys,
// with the fixed catalogue of named settings and the cleaning done before storing.
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/json.hpp"

namespace gitsettings {

enum class ListMode { add, replace };

struct ListValue {
  ListMode mode = ListMode::add;
  std::vector<std::string> entries;
  bool operator==(const ListValue&) const = default;
};

struct GitSettings {
  std::map<std::string, std::string> values;
  std::map<std::string, ListValue> lists;
  std::map<std::string, std::string> raw;

  bool empty() const { return values.empty() && lists.empty() && raw.empty(); }
  bool operator==(const GitSettings&) const = default;
};

const char* to_string(ListMode m);

json::Json to_json(const ListValue& v);
json::Json to_json(const GitSettings& s);

[[nodiscard]] json::Result<ListMode> list_mode_from(const json::Node& n);
[[nodiscard]] json::Result<ListValue> list_value_from(const json::Node& n);
[[nodiscard]] json::Result<GitSettings> git_settings_from(const json::Node& n);

// ---- The catalogue ----

enum class SettingKind { choice, path, list };

struct Setting {
  SettingKind kind;
  std::span<const std::string_view> allowed;  // choice settings only, in display order
  std::string_view name;                      // key in `values` / `lists`
  std::string_view key;                       // Git key, or the key word of a URL rewrite
  bool over;                                  // goes to the override file
  bool program_only;                          // only at the "tavrin" level
};

// Every row, in catalogue order.
std::span<const Setting> catalogue();

// The row named exactly `name`, or nullptr.
const Setting* setting(std::string_view name);

// Validates and normalises one level's settings before they are stored. The
// first fault in the order values, lists, raw (each in key order) is reported.
// `program_level` is true for the "tavrin" level only.
[[nodiscard]] std::expected<GitSettings, std::string> clean(const GitSettings& s, bool program_level);

}  // namespace gitsettings
