#pragma once
// Text helpers shared by every module: quoting for error texts, lossy UTF-8,
// Unicode white space, lower case, and system error texts.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace util {

// Debug-quoted form used for paths inside error texts: "…" with \" \\ \n \r \t \0
// and \u{..} for other control characters; invalid UTF-8 bytes as \xNN.
std::string quoted(std::string_view s);
std::string quoted(const std::filesystem::path& p);
inline std::string quoted(const std::string& s) { return quoted(std::string_view(s)); }
inline std::string quoted(const char* s) { return quoted(std::string_view(s)); }

// Invalid UTF-8 sequences become U+FFFD; everything else is kept.
std::string lossy_utf8(std::string_view s);
std::string lossy_utf8(const std::filesystem::path& p);
inline std::string lossy_utf8(const std::string& s) { return lossy_utf8(std::string_view(s)); }
inline std::string lossy_utf8(const char* s) { return lossy_utf8(std::string_view(s)); }
bool valid_utf8(std::string_view s);
// The first `n` code points of valid UTF-8 (all of a shorter text).
std::string first_code_points(std::string_view s, size_t n);
// Text from outside (an agent's names, paths, messages) as it may appear in a
// dialog the user answers: lossy UTF-8 with C0 and C1 controls, U+2028/U+2029
// and the bidi embedding, override and isolate controls shown as U+FFFD, so
// the text cannot lay out lines or reorder what stands around it.
std::string for_dialog(std::string_view s);
// Appends the UTF-8 encoding of one code point.
void append_utf8(std::string& out, char32_t cp);

// The leading run of letters and digits of any script (empty when the text
// starts with anything else, or with invalid UTF-8).
std::string_view leading_word(std::string_view s);

// Unicode White_Space trimming.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
bool is_white_space(char32_t c);

// Unicode lower case of valid UTF-8 text (invalid bytes are kept).
std::string to_lower(std::string_view s);

// "{message} (os error N)" as the system reports an errno value.
std::string os_error(int err);
std::string os_error(const std::error_code& ec);

// A NUL byte in text meant for a C API would silently shorten it.
inline bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Version 4 UUID, 36 lower-case characters with hyphens.
std::string uuid_v4();

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

// "%XX" escapes decoded to their bytes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s);

// Lower-case hexadecimal of raw bytes.
std::string hex(std::string_view bytes);

// The items with `by` between them.
std::string joined(std::span<const std::string_view> items, std::string_view by);
std::string joined(std::span<const std::string> items, std::string_view by);

}  // namespace util
