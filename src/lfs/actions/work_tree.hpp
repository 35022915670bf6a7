#pragma once
// LFS files of the checked-out commit: which files of HEAD's tree are LFS
// pointers, which of them still stand in the work tree as pointer text
// (stubs), and putting their content in place without them showing as changed.
#include <git2.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lfs/pointer.hpp"
#include "lfs/transfer/report.hpp"
#include "lfs/ssh/sign_in.hpp"
#include "util/json/json.hpp"

namespace lfs {

struct LfsFile {
  std::string path;  // "/"-separated, as the tree names it
  pointer::Pointer pointer;
  git_oid id{};  // the pointer blob
};

// A tree's LFS files, shared read-only by everyone who lists that tree.
using LfsFiles = std::shared_ptr<const std::vector<LfsFile>>;

// The LFS files of the trees listed, each computed once for up to 64 trees
// (the cache is emptied when a 65th arrives). Never fails: an unreadable tree
// gives what was found so far.
class ListedTrees {
 public:
  LfsFiles files(git_repository* repo, const git_tree* tree);

 private:
  std::mutex m_;
  std::unordered_map<std::string, LfsFiles> seen_;  // tree id → its list
};
// The tree's LFS files, through the process's one ListedTrees.
LfsFiles lfs_files(git_repository* repo, const git_tree* tree);

struct CheckedOut {
  std::filesystem::path workdir;
  LfsFiles files;
};
// HEAD's LFS files and the work tree they stand in; nothing when the
// repository has no work tree, no commit at HEAD, or no attribute file that
// marks anything for LFS.
std::optional<CheckedOut> checked_out(git_repository* repo);

// Whether an attributes text sets filter=lfs on any line.
bool marks_lfs(std::string_view text);

// Whether the work-tree file (not followed if a link) is exactly a pointer to
// the same object.
bool is_stub(const std::filesystem::path& workdir, const LfsFile& file);

// Replaces stubs whose objects are in the local store; "git lfs checkout"
// when at least one file was replaced. Never fails.
std::optional<std::string> checkout_local(const std::string& repo_path);
// The same on a handle already open at the repository.
std::optional<std::string> checkout_local(git_repository* repo);

struct Got {
  uint64_t got = 0;
  uint64_t left = 0;  // still stubs afterwards
  bool operator==(const Got&) const = default;
};
// Downloads the objects of HEAD's stubs that the store lacks from `remote`'s
// LFS endpoint, checks the stubs out and makes lockable files read-only again.
[[nodiscard]] std::expected<Got, std::string> pull(const std::string& repo_path, const std::string& remote,
                                                   SignInSettings& settings, const Progress& progress);
// The same on a handle open at the repository: the download, the checkout
// and the read-only marks all on it.
[[nodiscard]] std::expected<Got, std::string> pull(git_repository* repo, const std::string& remote,
                                                   SignInSettings& settings, const Progress& progress);

// "not_used", or "files" with the stubs and the total of HEAD's LFS files.
struct LfsState {
  bool used = false;
  uint64_t stubs = 0;
  uint64_t total = 0;
  bool operator==(const LfsState&) const = default;
};
json::Json to_json(const LfsState& s);
LfsState state(const std::string& repo_path);
LfsState state(git_repository* repo);

}  // namespace lfs
