#pragma once
// Turning what is staged into a commit on HEAD, merge heads as further parents.
#include <expected>
#include <string>
#include <string_view>

#include <git2.h>

namespace git {

// The new commit's 40-digit id.
[[nodiscard]] std::expected<std::string, std::string> create_commit(std::string_view path, std::string_view summary,
                                                                    std::string_view description,
                                                                    std::string_view author_name,
                                                                    std::string_view author_email);

[[nodiscard]] std::expected<std::string, std::string> create_commit(git_repository* repo, std::string_view summary,
                                                                    std::string_view description,
                                                                    std::string_view author_name,
                                                                    std::string_view author_email);

// git -c user.name=… -c user.email=… commit -m SUMMARY [-m DESCRIPTION]
std::string commit_command(std::string_view summary, std::string_view description, std::string_view author_name,
                           std::string_view author_email);

// "{summary}\n" or "{summary}\n\n{description}\n", both trimmed.
std::string commit_message(std::string_view summary, std::string_view description);

}  // namespace git
