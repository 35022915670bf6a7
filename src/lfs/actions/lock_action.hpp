#pragma once
// What the user asks of Git LFS locks (list, lock, unlock), and keeping the
// working files that the attributes mark lockable read-only unless the user
// holds their lock.
#include <git2.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "equiv/equiv.hpp"
#include "lfs/ssh/sign_in.hpp"
#include "util/json/json.hpp"

namespace lfs {

struct LockAction {
  struct List {
    bool operator==(const List&) const = default;
  };
  struct Lock {
    std::string path;
    bool operator==(const Lock&) const = default;
  };
  struct Unlock {
    std::string path;
    bool force = false;
    bool operator==(const Unlock&) const = default;
  };
  std::variant<List, Lock, Unlock> what;
  bool operator==(const LockAction&) const = default;
};

// {"kind": "list" | "lock" (+ "path") | "unlock" (+ "path", "force")}.
[[nodiscard]] json::Result<LockAction> read_lock_action(const json::Node& n);

// Carries the action out against the remote's LFS server; every success ends
// with a fresh list stored in the lock cache and applied to the working files.
[[nodiscard]] std::expected<equiv::Done, std::string> lock_action(std::string_view repo_path, std::string_view remote,
                                                                  const LockAction& action, SignInSettings& settings);
// The same on a handle open at the repository.
[[nodiscard]] std::expected<equiv::Done, std::string> lock_action(git_repository* repo, std::string_view remote,
                                                                  const LockAction& action, SignInSettings& settings);

// "No files are locked." or "{n} {file is|files are} locked, {m} by you."
std::string lock_summary(size_t locks, size_t mine);

// Whether info/attributes or any .gitattributes of the commit's tree is
// accepted by `says` (patterns are not evaluated).
bool attributes_say(git_repository* repo, const git_oid& commit, const std::function<bool(std::string_view)>& says);

// Read-only for every lockable working file of HEAD's tree, writable for the
// ones the user holds the lock of. Paths through a link, or with ".", ".." or
// ".git" components, are left alone.
void apply_lockable(std::string_view repo_path);
void apply_lockable(git_repository* repo);

}  // namespace lfs
