/*
 * Feeds one table of join strings to the parser and compares either the URL and fingerprint it
 * returns or the exact error text. The row's expected text decides which of the two is checked.
 * Rows with two faults at once fix the order of the checks: the scheme, then the #, then the
 * fingerprint's prefix and digits, and the address last.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fleet_proto/join.hpp"

using fleet_proto::join::JoinString;

TEST(JoinString, Table) {
  // Sixteen digits four times over make 64, the length of a SHA-256 digest in hex. Dropping the
  // first gives the 63-digit row, adding one the 65-digit row.
  const std::string hex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  // Upper-case digits are accepted but come back in lower case, so the row that uses them expects
  // fp.
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  const std::string fp = "sha256:" + hex;
  struct Case {
    std::string name, text;
    std::string url_or_error;  // "ws…" for a success
    // Left empty in the error rows, where it isn't compared.
    std::string fingerprint = {};
  };
  const std::string no_scheme = "not a join string: it starts with tvr://";
  const std::string no_hash = "the join string has no fingerprint (#sha256:\u2026)";
  const std::string no_prefix = "the fingerprint should start with sha256:";
  const std::string no_digits = "the fingerprint should be 64 hex digits";
  const std::string no_address = "the join string has no address";
  const std::vector<Case> cases = {
      {"tls, upper-case hex", "tvr://relay.example#sha256:" + upper, "wss://relay.example", fp},
      {"plain, a port and a path kept", "tvr+ws://127.0.0.1:8443/fleet#" + fp, "ws://127.0.0.1:8443/fleet", fp},
      {"white space around", " \t\n tvr://relay#" + fp + "\r\n\u00a0", "wss://relay", fp},
      {"capital scheme", "TVR://relay#" + fp, no_scheme},
      {"another scheme", "wss://relay#" + fp, no_scheme},
      {"too short", "tvr:", no_scheme},
      {"empty", "", no_scheme},
      {"no #", "tvr://relay" + fp, no_hash},
      {"SHA256:", "tvr://relay#SHA256:" + hex, no_prefix},
      {"sha1:", "tvr://relay#sha1:" + hex.substr(0, 40), no_prefix},
      {"shorter than the prefix", "tvr://relay#sha", no_prefix},
      {"63 digits", "tvr://relay#sha256:" + hex.substr(1), no_digits},
      {"65 digits", "tvr://relay#" + fp + "0", no_digits},
      {"a g among the digits", "tvr://relay#sha256:g" + hex.substr(1), no_digits},
      {"a second #", "tvr://relay#" + fp + "#x", no_digits},
      {"text after the digits", "tvr://relay#" + fp + " x", no_digits},
      {"an empty address", "tvr://#" + fp, no_address},
      {"a space in the address", "tvr+ws://re lay#" + fp, no_address},
      {"a non-breaking space in the address", "tvr://re\u00a0lay#" + fp, no_address},
      {"a bad address with a bad fingerprint: the fingerprint's text", "tvr://#sha256:abc", no_digits},
      {"an empty address with no prefix", "tvr://#md5:x", no_prefix},
      {"the first # splits", "tvr://a#b#" + fp, no_prefix},
  };
  for (const auto& c : cases) {
    auto j = JoinString::parse(c.text);
    // None of the error texts begins with ws, so the expected text alone tells the two sorts of
    // row apart.
    if (c.url_or_error.starts_with("ws")) {
      // A failed ASSERT leaves the test, so j isn't dereferenced below without a value.
      ASSERT_TRUE(j.has_value()) << c.name << ": " << j.error();
      EXPECT_EQ(j->url, c.url_or_error) << c.name;
      EXPECT_EQ(j->fingerprint, c.fingerprint) << c.name;
    } else {
      ASSERT_FALSE(j.has_value()) << c.name;
      EXPECT_EQ(j.error(), c.url_or_error) << c.name;
    }
  }
}
