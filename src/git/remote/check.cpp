#include "git/remote/check.hpp"

#include <set>

#include "git/core/reference_list.hpp"
#include "git/core/repo.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace git {

std::expected<RemoteCheck, std::string> record_check(const std::string& repo_path, const std::string& remote,
                                                     const ServerRefs& refs, int64_t now) {
  auto repo = open_repo(repo_path);
  if (!repo) return std::unexpected(repo.error());
  return record_check(repo->get(), remote, refs, now);
}

std::expected<RemoteCheck, std::string> record_check(git_repository* repo, const std::string& remote,
                                                     const ServerRefs& refs, int64_t now) {
  const std::set<std::string, std::less<>> listed(refs.branches.begin(), refs.branches.end());
  const std::string prefix = "refs/remotes/" + remote + "/";
  RemoteCheck check;
  auto local = list_references(repo);
  if (!local) return std::unexpected(git::git_error(local.error()));
  for (auto& step : *local) {
    if (!step) return std::unexpected(git::git_error(step.error()));
    const Reference& ref = *step;
    std::string_view name = git_reference_name(ref.get());
    const git_oid* id = git_reference_target(ref.get());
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
