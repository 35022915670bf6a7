/*
 * Turns the settings that apply to a repository into "-c key=value" options and inserts them into
 * command lines. The repository's levels are folded into one list of entries, and each line is
 * split into words to find "git" and its subcommand. The entries that matter to that subcommand
 * are then written right after "git". A line without "git", without a subcommand or without a
 * matching entry is passed through, so the result has one line for each input line, in the same
 * order.
 */
#include "gitconfig/equivalent.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "equiv/equiv.hpp"
#include "gitsettings/resolve.hpp"
#include "library/library.hpp"
#include "util/json/text.hpp"

namespace gitconfig {

namespace {

// One code point and its length in bytes; an invalid byte stands for itself.
std::pair<char32_t, size_t> next_char(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return {b, 1};
  if (len == 1) return {b, 1};
  // The shift leaves just the payload bits of the lead byte: for two bytes 0x7F >> 2 is 0x1F, so
  // C2 A0 gives 2, then (2 << 6) | 0x20 = U+00A0.
  char32_t cp = b & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {b, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, len};
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

constexpr std::array<std::string_view, 18> kCoreCommands{
    "add",    "commit", "checkout", "switch", "restore",  "reset", "stash", "merge", "cherry-pick",
    "revert", "rm",     "clean",    "status", "worktree", "mv",    "apply", "pull",  "clone"};
constexpr std::array<std::string_view, 7> kUrlCommands{"fetch", "pull", "push", "clone", "ls-remote", "remote", "lfs"};

bool listed(std::span<const std::string_view> names, std::string_view sub) {
  return std::find(names.begin(), names.end(), sub) != names.end();
}

// Whether the entry with this key matters to the subcommand.
bool belongs(std::string_view key, std::string_view sub) {
  const std::string lower = ascii_lower(key);
  if (lower.starts_with("core.")) return listed(kCoreCommands, sub);
  if (lower.starts_with("url.")) return listed(kUrlCommands, sub);
  if (lower == "fetch.prune") return sub == "fetch" || sub == "pull";
  if (lower.starts_with("lfs.")) return sub == "lfs";
  // Otherwise the section itself must be the subcommand: "merge.ff" goes with "merge" alone.
  return sub == lower.substr(0, lower.find('.'));
}

std::string redact_credentials(std::string_view text) { return equiv::redact_credentials(text); }

}  // namespace

std::vector<std::pair<size_t, std::string>> words(std::string_view line) {
  std::vector<std::pair<size_t, std::string>> out;
  std::optional<std::pair<size_t, std::string>> word;
  bool quoted = false;
  for (size_t i = 0; i < line.size();) {
    auto [cp, len] = next_char(line, i);
    if (cp == '\'') {
      quoted = !quoted;
      // Opening the word at the quote makes '' an empty word instead of nothing, and the offset
      // then points at the quote. A quote left open runs to the end of the line.
      if (!word) word.emplace(i, std::string());
    } else if (!quoted && util::is_white_space(cp)) {
      if (word) out.push_back(std::move(*word));
      word.reset();
    } else {
      if (!word) word.emplace(i, std::string());
      // The source bytes are copied, not the decoded code point, so invalid UTF-8 survives
      // unchanged.
      word->second.append(line.substr(i, len));
    }
    i += len;
  }
  if (word) out.push_back(std::move(*word));
  return out;
}

std::vector<std::string> with_settings(const std::filesystem::path& data_dir, const library::Library& lib,
                                       std::string_view repo_id, const std::vector<std::string>& lines) {
  const library::RepoEntry* repo = lib.repo(repo_id);
  if (!repo) return lines;

  // The repository whose files are generated for this folder: the first in library order.
  const auto folder_of = [](const library::RepoEntry& r) {
    // A path that cannot be resolved is compared as stored, as write_all does for its table.
    std::error_code ec;
    auto p = std::filesystem::canonical(r.path, ec);
    return ec ? std::filesystem::path(r.path) : p;
  };
  const auto folder = folder_of(*repo);
  const library::RepoEntry* chosen = repo;
  for (const auto& r : lib.repos) {
    if (folder_of(r) == folder) {
      chosen = &r;
      break;
    }
  }

  const gitsettings::GitSettings base;
  std::vector<gitsettings::GitSettings> levels;
  for (const auto* level : lib.git_levels(chosen->id, base)) levels.push_back(*level);
  const auto set = data_dir / "git-config";
  // The two list paths must be spelt as write_set names its files, or the options would point at
  // files that do not exist.
  auto entries = gitsettings::entries(gitsettings::resolve(levels), util::lossy_utf8(set / (chosen->id + ".ignore")),
                                      util::lossy_utf8(set / (chosen->id + ".attributes")));
  std::vector<gitsettings::Entry> all;
  for (auto* part : {&entries.base, &entries.over})
    for (auto& e : *part)
      if (e.key != "safe.directory") all.push_back(std::move(e));
  if (all.empty()) return lines;

  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const auto& line : lines) {
    const auto w = words(line);
    auto git = std::find_if(w.begin(), w.end(), [](const auto& x) { return x.second == "git"; });
    if (git == w.end()) {
      out.push_back(line);
      continue;
    }
    // Skips "-C" and "-c" with their values: in "git -C /repo fetch" the step of 2 lands on
    // "fetch". An option that ends the line has no value, so the step is 1 and stays within the
    // words.
    auto it = git + 1;
    while (it != w.end() && (it->second == "-C" || it->second == "-c")) it += (it + 1 == w.end()) ? 1 : 2;
    if (it == w.end()) {
      out.push_back(line);
      continue;
    }
    std::string options;
    for (const auto& e : all) {
      if (!belongs(e.key, it->second)) continue;
      if (!options.empty()) options += ' ';
      // Redacting comes before quoting, so it sees the plain value.
      options += "-c " + equiv::quote(redact_credentials(e.key + "=" + e.value));
    }
    if (options.empty()) {
      out.push_back(line);
      continue;
    }
    // The offset plus 3 is just past "git": "git fetch" becomes "git -c fetch.prune=true fetch".
    // Options already in the line come later, so for a single-valued key Git lets them win.
    const size_t cut = std::min(git->first + 3, line.size());
    out.push_back(line.substr(0, cut) + " " + options + line.substr(cut));
  }
  return out;
}

}  // namespace gitconfig
