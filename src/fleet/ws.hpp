#pragma once
// One WebSocket connection to the relay (ws or wss), on an event loop of its
// own so that its waits never hold a thread of the async run time. Every limit
// is a deadline on the fleet clock.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace fleet::client {

// Sets OpenSSL up once, on the calling thread, without its clean-up at exit:
// a connection thread may still be inside TLS while the process ends.
void prepare_tls();

struct Message {
  enum class Kind { text, closed, error, ended, timed_out };
  Kind kind = Kind::text;
  // The text of a text message, the close reason (empty: none) or the error text.
  std::string text;
};

class Socket {
 public:
  struct OpenError {
    bool timed_out = false;
    std::string text;
  };
  // Opens `url` (ws:// or wss://): TCP, TLS with the host name checked against
  // the trusted certificates, and the upgrade, all before `deadline`.
  [[nodiscard]] static std::expected<std::unique_ptr<Socket>, OpenError> open(const std::string& url, int64_t deadline);
  ~Socket();

  // The next text, close, error or end. Binary messages are skipped; each
  // binary, ping or pong moves the deadline to `restart_ms` after it when
  // `restart_ms` > 0. `deadline` < 0: no limit.
  Message read(int64_t deadline, int64_t restart_ms);
  [[nodiscard]] std::expected<void, std::string> write(const std::string& text);
  // A close message without code and reason; failures are ignored.
  void close();

  // For the online loop: true once a message is waiting to be taken with
  // `read`; starts the reading when none runs. Drives the event loop briefly.
  bool poll_message();

  struct Impl;

 private:
  explicit Socket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace fleet::client
