/*
 * Turns a remote's name or URL into its LFS server address or a local Git folder. resolve() picks
 * the text: a configured address if there is one, else the remote's push or fetch URL. Unless it
 * is a configured http(s) address, the text goes through from_remote_url(), which tries known
 * schemes, then "host:path", then a plain path, so the order of its tests decides ambiguous texts.
 * Both SSH spellings end in ssh_endpoint() and so get the same form of href.
 */
#include "lfs/endpoint.hpp"

#include <system_error>

#include "util/json/text.hpp"

namespace lfs::endpoint {

namespace {

// Accepts digits after at most one "+". The range test runs after each digit, so v peaks at 65535
// * 10 + 9 and can't overflow, however long the text.
std::optional<uint16_t> port_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(v);
}

// Counts the bytes that don't continue a UTF-8 sequence, so a two-byte letter such as "é" counts
// once.
size_t code_points(std::string_view s) {
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::optional<Endpoint> over_ssh(std::string_view rest) {
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = rest.substr(slash + 1);
  std::string user = "git";
  std::string_view host_part = authority;
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    user = std::string(authority.substr(0, at));
    host_part = authority.substr(at + 1);
  }
  std::string_view host = host_part;
  uint16_t port = 22;
  if (size_t colon = host_part.rfind(':'); colon != std::string_view::npos) {
    // Only a valid number after the last colon is taken as a port: "[::1]:2222" gives host "[::1]"
    // and 2222, while in "[::1]" the tail "1]" is no number, so the whole text stays the host with
    // port 22.
    if (auto p = port_number(host_part.substr(colon + 1))) {
      port = *p;
      host = host_part.substr(0, colon);
    }
  }
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  return ssh_endpoint(std::move(user), std::string(host), port, path);
}

}  // namespace

std::string with_dot_git(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (util::ends_with(path, ".git")) return std::string(path);
  return std::string(path) + ".git";
}

// A ".git" that is a file, or can't be examined, leaves `path` itself as the answer.
std::filesystem::path local_git_dir(const std::filesystem::path& path) {
  std::error_code ec;
  auto dot_git = path / ".git";
  if (std::filesystem::is_directory(dot_git, ec)) return dot_git;
  return path;
}

Endpoint ssh_endpoint(std::string user, std::string host, uint16_t port, std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string href = "https://" + host + "/" + with_dot_git(path) + "/info/lfs";
  return Endpoint{
      Endpoint::Server{std::move(href), SshRemote{std::move(user), std::move(host), std::string(path), port}}};
}

std::optional<Endpoint> from_remote_url(std::string_view url) {
  const std::string_view text = util::trim(url);
  for (std::string_view scheme : {"https", "http"}) {
    const std::string prefix = std::string(scheme) + "://";
    if (!util::starts_with(text, prefix)) continue;
    std::string_view rest = text.substr(prefix.size());
    // Drops a user part only when its "@" comes before the first "/": "me:pw@h/app" becomes
    // "h/app", while "h/a@b" stays whole.
    if (size_t at = rest.find('@');
        at != std::string_view::npos && rest.substr(0, at).find('/') == std::string_view::npos)
      rest.remove_prefix(at + 1);
    return Endpoint{Endpoint::Server{prefix + with_dot_git(rest) + "/info/lfs", std::nullopt}};
  }
  for (std::string_view prefix : {"ssh://", "git+ssh://", "ssh+git://"})
    if (util::starts_with(text, prefix)) return over_ssh(text.substr(prefix.size()));
  if (util::starts_with(text, "file://"))
    return Endpoint{Endpoint::Local{local_git_dir(std::filesystem::path(std::string(text.substr(7))))}};

  if (size_t colon = text.find(':'); colon != std::string_view::npos) {
    std::string_view before = text.substr(0, colon);
    std::string_view after = text.substr(colon + 1);
    // A single character before the colon ("C:/x") or a slash there ("./a:b") makes the text a
    // path, not a host and path.
    if (code_points(before) >= 2 && before.find_first_of("/\\") == std::string_view::npos &&
        !util::starts_with(after, "//")) {
      std::string user = "git";
      std::string_view host = before;
      if (size_t at = before.rfind('@'); at != std::string_view::npos) {
        user = std::string(before.substr(0, at));
        host = before.substr(at + 1);
      }
      return ssh_endpoint(std::move(user), std::string(host), 22, after);
    }
  }
  if (text.empty()) return std::nullopt;
  return Endpoint{Endpoint::Local{local_git_dir(std::filesystem::path(std::string(text)))}};
}

}  // namespace lfs::endpoint

