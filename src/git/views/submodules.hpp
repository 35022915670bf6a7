#pragma once
// Submodules as the page shows them: the flat, depth-annotated list of every
// submodule (nested ones included) with its recorded and checked-out commits,
// and the commits of one submodule the user can point it at.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/core/handle.hpp"
#include "util/json/json.hpp"

namespace git {

struct SubmoduleInfo {
  std::string path;  // relative to the top repository, "/"-separated
  std::string name;
  std::optional<std::string> url;
  uint32_t depth = 1;
  std::optional<std::string> recorded;     // what the parent's HEAD tree records
  std::optional<std::string> checked_out;  // the submodule's own HEAD
  std::string state;                       // "not_set_up", "changed", "in_sync", "moved"
  uint64_t ahead = 0;
  uint64_t behind = 0;
};

struct CommitChoice {
  std::string id;
  std::string summary;
  std::string author;
  int64_t time = 0;
  std::vector<std::string> tags;
  std::vector<std::string> branches;
  bool on_server = false;
};

json::Json to_json(const SubmoduleInfo& s);
json::Json to_json(const CommitChoice& c);
json::Json to_json(const std::vector<SubmoduleInfo>& list);
json::Json to_json(const std::vector<CommitChoice>& list);

// The folder of the submodule at `rel` inside the working folder `workdir`, or
// nothing when `rel` is not a submodule path here: empty, absolute, with an
// empty, "." or ".." part (a final "/" is dropped), passing through a link or ending on one (git
// refuses such paths too), or not inside `workdir` once resolved.
std::optional<std::filesystem::path> confined_submodule_dir(const std::filesystem::path& workdir, std::string_view rel);

// libgit2 reads .gitmodules whole and blocking: false when it is not a
// regular file of sane size (a FIFO, a link, a device, a huge file), and the
// submodules are then not read at all.
bool gitmodules_readable(git_repository* repo);

// The submodules of one repository in libgit2's listing order: the entries of
// .gitmodules that have a gitlink in the index or in HEAD, each duplicated
// because the listing frees its own. Nothing when .gitmodules cannot be read.
std::vector<Submodule> submodules_of(git_repository* repo);

// How many submodules the listing gives when `never_checked_out` names every
// submodule entry of the index, which writes HEAD's tree, and each entry's
// folder is empty: each is then a submodule that is not set up, so that the
// count of those out of sync needs neither HEAD's tree nor the library's
// index. None when .gitmodules says anything that could make the listing
// differ (an odd name or path, a name for another entry's path, two paths for
// one name, a setting the listing would check); the caller lists them.
std::optional<uint64_t> count_never_checked_out(git_repository* repo,
                                                const std::vector<std::string>& never_checked_out);

// Nesting deeper than this is not followed.
inline constexpr uint32_t kMaxSubmoduleDepth = 32;

// Fails only when the top repository cannot be opened.
[[nodiscard]] std::expected<std::vector<SubmoduleInfo>, std::string> list_submodules(std::string_view path);
// The same on a handle already open; only the submodules are opened.
std::vector<SubmoduleInfo> list_submodules(git_repository* repo);

// Appends the submodules of `repo` and, depth first, of theirs. Never fails:
// what cannot be read gives fallback values or no entries.
void collect_submodules(git_repository* repo, std::string_view prefix, uint32_t depth, std::vector<SubmoduleInfo>& out);

// The commits of the submodule at `sub_path`, newest first, at most `limit`.
// Only a path that list_submodules gives for this repository is opened, so the
// caller cannot reach any other repository through it.
[[nodiscard]] std::expected<std::vector<CommitChoice>, std::string> submodule_commits(std::string_view path,
                                                                                      std::string_view sub_path,
                                                                                      size_t limit);

}  // namespace git
