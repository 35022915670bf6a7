/*
 * Folds levels of settings into one set and turns that set into Git configuration entries. In
 * resolve, later levels override single values and raw keys, while lists either grow or start
 * over. entries then maps catalogue names to Git keys, puts each in the base or the override
 * group, and appends the raw keys to the base group last.
 */
#include "gitsettings/resolve.hpp"

#include "gitsettings/keys.hpp"
#include "util/json/text.hpp"

namespace gitsettings {

Resolved resolve(std::span<const GitSettings> levels) {
  Resolved r;
  for (const auto& level : levels) {
    for (const auto& [name, value] : level.values) r.values.insert_or_assign(name, value);
    for (const auto& [name, list] : level.lists) {
      auto& acc = r.lists[name];
      // An empty replacing list clears what the levels above gathered; a further level that adds c
      // then gives just c.
      if (list.mode == ListMode::replace) acc.clear();
      acc.insert(acc.end(), list.entries.begin(), list.entries.end());
    }
    for (const auto& [key, value] : level.raw) {
      // The map compares keys byte for byte, so an earlier spelling must go first; otherwise
      // Core.Pager from one level would stand beside core.pager from the next.
      std::erase_if(r.raw, [&](const auto& kv) { return same_key(kv.first, key); });
      r.raw.emplace(key, value);
    }
  }
  // entries takes the presence of a list to mean that it has content.
  std::erase_if(r.lists, [](const auto& kv) { return kv.second.empty(); });
  return r;
}

Entries entries(const Resolved& r, const std::optional<std::string>& ignore_file,
                const std::optional<std::string>& attributes_file) {
  Entries out;
  for (const auto& [name, value] : r.values) {
    const Setting* row = setting(name);
    if (!row) continue;
    (row->over ? out.over : out.base).push_back({std::string(row->key), value, false});
  }
  if (ignore_file && r.lists.contains("ignore")) out.base.push_back({"core.excludesFile", *ignore_file, false});
  if (attributes_file && r.lists.contains("attributes"))
    out.base.push_back({"core.attributesFile", *attributes_file, false});
  for (std::string_view name : {"url_rewrites", "push_url_rewrites"}) {
    auto it = r.lists.find(std::string(name));
    if (it == r.lists.end()) continue;
    // Both names are rows of the catalogue, so the lookup can't give null.
    std::string_view word = setting(name)->key;
    for (const auto& e : it->second) {
      auto arrow = e.find("->");
      if (arrow == std::string::npos) continue;
      auto from = util::trim(std::string_view(e).substr(0, arrow));
      auto to = util::trim(std::string_view(e).substr(arrow + 2));
      if (from.empty() || to.empty()) continue;
      // Git puts the new prefix in the key and the old one in the value, so the sides swap: "a ->
      // b" becomes url.b.insteadOf with the value a. Several old prefixes may share one new
      // prefix, hence multi.
      out.base.push_back({"url." + std::string(to) + "." + std::string(word), std::string(from), true});
    }
  }
  if (auto it = r.lists.find("trusted_folders"); it != r.lists.end())
    for (const auto& e : it->second) out.base.push_back({"safe.directory", std::string(util::trim(e)), true});
  for (const auto& [key, value] : r.raw) out.base.push_back({key, value, false});
  return out;
}

}  // namespace gitsettings
