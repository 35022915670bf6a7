/*
 * Turns Asio's asynchronous calls into blocking ones: an operation is started with a handler that
 * sets a flag, and the caller's own thread runs the event loop until the flag is set or a
 * deadline, where there is one, passes. Opening resolves, connects, does the TLS handshake for wss
 * and then the upgrade, in that order. Afterwards at most one read is outstanding; its result
 * waits in shared state, so a read begun by one call can complete while another drives the loop.
 * Between calls nothing progresses, because no thread runs the loop by itself.
 */
#include "fleet/ws.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <functional>
#include <thread>

#include "fleet/clock.hpp"
#include "util/seam.hpp"

#include <openssl/ssl.h>

namespace fleet::client {

void prepare_tls() {
  static const bool done = OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
  (void)done;
}

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

std::optional<std::string> ca_file() {
  auto pem = util::test_ca_file().get();
  if (!pem) return std::nullopt;
  return pem->string();
}

struct Target {
  bool secure = false;
  std::string host, port, path;
};

std::expected<Target, std::string> split(const std::string& url) {
  Target t;
  std::string rest;
  if (url.starts_with("wss://")) {
    t.secure = true;
    rest = url.substr(6);
  } else if (url.starts_with("ws://")) {
    rest = url.substr(5);
  } else {
    return std::unexpected("not a ws:// or wss:// URL");
  }
  auto slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  t.path = slash == std::string::npos ? "/" : rest.substr(slash);
  // An IPv6 address holds colons itself, so its brackets have to be handled before the search for
  // a port colon.
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string::npos) return std::unexpected("a bad host");
    t.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') t.port = authority.substr(close + 2);
  } else if (auto colon = authority.rfind(':'); colon != std::string::npos) {
    t.host = authority.substr(0, colon);
    t.port = authority.substr(colon + 1);
  } else {
    t.host = authority;
  }
  if (t.host.empty()) return std::unexpected("no host");
  if (t.port.empty()) t.port = t.secure ? "443" : "80";
  return t;
}

}  // namespace

// Handlers capture this object's address, so it lives behind a unique_ptr and must not move. The
// streams refer to `ioc` and `tls`, which are declared first and therefore destroyed last. `open`
// fills exactly one of `plain` and `secure`.
struct Socket::Impl {
  asio::io_context ioc;
  ssl::context tls{ssl::context::tls_client};
  std::optional<websocket::stream<beast::tcp_stream>> plain;
  std::optional<websocket::stream<ssl::stream<beast::tcp_stream>>> secure;
  beast::flat_buffer buffer;
  // `reading` stays true from the start of a read until `Socket::read` takes its result;
  // `read_done` says that the result has arrived.
  bool reading = false, read_done = false, read_binary = false;
  beast::error_code read_ec;
  std::string read_text;
  bool control_seen = false;

  template <class F>
  auto with(F&& f) {
    if (secure) return f(*secure);
    return f(*plain);
  }

