#pragma once
// The loopback test relay (tests/support/relay/relay.mjs under node) as a child
// of a C++ test: control messages go in as JSON lines, one answer line comes
// back for each, and the frames it logs meanwhile are kept.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.hpp"

namespace support {

class TestRelay {
 public:
  struct Options {
    std::string password = "fleet password";
    std::string code = "123456";
    // A wss listener beside the plain one, with this certificate and key (PEM).
    std::optional<std::filesystem::path> tls_cert, tls_key;
    // {"box": secret, "sign": seed} instead of fresh keys.
    std::optional<std::filesystem::path> keys;
  };

  // Starts the relay and reads its first answer (`info`); throws when it does not come.
  explicit TestRelay(const Options& o);
  TestRelay() : TestRelay(Options{}) {}

  // One control message and its answer; {"error": ...} when the relay refused it.
  nlohmann::json control(const nlohmann::json& cmd);
  // The answer to `info` at start: port, join_string, fingerprint, server_box, server_sign, ...
  const nlohmann::json& info() const { return info_; }
  // Log lines read so far (each {"seq", "log", "conn", ...}); every control
  // message reads the lines before its answer, so the pipe never fills while a
  // test steers the relay.
  const std::vector<nlohmann::json>& log() const { return log_; }

 private:
  nlohmann::json answer();
  Child child_;
  nlohmann::json info_;
  std::vector<nlohmann::json> log_;
};

// The first text message that the WebSocket server at `url` sends, trusting
// `ca` (PEM) for wss; the client's error output when it cannot connect.
std::string first_ws_message(const std::string& url, const std::optional<std::filesystem::path>& ca = {});

}  // namespace support