namespace lfs::endpoint {

namespace {

struct Found {
  std::string value;
  bool committed = false;  // read from .lfsconfig
};

std::optional<std::string> string_of(git_config* cfg, const std::string& key) {
  git_buf buf = GIT_BUF_INIT;
  std::optional<std::string> out;
  if (git_config_get_string_buf(&buf, cfg, key.c_str()) == 0 && buf.ptr) out = std::string(buf.ptr, buf.size);
  git_buf_dispose(&buf);
  return out;
}

// Asks the repository's configuration first. A blank value found there still keeps .lfsconfig from
// being opened and then counts as unset, so resolve() moves on to its next source.
std::optional<Found> configured(git_repository* repo, const std::string& key) {
  std::optional<Found> found;
  git_config* cfg = nullptr;
  if (git_repository_config(&cfg, repo) == 0) {
    if (auto v = string_of(cfg, key)) found = Found{std::move(*v), false};
    git_config_free(cfg);
  }
  if (!found) {
    const char* workdir = git_repository_workdir(repo);
    if (workdir) {
      const auto file = std::filesystem::path(workdir) / ".lfsconfig";
      std::error_code ec;
      // Only a regular file: a FIFO or device there would block or never end.
      if (std::filesystem::is_regular_file(file, ec)) {
        git_config* lfs = nullptr;
        if (git_config_open_ondisk(&lfs, file.c_str()) == 0) {
          if (auto v = string_of(lfs, key)) found = Found{std::move(*v), true};
          git_config_free(lfs);
        }
      }
    }
  }
  if (found && util::trim(found->value).empty()) return std::nullopt;
  return found;
}

}  // namespace

std::expected<Endpoint, std::string> resolve(git_repository* repo, std::string_view remote) {
  const std::string name(remote);
  std::optional<Found> found;
  // c_str() would cut a name at a NUL and look up a different remote, so such a name skips its own
  // key and is refused at the remote lookup too.
  if (!util::has_nul(name)) found = configured(repo, "remote." + name + ".lfsurl");
  if (!found) found = configured(repo, "lfs.url");
  if (found) {
    std::string value(util::trim(found->value));
    // A configured http(s) address is taken as the API base: only trailing slashes are removed,
    // whereas from_remote_url() would add ".git/info/lfs".
    if (util::starts_with(value, "http://") || util::starts_with(value, "https://")) {
      while (!value.empty() && value.back() == '/') value.pop_back();
      return Endpoint{Endpoint::Server{std::move(value), std::nullopt}};
    }
    auto ep = from_remote_url(value);
    if (!ep || (found->committed && std::holds_alternative<Endpoint::Local>(ep->kind)))
      return std::unexpected("can't use the LFS address " + value);
    return *ep;
  }
  git_remote* raw = nullptr;
  if (util::has_nul(name) || git_remote_lookup(&raw, repo, name.c_str()) != 0)
    return std::unexpected("no remote named " + name);
  std::optional<std::string> url;
  for (const char* u : {git_remote_pushurl(raw), git_remote_url(raw)})
    if (u && util::valid_utf8(u)) {
      // Copied here because `u` points into the remote, which is freed right after the loop.
      url = u;
      break;
    }
  git_remote_free(raw);
  if (!url) return std::unexpected(name + " has no URL");
  auto ep = from_remote_url(*url);
  if (!ep) return std::unexpected("can't tell where " + name + "'s Git LFS files are kept from its URL " + *url);
  return *ep;
}

}  // namespace lfs::endpoint
