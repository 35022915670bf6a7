#pragma once
// The one line a user pastes to join a fleet: where the relay is and the
// fingerprint of the keys to expect there.
#include <expected>
#include <string>
#include <string_view>

namespace fleet_proto::join {

struct JoinString {
  std::string url;          // "wss://" or "ws://" and the address unchanged
  std::string fingerprint;  // "sha256:" and 64 lower-case hex digits
  bool operator==(const JoinString&) const = default;

  // "tvr://ADDRESS#sha256:HEX" (wss) or "tvr+ws://ADDRESS#sha256:HEX" (ws),
  // white space around it allowed. Checks in order and answers the first
  // fault's text; looks nothing up.
  [[nodiscard]] static std::expected<JoinString, std::string> parse(std::string_view text);
};

}  // namespace fleet_proto::join
