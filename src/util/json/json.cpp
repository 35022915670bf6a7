/*
 * Reads JSON text into Node trees, converts between those and Json values, and takes typed values
 * out of them. parse() runs a recursive-descent Parser that notes where values end; to_node()
 * builds a like tree from an existing Json, without positions. The as_ readers and read_record()
 * then check a tree against what the caller expects, and input that does not fit comes back as an
 * Error with a message and a position. Both builders store integers from zero up as UInt and
 * negative ones as Int, a rule the integer readers build on.
 */
#include "util/json/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "util/json/text.hpp"

namespace json {

// The replace handler puts U+FFFD where a string holds invalid UTF-8; the library's default
// handler would throw. An indent of -1 keeps the output on one line.
std::string compact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string pretty(const Json& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace); }

// Recurses through arrays and objects. No text lies behind these nodes, so their positions keep
// the default values and an Error raised on them points nowhere useful.
Node to_node(const Json& j) {
  Node n;
  switch (j.type()) {
    case Json::value_t::null:
    case Json::value_t::binary:  // never read from text
    case Json::value_t::discarded: break;
    case Json::value_t::boolean:
      n.type = Node::Type::Bool;
      n.b = j.get<bool>();
      break;
    case Json::value_t::number_unsigned:
      n.type = Node::Type::UInt;
      n.u = j.get<uint64_t>();
      break;
    case Json::value_t::number_integer:
      // A signed 5 becomes UInt, just as the parser stores it, so as_u64() accepts it whichever
      // way the tree was built.
      if (j.get<int64_t>() >= 0) {
        n.type = Node::Type::UInt;
        n.u = j.get<uint64_t>();
      } else {
        n.type = Node::Type::Int;
        n.i = j.get<int64_t>();
      }
      break;
    case Json::value_t::number_float:
      n.type = Node::Type::Float;
      n.f = j.get<double>();
      break;
    case Json::value_t::string:
      n.type = Node::Type::String;
      n.s = j.get<std::string>();
      break;
    case Json::value_t::array:
      n.type = Node::Type::Array;
      for (const auto& item : j) n.items.push_back(to_node(item));
      break;
    case Json::value_t::object:
      n.type = Node::Type::Object;
      for (const auto& [key, value] : j.items()) n.members.push_back(Node::Member{key, Pos{}, to_node(value)});
      break;
  }
  return n;
}

std::string Error::text() const { return fmt::format("{} at line {} column {}", message, pos.line, pos.column); }

// The first of several equal keys is found, whereas to_json() keeps the last one's value. The
// pointer leads into this node and lasts until its members change or it is destroyed.
const Node* Node::find(std::string_view key) const {
  for (const auto& m : members)
    if (m.key == key) return &m.value;
  return nullptr;
}

Json Node::to_json() const {
  switch (type) {
    case Type::Null: return nullptr;
    case Type::Bool: return b;
    case Type::Int: return i;
    case Type::UInt: return u;
    case Type::Float: return f;
    case Type::String: return s;
    case Type::Array: {
      Json a = Json::array();
      for (const auto& it : items) a.push_back(it.to_json());
      return a;
    }
    case Type::Object: {
      Json o = Json::object();
      // Assignment by key lets a repeated key overwrite the earlier value.
      for (const auto& m : members) o[m.key] = m.value.to_json();
      return o;
    }
  }
  return nullptr;
}

namespace {

// Bounds the recursion, and so the stack, on deeply nested input. The outermost container has
// depth 0, so 128 nested levels are read and the 129th is refused.
constexpr int kMaxDepth = 128;

// One cursor runs forward over the text without going back. i_ and pos_ describe the same spot, so
// move them through bump() alone. The text is a view and must outlive the parser; the strings in
// the finished nodes are copies.
class Parser {
 public:
  explicit Parser(std::string_view t) : t_(t) {}

  // The text must hold exactly one value, with nothing but whitespace around it.
  Result<Node> document() {
    skip_ws();
    auto v = value(0);
    if (!v) return v;
    skip_ws();
    if (i_ < t_.size()) {
      bump();
      return fail("trailing characters");
    }
    return v;
  }

