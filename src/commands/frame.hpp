#pragma once
// The road of every local change command: the repository's busy mark for the
// whole change, the submodules listed before and the follow-up after changed
// files, and errors as text.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/shell/dispatcher.hpp"
#include "equiv/equiv.hpp"
#include "git/change/kept.hpp"
#include "git/core/handle.hpp"
#include "git/views/submodules.hpp"
#include "library/library.hpp"

namespace lib {
struct AppState;
}

namespace commands {

using Done = equiv::Done;
using DoneResult = std::expected<Done, std::string>;

// The application state the shell injects; an error when there is none.
[[nodiscard]] std::expected<lib::AppState*, std::string> app_state(const Context& ctx);

// Holds `path`'s busy mark (the text exactly as sent) around `op`; the mark is
// released on every way out, a throw included.
[[nodiscard]] DoneResult in_slot(lib::AppState& state, const std::string& path, const std::function<DoneResult()>& op);

// in_slot with the follow-up: the submodules are listed before `op` (a listing
// that fails counts as none) and after_files runs after its success.
[[nodiscard]] DoneResult with_follow_up(lib::AppState& state, const std::string& path,
                                        const std::function<DoneResult()>& op);

// with_follow_up whose change runs on the follow-up's handle: one open for the
// listing before, the change and the steps after. Where no handle could be
// opened, `by_path` (the change opening on its own) answers with its own error.
[[nodiscard]] DoneResult with_follow_up_on(lib::AppState& state, const std::string& path,
                                           const std::function<DoneResult(git_repository*)>& op,
                                           const std::function<DoneResult()>& by_path);

// The follow-up's side of a change of checked-out files: one handle that
// lists the submodules before the change and brings them and the LFS files in
// line after it (the change itself writes through a handle of its own).
class FollowUp {
 public:
  explicit FollowUp(const std::string& path);
  // after_files on the same handle, the index read again from its file.
  Done after(lib::AppState& state, const std::string& path, Done done);
  // The handle, or null when the repository could not be opened.
  git_repository* handle() const { return repo_ ? repo_->get() : nullptr; }

 private:
  std::optional<git::Repo> repo_;
  std::vector<git::SubmoduleInfo> before_;
};

// Brings submodules and LFS files in line after a change of checked-out files.
// Never fails; what it could not do is told inside the answer.
Done after_files(lib::AppState& state, const std::string& path, const std::vector<git::SubmoduleInfo>& before,
                 Done done);
// The same on a handle already open at `path` (whose index is current).
Done after_files(lib::AppState& state, const std::string& path, git_repository* repo,
                 const std::vector<git::SubmoduleInfo>& before, Done done);

// "{message} The uncommitted work is kept as {ref}." with the keeping's line
// first; the answer unchanged when nothing was kept.
Done with_snapshot(Done done, const std::optional<git::KeepPair>& kept);

// The SSH settings of the library repository that `path` is, or lies inside
// (the longest stored path wins); none without a match or with a poisoned lock.
library::Auth repo_auth(lib::AppState& state, const std::string& path);

// The local LFS checkout after a discard; never fails.
Done lfs_local(const std::string& path, Done done);
Done lfs_local(git_repository* repo, Done done);

}  // namespace commands
