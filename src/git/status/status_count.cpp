// Which way the uncommitted paths of a tree are counted: one status list for
// a small tree, the stat check or status lists side by side for a large one.
#include "git/status/status_count.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "git/status/status.hpp"
#include "git/core/status_list.hpp"
#include "git/views/index_file.hpp"

namespace git {

namespace counting {

namespace {

// About 11,000 index entries per part; fewer than two parts' worth is read whole.
constexpr uint64_t kIndexBytesPerPart = 1u << 20;
constexpr size_t kMostParts = 6;
// About 500 index entries: below, one status list is as quick as the stat check.
constexpr uint64_t kIndexBytesForStat = 40u << 10;
// More paths in doubt than this and the stat walk gives way to the ways below.
constexpr size_t kMostDoubts = 20000;

uint64_t index_bytes(git_repository* repo) {
  struct stat st {};
  std::string index_file = std::string(git_repository_path(repo)) + "index";
  if (::stat(index_file.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

size_t parts_for(git_repository* repo, size_t max_parts) {
  const uint64_t bytes = index_bytes(repo);
  if (bytes == 0) return 1;
  size_t by_size = static_cast<size_t>(bytes / kIndexBytesPerPart);
  size_t cores = std::max(1u, std::thread::hardware_concurrency());
  size_t parts = std::min({by_size, cores, max_parts == 0 ? kMostParts : max_parts});
  return parts < 2 ? 1 : parts;
}

}  // namespace

bool index_matches_head(git_repository* repo, const index_file::IndexFile& index, bool& gitlinks) {
  gitlinks = std::any_of(index.entries.begin(), index.entries.end(),
                         [](const index_file::Entry& e) { return e.mode() == GIT_FILEMODE_COMMIT; });
  return index_file::writes_head(repo, index);
}

bool index_matches_head(git_repository* repo, bool& gitlinks) {
  gitlinks = false;
  auto index = index_file::read(git_repository_path(repo));
  return index && index_matches_head(repo, *index, gitlinks);
}

// `hint`, when given, is called as soon as the count cannot rule submodules out.
std::expected<uint64_t, std::string> count_changes(git_repository* repo, std::string_view path, size_t max_parts,
                                                   const SubmoduleHint& hint, GitlinksSeen* seen) {
  if (git_repository_is_bare(repo)) {
    if (hint) hint();
    return 0;
  }
  size_t parts = parts_for(repo, max_parts);
  // The index file read once: whether it writes HEAD's tree (nothing staged),
  // and whether every file stands as it recorded (nothing changed at all; it
  // then holds no submodule either).
  auto index = index_file::read(git_repository_path(repo));
  bool gitlinks = false;
  bool nothing_staged = false;
  auto head_check = [&] { nothing_staged = index && index_matches_head(repo, *index, gitlinks); };
  // One stat per tracked file on several threads, as git's preloaded index
  // does, with HEAD's tree compared beside it; only the paths it cannot vouch
  // for go through a status list.
  const char* wd = git_repository_workdir(repo);
  if (!index || !wd) head_check();
  if (index && wd) {
    auto doubts = index_file::worktree_doubts(*index, wd, max_parts == 1 ? 1 : index_file::stat_threads(*index),
                                              kMostDoubts, head_check);
    if (doubts) {
      // A submodule entry the walk does not doubt has an empty folder.
      if (seen && nothing_staged) {
        std::vector<std::string> empty;
        for (const auto& e : index->entries)
          if (e.mode() == GIT_FILEMODE_COMMIT) empty.emplace_back(e.path());
        const bool all_empty = std::none_of(empty.begin(), empty.end(), [&](const std::string& p) {
          return std::any_of(doubts->begin(), doubts->end(), [&](const std::string& d) {
            return p == d || (p.starts_with(d) && p[d.size()] == '/');
          });
        });
        if (all_empty) seen->empty = std::move(empty);
      }
      index.reset();
      if (gitlinks && hint) hint();
      if (nothing_staged && doubts->empty()) return 0;
      std::expected<std::vector<std::string>, std::string> staged = std::vector<std::string>{};
      if (!nothing_staged) staged = staged_paths(repo, hint);
      if (!staged) return std::unexpected(staged.error());
      return count_beyond_staged(repo, *staged, *doubts);
    }
  }
  index.reset();
  if (parts >= 2) {
    if (auto by_stat = count_by_stat(repo, parts, hint, nothing_staged)) return std::move(*by_stat);
  } else if (max_parts != 1 && index_bytes(repo) >= kIndexBytesForStat) {
    // Still cheaper than one status list that compares every file itself.
    if (auto by_stat = count_by_stat(repo, 2, hint, nothing_staged)) return std::move(*by_stat);
  }
  if (parts < 2) {
    // Nothing staged (the common case): only the working tree is compared,
    // and HEAD's submodule entries are the index's.
    if (nothing_staged) {
      if (gitlinks && hint) hint();
      auto list = uncommitted_list(repo, GIT_STATUS_SHOW_WORKDIR_ONLY);
      if (!list) return std::unexpected(list.error());
      uint64_t n = 0;
      for (size_t i = 0, total = git_status_list_entrycount(list->get()); i < total; ++i)
        if (const git_status_entry* e = git_status_byindex(list->get(), i); e && e->status != GIT_STATUS_CURRENT) ++n;
      return n;
    }
    if (hint) hint();
    return count_uncommitted(repo);
  }
  if (hint) hint();
  return count_in_parts(repo, path, parts);
}

}  // namespace counting

std::expected<uint64_t, std::string> changed_count(git_repository* repo, std::string_view path, size_t max_parts) {
  return counting::count_changes(repo, path, max_parts, {});
}

}  // namespace git