 private:
  std::string_view t_;
  size_t i_ = 0;
  Pos pos_;

  // Reports the current position, which is why callers bump() past an offending character first:
  // the column then counts that character too. At the end of the text there is nothing to step
  // over.
  std::unexpected<Error> fail(std::string msg) const { return std::unexpected(Error{std::move(msg), pos_}); }

  // Columns count bytes, not characters, and start again from 0 after a newline. Like peek(), this
  // reads without a bounds check, so rule out eof() first.
  void bump() {
    if (t_[i_] == '\n') {
      ++pos_.line;
      pos_.column = 0;
    } else {
      ++pos_.column;
    }
    ++i_;
  }
  bool eof() const { return i_ >= t_.size(); }
  char peek() const { return t_[i_]; }
  void skip_ws() {
    while (!eof() && (peek() == ' ' || peek() == '\n' || peek() == '\t' || peek() == '\r')) bump();
  }

  // Expects the whitespace before the value to be skipped already, and on success leaves the
  // cursor right behind the value. The first character alone decides which kind is read.
  Result<Node> value(int depth) {
    if (eof()) return fail("EOF while parsing a value");
    char c = peek();
    Node n;
    switch (c) {
      // An untouched Node stands for null.
      case 'n': return literal("null", n);
      case 't':
        n.type = Node::Type::Bool;
        n.b = true;
        return literal("true", n);
      case 'f':
        n.type = Node::Type::Bool;
        n.b = false;
        return literal("false", n);
      case '"': {
        auto s = string();
        if (!s) return std::unexpected(s.error());
        n.type = Node::Type::String;
        n.s = std::move(*s);
        n.end = pos_;
        return n;
      }
      case '[': return array(depth);
      case '{': return object(depth);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        bump();
        return fail("expected value");
    }
  }

  // Compares character by character, so "nul" ends in the EOF error and "nxll" fails at the x.
  // What follows the word is left to the caller: "truex" is read as true, then refused for the x.
  Result<Node> literal(std::string_view word, Node n) {
    for (char w : word) {
      if (eof()) return fail("EOF while parsing a value");
      if (peek() != w) {
        bump();
        return fail("expected ident");
      }
      bump();
    }
    n.end = pos_;
    return n;
  }

