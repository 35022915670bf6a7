#pragma once
// JSON for records: nlohmann's ordered_json for writing (declared field order),
// and our own strict reader that keeps positions, rejects repeated record fields
// and words its errors the way stored files and hello lines need
// ("missing field `x` at line L column C").
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace json {

using Json = nlohmann::ordered_json;

// Compact: no white space between tokens. Pretty: two spaces, no final newline.
// Both write non-ASCII raw; invalid UTF-8 becomes U+FFFD rather than throwing.
std::string compact(const Json& j);
std::string pretty(const Json& j);

struct Pos {
  size_t line = 1;
  size_t column = 0;
};

struct Error {
  std::string message;
  Pos pos;
  // The message followed by " at line L column C".
  std::string text() const;
};

template <class T>
using Result = std::expected<T, Error>;

struct Node {
  enum class Type { Null, Bool, Int, UInt, Float, String, Array, Object };
  Type type = Type::Null;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  std::string s;
  std::vector<Node> items;
  struct Member;
  std::vector<Member> members;
  Pos end;  // just after the value's last character

  bool is_null() const { return type == Type::Null; }
  bool is_object() const { return type == Type::Object; }
  bool is_string() const { return type == Type::String; }
  // Member lookup for loose readers (first match); nullptr when absent.
  const Node* find(std::string_view key) const;
  // Back to nlohmann (for values kept opaque).
  Json to_json() const;
};

struct Node::Member {
  std::string key;
  Pos key_end;
  Node value;
};

// Exactly one JSON value, surrounded only by white space.
[[nodiscard]] Result<Node> parse(std::string_view text);
// A value already in memory, as the reader would have made it from its text
// (a non-negative integer is unsigned); positions are not known.
Node to_node(const Json& j);

// "null", "boolean `true`", "integer `5`", "string \"x\"", "sequence", "map", ...
std::string describe(const Node& n);
Error invalid_type(const Node& n, std::string_view expected);
Error unknown_variant(const Node& n, std::string_view value, std::initializer_list<std::string_view> names);

[[nodiscard]] Result<std::string> as_string(const Node& n);
[[nodiscard]] Result<bool> as_bool(const Node& n);
[[nodiscard]] Result<uint64_t> as_u64(const Node& n);
[[nodiscard]] Result<int64_t> as_i64(const Node& n);
[[nodiscard]] Result<uint32_t> as_u32(const Node& n);
[[nodiscard]] Result<double> as_f64(const Node& n);

template <class T, class F>
[[nodiscard]] Result<std::vector<T>> as_array(const Node& n, F&& item) {
  if (n.type != Node::Type::Array) return std::unexpected(invalid_type(n, "a sequence"));
  std::vector<T> out;
  out.reserve(n.items.size());
  for (const auto& it : n.items) {
    auto v = item(it);
    if (!v) return std::unexpected(v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

[[nodiscard]] inline Result<std::vector<std::string>> as_strings(const Node& n) {
  return as_array<std::string>(n, as_string);
}

// A map-valued member: a repeated key keeps its last value.
template <class T, class F>
[[nodiscard]] Result<std::map<std::string, T>> as_map(const Node& n, F&& value) {
  if (n.type != Node::Type::Object) return std::unexpected(invalid_type(n, "a map"));
  std::map<std::string, T> out;
  for (const auto& m : n.members) {
    auto v = value(m.value);
    if (!v) return std::unexpected(v.error());
    out.insert_or_assign(m.key, std::move(*v));
  }
  return out;
}

// Null or absent is unset; anything else goes through `read`.
template <class T, class F>
[[nodiscard]] Result<std::optional<T>> as_optional(const Node& n, F&& read) {
  if (n.is_null()) return std::optional<T>{};
  auto v = read(n);
  if (!v) return std::unexpected(v.error());
  return std::optional<T>{std::move(*v)};
}

// One field of a record read by read_record.
struct Field {
  std::string_view name;
  bool required;
  std::function<Result<void>(const Node&)> read;
};

// Reads an object member by member in document order: a known field seen twice
// fails with "duplicate field `x`", unknown keys are skipped, and a required
// field that never came fails with "missing field `x`" at the closing brace.
// `expected` names the record in a type error ("struct Profile").
[[nodiscard]] Result<void> read_record(const Node& n, std::string_view expected, std::initializer_list<Field> fields);

// Helpers that make Field readers assigning into a target.
inline std::function<Result<void>(const Node&)> into(std::string& out) {
  return [&out](const Node& n) -> Result<void> {
    auto v = as_string(n);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  };
}
inline std::function<Result<void>(const Node&)> into(bool& out) {
  return [&out](const Node& n) -> Result<void> {
    auto v = as_bool(n);
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
  };
}
inline std::function<Result<void>(const Node&)> into(std::optional<std::string>& out) {
  return [&out](const Node& n) -> Result<void> {
    auto v = as_optional<std::string>(n, as_string);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  };
}
inline std::function<Result<void>(const Node&)> into(std::optional<bool>& out) {
  return [&out](const Node& n) -> Result<void> {
    auto v = as_optional<bool>(n, as_bool);
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
  };
}

// Calls `f` on every string value at any depth, never on keys. Iterative:
// values from other machines may nest deeply.
void for_each_string(Json& value, const std::function<void(std::string&)>& f);

// Objects built member by member whose text lists the keys in ascending byte
// order, whatever order they were added in. Only this level is sorted: values
// (records with their own field order) are kept as they are.
Json sorted(std::initializer_list<std::pair<std::string, Json>> members);
// Adds or replaces one member of such an object, keeping the byte order.
void put_sorted(Json& object, std::string key, Json value);

// Optional-to-JSON: null when unset.
template <class T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace json
