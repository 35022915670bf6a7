#pragma once
// Parsing Git configuration keys and the keys that settings may never set,
// because they would undo the isolation or duplicate what Tavrin manages itself.
#include <optional>
#include <string>
#include <string_view>

namespace gitsettings {

// Slices of the key text it was parsed from.
struct SplitKey {
  std::string_view section;
  std::optional<std::string_view> subsection;  // between the first and the last dot
  std::string_view name;
};

// None when `key` is not a valid Git key.
std::optional<SplitKey> split_key(std::string_view key);

// Same Git variable: section and name ignoring ASCII case, subsection exactly.
// Keys that do not parse are the same only when byte-for-byte equal.
bool same_key(std::string_view a, std::string_view b);

// None when the key may be set; otherwise why not (malformed or refused).
std::optional<std::string> refused(std::string_view key);

}  // namespace gitsettings