  // Walks over the number by the JSON grammar first and converts the matched text afterwards.
  Result<Node> number() {
    size_t start = i_;
    bool neg = false, is_float = false;
    if (peek() == '-') {
      neg = true;
      bump();
    }
    if (eof()) return fail("EOF while parsing a value");
    // A leading zero stands alone: of "01" just the 0 is taken, and the caller then refuses the 1.
    if (peek() == '0') {
      bump();
    } else if (peek() >= '1' && peek() <= '9') {
      while (!eof() && peek() >= '0' && peek() <= '9') bump();
    } else {
      bump();
      return fail("invalid number");
    }
    if (!eof() && peek() == '.') {
      is_float = true;
      bump();
      if (eof() || !(peek() >= '0' && peek() <= '9')) {
        if (!eof()) bump();
        return fail(eof() ? "EOF while parsing a value" : "invalid number");
      }
      while (!eof() && peek() >= '0' && peek() <= '9') bump();
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      bump();
      if (!eof() && (peek() == '+' || peek() == '-')) bump();
      if (eof() || !(peek() >= '0' && peek() <= '9')) {
        if (!eof()) bump();
        return fail(eof() ? "EOF while parsing a value" : "invalid number");
      }
      while (!eof() && peek() >= '0' && peek() <= '9') bump();
    }
    std::string_view text = t_.substr(start, i_ - start);
    Node n;
    n.end = pos_;
    // An integer that overflows its 64-bit type is not an error but falls through to the double
    // below: 18446744073709551615 stays a UInt, while 18446744073709551616 becomes a Float.
    if (!is_float) {
      if (neg) {
        int64_t v;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec == std::errc()) {
          // "-0" becomes the UInt 0, which keeps Int for values below zero.
          n.type = v == 0 ? Node::Type::UInt : Node::Type::Int;
          n.i = v;
          n.u = 0;
          return n;
        }
      } else {
        uint64_t v;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec == std::errc()) {
          n.type = Node::Type::UInt;
          n.u = v;
          return n;
        }
      }
    }
    // strtod needs a terminating null, which a view into the text does not have.
    std::string copy(text);
    double d = std::strtod(copy.c_str(), nullptr);
    // 1e400 overflows to infinity and is refused; a number too small for a double is let through
    // as strtod rounds it.
    if (std::isinf(d)) return fail("number out of range");
    n.type = Node::Type::Float;
    n.f = d;
    return n;
  }

  // Reads exactly four hex digits, the first one highest: "00e9" gives 0xE9. The cursor moves
  // before the check, so an error's position takes in the bad digit.
  Result<uint32_t> hex4() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (eof()) return fail("EOF while parsing a string");
      char c = peek();
      bump();
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<uint32_t>(c - 'A' + 10);
      else
        return fail("invalid escape");
    }
    return v;
  }

  // Plain bytes are not copied one at a time: run marks where the pending stretch starts, and it
  // is appended at the next escape or at the closing quote. For a\nb that is "a", then the
  // newline, then "b".
  Result<std::string> string() {
    bump();  // opening quote
    std::string out;
    size_t run = i_;
    for (;;) {
      if (eof()) return fail("EOF while parsing a string");
      char c = peek();
      if (c == '"') {
        out.append(t_.substr(run, i_ - run));
        bump();
        // Checked once over the whole string, as raw bytes are copied unexamined.
        if (!util::valid_utf8(out)) return fail("invalid unicode code point");
        return out;
      }
      // Without the cast, bytes from 0x80 up would be negative where char is signed and pass for
      // control characters.
      if (static_cast<unsigned char>(c) < 0x20) {
        bump();
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        bump();
        continue;
      }
      out.append(t_.substr(run, i_ - run));
      bump();
      if (eof()) return fail("EOF while parsing a string");
      char e = peek();
      bump();
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto h = hex4();
          if (!h) return std::unexpected(h.error());
          uint32_t cp = *h;
          // Code points above 0xFFFF come as a high and a low surrogate escape in a row; either
          // half without its partner is refused, since it has no valid UTF-8 form.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (eof() || peek() != '\\') return fail("unexpected end of hex escape");
            bump();
            if (eof() || peek() != 'u') return fail("unexpected end of hex escape");
            bump();
            auto lo = hex4();
            if (!lo) return std::unexpected(lo.error());
            if (*lo < 0xDC00 || *lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
          }
          util::append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        default: return fail("invalid escape");
      }
      // The next plain stretch starts behind the escape.
      run = i_;
    }
  }

  // Called with the cursor on the opening bracket. The depth is checked before going further, and
  // elements are read one level deeper.
  Result<Node> array(int depth) {
    if (depth >= kMaxDepth) return fail("recursion limit exceeded");
    bump();
    Node n;
    n.type = Node::Type::Array;
    skip_ws();
    if (eof()) return fail("EOF while parsing a list");
    if (peek() == ']') {
      bump();
      n.end = pos_;
      return n;
    }
    for (;;) {
      auto v = value(depth + 1);
      if (!v) return v;
      n.items.push_back(std::move(*v));
      skip_ws();
      if (eof()) return fail("EOF while parsing a list");
      char c = peek();
      bump();
      if (c == ']') break;
      if (c != ',') return fail("expected `,` or `]`");
      skip_ws();
      // Caught here so that "[1,]" is reported as a trailing comma and not as a missing value.
      if (!eof() && peek() == ']') {
        bump();
        return fail("trailing comma");
      }
    }
    n.end = pos_;
    return n;
  }

  // Members keep the order of the text, and repeated keys are all kept: read_record() is where a
  // duplicate of a known field is refused.
  Result<Node> object(int depth) {
    if (depth >= kMaxDepth) return fail("recursion limit exceeded");
    bump();
    Node n;
    n.type = Node::Type::Object;
    skip_ws();
    if (eof()) return fail("EOF while parsing an object");
    if (peek() == '}') {
      bump();
      n.end = pos_;
      return n;
    }
    for (;;) {
      if (eof()) return fail("EOF while parsing an object");
      if (peek() != '"') {
        bump();
        return fail("key must be a string");
      }
      auto key = string();
      if (!key) return std::unexpected(key.error());
      // Taken before the colon and the value are read, so that a complaint about the key can point
      // at the key.
      Pos key_end = pos_;
      skip_ws();
      if (eof()) return fail("EOF while parsing an object");
      if (peek() != ':') {
        bump();
        return fail("expected `:`");
      }
      bump();
      skip_ws();
      auto v = value(depth + 1);
      if (!v) return v;
      n.members.push_back(Node::Member{std::move(*key), key_end, std::move(*v)});
      skip_ws();
      if (eof()) return fail("EOF while parsing an object");
      char c = peek();
      bump();
      if (c == '}') break;
      if (c != ',') return fail("expected `,` or `}`");
      skip_ws();
      if (!eof() && peek() == '}') {
        bump();
        return fail("trailing comma");
      }
    }
    n.end = pos_;
    return n;
  }
};

}  // namespace

