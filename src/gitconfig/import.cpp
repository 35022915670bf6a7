/*
 * Turns the user's Git configuration into a preview sorted into setting values, lists, raw entries
 * and refusals, and writes nothing back. The previewing function picks the files, has libgit2
 * parse them and flattens their entries into one sequence of pairs, which the sorting function
 * then walks once. Sequence carries meaning: for a setting or a pattern-file path, a later pair
 * displaces an earlier one, so the files must be read from lowest to highest precedence. Pattern
 * files are opened only after the last pair, when the final paths are known.
 */
#include "gitconfig/import.hpp"
#include "gitconfig/gitconfig.hpp"

#include <fmt/format.h>
#include <git2.h>

#include <algorithm>
#include <cstdlib>

#include "fsutil/fsutil.hpp"
#include "git/core/handle.hpp"
#include "gitsettings/keys.hpp"
#include "gitsettings/settings.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace gitconfig {

namespace {

using ConfigIterator = git::Owned<git_config_iterator, git_config_iterator_free>;

// Changes only the bytes A to Z, whatever the locale, so UTF-8 sequences in names and values pass
// through intact.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool same_ascii(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

// Keeps an unset variable (none) apart from one set to nothing, and copies the text because a
// later change to the environment may invalidate the pointer.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// The entries of one file, includes followed; nothing when it cannot be opened.
std::optional<std::vector<std::pair<std::string, std::string>>> read_config(const std::filesystem::path& path) {
  std::error_code ec;
  // c_str() would end at an embedded NUL and name a different file, so such a path counts as
  // unreadable.
  if (!std::filesystem::is_regular_file(path, ec) || util::has_nul(path.native())) return std::nullopt;
  git_config* raw = nullptr;
  if (git_config_open_ondisk(&raw, path.c_str()) < 0) return std::nullopt;
  git::Config cfg(raw);
  std::vector<std::pair<std::string, std::string>> out;
  git_config_iterator* it_raw = nullptr;
  // From here on a failure returns the entries gathered so far, not none, so the caller still
  // lists the file as read.
  if (git_config_iterator_new(&it_raw, cfg.get()) < 0) return out;
  ConfigIterator it(it_raw);
  git_config_entry* e = nullptr;
  // The entry belongs to the iterator and is good only until the next step, hence the copies of
  // name and value.
  while (git_config_next(&e, it.get()) == 0) {
    if (!e->name || !util::valid_utf8(e->name)) continue;
    // A bare key is Git's "true".
    std::string value = e->value ? e->value : "true";
    if (!util::valid_utf8(value)) continue;
    out.emplace_back(e->name, std::move(value));
  }
  return out;
}

// The non-blank lines of a pattern file, ends trimmed; nothing when unreadable.
std::optional<std::vector<std::string>> pattern_lines(const std::filesystem::path& path) {
  auto bytes = fsutil::read_regular(path, kMaxTextFile);
  if (!bytes || !util::valid_utf8(*bytes)) return std::nullopt;
  std::vector<std::string> out;
  std::string_view text = *bytes;
  size_t start = 0;
  // The bound includes size() so that text after the last newline gets its pass. For "a\n" start
  // becomes 2, the size; the rest is empty, is dropped, and the missing newline ends the loop.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = util::trim_end(line);
    if (!line.empty()) out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// Keeps one entry per name, placed where it was last set: a=1, b=2, a=3 leaves b=2, a=3.
template <class V>
void put_last(std::vector<std::pair<std::string, V>>& list, const std::string& name, V value) {
  std::erase_if(list, [&](const auto& p) { return p.first == name; });
  list.emplace_back(name, std::move(value));
}

// The subsection of "url.{sub}.{word}" when the name ends in that word.
std::optional<std::string> rewrite_of(const std::string& name, std::string_view word) {
  for (const std::string& w : {ascii_lower(word), std::string(word)}) {
    const std::string tail = "." + w;
    if (name.size() > 4 + tail.size() && util::ends_with(name, tail))
      return name.substr(4, name.size() - 4 - tail.size());
  }
  return std::nullopt;
}

}  // namespace

// Pairs become two-element arrays, not object members, so order survives and a name refused twice
// appears twice.
void to_json(json::Json& j, const ImportPreview& p) {
  const auto pairs = [](const auto& list) {
    json::Json a = json::Json::array();
    for (const auto& [k, v] : list) a.push_back(json::Json::array({k, v}));
    return a;
  };
  j = json::Json::object();
  j["read"] = p.read;
  j["values"] = pairs(p.values);
  j["lists"] = pairs(p.lists);
  j["raw"] = pairs(p.raw);
  j["refused"] = pairs(p.refused);
}

ImportPreview import_from(std::vector<std::string> read, const std::vector<std::pair<std::string, std::string>>& pairs,
                          const std::optional<std::filesystem::path>& home,
                          const std::optional<std::filesystem::path>& git_dir) {
  ImportPreview out;
  out.read = std::move(read);
  std::vector<std::string> url_rewrites, push_url_rewrites, trusted;
  std::optional<std::string> ignore_file, attributes_file;

  for (const auto& [name, value] : pairs) {
    const std::string lower = ascii_lower(name);
    const gitsettings::Setting* row = nullptr;
    // List settings are passed over here because the branches below gather them from their own Git
    // names.
    for (const auto& s : gitsettings::catalogue())
      if (s.kind != gitsettings::SettingKind::list && same_ascii(s.key, name)) row = &s;
    if (row) {
      const std::string setting(row->name);
      if (row->kind == gitsettings::SettingKind::path) {
        put_last(out.values, setting, value);
      } else if (std::find(row->allowed.begin(), row->allowed.end(), ascii_lower(value)) != row->allowed.end()) {
        put_last(out.values, setting, value);
      } else {
        out.refused.emplace_back(
            name, fmt::format("\u201c{}\u201d isn't one of {}", value, util::joined(row->allowed, ", ")));
      }
    } else if (lower == "safe.directory") {
      trusted.push_back(value);
    } else if (lower == "core.excludesfile") {
      ignore_file = value;
    } else if (lower == "core.attributesfile") {
      attributes_file = value;
    } else if (lower.starts_with("url.")) {
      if (auto to = rewrite_of(name, "insteadOf")) {
        url_rewrites.push_back(fmt::format("{} -> {}", value, *to));
      } else if (auto push_to = rewrite_of(name, "pushInsteadOf")) {
        push_url_rewrites.push_back(fmt::format("{} -> {}", value, *push_to));
      } else {
        out.raw.emplace_back(name, value);
      }
    } else if (auto why = gitsettings::refused(name)) {
      out.refused.emplace_back(name, *why);
    } else {
      std::erase_if(out.raw, [&](const auto& p) { return same_ascii(p.first, name); });
      out.raw.emplace_back(name, value);
    }
  }

  // A path the configuration names rules out the default, even if it later proves unreadable. With
  // home /h, "~/x" becomes /h/x; without a home it is used literally.
  const auto pattern_file = [&](const std::optional<std::string>& remembered,
                                const char* fallback) -> std::optional<std::filesystem::path> {
    if (remembered) {
      if (home && remembered->starts_with("~/")) return *home / remembered->substr(2);
      return std::filesystem::path(*remembered);
    }
    if (git_dir) return *git_dir / fallback;
    return std::nullopt;
  };
  for (const auto& [list, remembered, fallback] :
       {std::tuple{"ignore", ignore_file, "ignore"}, std::tuple{"attributes", attributes_file, "attributes"}}) {
    auto path = pattern_file(remembered, fallback);
    if (!path) continue;
    auto lines = pattern_lines(*path);
    if (!lines) continue;
    // A readable file with no patterns is still reported as read, but adds no list.
    out.read.push_back(util::lossy_utf8(*path));
    if (!lines->empty()) out.lists.emplace_back(list, std::move(*lines));
  }
  for (auto& [list, entries] :
       {std::pair{"url_rewrites", &url_rewrites}, std::pair{"push_url_rewrites", &push_url_rewrites},
        std::pair{"trusted_folders", &trusted}})
    if (!entries->empty()) out.lists.emplace_back(list, *entries);
  return out;
}

ImportPreview import_preview(const std::optional<std::string>& home,
                             const std::optional<std::string>& xdg_config_home) {
  // libgit2 must be initialised before the configuration files are opened.
  git::git_init();
  std::optional<std::filesystem::path> home_dir;
  if (home) home_dir = std::filesystem::path(*home);
  std::optional<std::filesystem::path> git_dir;
  if (xdg_config_home)
    git_dir = std::filesystem::path(*xdg_config_home) / "git";
  else if (home_dir)
    git_dir = *home_dir / ".config" / "git";

  std::vector<std::filesystem::path> files;
  // With neither variable given, no file is listed and the preview comes back empty.
  if (git_dir) files.push_back(*git_dir / "config");
  if (home_dir) files.push_back(*home_dir / ".gitconfig");

  std::vector<std::string> read;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& f : files) {
    auto entries = read_config(f);
    // A file that is missing or can't be opened is skipped without an error and left out of the
    // read list.
    if (!entries) continue;
    read.push_back(util::lossy_utf8(f));
    for (auto& e : *entries) pairs.push_back(std::move(e));
  }
  return import_from(std::move(read), pairs, home_dir, git_dir);
}

ImportPreview import_preview() { return import_preview(env("HOME"), env("XDG_CONFIG_HOME")); }

}  // namespace gitconfig
