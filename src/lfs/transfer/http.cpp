/*
 * Sends HTTP requests over libcurl's easy interface and follows redirects itself, one fresh easy
 * handle per hop. send configures the handle and runs it. The header callback sees the blank line
 * that ends the headers before the body arrives, and there decides whether the body goes to the
 * caller's sink or is held back as a redirect's. An Exchange carries that decision between the
 * callbacks and the loop, so it must live until the transfer returns. fetch is send with a sink
 * that gathers a bounded body.
 */
#include "lfs/transfer/http.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "curlopt/curlopt.hpp"
#include "util/json/text.hpp"
#include "util/version.hpp"

namespace lfs::http {

namespace {

// Hops count from 0, so hops 0 to 9 may follow a redirect. The eleventh request, hop 10, is the
// last, and a redirect it meets is returned as the answer.
constexpr int kMaxRedirects = 10;

// Owns the handle of one hop. The initializer of c uses api, so api must stay declared first; c is
// null when libcurl could not make a handle.
struct Easy {
  const curlopt::Curl& api;
  CURL* c = api.easy_init();
  ~Easy() {
    if (c) api.easy_cleanup(c);
  }
};
struct List {
  const curlopt::Curl& api;
  curl_slist* l = nullptr;
  ~List() { api.slist_free_all(l); }
  // slist_append copies the line and returns null on failure, leaving the old list intact, so the
  // head is replaced only on success.
  void add(const std::string& line) {
    if (auto* n = api.slist_append(l, line.c_str())) l = n;
  }
};

// The parts of an address that decide whether two addresses are on the same host, lower-cased so
// that they compare directly.
struct Url {
  std::string scheme, host, port;
  static std::optional<Url> of(const curlopt::Curl& api, const std::string& text) {
    CURLU* u = api.url();
    if (!u) return std::nullopt;
    std::optional<Url> out;
    if (api.url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
      Url v;
      char* part = nullptr;
      bool ok = true;
      for (auto [what, into] : {std::pair{CURLUPART_SCHEME, &v.scheme}, std::pair{CURLUPART_HOST, &v.host},
                                std::pair{CURLUPART_PORT, &v.port}}) {
        // The default-port flag fills in the scheme's port when the address names none, so an
        // https address without a port and one with :443 both give "443".
        if (api.url_get(u, what, &part, what == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) != CURLUE_OK) {
          ok = false;
          break;
        }
        *into = util::to_lower(part);
        api.free(part);
      }
      if (ok) out = v;
    }
    api.url_cleanup(u);
    return out;
  }
};

struct Exchange {
  const curlopt::Curl* api = nullptr;
  const BodySink* sink = nullptr;
  CURL* c = nullptr;
  long status = 0;
  // Starts true so that a body is withheld only after the headers have shown a redirect.
  bool deliver = true;  // false while the answer is a redirect we follow
  // Tells a stop asked for by the sink from a transport error, since libcurl fails the transfer in
  // both cases.
  bool stopped = false;
  int fd = -1;
  std::string held;  // a redirect's body
};

// Returning less than len would make libcurl fail the transfer, so held-back pieces are also
// reported as consumed, even those that would take the held body past 65536 bytes.
size_t on_body(char* data, size_t size, size_t n, void* p) {
  auto& x = *static_cast<Exchange*>(p);
  const size_t len = size * n;
  if (!x.deliver) {
    if (x.held.size() + len <= 65536) x.held.append(data, len);
    return len;
  }
  if (x.status == 0) x.api->easy_getinfo(x.c, CURLINFO_RESPONSE_CODE, &x.status);
  if (!(*x.sink)(x.status, std::string_view(data, len))) {
    x.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return len;
}

// Reads from the file's current offset, which send rewinds before each hop. A read of 0 at the end
// of the file tells libcurl that the body is complete.
size_t on_upload(char* buf, size_t size, size_t n, void* p) {
  auto& x = *static_cast<Exchange*>(p);
  ssize_t got = ::read(x.fd, buf, size * n);
  if (got < 0) return CURL_READFUNC_ABORT;
  return static_cast<size_t>(got);
}

// 300, 304 and 305 are left out, so they reach the caller as ordinary answers.
bool is_redirect(long s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

}  // namespace

// The views point at string literals and stay valid for the whole run.
std::string_view reason(long s) {
  switch (s) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

// Each pass of the loop performs one request from r, then either returns or rewrites r for the
// next hop.
std::expected<long, std::string> send(const Request& request, const BodySink& body) {
  auto loaded = curlopt::curl();
  if (!loaded) return std::unexpected(loaded.error());
  const curlopt::Curl& api = **loaded;
  const std::optional<std::filesystem::path> ca = util::test_ca_file().get();
  const long stall = test_seam::stall_seconds().get().value_or(kStallSeconds);
  Request r = request;
  for (int hop = 0;; ++hop) {
    Easy easy{api};
    if (!easy.c) return std::unexpected(std::string("could not start the HTTP client"));
    CURL* c = easy.c;
    // Zeroed so that an empty buffer after a failure means libcurl gave no details, and the
    // generic text of the code is used.
    char error[CURL_ERROR_SIZE] = {0};
    Exchange x;
    x.api = &api;
    x.sink = &body;
    x.c = c;
    x.fd = r.body_fd;
    // libcurl takes the address as a C string, so a NUL would silently cut it short and send the
    // request elsewhere. The check runs again for each redirect target.
    if (util::has_nul(r.url)) return std::unexpected(std::string("the address holds a NUL byte"));
    curlopt::Options options(api, c);
    options.set(CURLOPT_ERRORBUFFER, error);
    options.set(CURLOPT_URL, r.url.c_str());
    options.set(CURLOPT_NOSIGNAL, 1L);
    options.set(CURLOPT_PROTOCOLS_STR, "http,https");
    options.set(CURLOPT_USERAGENT, ("tavrin/" + std::string(util::kVersion) + " (Git LFS)").c_str());
    options.set(CURLOPT_CONNECTTIMEOUT, 30L);
    options.set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Works with the limit above: less than 1 byte per second over this many seconds ends the
    // transfer.
    options.set(CURLOPT_LOW_SPEED_TIME, stall);
    options.set(CURLOPT_SSL_VERIFYPEER, 1L);
    options.set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (ca) options.set(CURLOPT_CAINFO, ca->c_str());
    // The loop must see each redirect to check its scheme and strip signing headers, so libcurl
    // may not follow on its own.
    options.set(CURLOPT_FOLLOWLOCATION, 0L);
    options.set(CURLOPT_WRITEFUNCTION, on_body);
    options.set(CURLOPT_WRITEDATA, &x);
    List headers{api};
    // A header that could break out of its line is skipped. An empty value needs libcurl's "Name;"
    // form, because "Name:" would remove the header instead of sending it empty.
    for (const auto& h : r.headers)
      if (!util::has_nul(h.name) && !util::has_nul(h.value) && h.name.find_first_of("\r\n:") == std::string::npos &&
          h.value.find_first_of("\r\n") == std::string::npos)
        headers.add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
    // No "Expect: 100-continue" pause before large bodies.
    headers.add("Expect:");
    // Set only after the last add: the head is null until the first line is in, and libcurl keeps
    // the pointer without copying the list.
    options.set(CURLOPT_HTTPHEADER, headers.l);
    if (r.method == "GET") {
      options.set(CURLOPT_HTTPGET, 1L);
    } else if (r.body_fd >= 0) {
      // An earlier hop may have read the file to its end, and a 307 or 308 sends the same body
      // again.
      if (::lseek(r.body_fd, 0, SEEK_SET) < 0) return std::unexpected(util::os_error(errno));
      options.set(CURLOPT_UPLOAD, 1L);
      options.set(CURLOPT_READFUNCTION, on_upload);
      options.set(CURLOPT_READDATA, &x);
      options.set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(r.body_length));
      if (r.method != "PUT") options.set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
    } else {
      options.set(CURLOPT_POST, 1L);
      // libcurl does not copy these bytes, so r.body must stay unchanged until the transfer
      // returns. The explicit size lets the body hold NUL bytes.
      options.set(CURLOPT_POSTFIELDS, r.body.data());
      options.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      if (r.method != "POST") options.set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    // A redirect's body is held back until we know whether it is followed.
    struct Heads {
      Exchange* x;
      bool location = false;
    } heads{&x};
    options.set(CURLOPT_HEADERDATA, &heads);
    // Called once per header line, status lines and the closing blank line included.
    options.set(
        CURLOPT_HEADERFUNCTION, +[](char* line, size_t size, size_t n, void* p) -> size_t {
          auto& h = *static_cast<Heads*>(p);
          const size_t len = size * n;
          std::string_view text(line, len);
          if (text.size() > 9 && util::to_lower(std::string(text.substr(0, 9))) == "location:") h.location = true;
          if (text != "\r\n" && text != "\n") return len;
          long status = 0;
          h.x->api->easy_getinfo(h.x->c, CURLINFO_RESPONSE_CODE, &status);
          if (status < 200) return len;  // an interim answer; the real one follows
          h.x->status = status;
          // A redirect status without a Location header has nowhere to lead, so its body is
          // delivered like any other.
          h.x->deliver = !(is_redirect(status) && h.location);
          h.location = false;
          return len;
        });
    if (auto set = options.result(); !set) return std::unexpected(set.error());
    CURLcode rc = api.easy_perform(c);
    // A stop by the sink also ends in an error code, but the answer counts as received.
    if (rc != CURLE_OK && !x.stopped) {
      std::string why = error[0] ? std::string(error) : std::string(api.easy_strerror(rc));
      while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
      return std::unexpected(why);
    }
    if (x.status == 0) api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &x.status);
    std::optional<std::string> next;
    if (!x.deliver) {
      char* to = nullptr;
      auto here_url = Url::of(api, r.url);
      // libcurl resolves the Location against the current address. The text belongs to the handle,
      // so it is copied into next before this hop's handle is cleaned up.
      if (hop < kMaxRedirects && api.easy_getinfo(c, CURLINFO_REDIRECT_URL, &to) == CURLE_OK && to) {
        auto target = Url::of(api, to);
        // Never from https down to http.
        if (target && here_url &&
            (target->scheme == "https" || (target->scheme == "http" && here_url->scheme == "http")))
          next = to;
      }
      // The redirect is not followed, so it becomes the final answer and its held body goes to the
      // sink after all.
      if (!next) {
        if (!x.held.empty()) body(x.status, x.held);
        return x.status;
      }
    }
    if (!next) return x.status;
    auto here = Url::of(api, r.url);
    auto there = Url::of(api, *next);
    // Ports count too: going from http to https on default ports changes 80 to 443, which is
    // another host here. An address that can't be parsed never matches.
    const bool same_host = here && there && here->host == there->host && here->port == there->port;
    // Removed from r for good, so a later redirect back to the first host does not bring them
    // back.
    if (!same_host) std::erase_if(r.headers, [](const Header& h) { return h.signs; });
    // A 303 turns any method into GET, a 301 or 302 only POST. A PUT answered with 302 is sent
    // again as PUT with its body, as is any method on 307 or 308.
    if (x.status == 303 || ((x.status == 301 || x.status == 302) && r.method == "POST")) {
      r.method = "GET";
      r.body.clear();
      r.body_fd = -1;
      std::erase_if(r.headers, [](const Header& h) { return util::to_lower(h.name) == "content-type"; });
    }
    r.url = *next;
  }
}

std::expected<Reply, std::string> fetch(const Request& request, size_t limit) {
  Reply reply;
  auto status = send(request, [&](long, std::string_view piece) {
    // A piece that would pass the limit is dropped whole: with a limit of 100 and 90 bytes held, a
    // piece of 20 leaves the body at 90 and sets too_long. The status is still returned.
    if (reply.body.size() + piece.size() > limit) {
      reply.too_long = true;
      return false;
    }
    reply.body.append(piece);
    return true;
  });
  if (!status) return std::unexpected(status.error());
  reply.status = *status;
  return reply;
}

namespace test_seam {
util::Seam<std::optional<long>>& stall_seconds() {
  static util::Seam<std::optional<long>> seam;
  return seam;
}
}  // namespace test_seam

}  // namespace lfs::http
