/*
 * Handles byte strings as UTF-8 that may be broken, and adds small encoders for error texts,
 * UUIDs, percent escapes and hexadecimal. Most of the text functions walk the input with decode,
 * which gives a code point and its length, or length 0 for bad bytes. What happens on 0 is each
 * caller's choice: quoted escapes the byte, replaced substitutes U+FFFD, to_lower copies it, and
 * trimming and leading_word stop there. Two functions keep a locale in a function-local static;
 * nothing else is held between calls.
 */
#include "util/json/text.hpp"

#include <fmt/format.h>
#include <locale.h>
#include <sys/random.h>
#include <wctype.h>

#include <cerrno>
#include <cstring>

namespace util {

namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length or 0 when invalid.
size_t decode(std::string_view s, size_t i, char32_t& out) {
  // The cast matters because char may be signed: byte 0xC2 would otherwise compare as a negative
  // number. The caller must pass i < s.size(), since b(i) is read without a check.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    out = c;
    return 1;
  }
  size_t len;
  char32_t cp;
  // C0 and C1 could only encode values below 0x80, F5 and up would pass U+10FFFF, and 80 to BF are
  // continuation bytes, so none of them may lead and all end in 0.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else
    return 0;
  // Must come before the loop, which reads up to s[i + len - 1]. A sequence cut off by the end of
  // the text is invalid.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = b(i + k);
    if ((cc & 0xC0) != 0x80) return 0;
    if (k == 1) {
      // Only the second byte has narrower limits: after E0 and F0 they rule out overlong forms,
      // after ED the surrogates, after F4 values above U+10FFFF.
      if (c == 0xE0 && cc < 0xA0) return 0;
      if (c == 0xED && cc > 0x9F) return 0;
      if (c == 0xF0 && cc < 0x90) return 0;
      if (c == 0xF4 && cc > 0x8F) return 0;
    }
    // Each continuation byte adds six bits. E2 82 AC goes 0x2, then 0x82, then 0x20AC.
    cp = (cp << 6) | (cc & 0x3F);
  }
  out = cp;
  return len;
}

// Length of the maximal invalid prefix to replace with one U+FFFD, as the
// WHATWG/Unicode "substitution of maximal subparts" rule does.
size_t invalid_len(std::string_view s, size_t i) {
  // Meant for a position where decode returned 0. The result is at least 1, so a loop that adds it
  // moves on. E2 82 41 gives 2 and leaves the 41 to be read as a letter; C0 80 gives 1 for each
  // byte. The second-byte limits below must match those in decode.
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t need;
  if (c >= 0xC2 && c <= 0xDF)
    need = 2;
  else if (c >= 0xE0 && c <= 0xEF)
    need = 3;
  else if (c >= 0xF0 && c <= 0xF4)
    need = 4;
  else
    return 1;
  size_t k = 1;
  for (; k < need && i + k < s.size(); ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    unsigned char lo = 0x80, hi = 0xBF;
    if (k == 1) {
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (cc < lo || cc > hi) break;
  }
  return k;
}

}  // namespace

// Expects a code point decode could have produced; the branches choose the length by size alone.
// U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80)
    out += static_cast<char>(cp);
  else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

