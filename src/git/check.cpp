/*
 * Compares the remote-tracking references stored locally for one remote with the branches a server
 * listed. Those absent from the list are reported with the id they still point to; tags and the
 * check time are passed through from the caller, and the repository is only read.
 */
#include "git/check.hpp"

#include <set>

#include "git/repo.hpp"
#include "util/git_error.hpp"
#include "util/text.hpp"

namespace git {

std::expected<RemoteCheck, std::string> record_check(const std::string& repo_path, const std::string& remote,
                                                     const ServerRefs& refs, int64_t now) {
  auto repo = open_repo(repo_path);
  if (!repo) return std::unexpected(repo.error());
  const std::set<std::string, std::less<>> listed(refs.branches.begin(), refs.branches.end());
  // The closing slash keeps remote "up" from also matching refs/remotes/upper/main.
  const std::string prefix = "refs/remotes/" + remote + "/";
  RemoteCheck check;
  git_reference_iterator* raw = nullptr;
  if (int rc = git_reference_iterator_new(&raw, repo->get()); rc != 0) return std::unexpected(util::git_error(rc));
  ReferenceIterator it(raw);
  for (;;) {
    git_reference* ref_raw = nullptr;
    int rc = git_reference_next(&ref_raw, it.get());
    if (rc == GIT_ITEROVER) break;
    if (rc != 0) return std::unexpected(util::git_error(rc));
    Reference ref(ref_raw);
    std::string_view name = git_reference_name(ref.get());
    const git_oid* id = git_reference_target(ref.get());
    // A symbolic reference has no direct target, so its id is null.
    if (!id || !util::valid_utf8(name) || !name.starts_with(prefix)) continue;
    std::string_view rest = name.substr(prefix.size());
    if (rest == "HEAD" || listed.contains(rest)) continue;
    check.missing.emplace(rest, oid_hex(*id));
  }
  check.tags = refs.tags;
  check.checked_at = now;
  return check;
}

}  // namespace git
