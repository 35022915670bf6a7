#pragma once
// Creating lightweight and annotated tags at a commit, and deleting tags.
#include <expected>
#include <string>
#include <string_view>

#include <git2.h>

#include "equiv/equiv.hpp"

namespace git {

// The checked (trimmed) tag name. A message that is empty after trimming asks
// for a lightweight tag, and the tagger is then not needed.
[[nodiscard]] std::expected<std::string, std::string> create_tag(std::string_view path, std::string_view name,
                                                                 std::string_view at, std::string_view message,
                                                                 std::string_view tagger_name,
                                                                 std::string_view tagger_email);
[[nodiscard]] std::expected<std::string, std::string> create_tag(git_repository* repo, std::string_view name,
                                                                 std::string_view at, std::string_view message,
                                                                 std::string_view tagger_name,
                                                                 std::string_view tagger_email);
// The equivalent line of a created tag; never fails.
std::string tag_command(std::string_view name, std::string_view at, std::string_view message,
                        std::string_view tagger_name, std::string_view tagger_email);
[[nodiscard]] std::expected<equiv::Done, std::string> delete_tag(std::string_view path, std::string_view tag);
[[nodiscard]] std::expected<equiv::Done, std::string> delete_tag(git_repository* repo, std::string_view tag);

}  // namespace git