std::string quoted(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    size_t len = decode(s, i, cp);
    if (len == 0) {
      // Goes forward one byte, not a whole bad run, so each bad byte stays readable in the output.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0))
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(cp));
        else
          out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string quoted(const std::filesystem::path& p) { return quoted(std::string_view(p.native())); }

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t len = decode(s, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

namespace {

// `s` with every invalid byte run, and every code point `hide` names, as U+FFFD.
std::string replaced(std::string_view s, bool (*hide)(char32_t)) {
  std::string out;
  // Only a first guess: one bad byte grows to three, so the result can be longer than the input.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t len = decode(s, i, cp);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += invalid_len(s, i);
      continue;
    }
    if (hide(cp))
      out += "\xEF\xBF\xBD";
    else
      out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

// Controls, line and paragraph separators, and bidi embeddings, overrides and isolates.
bool hidden_in_dialogs(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

// Hides no valid code point, so only undecodable bytes change.
std::string lossy_utf8(std::string_view s) {
  return replaced(s, [](char32_t) { return false; });
}

std::string for_dialog(std::string_view s) { return replaced(s, hidden_in_dialogs); }

std::string lossy_utf8(const std::filesystem::path& p) { return lossy_utf8(std::string_view(p.native())); }

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The result is a view into the caller's bytes and must not outlive them; the same holds for
// trim_end, trim and leading_word.
std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    size_t len = decode(s, i, cp);
    if (len == 0 || !is_white_space(cp)) break;
    i += len;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    // Step back to the start of the last sequence.
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    char32_t cp;
    size_t len = decode(s, start, cp);
    // The length must match the whole step back. For a space followed by a stray 0x80, start lands
    // on the space but decode reports 1 where 2 bytes were covered, so trimming stops and the bad
    // byte is kept.
    if (len != end - start || !is_white_space(cp)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string_view leading_word(std::string_view s) {
  // Made once and never freed. If it can't be created, loc is null and the word ends at the first
  // non-ASCII code point.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    size_t len = decode(s, i, cp);
    if (len == 0) break;
    const bool alnum = cp < 0x80 ? ((cp >= '0' && cp <= '9') || (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z'))
                                 : loc && iswalnum_l(static_cast<wint_t>(cp), loc) != 0;
    if (!alnum) break;
    i += len;
  }
  return s.substr(0, i);
}

std::string to_lower(std::string_view s) {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t len = decode(s, i, cp);
    if (len == 0) {
      out += s[i];
      ++i;
      continue;
    }
    if (cp < 0x80) {
      out += (cp >= 'A' && cp <= 'Z') ? static_cast<char>(cp + 32) : static_cast<char>(cp);
    } else {
      char32_t low = loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc)) : cp;
      // towlower_l returns a single code point, so this two-code-point result has to be written by
      // hand.
      if (cp == 0x130) {  // İ lowers to i + combining dot above
        out += "i\xCC\x87";
      } else {
        append_utf8(out, low);
      }
    }
    i += len;
  }
  return out;
}

std::string os_error(int err) {
  char buf[256];
  // This form of strerror_r returns the message pointer, which need not point into buf, so msg is
  // what gets printed.
  const char* msg = strerror_r(err, buf, sizeof buf);
  return fmt::format("{} (os error {})", msg, err);
}

std::string os_error(const std::error_code& ec) {
  // Only these two categories are treated as holding errno values; a code from another one keeps
  // its own message and gets no number.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) return os_error(ec.value());
  return ec.message();
}

std::string uuid_v4() {
  unsigned char b[16];
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked, so the loop continues from got until all 16 are
  // filled.
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  // Fixes the version digit to 4 and keeps the low four random bits: 0xAB becomes 0x4B. The next
  // line sets the top two bits of byte 8 to 10, so its first digit is 8, 9, a or b.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  return fmt::format(
      "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", b[0],
      b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Makes one pass and does not rescan what it wrote: "%41" gives "A", while "%2541" gives "%41".
// The result can hold any byte, including NUL or invalid UTF-8.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    // Without the unsigned cast a byte such as 0xAF could be negative and index outside digits.
    const auto c = static_cast<unsigned char>(ch);
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

namespace {

template <class T>
std::string join_all(std::span<const T> items, std::string_view by) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    // The separator goes before each item but the first, so an empty span gives an empty string
    // and empty items still get their separators.
    if (i) out += by;
    out += items[i];
  }
  return out;
}

}  // namespace

std::string joined(std::span<const std::string_view> items, std::string_view by) { return join_all(items, by); }
std::string joined(std::span<const std::string> items, std::string_view by) { return join_all(items, by); }

std::string first_code_points(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) {
    // Steps over one lead byte, then over its continuation bytes, without decoding. For C3 A9 61
    // and n = 1 the cut falls at 2, never inside the first character.
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(s.substr(0, i));
}

}  // namespace util
