#pragma once
// Switching the working folder, index and HEAD to a branch, a remote-tracking
// branch or a commit, and the tree checkout that never overwrites local work.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <git2.h>

#include "util/json/json.hpp"

namespace git {

struct CheckoutTarget {
  enum class Kind { branch, remote, commit };
  Kind kind = Kind::branch;
  std::string value;  // the name of a branch or remote-tracking branch, or a revision
  bool operator==(const CheckoutTarget&) const = default;
};

struct CheckoutOutcome {
  std::optional<std::string> branch;  // none when HEAD is detached
  std::string head;                   // 40 hexadecimal digits
  bool created = false;
  bool unchanged = false;
  std::vector<std::string> commands;
  std::optional<std::string> note;
  bool operator==(const CheckoutOutcome&) const = default;
};

// {"kind": "branch"|"remote", "name": …} or {"kind": "commit", "id": …}.
json::Json to_json(const CheckoutTarget& t);
[[nodiscard]] json::Result<CheckoutTarget> read_checkout_target(const json::Node& n);
// "note" is left out when there is none.
json::Json to_json(const CheckoutOutcome& o);
[[nodiscard]] json::Result<CheckoutOutcome> read_checkout_outcome(const json::Node& n);

// A failure of a write into `repo` (libgit2's `text`, the error number right
// after it): led by "No space left on device" when its disk is full.
std::string repo_failure(git_repository* repo, std::string text, int err);

// Index and working folder to `object`'s tree, refusing (before anything is
// written) when local changes would be lost; HEAD and references stay. `what`
// names the operation in the refusal ("the checkout", "the merge", …). A
// failure after the first file was written says that the folder is partly
// updated.
[[nodiscard]] std::expected<void, std::string> safe_checkout_tree(git_repository* repo, const git_object* object,
                                                                  std::string_view what);

// Takes no busy mark; callers bring their own. `note` is always empty.
[[nodiscard]] std::expected<CheckoutOutcome, std::string> checkout(std::string_view path, const CheckoutTarget& target);
[[nodiscard]] std::expected<CheckoutOutcome, std::string> checkout(git_repository* repo, const CheckoutTarget& target);

}  // namespace git
