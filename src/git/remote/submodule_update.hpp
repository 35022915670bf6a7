#pragma once
// Bringing submodules to the commits their parents record, fetching what is
// missing. Never fails: what could not be done is said in the message.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "equiv/equiv.hpp"
#include "git/remote/auth.hpp"
#include "git/core/handle.hpp"
#include "git/views/submodules.hpp"
#include "hostkeys/known_hosts.hpp"

namespace git {

// Which submodules an update handles.
struct SubmoduleSelection {
  // These display names ("outer/inner" for nested ones); none: every one
  // that needs it.
  struct Paths {
    std::vector<std::string> paths;
  };
  // Those that were in step in `before` (listed ahead of an operation) and
  // whose recorded commit the operation changed.
  struct FollowMoved {
    std::vector<SubmoduleInfo> before;
  };
  std::variant<Paths, FollowMoved> which;
};

// What every level of the walk shares and appends to.
struct UpdateWalk {
  RemoteAccess access;
  std::set<std::string> chosen;
  std::vector<SubmoduleInfo> current;
  std::vector<std::string> updated;
  std::vector<std::string> failures;
  std::vector<std::string> commands;
  uint32_t depth = 0;  // levels below the top, bounded as in the listing
};

equiv::Done update_submodules(const std::string& repo_path, const SubmoduleSelection& selection,
                              const RemoteAccess& access);
// The same on a handle already open at the repository.
equiv::Done update_submodules(git_repository* repo, const SubmoduleSelection& selection, const RemoteAccess& access);

// Brings the submodule `sm` of `parent` to the commit the parent's index
// records, initialised from .gitmodules first, as git_submodule_update with
// init on does, fetching with `fetch`. One that is not cloned yet is cloned
// into its folder inside the parent's working tree, an absolute path that
// runs through no link, and only into a folder that is missing or empty; a
// failed clone removes only what it made there and in the Git folder.
// Answers the library's code; its last error says why.
int update_submodule(git_repository* parent, git_submodule* sm, const git_fetch_options& fetch);

// Updates the submodules of `repo` that are chosen (or, with `follow`, moved
// or not set up) and descends into each of them.
void update_walk(git_repository* repo, const std::string& prefix, bool follow, UpdateWalk& walk);

}  // namespace git