Result<Node> parse(std::string_view text) { return Parser(text).document(); }

// Words a value for error messages. Scalars are shown with their value, arrays and objects just by
// kind, which keeps the message short however large they are.
std::string describe(const Node& n) {
  switch (n.type) {
    case Node::Type::Null: return "null";
    case Node::Type::Bool: return fmt::format("boolean `{}`", n.b ? "true" : "false");
    case Node::Type::Int: return fmt::format("integer `{}`", n.i);
    case Node::Type::UInt: return fmt::format("integer `{}`", n.u);
    case Node::Type::Float: return fmt::format("floating point `{}`", n.f);
    case Node::Type::String: return fmt::format("string {}", util::quoted(std::string_view(n.s)));
    case Node::Type::Array: return "sequence";
    case Node::Type::Object: return "map";
  }
  return "value";
}

// Expects the members to be in key order already and rebuilds the object with the new one in its
// place: "b" put into a, c gives a, b, c. An equal key has its value replaced. Anything that is
// not an object is discarded and replaced by a new one.
void put_sorted(Json& object, std::string key, Json value) {
  if (!object.is_object()) object = Json::object();
  Json out = Json::object();
  bool placed = false;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& k = it.key();
    if (!placed && key <= k) {
      // The key is copied, not moved, because the comparison two lines down still reads it.
      out.emplace(key, std::move(value));
      placed = true;
      if (k == key) continue;
    }
    out.emplace(k, std::move(it.value()));
  }
  if (!placed) out.emplace(std::move(key), std::move(value));
  object = std::move(out);
}

Json sorted(std::initializer_list<std::pair<std::string, Json>> members) {
  // Elements of an initializer_list are const, so they are copied into a vector that can be sorted
  // and moved from.
  std::vector<std::pair<std::string, Json>> list(members.begin(), members.end());
  // Stable: of equal keys the last one given wins below.
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::object();
  for (auto& [k, v] : list) out[k] = std::move(v);
  return out;
}

// Uses its own stack instead of recursion, so deep nesting costs no call stack. The last item
// pushed is visited first, hence an array's strings come in reverse order. f may change a string
// in place but must not add or remove elements of the tree, as the stack holds pointers into it.
void for_each_string(Json& value, const std::function<void(std::string&)>& f) {
  std::vector<Json*> todo{&value};
  while (!todo.empty()) {
    Json* v = todo.back();
    todo.pop_back();
    if (v->is_string()) {
      f(v->get_ref<std::string&>());
    } else if (v->is_structured()) {
      // Iterating an object yields its values.
      for (auto& item : *v) todo.push_back(&item);
    }
  }
}

Error invalid_type(const Node& n, std::string_view expected) {
  return Error{fmt::format("invalid type: {}, expected {}", describe(n), expected), n.end};
}

