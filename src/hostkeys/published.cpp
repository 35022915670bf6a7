/*
 * Finds the published key list for an SSH host, downloads it over HTTPS and turns it into pairs of
 * type and Base64 text. published_list picks the address; fetch_published performs the GET,
 * gathers the body through collect and hands it to one of two parsers, chosen by address. Both
 * parsers split text with words and keep just the entries whose type passes is_key_type. Nothing
 * here compares a listed key with a presented one or writes to the store.
 */
#include "hostkeys/published.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "curlopt/curlopt.hpp"
#include "util/json/json.hpp"
#include "util/json/text.hpp"

namespace hostkeys {

namespace {

std::optional<std::filesystem::path> ca_file() { return util::test_ca_file().get(); }

// published_list and fetch_published both ask here, so an address set through the seam is handed
// out and recognised as the metadata endpoint alike.
std::string meta_url() { return test_seam::github_meta_url().get().value_or(std::string(kGithubMetaUrl)); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// A host field of known-hosts lines names `host`: exactly, or bracketed with any port.
bool names_host(std::string_view patterns, std::string_view host) {
  // Compares text only, so wildcards and hashed names are not expanded. For
  // "[example.org]:2222,other" and host example.org, the first pattern is cut at the comma, its
  // bracket part is example.org, and the port after it is ignored.
  size_t start = 0;
  while (start <= patterns.size()) {
    size_t comma = patterns.find(',', start);
    std::string_view p =
        patterns.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (p == host) return true;
    if (!p.empty() && p.front() == '[') {
      size_t close = p.find(']', 1);
      if (close != std::string_view::npos && p.substr(1, close - 1) == host) return true;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}

struct Body {
  std::string text;
  bool too_large = false;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t n = size * count;
  // text never grows past kMaxListBytes, so the subtraction cannot wrap. With 4,194,300 of the
  // 4,194,304 bytes held, a piece of 4 still fits and one of 5 is refused whole.
  if (n > kMaxListBytes - body->text.size()) {
    body->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  body->text.append(data, n);
  return n;
}

std::string too_large_text() { return "the published key list is larger than 4 MiB"; }

}  // namespace

namespace test_seam {
util::Seam<std::optional<std::string>>& github_meta_url() {
  static util::Seam<std::optional<std::string>> seam;
  return seam;
}
}  // namespace test_seam

bool is_key_type(std::string_view word) {
  return util::starts_with(word, "ssh-") || util::starts_with(word, "ecdsa-sha2-") || util::starts_with(word, "sk-");
}

std::optional<std::string> published_list(const KnownHosts& store, std::string_view host) {
  // An address stored for the host wins over the built-in one, even for GitHub's names.
  if (auto it = store.hosts.find(std::string(host)); it != store.hosts.end() && it->second.published)
    return it->second.published;
  for (auto name : kGithubHosts)
    if (host == name) return meta_url();
  return std::nullopt;
}

std::expected<PublishedKeys, std::string> parse_github_meta(std::string_view body) {
  auto node = json::parse(body);
  if (!node) return std::unexpected(node.error().text());
  std::vector<std::string> texts;
  auto r = json::read_record(*node, "struct Meta", {{"ssh_keys", true, [&](const json::Node& m) -> json::Result<void> {
                                                       auto v = json::as_strings(m);
                                                       if (!v) return std::unexpected(v.error());
                                                       texts = std::move(*v);
                                                       return {};
                                                     }}});
  if (!r) return std::unexpected(r.error().text());
  PublishedKeys out;
  for (const auto& t : texts) {
    auto w = words(t);
    // An entry such as "ssh-ed25519 AAAA comment" gives its first two words. Shorter entries and
    // other types are passed over without an error, so the result can be empty.
    if (w.size() < 2 || !is_key_type(w[0])) continue;
    out.push_back(ListedKey{std::string(w[0]), std::string(w[1])});
  }
  return out;
}

PublishedKeys parse_openssh_lines(std::string_view body, std::string_view host) {
  PublishedKeys out;
  size_t start = 0;
  while (start < body.size()) {
    size_t nl = body.find('\n', start);
    std::string_view line = body.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? body.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = util::trim(line);
    if (line.empty() || line.front() == '#') continue;
    auto w = words(line);
    if (w.empty()) continue;
    // A line that opens with a key type carries no host field, so it counts for whichever host was
    // asked about.
    if (is_key_type(w[0])) {
      if (w.size() >= 2) out.push_back(ListedKey{std::string(w[0]), std::string(w[1])});
      continue;
    }
    // A leading marker such as @revoked is taken for the host field here, matches no ordinary host
    // name and so drops the line.
    if (!names_host(w[0], host)) continue;
    if (w.size() < 3 || !is_key_type(w[1])) continue;
    out.push_back(ListedKey{std::string(w[1]), std::string(w[2])});
  }
  return out;
}

std::expected<PublishedKeys, std::string> fetch_published(std::string_view url, std::string_view host) {
  if (!util::starts_with(url, "https://")) return std::unexpected(std::string("only an https:// address is used"));
  // c_str() below would end at a NUL, and libcurl would request a shorter address than the one
  // compared with meta_url().
  if (util::has_nul(url)) return std::unexpected(std::string("the address holds a NUL byte"));
  auto loaded = curlopt::curl();
  if (!loaded) return std::unexpected(loaded.error());
  const curlopt::Curl& api = **loaded;
  std::unique_ptr<CURL, void (*)(CURL*)> curl(api.easy_init(), api.easy_cleanup);
  if (!curl) return std::unexpected(std::string("could not start the HTTP client"));
  CURL* c = curl.get();
  const std::string address(url);
  const auto ca = ca_file();
  const std::string ca_path = ca ? ca->string() : std::string();
  char error[CURL_ERROR_SIZE] = {};
  Body body;

  curlopt::Options options(api, c);
  options.set(CURLOPT_ERRORBUFFER, error);
  options.set(CURLOPT_URL, address.c_str());
  options.set(CURLOPT_HTTPGET, 1L);
  options.set(CURLOPT_NOSIGNAL, 1L);
  options.set(CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  options.set(CURLOPT_TIMEOUT_MS, kFetchTimeoutMs);
  // Makes an HTTP status of 400 or above a failure, so an error page does not reach the parsers.
  options.set(CURLOPT_FAILONERROR, 1L);
  options.set(CURLOPT_FOLLOWLOCATION, 1L);
  options.set(CURLOPT_PROTOCOLS_STR, "https");
  options.set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  options.set(CURLOPT_SSL_VERIFYPEER, 1L);
  options.set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (ca) options.set(CURLOPT_CAINFO, ca_path.c_str());
  // Turns down a body whose announced length is over the cap; collect counts the bytes when no
  // length is given.
  options.set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxListBytes));
  options.set(CURLOPT_WRITEFUNCTION, collect);
  options.set(CURLOPT_WRITEDATA, &body);
  // The set calls are not checked one by one; their result is checked here, before the request, so
  // a refused option ends the fetch.
  if (auto set = options.result(); !set) return std::unexpected(set.error());

  const CURLcode rc = api.easy_perform(c);
  // Comes before the general test because a stop made by collect would otherwise surface as a
  // plain write error.
  if (body.too_large || rc == CURLE_FILESIZE_EXCEEDED) return std::unexpected(too_large_text());
  if (rc != CURLE_OK) return std::unexpected(error[0] ? std::string(error) : std::string(api.easy_strerror(rc)));
  if (!util::valid_utf8(body.text)) return std::unexpected(std::string("the published key list is not valid UTF-8"));

  // The match is exact: the metadata address with a slash added would go to the line parser.
  if (address == meta_url()) {
    auto keys = parse_github_meta(body.text);
    if (!keys) return std::unexpected("GitHub's list is unreadable (" + keys.error() + ")");
    return keys;
  }
  return parse_openssh_lines(body.text, host);
}

}  // namespace hostkeys
