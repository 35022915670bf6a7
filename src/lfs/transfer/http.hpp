#pragma once
// The HTTP client of the LFS client, over libcurl: the system's certificate
// store, a 30-second connect time-out, error statuses handed back as answers.
// Redirects are followed here, never from https to http, and headers that
// sign a request (sign-in and action headers) never go to another host.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/seam.hpp"

namespace lfs::http {

struct Header {
  std::string name;
  std::string value;
  bool signs = false;  // dropped when a redirect leads to another host
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;
  // A body streamed from an open file of this length instead (PUT).
  int body_fd = -1;
  uint64_t body_length = 0;
};

// Given each piece of the final answer's body with its status; false stops
// reading (the answer still counts as received).
using BodySink = std::function<bool(long status, std::string_view piece)>;

// The final status, or the transport's error text.
[[nodiscard]] std::expected<long, std::string> send(const Request& request, const BodySink& body);

// An answer with its body read up to `limit` bytes.
struct Reply {
  long status = 0;
  std::string body;
  bool too_long = false;  // the body went past the limit
};
[[nodiscard]] std::expected<Reply, std::string> fetch(const Request& request, size_t limit);
// A 2xx status.
inline bool ok_status(long status) { return status >= 200 && status <= 299; }

// A transfer that gets no byte for this long after connecting ends with an error.
inline constexpr long kStallSeconds = 60;

// The standard reason phrase of a status; empty for a code without one.
std::string_view reason(long status);

// The certificates are util::test_ca_file()'s.
namespace test_seam {
// Seconds without a byte before a stalled transfer ends (empty: kStallSeconds).
util::Seam<std::optional<long>>& stall_seconds();
}  // namespace test_seam

}  // namespace lfs::http
