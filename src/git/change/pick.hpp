#pragma once
// Copying one commit onto HEAD (cherry-pick) or adding one that undoes it
// (revert), computed in memory and landed only when it applies cleanly.
#include <expected>
#include <string>
#include <string_view>

#include "equiv/equiv.hpp"
#include "git/core/handle.hpp"

namespace git {

struct PickSetup {
  Commit commit;
  Signature signature;  // the profile's identity, now
};

// `verb` ("picking", "reverting") words the merge-commit refusal.
[[nodiscard]] std::expected<PickSetup, std::string> pick_setup(git_repository* repo, std::string_view id,
                                                               std::string_view author_name,
                                                               std::string_view author_email, std::string_view verb);

// Lands a merged index as one commit on HEAD through the safe tree checkout;
// `label` ("the cherry-pick", "the revert") names it in refusals and the reflog.
[[nodiscard]] std::expected<git_oid, std::string> commit_on_head(git_repository* repo, git_index* index,
                                                                 const git_signature* author,
                                                                 const git_signature* committer,
                                                                 const std::string& message, std::string_view label);

[[nodiscard]] std::expected<equiv::Done, std::string> cherry_pick(std::string_view path, std::string_view id,
                                                                  std::string_view author_name,
                                                                  std::string_view author_email);
[[nodiscard]] std::expected<equiv::Done, std::string> revert(std::string_view path, std::string_view id,
                                                             std::string_view author_name,
                                                             std::string_view author_email);

// The same on a handle the caller opened.
[[nodiscard]] std::expected<equiv::Done, std::string> cherry_pick(git_repository* repo, std::string_view id,
                                                                  std::string_view author_name,
                                                                  std::string_view author_email);
[[nodiscard]] std::expected<equiv::Done, std::string> revert(git_repository* repo, std::string_view id,
                                                             std::string_view author_name,
                                                             std::string_view author_email);

}  // namespace git
