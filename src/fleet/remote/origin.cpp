/*
 * Reads the URL of one remote through libgit2, turning each failure into an empty result.
 */
#include "fleet/remote/origin.hpp"

#include <git2.h>

#include "git/core/attach.hpp"
#include "util/json/text.hpp"

namespace fleet::remote {

std::optional<std::string> origin_url(const std::filesystem::path& folder) {
  auto repo = git::open_exact(folder);
  if (!repo) return std::nullopt;
  git_remote* remote = nullptr;
  if (git_remote_lookup(&remote, repo->get(), "origin") != 0) return std::nullopt;
  std::optional<std::string> url;
  // The string belongs to `remote`, so it is copied before the remote is freed.
  if (const char* u = git_remote_url(remote); u && util::valid_utf8(u)) url = u;
  git_remote_free(remote);
  return url;
}

}  // namespace fleet::remote