// Two names read "expected `a` or `b`", three or more "expected one of `a`, `b`, `c`". The caller
// passes the value separately; n supplies just the position.
Error unknown_variant(const Node& n, std::string_view value, std::initializer_list<std::string_view> names) {
  std::string list;
  if (names.size() == 0) {
    list = "there are no variants";
  } else if (names.size() == 1) {
    list = fmt::format("expected `{}`", *names.begin());
  } else if (names.size() == 2) {
    list = fmt::format("expected `{}` or `{}`", *names.begin(), *(names.begin() + 1));
  } else {
    list = "expected one of ";
    bool first = true;
    for (auto nm : names) {
      if (!first) list += ", ";
      first = false;
      list += fmt::format("`{}`", nm);
    }
  }
  return Error{fmt::format("unknown variant `{}`, {}", value, list), n.end};
}

Result<std::string> as_string(const Node& n) {
  if (n.type != Node::Type::String) return std::unexpected(invalid_type(n, "a string"));
  return n.s;
}

Result<bool> as_bool(const Node& n) {
  if (n.type != Node::Type::Bool) return std::unexpected(invalid_type(n, "a boolean"));
  return n.b;
}

// An Int is negative by the builders' rule and thus out of range, not of the wrong type. A Float
// is refused even when whole, such as 1.0.
Result<uint64_t> as_u64(const Node& n) {
  if (n.type == Node::Type::UInt) return n.u;
  if (n.type == Node::Type::Int)
    return std::unexpected(Error{fmt::format("invalid value: integer `{}`, expected u64", n.i), n.end});
  return std::unexpected(invalid_type(n, "u64"));
}

// 4294967295 is the last value accepted; 4294967296 and negative integers are reported as invalid
// values.
Result<uint32_t> as_u32(const Node& n) {
  if (n.type == Node::Type::UInt && n.u <= UINT32_MAX) return static_cast<uint32_t>(n.u);
  if (n.type == Node::Type::UInt || n.type == Node::Type::Int)
    return std::unexpected(Error{fmt::format("invalid value: {}, expected u32", describe(n)), n.end});
  return std::unexpected(invalid_type(n, "u32"));
}

Result<int64_t> as_i64(const Node& n) {
  if (n.type == Node::Type::Int) return n.i;
  // The UInt half of the range overlaps i64 up to INT64_MAX; a larger value would turn negative in
  // the cast.
  if (n.type == Node::Type::UInt) {
    if (n.u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(n.u);
    return std::unexpected(Error{fmt::format("invalid value: integer `{}`, expected i64", n.u), n.end});
  }
  return std::unexpected(invalid_type(n, "i64"));
}

// Integers are accepted too, but beyond 2^53 they may be rounded: 9007199254740993 becomes
// 9007199254740992.
Result<double> as_f64(const Node& n) {
  if (n.type == Node::Type::Float) return n.f;
  if (n.type == Node::Type::UInt) return static_cast<double>(n.u);
  if (n.type == Node::Type::Int) return static_cast<double>(n.i);
  return std::unexpected(invalid_type(n, "f64"));
}

// Hands members to their fields' readers in the order of the text and stops at the first error.
// Readers that ran before it have already had their effect, so the caller should not use a
// half-filled record after a failure.
Result<void> read_record(const Node& n, std::string_view expected, std::initializer_list<Field> fields) {
  if (n.type != Node::Type::Object) return std::unexpected(invalid_type(n, expected));
  // Runs parallel to fields: entry k tells whether field k has turned up.
  std::vector<bool> seen(fields.size(), false);
  for (const auto& m : n.members) {
    size_t k = 0;
    for (const auto& f : fields) {
      if (f.name == m.key) break;
      ++k;
    }
    if (k == fields.size()) continue;  // unknown key: skipped
    if (seen[k]) return std::unexpected(Error{fmt::format("duplicate field `{}`", m.key), m.key_end});
    seen[k] = true;
    auto r = (fields.begin() + k)->read(m.value);
    if (!r) return r;
  }
  // Missing fields can be known only after all members are read. The first one in the order of
  // fields is reported, at the object's end.
  size_t k = 0;
  for (const auto& f : fields) {
    if (f.required && !seen[k]) return std::unexpected(Error{fmt::format("missing field `{}`", f.name), n.end});
    ++k;
  }
  return {};
}

}  // namespace json
