/*
 * Checks preconditions for changing operations and answers with an error text, changing nothing
 * itself.
 */
#include "git/change/guards.hpp"

#include <fmt/format.h>

#include "fsutil/fsutil.hpp"
#include "util/json/text.hpp"

namespace git {

// create_commit uses this text too, since it tests the state itself in order to let a merge
// through.
const std::string_view kOperationInProgress = "another operation (merge, rebase, \u2026) is in progress";

std::expected<void, std::string> check_inside(const std::filesystem::path& workdir, std::string_view path) {
  if (!fsutil::plain_inside(workdir, path)) return std::unexpected(fsutil::not_inside(path));
  return {};
}

std::expected<void, std::string> check_all_inside(const std::filesystem::path& workdir,
                                                  const std::vector<std::string>& paths) {
  // The first refused path decides the answer; an empty list passes.
  for (const auto& p : paths)
    if (auto ok = check_inside(workdir, p); !ok) return ok;
  return {};
}

std::expected<void, std::string> require_no_operation(git_repository* repo) {
  // A merge counts as an operation here as well.
  if (git_repository_state(repo) != GIT_REPOSITORY_STATE_NONE)
    return std::unexpected(std::string(kOperationInProgress));
  return {};
}

std::expected<Identity, std::string> require_identity(std::string_view name, std::string_view email) {
  // Copies the trimmed text, so the result does not depend on the caller's views.
  Identity id{std::string(util::trim(name)), std::string(util::trim(email))};
  if (id.name.empty() || id.email.empty())
    return std::unexpected(std::string("no commit identity: set a name and email on the profile"));
  return id;
}

}  // namespace git
