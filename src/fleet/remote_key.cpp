/*
 * Reduces a remote URL to host and path by textual edits alone, trimming the end before looking
 * for a scheme or user name.
 */
#include "fleet/remote_key.hpp"

#include "util/json/text.hpp"

namespace fleet::remote {

std::string normalise_remote(std::string_view url) {
  std::string s(util::trim(url));
  while (!s.empty() && s.back() == '/') s.pop_back();
  if (s.size() >= 4 && s.ends_with(".git")) s.resize(s.size() - 4);
  if (auto p = s.find("://"); p != std::string::npos) {
    s.erase(0, p + 3);
  } else if (auto c = s.find(':'); c != std::string::npos && s.find('/') > c) {
    // The short SSH form: [user@]host:path.
    s[c] = '/';
  }
  if (auto at = s.find('@'); at != std::string::npos && s.find('/') > at) s.erase(0, at + 1);
  // Only the host is lower-cased, since paths may be case-sensitive: "git@Host:Team/App.git/" ends
  // as "host/Team/App".
  auto slash = s.find('/');
  if (slash == std::string::npos) return util::to_lower(s);
  return util::to_lower(std::string_view(s).substr(0, slash)) + s.substr(slash);
}

}  // namespace fleet::remote
