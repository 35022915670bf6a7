// Which way the uncommitted paths of a tree are counted: one status list for
// a small tree, the stat check or status lists side by side for a large one.
#include "git/status/status_count.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "git/status/status.hpp"
#include "git/core/status_list.hpp"

namespace git {

namespace counting {

namespace {

// About 11,000 index entries per part; fewer than two parts' worth is read whole.
constexpr uint64_t kIndexBytesPerPart = 1u << 20;
constexpr size_t kMostParts = 6;
// About 500 index entries: below, one status list is as quick as the stat check.
constexpr uint64_t kIndexBytesForStat = 40u << 10;

struct Item {
  std::string_view path;
  uint32_t mode;
  git_oid id;
};

// The id of the tree of the items below `prefix` (sorted by path, so that
// each folder's items lie together), from item `i` on; `i` ends past them.
// Git orders a folder's names as if each folder's ended with "/", which is
// the order of the full paths.
std::optional<git_oid> tree_id(const std::vector<Item>& items, size_t& i, const std::string& prefix) {
  std::string body;
  while (i < items.size() && items[i].path.starts_with(prefix)) {
    const std::string_view rest = items[i].path.substr(prefix.size());
    const size_t slash = rest.find('/');
    git_oid id;
    std::string_view name = rest;
    uint32_t mode = items[i].mode;
    if (slash == std::string_view::npos) {
      id = items[i].id;
      ++i;
    } else {
      name = rest.substr(0, slash);
      auto sub = tree_id(items, i, prefix + std::string(name) + "/");
      if (!sub) return std::nullopt;
      id = *sub;
      mode = 040000;
    }
    body += fmt::format("{:o} ", mode);
    body += name;
    body += '\0';
    body.append(reinterpret_cast<const char*>(id.id), GIT_OID_SHA1_SIZE);
  }
  git_oid out;
  if (git_odb_hash(&out, body.data(), body.size(), GIT_OBJECT_TREE) != 0) return std::nullopt;
  return out;
}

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

bool index_matches_tree(git_index* index, const git_tree* head, bool& gitlinks) {
  gitlinks = false;
  if (!head) return false;
  std::vector<Item> items;
  items.reserve(git_index_entrycount(index));
  for (size_t i = 0, n = git_index_entrycount(index); i < n; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    if (!e || GIT_INDEX_ENTRY_STAGE(e) != 0 || (e->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD)) return false;
    if (e->mode == GIT_FILEMODE_COMMIT) gitlinks = true;
    items.push_back({e->path, e->mode, e->id});
  }
  // The index may be sorted without regard to case.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.path < b.path; });
  size_t at = 0;
  auto id = tree_id(items, at, "");
  return id && at == items.size() && git_oid_equal(&*id, git_tree_id(head));
}

bool index_matches_head(git_repository* repo, bool& gitlinks) {
  gitlinks = false;
  git_reference* raw_head = nullptr;
  if (git_repository_head(&raw_head, repo) != 0) return false;
  Reference head_ref(raw_head);
  git_object* raw_tree = nullptr;
  if (git_reference_peel(&raw_tree, head_ref.get(), GIT_OBJECT_TREE) != 0) return false;
  Tree head(reinterpret_cast<git_tree*>(raw_tree));
  git_index* raw_index = nullptr;
  if (git_repository_index(&raw_index, repo) != 0) return false;
  Index index(raw_index);
  return index_matches_tree(index.get(), head.get(), gitlinks);
}

// `hint`, when given, is called as soon as the count cannot rule submodules out.
std::expected<uint64_t, std::string> count_changes(git_repository* repo, std::string_view path, size_t max_parts,
                                                   const SubmoduleHint& hint) {
  if (git_repository_is_bare(repo)) {
    if (hint) hint();
    return 0;
  }
  size_t parts = parts_for(repo, max_parts);
  if (parts >= 2) {
    if (auto by_stat = count_by_stat(repo, parts, hint)) return std::move(*by_stat);
  } else if (max_parts != 1 && index_bytes(repo) >= kIndexBytesForStat) {
    // Still cheaper than one status list that compares every file itself.
    if (auto by_stat = count_by_stat(repo, 2, hint)) return std::move(*by_stat);
  }
  if (parts < 2) {
    // Nothing staged (the common case): only the working tree is compared,
    // and HEAD's submodule entries are the index's.
    bool gitlinks = false;
    if (index_matches_head(repo, gitlinks)) {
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
