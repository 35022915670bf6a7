#include "gitsettings/settings.hpp"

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
  auto r = json::read_record(
      n, "struct GitSettings",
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
