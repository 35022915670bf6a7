#pragma once
// One level's Git settings: catalogue values, catalogue lists and raw Git keys.
#include <map>
#include <string>
#include <vector>

#include "util/json.hpp"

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

json::Result<ListMode> list_mode_from(const json::Node& n);
json::Result<ListValue> list_value_from(const json::Node& n);
json::Result<GitSettings> git_settings_from(const json::Node& n);

}  // namespace gitsettings
