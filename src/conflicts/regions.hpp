#pragma once
// The three-way line merge behind the conflict editor: ancestor, ours and
// theirs cut into runs that are unchanged, changed on one side, changed alike
// on both, or in conflict. Pure computation on texts.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/json.hpp"

namespace conflicts {

enum class RegionKind { same, ours, theirs, both, conflict };

struct Region {
  RegionKind kind = RegionKind::same;
  std::vector<std::string> base;
  std::vector<std::string> ours;
  std::vector<std::string> theirs;
  bool operator==(const Region&) const = default;
};

std::string_view name_of(RegionKind k);
json::Json to_json(const Region& r);

// One hunk of a line diff: the old lines [start, end) become `lines`.
struct Change {
  std::vector<std::string> lines;
  size_t start = 0;
  size_t end = 0;
  bool operator==(const Change&) const = default;
};

// Split after each line feed; each line loses its line feed and then every
// trailing carriage return.
std::vector<std::string> lines_of(std::string_view text);
// Every line followed by one line feed.
std::string joined(const std::vector<std::string>& lines);

// The hunks of the Git library's line diff from `old_text` to `new_text`, without context.
[[nodiscard]] std::expected<std::vector<Change>, std::string> changes(std::string_view old_text,
                                                                      std::string_view new_text);

// The ancestor lines [from, to) with one side's changes of that range applied.
std::vector<std::string> applied(const std::vector<std::string>& base, size_t from, size_t to,
                                 const std::vector<Change>& group);

[[nodiscard]] std::expected<std::vector<Region>, std::string> regions(std::string_view base, std::string_view ours,
                                                                      std::string_view theirs);

}  // namespace conflicts
