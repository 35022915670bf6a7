// Which way the uncommitted paths of a tree are counted: one status list for
// a small tree, the stat check or status lists side by side for a large one.
#include "git/status/status_count.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "git/status/status.hpp"
#include "git/core/status_list.hpp"
#include "git/views/index_file.hpp"

namespace git {

namespace counting {

namespace {

// About 11,000 index entries per part; fewer than two parts' worth is read whole.
constexpr uint64_t kIndexBytesPerPart = 1u << 20;
constexpr size_t kMostParts = 6;

size_t parts_for(git_repository* repo, size_t max_parts) {
  struct stat st {};
  std::string index_file = std::string(git_repository_path(repo)) + "index";
  if (::stat(index_file.c_str(), &st) != 0) return 1;
  size_t by_size = static_cast<size_t>(static_cast<uint64_t>(st.st_size) / kIndexBytesPerPart);
  size_t cores = std::max(1u, std::thread::hardware_concurrency());
  size_t parts = std::min({by_size, cores, max_parts == 0 ? kMostParts : max_parts});
  return parts < 2 ? 1 : parts;
}

// True when the index file shows the tree clean: it writes HEAD's tree, and
// every file stands as it recorded with nothing else beside them. It then
// holds no submodule either.
bool clean_by_index(git_repository* repo, size_t threads) {
  const char* wd = git_repository_workdir(repo);
  if (!wd) return false;
  auto index = index_file::read(git_repository_path(repo));
  return index && index_file::writes_head(repo, *index) && index_file::worktree_matches(*index, wd, threads);
}

}  // namespace

// `hint`, when given, is called as soon as the count cannot rule submodules out.
std::expected<uint64_t, std::string> count_changes(git_repository* repo, std::string_view path, size_t max_parts,
                                                   const SubmoduleHint& hint) {
  if (git_repository_is_bare(repo)) {
    if (hint) hint();
    return 0;
  }
  size_t parts = parts_for(repo, max_parts);
  if (clean_by_index(repo, parts)) return 0;
  if (parts >= 2) {
    if (auto by_stat = count_by_stat(repo, parts, hint)) return std::move(*by_stat);
  }
  if (hint) hint();
  if (parts < 2) return count_uncommitted(repo);
  return count_in_parts(repo, path, parts);
}

}  // namespace counting

std::expected<uint64_t, std::string> changed_count(git_repository* repo, std::string_view path, size_t max_parts) {
  return counting::count_changes(repo, path, max_parts, {});
}

}  // namespace git
