#pragma once
// Checks that many changing operations share, each with its one text.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "git/core/handle.hpp"

namespace git {

// "not a path inside the repository: {}" (the path as sent) for a path that
// fsutil::plain_inside refuses below the working folder. Paths from the page,
// agents and other machines pass this before any file is read.
[[nodiscard]] std::expected<void, std::string> check_inside(const std::filesystem::path& workdir,
                                                            std::string_view path);
[[nodiscard]] std::expected<void, std::string> check_all_inside(const std::filesystem::path& workdir,
                                                                const std::vector<std::string>& paths);

// "another operation (merge, rebase, …) is in progress" unless the repository's
// state is none.
[[nodiscard]] std::expected<void, std::string> require_no_operation(git_repository* repo);
extern const std::string_view kOperationInProgress;

struct Identity {
  std::string name;
  std::string email;
};
// Both trimmed; "no commit identity: set a name and email on the profile" when
// either is empty then.
[[nodiscard]] std::expected<Identity, std::string> require_identity(std::string_view name, std::string_view email);

}  // namespace git