  // Runs the event loop until `done` holds (true) or `deadline` passes (false).
  bool pump(int64_t deadline, const std::function<bool()>& done) {
    auto c = util::clock();
    const auto at = at_ms(deadline);
    if (deadline >= 0) c->waiting(at, true);
    bool ok = false;
    for (;;) {
      // Checked before the deadline, so an operation that has already finished counts as a success
      // even when the time is up.
      if (done()) {
        ok = true;
        break;
      }
      if (deadline >= 0 && ms_of(c->now()) >= deadline) break;
      // A loop that ran out of work is stopped and would run nothing more until restarted. The
      // short slices below let the clock and `done` be looked at again even when no event arrives.
      if (ioc.stopped()) ioc.restart();
      if (ioc.run_one_for(std::chrono::milliseconds(5)) == 0 && ioc.stopped())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (deadline >= 0) c->waiting(at, false);
    return ok;
  }

  // Cuts the transport and lets the cancelled operations finish.
  void cut() {
    beast::error_code ignored;
    with([&](auto& ws) { beast::get_lowest_layer(ws).socket().close(ignored); });
    ioc.restart();
    ioc.poll();
  }

  void start_read() {
    // The stream allows one read at a time. A read left over from a timed-out call is carried on
    // here, not started twice.
    if (reading) return;
    reading = true;
    read_done = false;
    with([&](auto& ws) {
      ws.async_read(buffer, [this, &ws](beast::error_code ec, std::size_t) {
        read_ec = ec;
        read_binary = ws.got_binary();
        read_text = beast::buffers_to_string(buffer.data());
        // Empties the buffer, as the next message would otherwise be appended to this one.
        buffer.consume(buffer.size());
        read_done = true;
      });
    });
  }
};

Socket::Socket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Socket::~Socket() {
  // An outstanding read still points into `Impl`, so it is aborted and its handler run before the
  // members go.
  if (impl_) impl_->cut();
}

std::expected<std::unique_ptr<Socket>, Socket::OpenError> Socket::open(const std::string& url, int64_t deadline) {
  auto target = split(url);
  if (!target) return std::unexpected(OpenError{false, target.error()});
  auto impl = std::make_unique<Impl>();
  Impl& s = *impl;
  beast::error_code ec;
  bool done = false;
  auto finish = [&](beast::error_code e) {
    ec = e;
    done = true;
  };
  // Runs one stage of the opening to its end. A timeout is told by the flag with no text, a
  // failure by the system's text. The deadline is absolute, so all stages share one allowance.
  auto step = [&](auto&& start) -> std::optional<OpenError> {
    done = false;
    start();
    if (!s.pump(deadline, [&] { return done; })) {
      s.cut();
      return OpenError{true, ""};
    }
    if (ec) return OpenError{false, ec.message()};
    return std::nullopt;
  };

  // The verification settings go into the context before the stream is made, because the stream's
  // TLS object takes them over at its creation.
  if (target->secure) {
    s.tls.set_verify_mode(ssl::verify_peer);
    if (auto ca = ca_file()) {
      s.tls.load_verify_file(*ca, ec);
    } else {
      s.tls.set_default_verify_paths(ec);
    }
    if (ec) return std::unexpected(OpenError{false, ec.message()});
    s.tls.set_verify_callback(ssl::host_name_verification(target->host));
    s.secure.emplace(s.ioc, s.tls);
    // Names the host in the TLS greeting, so a server with several names can choose the matching
    // certificate; this has to precede the handshake.
    if (SSL_ctrl(s.secure->next_layer().native_handle(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(target->host.c_str())) != 1)
      return std::unexpected(OpenError{false, "the host name cannot be sent"});
  } else {
    s.plain.emplace(s.ioc);
  }

  tcp::resolver resolver(s.ioc);
  tcp::resolver::results_type endpoints;
  if (auto e = step([&] {
        resolver.async_resolve(target->host, target->port, [&](beast::error_code e2, tcp::resolver::results_type r) {
          endpoints = std::move(r);
          finish(e2);
        });
      }))
    return std::unexpected(*e);
  if (auto e = step([&] {
        s.with([&](auto& ws) {
          beast::get_lowest_layer(ws).async_connect(endpoints,
                                                    [&](beast::error_code e2, const tcp::endpoint&) { finish(e2); });
        });
      }))
    return std::unexpected(*e);
  if (s.secure) {
    if (auto e = step([&] { s.secure->next_layer().async_handshake(ssl::stream_base::client, finish); }))
      return std::unexpected(*e);
  }
  std::string host = target->host + ":" + target->port;
  if (auto e = step([&] { s.with([&](auto& ws) { ws.async_handshake(host, target->path, finish); }); }))
    return std::unexpected(*e);

  s.with([&](auto& ws) {
    // Pings, pongs and closes are handled inside the outstanding read without completing it; the
    // flag is how `read` learns of them.
    ws.control_callback([&s](websocket::frame_type, beast::string_view) { s.control_seen = true; });
    // A message above 64 MiB fails the read instead of growing the buffer further.
    ws.read_message_max(64 * 1024 * 1024);
  });
  return std::unique_ptr<Socket>(new Socket(std::move(impl)));
}

Message Socket::read(int64_t deadline, int64_t restart_ms) {
  Impl& s = *impl_;
  auto c = util::clock();
  for (;;) {
    s.start_read();
    s.control_seen = false;
    // On a timeout the read stays outstanding, so a message that arrives later is returned by the
    // next call and not lost.
    if (!s.pump(deadline, [&] { return s.read_done || s.control_seen; })) return {Message::Kind::timed_out, ""};
    // Only a control frame came. With `restart_ms` 30000 and the clock at 1000, the new deadline
    // is 31000; with 0 the old one stands.
    if (!s.read_done) {
      if (restart_ms > 0) deadline = ms_of(c->now()) + restart_ms;
      continue;
    }
    // The result is taken, so both flags are cleared; otherwise the next round would start no new
    // read.
    s.reading = false;
    s.read_done = false;
    if (s.read_ec == websocket::error::closed) {
      std::string reason;
      s.with([&](auto& ws) {
        if (ws.reason().code != websocket::close_code::none)
          reason = std::string(ws.reason().reason.data(), ws.reason().reason.size());
      });
      return {Message::Kind::closed, reason};
    }
    // The peer dropped the connection without a close message, which is told apart from an orderly
    // close and from other errors.
    if (s.read_ec == asio::error::eof || s.read_ec == beast::http::error::end_of_stream ||
        s.read_ec == asio::ssl::error::stream_truncated)
      return {Message::Kind::ended, ""};
    if (s.read_ec) return {Message::Kind::error, s.read_ec.message()};
    if (s.read_binary) {
      if (restart_ms > 0) deadline = ms_of(c->now()) + restart_ms;
      continue;
    }
    return {Message::Kind::text, std::move(s.read_text)};
  }
}

// The result is left in place, so the `read` that follows returns it at once. A failed or closed
// read also gives true: only `read` tells which it was.
bool Socket::poll_message() {
  Impl& s = *impl_;
  s.start_read();
  if (s.read_done) return true;
  if (s.ioc.stopped()) s.ioc.restart();
  s.ioc.run_one_for(std::chrono::milliseconds(5));
  return s.read_done;
}

std::expected<void, std::string> Socket::write(const std::string& text) {
  Impl& s = *impl_;
  beast::error_code ec;
  bool done = false;
  s.with([&](auto& ws) {
    ws.text(true);
    ws.async_write(asio::buffer(text), [&](beast::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
  });
  // Waits without a limit, since the operation refers to `text` and to the locals above until it
  // completes. A message that arrives meanwhile is kept for the next `read`.
  s.pump(-1, [&] { return done; });
  if (ec) return std::unexpected(ec.message());
  return {};
}

void Socket::close() {
  Impl& s = *impl_;
  bool done = false;
  s.with([&](auto& ws) { ws.async_close(websocket::close_code::none, [&](beast::error_code) { done = true; }); });
  // A peer that never answers the close must not hold the caller: a short real wait.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (!done && std::chrono::steady_clock::now() < until) {
    if (s.ioc.stopped()) s.ioc.restart();
    s.ioc.run_one_for(std::chrono::milliseconds(5));
  }
}

}  // namespace fleet::client
