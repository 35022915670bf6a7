/*
 * Splits a pasted join line at its scheme and first "#", checks the parts, and builds the relay
 * URL and fingerprint from them. The first check that fails gives the error text.
 */
#include "fleet_proto/join.hpp"

#include "util/json/text.hpp"

namespace fleet_proto::join {

namespace {

constexpr std::string_view kPrefix = "sha256:";

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Any Unicode white space anywhere in the text.
bool holds_white_space(std::string_view s) {
  // A suffix that trim_start shortens begins with white space, so trying each start finds white
  // space in the middle too.
  for (size_t i = 0; i < s.size(); ++i)
    if (util::trim_start(s.substr(i)).size() != s.size() - i) return true;
  return false;
}

}  // namespace

std::expected<JoinString, std::string> JoinString::parse(std::string_view input) {
  std::string_view text = util::trim(input);
  std::string_view scheme, rest;
  if (text.starts_with("tvr://")) {
    scheme = "wss";
    rest = text.substr(6);
  } else if (text.starts_with("tvr+ws://")) {
    scheme = "ws";
    rest = text.substr(9);
  } else {
    return std::unexpected(std::string("not a join string: it starts with tvr://"));
  }
  size_t hash = rest.find('#');
  if (hash == std::string_view::npos)
    return std::unexpected(std::string("the join string has no fingerprint (#sha256:\u2026)"));
  std::string_view fp = rest.substr(hash + 1);
  if (!fp.starts_with(kPrefix)) return std::unexpected(std::string("the fingerprint should start with sha256:"));
  std::string_view digits = fp.substr(kPrefix.size());
  bool hex = digits.size() == 64;
  for (char c : digits) hex = hex && hex_digit(c);
  if (!hex) return std::unexpected(std::string("the fingerprint should be 64 hex digits"));
  std::string_view address = rest.substr(0, hash);
  if (address.empty() || holds_white_space(address))
    return std::unexpected(std::string("the join string has no address"));
  // Lower case is what crypto::fingerprint writes, so the two texts can be compared directly: "AB"
  // becomes "ab".
  std::string lower(digits);
  for (char& c : lower)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return JoinString{std::string(scheme) + "://" + std::string(address), std::string(kPrefix) + lower};
}

}  // namespace fleet_proto::join
